#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"

namespace zorv {
namespace {

using test::ids_of;
using test::info_from_fixture;
using test::info_from_text;

std::string preset(const Tydl_meta_information& info, eTargetResolution which, bool& matched) {
    std::vector<Tydl_stream_spec> chosen;
    matched = info.GetStreamPreset(which, chosen);
    return ids_of(chosen);
}

// Three video-only resolutions in DASH containers and two audio-only streams without language.
Tydl_meta_information ladder(std::string_view audio) {
    return info_from_text(std::string(R"({"formats":[
        {"format_id":"2160","vcodec":"vp9","acodec":"none","width":3840,"height":2160,"fps":30,"tbr":16000,"container":"webm_dash"},
        {"format_id":"1080","vcodec":"vp9","acodec":"none","width":1920,"height":1080,"fps":30,"tbr":4400,"container":"webm_dash"},
        {"format_id":"720","vcodec":"vp9","acodec":"none","width":1280,"height":720,"fps":30,"tbr":2500,"container":"webm_dash"},)") +
                          std::string(audio) + "]}");
}

constexpr std::string_view two_audios =
    R"({"format_id":"aac","vcodec":"none","acodec":"mp4a.40.2","abr":128,"tbr":128,"asr":44100,"container":"m4a_dash"},
       {"format_id":"opus","vcodec":"none","acodec":"opus","abr":160,"tbr":160,"asr":48000,"container":"webm_dash"})";

TEST(StreamRanking, PresetsOnTheRealDashAndHlsDumps) {
    bool matched = false;
    const Tydl_meta_information dash = info_from_fixture("dash_manifest.json");
    EXPECT_EQ(preset(dash, eTargetResolution::video_hd, matched), "0+2");
    EXPECT_TRUE(matched);
    EXPECT_EQ(preset(dash, eTargetResolution::video_sd, matched), "1+2");
    EXPECT_TRUE(matched);
    EXPECT_EQ(preset(dash, eTargetResolution::video_best, matched), "0+2");
    EXPECT_EQ(dash.GetBestAudioStream().format_id, "2");

    const Tydl_meta_information hls = info_from_fixture("hls_master.json");
    EXPECT_EQ(preset(hls, eTargetResolution::video_sd, matched), "400");
    EXPECT_EQ(hls.streams[0].width, 640);
    EXPECT_EQ(preset(hls, eTargetResolution::video_fhd, matched), "1060");
}

TEST(StreamRanking, PresetLimits) {
    bool matched = false;
    const Tydl_meta_information info = ladder(two_audios);
    EXPECT_EQ(preset(info, eTargetResolution::video_hd, matched), "720+opus");
    EXPECT_TRUE(matched);
    EXPECT_EQ(preset(info, eTargetResolution::video_fhd, matched), "1080+opus");
    // Nothing fits: the smallest of those too large, and false.
    EXPECT_EQ(preset(info, eTargetResolution::video_sd, matched), "720+opus");
    EXPECT_FALSE(matched);

    // No audio stream is below a tenth of the video's rate: the first of the first group.
    const Tydl_meta_information loud =
        ladder(R"({"format_id":"a320","vcodec":"none","acodec":"opus","abr":320,"tbr":320,"container":"webm_dash"})");
    EXPECT_EQ(preset(loud, eTargetResolution::video_hd, matched), "720+a320");

    const Tydl_meta_information mute = info_from_text(R"({"formats":[
        {"format_id":"v","vcodec":"vp9","acodec":"none","width":640,"height":360,"container":"webm"},
        {"format_id":"a","vcodec":"none","acodec":"aac","container":"m4a"}]})");
    EXPECT_EQ(preset(mute, eTargetResolution::video_hd, matched), "v");
}

TEST(StreamRanking, HostileSizesDoNotOverflowTheScore) {
    bool matched = false;
    const Tydl_meta_information info = info_from_text(R"({"formats":[
        {"format_id":"big","vcodec":"h264","acodec":"none","width":2147483647,"height":2147483647,"tbr":1e308},
        {"format_id":"small","vcodec":"h264","acodec":"none","width":640,"height":360}]})");
    EXPECT_EQ(preset(info, eTargetResolution::video_sd, matched), "small");
    EXPECT_TRUE(matched);
}

TEST(StreamRanking, AudioScoresAndCodecWeights) {
    Tydl_stream_spec aac;
    aac.acodec = "mp4a.40.2";
    aac.abr = 128;
    aac.asr = 44100;
    EXPECT_NEAR(aac.audio_perceptual_score(false), 128 * 0.7 * 44100 / 48000, 1e-3);

    Tydl_stream_spec opus;
    opus.acodec = "opus";
    opus._format = "medium";
    EXPECT_FLOAT_EQ(opus.audio_perceptual_score(false), 40);
    opus._format = "medium DRC";
    EXPECT_FLOAT_EQ(opus.audio_perceptual_score(false), 42);
    opus.audio_channels = 6;
    EXPECT_FLOAT_EQ(opus.audio_perceptual_score(true), 126);

    Tydl_stream_spec none;
    none.acodec = "none";
    EXPECT_EQ(none.audio_perceptual_score(false), -1);
    EXPECT_EQ(none.audio_codec_efficiency_score(), 0);
    EXPECT_EQ(none.video_codec_efficiency_score(), 0);

    const std::pair<std::string_view, float> video[] = {{"av01.0.08M", 1.0F},  {"VP9", 0.67F},  {"hevc.1", 0.6F},
                                                        {"avc1.64001f", 0.5F}, {"mp4v", 0.35F}, {"theora", 0.2F}};
    for (const auto& [codec, weight] : video) {
        Tydl_stream_spec stream;
        stream.vcodec = codec;
        EXPECT_FLOAT_EQ(stream.video_codec_efficiency_score(), weight) << codec;
    }
}

