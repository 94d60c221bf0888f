#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/gui/logic/main.media_facts.hpp"

namespace zorv {
namespace {

std::string fact(const std::vector<TMediaFact>& facts, std::string_view caption) {
    const auto found =
        std::find_if(facts.begin(), facts.end(), [&](const TMediaFact& f) { return f.caption == caption; });
    return found == facts.end() ? "<none>" : found->value;
}

TEST(MediaFactsTest, AnEmptyRecordGivesNoFactsAndNoZeros) {
    // What the engine leaves out is never shown as a zero or an empty line.
    Tydl_meta_information info;
    info.vcodec = "none";
    info.acodec = "none";
    info.extractor_key = "Generic";
    for (const TMediaFact& f : media_facts(info, 0)) {
        ADD_FAILURE() << f.caption << ": " << f.value;
    }
}

TEST(MediaFactsTest, AFilledRecordReadsInWordsAndUnits) {
    Tydl_meta_information info;
    info._type = "video";
    info.id = "v1";
    info.title = "A <b>title</b>";
    info.extractor_key = "Vimeo";
    info.uploader = "Someone";
    info.duration = 125;
    info.width = 1920;
    info.height = 1080;
    info.fps = 25;
    info.vcodec = "avc1.640028";
    info.acodec = "none";
    info.audio_channels = 2;
    info.upload_date = "20240131";
    info.view_count = 1234567;
    info.tags = {"one", "", "two"};
    info.playlist = "List";
    info.playlist_index = 3;
    const auto facts = media_facts(info, 3 * 1024 * 1024);
    EXPECT_EQ(facts.front(), (TMediaFact{"Title", "A <b>title</b>"}));
    const std::pair<std::string_view, std::string> expected[] = {
        {"Kind", "Video"},
        {"Site", "Vimeo"},
        {"Uploader", "Someone"},
        {"Picture", "1920×1080"},
        {"Frame rate", "25 frames a second"},
        {"Video codec", "avc1.640028"},
        {"Audio codec", "<none>"},
        {"Sound", "stereo"},
        {"Uploaded", "2024-01-31"},
        {"Views", "1\u202f234\u202f567"},
        {"Tags", "one, two"},
        {"Playlist", "List (number 3)"},
        {"Comments", "<none>"},
        {"Age limit", "<none>"},
    };
    for (const auto& [caption, value] : expected) {
        EXPECT_EQ(fact(facts, caption), value) << caption;
    }
    EXPECT_NE(fact(facts, "Duration"), "<none>");
    EXPECT_NE(fact(facts, "Size"), "<none>");
}

TEST(MediaFactsTest, WhatTheRecordLeavesOutComesFromTheChosenStreams) {
    Tydl_meta_information info;
    info._type = "video";
    info.id = "v1";
    Tydl_stream_spec low;
    low.format_id = "low";
    low.width = 640;
    low.height = 360;
    low.vcodec = "avc1";
    low.acodec = "none";
    Tydl_stream_spec high = low;
    high.format_id = "high";
    high.width = 1280;
    high.height = 720;
    high.fps = 29.97F;
    Tydl_stream_spec sound;
    sound.format_id = "sound";
    sound.vcodec = "none";
    sound.acodec = "opus";
    sound.audio_channels = 1;
    info.streams = {low, high, sound};
    info.preset_format_id = "high+sound";
    const auto chosen = media_facts(info);
    EXPECT_EQ(fact(chosen, "Picture"), "1280×720");
    EXPECT_EQ(fact(chosen, "Frame rate"), "30 frames a second");
    EXPECT_EQ(fact(chosen, "Video codec"), "avc1");
    EXPECT_EQ(fact(chosen, "Audio codec"), "opus");
    EXPECT_EQ(fact(chosen, "Sound"), "mono");
    // The user's own choice wins over the engine's.
    EXPECT_EQ(fact(media_facts(info, 0, "low"), "Picture"), "640×360");
}

TEST(MediaFactsTest, TheEnginesReadersAndUnknownFormatsAreNoFacts) {
    // A video embedded in a plain page: the engine's names for its own readers and its "unknown" say nothing.
    const struct {
        const char* site;
        const char* format;
        const char* shown_site;
        const char* shown_format;
    } cases[] = {
        {"HTML5MediaEmbed", "0 - unknown", "<none>", "<none>"},
        {"Generic", "unknown", "<none>", "<none>"},
        {"Vimeo", "137 - 1920x1080 (1080p)", "Vimeo", "137 - 1920x1080 (1080p)"},
    };
    for (const auto& c : cases) {
        Tydl_meta_information info;
        info.extractor_key = c.site;
        info.format_description = c.format;
        const auto facts = media_facts(info);
        EXPECT_EQ(fact(facts, "Site"), c.shown_site) << c.site;
        EXPECT_EQ(fact(facts, "Format"), c.shown_format) << c.format;
    }
}

TEST(MediaFactsTest, AStreamLineLeavesOutWhatTheEngineDoesNotKnow) {
    const auto stream = [](const char* id, const char* ext, int width, int height, const char* video, const char* audio,
                           const char* note) {
        Tydl_stream_spec spec;
        spec.format_id = id;
        spec.ext = ext;
        spec.width = width;
        spec.height = height;
        spec.vcodec = video;
        spec.acodec = audio;
        spec.format_note = note;
        return spec;
    };
    EXPECT_EQ(stream_text(stream("0", "mp4", 0, 0, "", "", "")), "0  mp4");
    EXPECT_EQ(stream_text(stream("18", "mp4", 640, 360, "avc1", "mp4a", "360p")),
              "18  mp4  640×360  avc1 / mp4a  360p");
    EXPECT_EQ(stream_text(stream("137", "mp4", 1920, 1080, "avc1", "none", "")), "137  mp4  1920×1080  avc1, no sound");
    EXPECT_EQ(stream_text(stream("251", "webm", 0, 0, "none", "opus", "")), "251  webm  opus, sound only");
}

TEST(MediaFactsTest, APlaylistSaysHowManyEntriesItHolds) {
    Tydl_meta_information info;
    info._type = "playlist";
    info.id = "feed";
    info.entries.resize(2);
    EXPECT_EQ(fact(media_facts(info), "Kind"), "Playlist of 2 entries");
}

TEST(MediaFactsTest, EngineDatesReadAsCalendarDates) {
    const std::pair<std::string, std::string> cases[] = {
        {"20240131", "2024-01-31"}, {"2024", "2024"}, {"2024013x", "2024013x"}, {"", ""}};
    for (const auto& [engine, shown] : cases) {
        EXPECT_EQ(date_text(engine), shown) << engine;
    }
}

}  // namespace
}  // namespace zorv
