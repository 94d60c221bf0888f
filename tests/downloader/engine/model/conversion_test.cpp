#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/model/FFmpeg.executable.hpp"
#include "downloader/engine/model/ydl_interfaces.conversion.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum evideocodec_flavor;

std::string args(const std::vector<std::string>& list) {
    return join(list, " ");
}

TEST(Conversion, AudioArguments) {
    struct Case {
        std::string_view format;
        float quality;
        std::string_view loudness;
        std::string_view video;
        std::string_view src;
        std::string_view dst;
        std::string_view expected;
    };
    const Case cases[] = {
        {"copy", 5, "", "copy", "opus", "opus", "-c:a copy"},
        {"copy", 5, "-af x", "copy", "opus", "opus", "-c:a libopus -b:a 160k -af x"},
        {"aac", 9, "", "copy", "opus", "", "-c:a aac -q:a 9"},
        {"aac", 9.5F, "", "copy", "opus", "", "-c:a aac -b:a 32k"},
        {"aac", 10, "", "copy", "opus", "", "-c:a aac -b:a 32k"},
        {"aac", 128, "", "copy", "opus", "", "-c:a aac -b:a 128k"},
        {"aac", 0.1F, "", "copy", "opus", "", "-c:a aac -q:a 0.100000001490116"},
        {"aac", 2.5F, "", "copy", "opus", "", "-c:a aac -q:a 2.5"},
        {"aac", 0.5F, "", "copy", "opus", "", "-c:a aac -q:a 0.5"},
        {"aac", -1, "", "copy", "opus", "", ""},
        {"opus", 0.5F, "", "copy", "aac", "", "-c:a libopus -b:a 320k"},
        {"mp3", 5, "", "copy", "aac", "", "-c:a libmp3lame -q:a 5"},
        {"flac", 5, "", "copy", "aac", "", "-c:a flac"},
        {"vorbis", 5, "", "copy", "aac", "", "-c:a aac -q:a 5"},
        {"copy", 5, "", "mov", "opus", "", "-c:a aac -q:a 5"},
        {"copy", 5, "", "mov", "mp4a.40.2", "", "-c:a copy"},
        {"copy", 5, "", "copy", "opus", "", "-c:a copy"},
        {"", 5, "", "copy", "opus", "", "-c:a copy"},
    };
    for (const Case& c : cases) {
        TConvertBloc bloc;
        bloc.audio_format = c.format;
        bloc.audio_quality = c.quality;
        bloc.audio_loudness = c.loudness;
        bloc.video_format = c.video;
        EXPECT_EQ(args(bloc.ffmpeg_audioparams(c.src, c.dst)), c.expected) << c.format << " " << c.quality;
    }
}

TEST(Conversion, VideoArguments) {
    Tydl_stream_spec hd;
    hd.width = 1920;
    hd.height = 1080;
    const Tydl_stream_spec no_size;
    const TFFmpegEncoders everything{"libopenh264", "h264_mf", "h264_nvenc", "libsvt_hevc"};
    const TFFmpegEncoders debian{"libx264", "libx265", "h264_nvenc", "aac"};
    struct Case {
        std::string_view format;
        evideocodec_flavor flavor;
        float quality;
        std::string_view src;
        const Tydl_stream_spec& stream;
        const TFFmpegEncoders& encoders;
        std::string_view expected;
    };
    const Case cases[] = {
        {"h264", videocodec_software, 50, "vp9", hd, everything,
         "-c:v libopenh264 -profile:v high -slice_mode fixed -slices 16 -b:v 4147200"},
        {"h264", videocodec_nvidia_nvenc, 50, "vp9", hd, everything,
         "-c:v h264_nvenc -profile:v high -slices 16 -b:v 4147200"},
        {"h264", videocodec_microsoft_mediafoundation, 150, "vp9", hd, everything,
         "-c:v h264_mf -rate_control:v 3 -quality:v 50"},
        {"h264", videocodec_microsoft_mediafoundation, 250, "vp9", hd, everything,
         "-c:v h264_mf -rate_control:v 2 -b:v 250k"},
        {"h264", videocodec_microsoft_mediafoundation, 62.5F, "vp9", hd, everything,
         "-c:v h264_mf -rate_control:v 3 -quality:v 62"},
        {"h264", videocodec_software, 50, "AVC1.64", hd, everything, "-c:v copy"},
        {"h264", videocodec_software, 50, "vp9", hd, debian,
         "-c:v libx264 -profile:v high -pix_fmt yuv420p -slices 16 -b:v 4147200"},
        {"h264", videocodec_microsoft_mediafoundation, 50, "vp9", no_size, debian,
         "-c:v libx264 -profile:v high -pix_fmt yuv420p -slices 16"},
        {"hevc", videocodec_nvidia_nvenc, 50, "vp9", hd, everything, "-c:v libsvt_hevc -b:v 2073600"},
        {"hevc", videocodec_nvidia_nvenc, 50, "vp9", hd, debian, "-c:v libx265 -b:v 2073600"},
        {"hevc", videocodec_software, 50, "hvc1.1.6", hd, debian, "-c:v copy"},
        {"mov", videocodec_software, 50, "av01.0", hd, everything, "-c:v libopenh264"},
        {"mov", videocodec_software, 50, "vp9", hd, debian, "-c:v libx264 -profile:v high -pix_fmt yuv420p -slices 16"},
        {"mov", videocodec_software, 50, "avc1.64", hd, debian, "-c:v copy"},
        {"copy", videocodec_software, 50, "vp9", hd, debian, "-c:v copy"},
        {"", videocodec_software, 50, "vp9", hd, debian, "-c:v copy"},
    };
    for (const Case& c : cases) {
        TConvertBloc bloc;
        bloc.video_format = c.format;
        bloc.video_codec_flavor = c.flavor;
        bloc.video_quality = c.quality;
        EXPECT_EQ(args(bloc.ffmpeg_videoparams(c.src, c.stream, c.encoders)), c.expected) << c.format << " " << c.src;
    }
    TConvertBloc vp9;
    vp9.video_format = "vp9";
    try {
        (void)vp9.ffmpeg_videoparams("h264", hd, debian);
        ADD_FAILURE() << "vp9 was accepted";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "unsupported video format for output");
    }
}

