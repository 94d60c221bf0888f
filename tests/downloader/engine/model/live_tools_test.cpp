// The model against the installed engine and FFmpeg, run on the local media site.

#include <gtest/gtest.h>

#include <clocale>

#include "core/base/strings.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/model/FFmpeg.executable.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::ids_of;

Tydl_meta_information dump_of(const test::MediaSite& site, std::string_view path) {
    return test::info_from_text(test::output_of({"yt-dlp", "--no-config", "--dump-single-json", site.url(path)}));
}

TEST(LiveEngine, DumpsOfTheMediaSite) {
    const test::Sandbox sandbox;
    const test::MediaSite site(sandbox);
    std::vector<Tydl_stream_spec> chosen;

    const Tydl_meta_information dash = dump_of(site, "dash/manifest.mpd");
    std::int32_t audio = 0, video = 0, av = 0, storyboard = 0;
    dash.count_streams(audio, video, av, storyboard);
    EXPECT_EQ(std::tuple(audio, video, av), std::tuple(1, 2, 0));
    EXPECT_TRUE(dash.GetStreamPreset(eTargetResolution::video_hd, chosen));
    EXPECT_EQ(ids_of(chosen), "0+2");
    EXPECT_TRUE(dash.GetStreamPreset(eTargetResolution::video_sd, chosen));
    EXPECT_EQ(ids_of(chosen), "1+2");
    EXPECT_EQ(dash.GetBestAudioStream().format_id, "2");

    const Tydl_meta_information hls = dump_of(site, "hls/master.m3u8");
    EXPECT_EQ(hls.count_streams(audio, video, av, storyboard), 2);
    EXPECT_EQ(av, 2);
    EXPECT_TRUE(hls.GetStreamPreset(eTargetResolution::video_sd, chosen));
    ASSERT_EQ(chosen.size(), 1U);
    EXPECT_EQ(std::tuple(chosen[0].width, chosen[0].height), std::tuple(640, 360));

    const Tydl_meta_information clip = dump_of(site, "clip.mp4");
    EXPECT_EQ(clip.GetSelectedStreams("").size(), 1U);

    const Tydl_meta_information page = dump_of(site, "page.html");
    ASSERT_EQ(page.subtitles.size(), 2U);
    EXPECT_EQ(page.subtitles[0].lang + page.subtitles[1].lang, "enfr");

    Tydl_meta_information feed = dump_of(site, "feed.xml");
    EXPECT_EQ(feed.entry_count(), 3);
    EXPECT_EQ(feed.delete_playlist_duplicates(), 1);
    EXPECT_EQ(feed.entry_count(), 2);
}

TEST(LiveEngine, ProgressLinesOfARealDownload) {
    const test::Sandbox sandbox;
    const test::MediaSite site(sandbox);
    const Tydl_meta_information info = dump_of(site, "dash/manifest.mpd");
    const std::string folder = sandbox.make_folder("work");
    // A stem that holds both format ids as digits, as the disk hash does.
    const std::string stem = folder + "/20a0b2c0d2";

    TProgressBloc job;
    job.init(true);
    job.init(false);
    for (const Tydl_stream_spec& stream : info.GetSelectedStreams("0+2")) {
        job.streams.emplace_back().init(stem, stream);
    }
    std::vector<std::string> command{"yt-dlp", "--no-config", "--newline", "-f", "0+2", "-o", stem + ".%(ext)s"};
    std::vector<std::string> progress = TYdlProgressParser::ydl_progress_template();
    if (!contains(test::output_of({"yt-dlp", "--help"}), "--progress-delta")) {
        progress.resize(4);
    }
    command.insert(command.end(), progress.begin(), progress.end());
    command.push_back(site.url("dash/manifest.mpd"));
    const std::string output = test::output_of(command);

    int lines = 0;
    for (std::string_view line : split_lines(output)) {
        if (const std::size_t glued = line.find("PPP|", 1); glued != std::string_view::npos) {
            line = line.substr(0, glued);
        }
        if (!line.starts_with("DLP|")) {
            continue;
        }
        ASSERT_TRUE(job.ydl_progress.parse(line)) << line;
        ASSERT_TRUE(job.compute_global_progress()) << line;
        EXPECT_EQ(job.ydl_progress.stream_index, contains(line, ".f2.") ? 1 : 0) << line;
        ++lines;
    }
    EXPECT_GT(lines, 2);
    EXPECT_EQ(job.progress_percent(), 100);
    job.final_fqpath = stem + ".mp4";
    EXPECT_TRUE(job.have_final_file());
}