TEST(StreamRanking, CompatibleAudioGroups) {
    const Tydl_meta_information info = info_from_text(R"({"formats":[
        {"format_id":"a1","acodec":"aac","vcodec":"none","lang":"en","container":"webm","abr":64},
        {"format_id":"a2","acodec":"aac","vcodec":"none","container":"webm"},
        {"format_id":"a3","acodec":"opus","vcodec":"none","lang":"en","container":"webm","abr":160},
        {"format_id":"a4","acodec":"aac","vcodec":"none","lang":"de","container":"webm"},
        {"format_id":"m1","acodec":"aac","vcodec":"none","container":"m4a"},
        {"format_id":"m2","acodec":"aac","vcodec":"none","container":"m4a_dash"},
        {"format_id":"d1","acodec":"opus","vcodec":"none","container":"webm_dash"},
        {"format_id":"v","acodec":"none","vcodec":"vp9","container":"webm"}]})");
    std::vector<Tydl_localized_streams> groups;
    ASSERT_TRUE(info.list_compatible_audios(info.streams.back(), groups, true));
    ASSERT_EQ(groups.size(), 3U);
    EXPECT_EQ(groups[0].locale_id, "en");
    EXPECT_EQ(ids_of(groups[0].streams), "a3+a1");
    EXPECT_EQ(groups[1].locale_id, "");
    EXPECT_EQ(ids_of(groups[1].streams), "a2");
    EXPECT_EQ(groups[2].locale_id, "de");

    Tydl_stream_spec bare;
    bare.vcodec = "h264";
    ASSERT_TRUE(info.list_compatible_audios(bare, groups, false));
    EXPECT_EQ(ids_of(groups[0].streams), "m1+m2+d1");
}

TEST(StreamRanking, Selections) {
    const Tydl_meta_information info = info_from_text(R"({"format_id":"248+251","formats":[
        {"format_id":"251","vcodec":"none","acodec":"opus"},
        {"format_id":"248","vcodec":"vp9","acodec":"none","width":1920,"height":1080},
        {"format_id":"sb0","vcodec":"none","acodec":"none"}]})");
    EXPECT_EQ(ids_of(info.GetSelectedStreams("251+248")), "248+251");
    EXPECT_EQ(ids_of(info.GetSelectedStreams("nothing")), "sb0");
    EXPECT_EQ(ids_of(info.GetSelectedStreams("")), "248+251");
    EXPECT_EQ(ids_of(info.GetSelectedStreams("251+251")), "251+251");
    std::vector<Tydl_stream_spec> list;
    EXPECT_EQ(info.BuildSelectedStreamList("  248 + 251 ", list), 2);

    // The engine's choice names a preset: read as a format id, it names nothing, and nothing loops.
    Tydl_meta_information looping = info;
    looping.preset_format_id = "video_best";
    EXPECT_EQ(ids_of(looping.GetSelectedStreams("video_best")), "sb0");
    EXPECT_EQ(ids_of(looping.GetSelectedStreams("")), "sb0");
    bool matched = true;
    EXPECT_EQ(preset(looping, eTargetResolution::video_best, matched), "sb0");

    Tydl_meta_information single;
    single.streams.emplace_back().format_id = "only";
    EXPECT_EQ(ids_of(single.GetSelectedStreams("whatever")), "only");
    EXPECT_TRUE(Tydl_meta_information().GetSelectedStreams("x").empty());
}

TEST(StreamRanking, BestAudio) {
    const Tydl_meta_information equal = info_from_text(R"({"formats":[
        {"format_id":"a","acodec":"aac","vcodec":"none","abr":128},
        {"format_id":"b","acodec":"aac","vcodec":"none","abr":128},
        {"format_id":"v","acodec":"none","vcodec":"h264"}]})");
    EXPECT_EQ(equal.GetBestAudioStream().format_id, "a");
    const Tydl_meta_information muxed = info_from_text(R"({"formats":[
        {"format_id":"m1","acodec":"aac","vcodec":"h264","abr":64},
        {"format_id":"m2","acodec":"aac","vcodec":"h264","abr":96}]})");
    EXPECT_EQ(muxed.GetBestAudioStream().format_id, "m2");
    const Tydl_meta_information mute =
        info_from_text(R"({"formats":[{"format_id":"v","acodec":"none","vcodec":"h264"}]})");
    EXPECT_EQ(mute.GetBestAudioStream().format_id, "");
}

}  // namespace
}  // namespace zorv
