#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"

#include <array>

#include "core/base/regex.hpp"
#include "core/base/strings.hpp"

namespace zorv {

namespace {

constexpr std::array<std::string_view, 10> kept_extensions{"mp4", "m4a", "mov",  "mkv",  "webm",
                                                           "mp3", "ogg", "opus", "flac", "wav"};

bool is_kept(std::string_view ext) {
    for (std::string_view kept : kept_extensions) {
        if (kept == ext) {
            return true;
        }
    }
    return false;
}

std::string subtitle_codec(std::string_view ext) {
    if (ext == "mp4" || ext == "mov" || ext == "m4a") {
        return ext == "m4a" ? std::string() : "mov_text";
    }
    if (ext == "mkv") {
        return "srt";
    }
    return ext == "webm" ? "webvtt" : std::string();
}

bool takes_cover(std::string_view ext) {
    return ext == "mp4" || ext == "m4a" || ext == "mp3" || ext == "mkv";
}

}  // namespace

TMediaProbe parse_ffmpeg_probe(std::string_view output) {
    static const Regex stream(R"(Stream #\d+:\d+[^:]*: (Video|Audio): ([A-Za-z0-9_]+))");
    static const Regex size(R"(, (\d{2,5})x(\d{2,5})[ ,])");
    static const Regex duration(R"(Duration: (\d+:\d\d:\d\d(?:\.\d+)?))");
    TMediaProbe probe;
    for (std::string_view line : split_lines(output)) {
        if (auto d = duration.search(line)) {
            probe.duration = parse_clock_time(d->group(1)).value_or(0);
        }
        auto s = stream.search(line);
        if (!s) {
            continue;
        }
        if (s->group(1) == "Video" && probe.video_codec.empty() && line.find("attached pic") == std::string::npos) {
            probe.video_codec = std::string(s->group(2));
            if (auto wh = size.search(line)) {
                probe.width = parse_integer<std::int32_t>(wh->group(1)).value_or(0);
                probe.height = parse_integer<std::int32_t>(wh->group(2)).value_or(0);
            }
        } else if (s->group(1) == "Audio" && probe.audio_codec.empty()) {
            probe.audio_codec = std::string(s->group(2));
        }
    }
    return probe;
}

std::string conversion_extension(const TConvertBloc& conversion, std::string_view work_ext) {
    if (conversion.target_container != etarget_container::tgc_remux) {
        return container_extensions(conversion.target_container).front();
    }
    std::string ext = ascii_lower(work_ext);
    if (!is_kept(ext)) {
        return "mkv";
    }
    // Normalised sound in a wav file is re-encoded, and wav holds no such stream.
    if (ext == "wav" && !conversion.audio_loudness.empty()) {
        return "mkv";
    }
    return ext;
}

std::vector<std::string> conversion_args(std::string_view ffmpeg, const TProgressBloc& bloc,
                                         const Tydl_meta_information& info, const TMediaProbe& probe,
                                         std::string_view work, std::string_view out,
                                         const std::vector<TConversionInput>& extras, const TFFmpegEncoders& encoders) {
    const std::string work_ext = ascii_lower(work.substr(work.rfind('.') + 1));
    const std::string ext = conversion_extension(bloc.conversion, work_ext);
    const bool audio_only = ext == "mp3" || probe.video_codec.empty();
    std::vector<std::string> args{std::string(ffmpeg), "-hide_banner", "-loglevel", "level+info",
                                  "-nostdin",          "-y",           "-i",        "file:" + std::string(work)};
    // "q" on standard input stops FFmpeg cleanly, so it must read it.
    args.erase(args.begin() + 4);
    for (const TConversionInput& extra : extras) {
        if (extra.is_cover ? takes_cover(ext) : !subtitle_codec(ext).empty()) {
            args.insert(args.end(), {"-i", "file:" + extra.path});
        }
    }
    if (!audio_only) {
        args.insert(args.end(), {"-map", "0:V:0?"});
    }
    args.insert(args.end(), {"-map", "0:a:0?"});
    int input = 1;
    int subtitle_index = 0;
    int video_count = audio_only ? 0 : 1;
    std::vector<std::string> extra_params;
    for (const TConversionInput& extra : extras) {
        if (extra.is_cover) {
            if (!takes_cover(ext)) {
                continue;
            }
            if (ext == "mkv") {
                continue;  // attached below
            }
            args.insert(args.end(), {"-map", std::to_string(input) + ":0"});
            extra_params.insert(extra_params.end(), {"-c:v:" + std::to_string(video_count), "mjpeg",
                                                     "-disposition:v:" + std::to_string(video_count), "attached_pic"});
            ++input;
            continue;
        }
        const std::string codec = subtitle_codec(ext);
        if (codec.empty()) {
            continue;
        }
        args.insert(args.end(), {"-map", std::to_string(input) + ":0"});
        extra_params.insert(extra_params.end(), {"-c:s", codec});
        if (!extra.language.empty()) {
            extra_params.insert(extra_params.end(),
                                {"-metadata:s:s:" + std::to_string(subtitle_index), "language=" + extra.language});
        }
        ++subtitle_index;
        ++input;
    }
    TConvertBloc conversion = bloc.conversion;
    if (!audio_only) {
        Tydl_stream_spec video;
        video.width = probe.width;
        video.height = probe.height;
        // Into mp4, H.264 goes as it is: encoding it again would only lose quality.
        const bool copy_h264 = ext == "mp4" && starts_with_nocase(probe.video_codec, "h264");
        std::vector<std::string> video_params = copy_h264
                                                    ? std::vector<std::string>{"-c:v", "copy"}
                                                    : conversion.ffmpeg_videoparams(probe.video_codec, video, encoders);
        args.insert(args.end(), video_params.begin(), video_params.end());
    }
    if (!probe.audio_codec.empty()) {
        std::string dst;
        if (!conversion.audio_loudness.empty()) {
            if (ext == "webm" || ext == "ogg" || ext == "opus") {
                dst = "opus";
            } else if (ext == "mp3" || ext == "flac") {
                dst = ext;
            }
        }
        std::vector<std::string> audio_params = conversion.ffmpeg_audioparams(probe.audio_codec, dst);
        args.insert(args.end(), audio_params.begin(), audio_params.end());
    }
    args.insert(args.end(), extra_params.begin(), extra_params.end());
    for (const TConversionInput& extra : extras) {
        if (extra.is_cover && ext == "mkv") {
            const std::string cover_ext = extra.path.substr(extra.path.rfind('.') + 1);
            args.insert(args.end(), {"-attach", "file:" + extra.path, "-metadata:s:t",
                                     "mimetype=image/" + std::string(cover_ext == "jpg" ? "jpeg" : cover_ext),
                                     "-metadata:s:t", "filename=cover." + cover_ext});
        }
    }
    const std::string artist = !info.artist.empty() ? info.artist : info.uploader;
    if (!info.title.empty()) {
        args.insert(args.end(), {"-metadata", "title=" + info.title});
    }
    if (!artist.empty()) {
        args.insert(args.end(), {"-metadata", "artist=" + artist});
    }
    if (!info.upload_date.empty()) {
        args.insert(args.end(), {"-metadata", "date=" + info.upload_date});
    }
    TProgressBloc target = bloc;
    target.final_fqpath = "x." + ext;
    args.insert(args.end(), {"-f", target.getConversionFormat(), "file:" + std::string(out)});
    return args;
}

}  // namespace zorv