/// A German locale built into the sandbox, so that the process's C locale writes decimal commas.
void use_decimal_comma(test::Sandbox& sandbox) {
    const std::string locales = sandbox.make_folder("locales");
    test::output_of({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    sandbox.set_variable("LOCPATH", locales);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
}

std::string probe(std::string_view file, std::string_view stream) {
    return std::string(
        trim(test::output_of({"ffprobe", "-v", "error", "-select_streams", std::string(stream), "-show_entries",
                              "stream=codec_name", "-of", "csv=p=0", std::string(file)})));
}

TEST(LiveFFmpeg, ConversionArgumentsGiveTheExpectedCodecs) {
    test::Sandbox sandbox;
    const test::MediaSite site(sandbox);
    use_decimal_comma(sandbox);
    const TFFmpegEncoders encoders = parse_ffmpeg_encoders(test::output_of({"ffmpeg", "-hide_banner", "-encoders"}));
    using enum etarget_container;
    struct Case {
        std::string_view source;
        etarget_container target;
        std::string_view video;
        std::string_view audio;
    };
    const Case cases[] = {
        {"clip.webm", tgc_remux, "vp9", "opus"}, {"clip.webm", tgc_mkv, "vp9", "opus"},
        {"clip.webm", tgc_mp4, "hevc", "aac"},   {"clip.webm", tgc_mov, "h264", "aac"},
        {"clip.webm", tgc_mp3, "", "mp3"},       {"clip.mp4", tgc_remux, "h264", "aac"},
        {"clip.mp4", tgc_mp4, "hevc", "aac"},    {"clip.mp4", tgc_mov, "h264", "aac"},
        {"clip.mp4", tgc_mp3, "", "mp3"},
    };
    for (const Case& c : cases) {
        const std::string source = site.file(c.source);
        const std::string extension = std::string(c.source.substr(c.source.find('.') + 1));
        TProgressBloc job;
        job.init(true);
        job.conversion.setDefaults();
        job.conversion.target_container = tgc_remux;
        job.conversion.set_target(c.target);
        job.final_fqpath = sandbox.path("out/clip." + (c.target == tgc_remux ? extension : std::string("out")));
        job.video_type = probe(source, "v:0");
        job.audio_type = probe(source, "a:0");
        Tydl_stream_spec stream;
        stream.width = 320;
        stream.height = 180;

        std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-y", "-i", source};
        const std::vector<std::string> video = job.conversion.ffmpeg_videoparams(job.video_type, stream, encoders);
        if (c.target == tgc_mp3) {
            command.push_back("-vn");
        } else {
            command.insert(command.end(), video.begin(), video.end());
        }
        const std::vector<std::string> audio = job.conversion.ffmpeg_audioparams(job.audio_type, "");
        command.insert(command.end(), audio.begin(), audio.end());
        const std::string output = sandbox.path("out.") + std::string(enum_name(c.target));
        sandbox.make_folder("out");
        command.insert(command.end(), {"-f", job.getConversionFormat(), output});
        const ProgramResult run = run_program({.arguments = command}, {}, 120s);
        ASSERT_TRUE(run.succeeded()) << join(command, " ") << "\n" << run.error_output;

        EXPECT_EQ(probe(output, "v:0"), c.video) << join(command, " ");
        EXPECT_EQ(probe(output, "a:0"), c.audio) << join(command, " ");

        const double duration = parse_double(trim(test::output_of({"ffprobe", "-v", "error", "-show_entries",
                                                                   "format=duration", "-of", "csv=p=0", source})))
                                    .value();
        Tffmpeg_conversion_progress progress;
        std::optional<Tffmpeg_conversion_progress> last;
        for (const std::string_view line : split(run.error_output, "\r\n", EmptyPieces::drop)) {
            parse_progress_line(line, progress, duration);
            if (progress.have_time) {
                last = progress;
            }
        }
        ASSERT_TRUE(last.has_value()) << run.error_output;
        double seconds = 0;
        ASSERT_TRUE(last->time_seconds(seconds)) << last->time;
        EXPECT_NEAR(seconds, duration, 0.15) << c.source << " " << enum_name(c.target);
        EXPECT_TRUE(last->have_percent);
        EXPECT_FALSE(contains(last->progress_text(), ",")) << last->progress_text();
    }
}

}  // namespace
}  // namespace zorv