TEST(Conversion, TheInstalledFFmpegsEncoders) {
    const TFFmpegEncoders encoders = parse_ffmpeg_encoders(test::output_of({"ffmpeg", "-hide_banner", "-encoders"}));
    EXPECT_TRUE(encoders.contains("libx264"));
    EXPECT_TRUE(encoders.contains("aac"));
    EXPECT_TRUE(encoders.contains("libopus"));
    EXPECT_FALSE(encoders.contains("="));
    EXPECT_FALSE(encoders.contains("Video"));
}

TEST(Conversion, TargetsAndJson) {
    TConvertBloc bloc;
    EXPECT_FALSE(bloc.set_target(etarget_container::tgc_remux));
    EXPECT_TRUE(bloc.set_target(etarget_container::tgc_mp4));
    EXPECT_EQ(std::tuple(bloc.video_format, bloc.audio_format), std::tuple("hevc", "aac"));
    EXPECT_FALSE(bloc.set_target(etarget_container::tgc_mp4));
    EXPECT_TRUE(bloc.set_target(etarget_container::tgc_mp3));
    EXPECT_EQ(std::tuple(bloc.video_format, bloc.audio_format), std::tuple("", "mp3"));

    bloc.audio_quality = 0.1F;
    bloc.video_codec_flavor = videocodec_intel_quicksync;
    JsonObject written;
    bloc.json_write(written);
    std::vector<std::string> keys;
    for (const auto& member : written.at("conversion").as_object()) {
        keys.emplace_back(member.key());
    }
    EXPECT_EQ(join(keys, ","),
              "target_container,audio_format,audio_loudness,audio_quality,video_format,"
              "video_quality,video_codec_flavor,subtitle_lang_preset");
    EXPECT_EQ(test::python_output("import json,sys; c=json.load(sys.stdin)['conversion']; "
                                  "print(c['target_container'], c['audio_quality'], c['video_codec_flavor'])",
                                  {}, write_json(written)),
              "tgc_mp3 0.1 videocodec_intel_quicksync\n");
    TConvertBloc back;
    back.json_read(written);
    EXPECT_EQ(back.target_container, etarget_container::tgc_mp3);
    EXPECT_FLOAT_EQ(back.audio_quality, 0.1F);
    EXPECT_EQ(back.video_codec_flavor, videocodec_intel_quicksync);

    TConvertBloc untouched;
    untouched.audio_format = "flac";
    untouched.json_read(JsonObject{{"other", 1}});
    EXPECT_EQ(untouched.audio_format, "flac");
    untouched.json_read(parse_json(R"({"conversion":{}})").value());
    EXPECT_EQ(untouched.audio_format, "");
    EXPECT_EQ(untouched.audio_quality, 0);
}

}  // namespace
}  // namespace zorv
