#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::info_from_fixture;
using test::info_from_text;

TEST(MediaInfo, RealDumpsOfTheEngine) {
    const Tydl_meta_information dash = info_from_fixture("dash_manifest.json");
    EXPECT_EQ(dash.id, "manifest");
    EXPECT_EQ(dash.preset_format_id, "0+2");
    ASSERT_EQ(dash.streams.size(), 3U);
    std::int32_t audio = 0, video = 0, av = 0, storyboard = 0;
    EXPECT_EQ(dash.count_streams(audio, video, av, storyboard), 3);
    EXPECT_EQ(std::tuple(audio, video, av, storyboard), std::tuple(1, 2, 0, 0));
    EXPECT_TRUE(dash.streams[0].is_dash());
    EXPECT_FALSE(dash.streams[0].fragments.empty());
    EXPECT_FALSE(dash.streams[0].http_headers.empty());
    EXPECT_TRUE(parse_json_object(dash.streams[0].http_headers).has_value());
    const std::vector<std::string> infos = dash.all_infos(0);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "type: video"), infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), "formats (3)"), infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), "        format_id  : 0"), infos.end());

    const Tydl_meta_information hls = info_from_fixture("hls_master.json");
    EXPECT_EQ(hls.count_streams(audio, video, av, storyboard), 2);
    EXPECT_EQ(av, 2);

    // A direct file: no codecs, size or duration, a stream of no kind that is still the download.
    const Tydl_meta_information clip = info_from_fixture("clip_mp4.json");
    ASSERT_EQ(clip.streams.size(), 1U);
    EXPECT_FALSE(clip.streams[0].have_audio());
    EXPECT_FALSE(clip.streams[0].have_video());
    ASSERT_EQ(clip.GetSelectedStreams("").size(), 1U);
    EXPECT_EQ(clip.GetSelectedStreams("").front().format_id, "mp4");

    // A file served without a media type: the engine lists no formats, only the resolved one at the top level.
    const Tydl_meta_information untyped = info_from_fixture("untyped_file.json");
    ASSERT_EQ(untyped.streams.size(), 1U);
    EXPECT_EQ(untyped.streams[0].url, "http://127.0.0.1:43985/big.mp4");
    ASSERT_EQ(untyped.GetSelectedStreams("").size(), 1U);
    EXPECT_EQ(untyped.GetSelectedStreams("").front().format_id, "0");

    const Tydl_meta_information page = info_from_fixture("page_html.json");
    ASSERT_EQ(page.subtitles.size(), 2U);
    EXPECT_EQ(page.subtitles[0].lang, "en");
    EXPECT_EQ(page.subtitles[1].lang, "fr");
    Tydl_subtitle_download variant;
    EXPECT_TRUE(page.subtitles[1].find_extension(" VTT ", variant));
    EXPECT_TRUE(variant.url.ends_with("/fr.vtt"));
    EXPECT_FALSE(page.subtitles[1].find_extension("  ", variant));
}

TEST(MediaInfo, FeedEntriesWithoutIdsKeepDistinctAddresses) {
    Tydl_meta_information feed = info_from_fixture("feed_xml.json");
    EXPECT_TRUE(feed.is_playlist());
    ASSERT_EQ(feed.entry_count(), 3);
    EXPECT_EQ(feed.entries[2].index, 2);
    EXPECT_EQ(feed.delete_playlist_duplicates(), 1);
    ASSERT_EQ(feed.entry_count(), 2);
    EXPECT_EQ(feed.entries[0].title, "First");
    EXPECT_EQ(feed.entries[1].title, "Second");

    Tydl_meta_information ids =
        info_from_text(R"({"entries":[{"id":"a"},{"id":"b"},{"id":"a"},{"id":"b","url":"x"}]})");
    EXPECT_EQ(ids.delete_playlist_duplicates(), 2);
    EXPECT_EQ(ids.entries[1].index, 1);

    // The only media in a page's HTML needs no number; one of several, or a title of the site's own, keeps it.
    const struct {
        const char* document;
        const char* title;
    } embeds[] = {
        {R"j({"id":"watch-1","title":"watch (1)","extractor_key":"HTML5MediaEmbed"})j", "watch"},
        {R"j({"id":"watch-2","title":"watch (2)","extractor_key":"HTML5MediaEmbed"})j", "watch (2)"},
        {R"j({"id":"watch-1","title":"watch (1)","extractor_key":"HTML5MediaEmbed","playlist_index":1})j", "watch (1)"},
        {R"j({"id":"watch-1","title":"watch (1)","extractor_key":"Generic"})j", "watch (1)"},
        {R"j({"id":"w","title":"watch (1)","extractor_key":"HTML5MediaEmbed"})j", "watch (1)"},
    };
    for (const auto& embed : embeds) {
        EXPECT_EQ(info_from_text(embed.document).title, embed.title) << embed.document;
    }
    // The engine repeats the numbered title as the full title; both lose the number, a full title of its own stays.
    EXPECT_EQ(info_from_text(R"j({"id":"watch-1","title":"watch (1)","fulltitle":"watch (1)",)j"
                             R"j("extractor_key":"HTML5MediaEmbed"})j")
                  .fulltitle,
              "watch");
    EXPECT_EQ(info_from_text(R"j({"id":"watch-1","title":"watch (1)","fulltitle":"Watch it (1)",)j"
                             R"j("extractor_key":"HTML5MediaEmbed"})j")
                  .fulltitle,
              "Watch it (1)");

    // A page that names one media twice: the engine numbered the two, and one is left.
    const struct {
        const char* entries;
        std::vector<std::string> titles;
    } pages[] = {
        {R"j([{"id":"c","title":"watch (1)"},{"id":"c","title":"watch (2)"}])j", {"watch"}},
        {R"j([{"id":"c","title":"watch (1)"},{"id":"d","title":"watch (2)"}])j", {"watch (1)", "watch (2)"}},
        {R"j([{"id":"c","title":"watch (1)"},{"id":"c","title":"watch (2)"},{"id":"d","title":"watch (3)"}])j",
         {"watch (1)", "watch (3)"}},
        {R"j([{"id":"c","title":"watch (a)"},{"id":"c","title":"watch (b)"}])j", {"watch (a)"}},
        {R"j([{"id":"c","title":"watch ()"},{"id":"c","title":"watch ()"}])j", {"watch ()"}},
        {R"j([{"id":"c","title":"other (1)"},{"id":"c","title":"other (2)"}])j", {"other (1)"}},
    };
    for (const auto& page : pages) {
        Tydl_meta_information info = info_from_text(
            std::string(R"({"_type":"playlist","id":"p","title":"watch","entries":)") + page.entries + "}");
        (void)info.delete_playlist_duplicates();
        std::vector<std::string> titles;
        for (const auto& entry : info.entries) {
            titles.push_back(entry.title);
        }
        EXPECT_EQ(titles, page.titles) << page.entries;
    }
}

TEST(MediaInfo, PlaylistsAreFlattenedWithTitles) {
    const Tydl_meta_information info = info_from_text(R"({"_type":"playlist","entries":[
        {"_type":"playlist","title":"P","entries":[
            {"title":"A","entries":[{"title":"x","id":"1"},{"title":"y","id":"2"}]},
            {"title":"E","entries":[]}]},
        {"id":"9","ie_key":"Generic"}]})");
    ASSERT_EQ(info.entries.size(), 3U);
    EXPECT_EQ(info.entries[0].title, "P - A - x");
    EXPECT_EQ(info.entries[1].title, "P - A - y");
    EXPECT_EQ(info.entries[2].title, "Generic_9");
    EXPECT_EQ(info.entries[2].index, 2);
    EXPECT_EQ(info.id, "1#nb3");

    EXPECT_TRUE(info_from_text(R"({"id":"x","entries":[]})").entries.empty());
    EXPECT_EQ(info_from_text(R"({"id":"x","entries":[]})").id, "x");

    // One entry lends its formats; a top-level "formats" then wins.
    const Tydl_meta_information one =
        info_from_text(R"({"entries":[{"id":"e","format_id":"7","formats":[{"format_id":"7"},{"format_id":"8"}]}]})");
    EXPECT_EQ(one.streams.size(), 2U);
    EXPECT_EQ(one.preset_format_id, "7");
    const Tydl_meta_information both = info_from_text(
        R"({"entries":[{"id":"e","formats":[{"format_id":"7"}]}],"formats":[{"format_id":"a"},{"format_id":"b"},{"format_id":"c"}]})");
    EXPECT_EQ(both.streams.size(), 3U);
    const Tydl_meta_information null_formats =
        info_from_text(R"({"entries":[{"id":"e","formats":[{"format_id":"7"}]}],"formats":null})");
    EXPECT_EQ(null_formats.streams.size(), 1U);
}

TEST(MediaInfo, PlaylistHack) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://h/watch", "https://h/watch?playlist=1"},
        {"https://h/watch?a=1", "https://h/watch?a=1&playlist=1"},
        {"https://h/watch?playlist=0", "https://h/watch?playlist=0"},
        {"not a uri", "not a uri?playlist=1"},
    };
    for (const auto& [address, expected] : cases) {
        JsonObject so{{"_type", "playlisthack"}, {"webpage_url", address}, {"id", "v"}};
        Tydl_meta_information info;
        info.json_read(so);
        EXPECT_EQ(info.webpage_url, expected) << address;
    }
    EXPECT_TRUE(is_playlist_url_with_video("https://h/watch?v=1&list=2"));
    EXPECT_FALSE(is_playlist_url_with_video("https://h/playlist?list=2"));
}

TEST(MediaInfo, StreamKindsAndSilentVideos) {
    // No format names audio: video streams get "?" and stop counting as audio; a storyboard stays without audio.
    const Tydl_meta_information silent = info_from_text(R"({"formats":[
        {"format_id":"v1","width":640,"height":360},
        {"format_id":"v2","vcodec":"vp9","acodec":null},
        {"format_id":"sb0","vcodec":"none","acodec":"none","format":"storyboard"}]})");
    ASSERT_EQ(silent.streams.size(), 3U);
    EXPECT_EQ(silent.streams[0].acodec, "?");
    EXPECT_EQ(silent.streams[0].vcodec, "?");
    EXPECT_EQ(silent.streams[1].vcodec, "vp9");
    EXPECT_FALSE(silent.streams[0].have_audio());
    EXPECT_EQ(silent.streams[2].acodec, "none");
    EXPECT_FALSE(silent.streams[2].have_audio());
    std::int32_t audio = 0, video = 0, av = 0, storyboard = 0;
    silent.count_streams(audio, video, av, storyboard);
    EXPECT_EQ(std::tuple(audio, video, av, storyboard), std::tuple(0, 2, 0, 1));
    EXPECT_FALSE(silent.GetBestAudioStream().have_audio());

    Tydl_stream_spec by_text;
    by_text._format = "audio only";
    EXPECT_TRUE(by_text.have_audio());
    EXPECT_FALSE(by_text.have_video());
    by_text.format_id = "mpd-1";
    EXPECT_TRUE(by_text.is_dash());
    EXPECT_EQ(by_text.build_name_suffix(true), ".fmpd-1.part");
    EXPECT_EQ(by_text.build_name_suffix(false), "");
    by_text.lang = " \t";
    by_text.language = " de ";
    EXPECT_EQ(by_text.get_language(), "de");
}

TEST(MediaInfo, MissingBitrates) {
    struct Case {
        const char* acodec;
        const char* vcodec;
        std::int32_t abr;
        double duration;
        bool set;
        std::int32_t vbr;
        std::int32_t new_abr;
    };
    const Case cases[] = {
        {"aac", "h264", 128, 100, true, 672, 128},  // muxed
        {"none", "h264", 0, 100, true, 800, 0},     // video only
        {"aac", "none", 0, 100, true, 0, 800},      // audio only
        {"aac", "h264", 128, 0, false, 0, 128},     // no duration
        {"aac", "h264", 0, 100, false, 0, 0},       // muxed without audio rate
    };
    for (const Case& c : cases) {
        Tydl_stream_spec stream;
        stream.acodec = c.acodec;
        stream.vcodec = c.vcodec;
        stream.abr = c.abr;
        stream.filesize = 10'000'000;
        EXPECT_EQ(stream.calc_missing_bitrate(c.duration), c.set) << c.acodec << c.vcodec;
        EXPECT_EQ(stream.vbr, c.vbr);
        EXPECT_EQ(stream.abr, c.new_abr);
    }
    // abr × 125 × duration would overflow 32 bits.
    Tydl_stream_spec huge;
    huge.acodec = "aac";
    huge.vcodec = "h264";
    huge.abr = 2'000'000'000;
    huge.filesize = 1;
    EXPECT_TRUE(huge.calc_missing_bitrate(1e6));
    EXPECT_LT(huge.vbr, -1999999000);
}

TEST(MediaInfo, Staleness) {
    const std::int64_t now = 1'700'000'000;
    Tydl_meta_information info;
    EXPECT_TRUE(info.maybe_obsolete_at(now));
    info.creation_timestamp = now - 3599;
    info.is_live = true;
    EXPECT_FALSE(info.maybe_obsolete_at(now));
    info.creation_timestamp = now - 3600;
    EXPECT_TRUE(info.maybe_obsolete_at(now));
    info.is_live = false;
    EXPECT_FALSE(info.maybe_obsolete_at(now));
    info.creation_timestamp = now - 172800;
    EXPECT_TRUE(info.maybe_obsolete_at(now));
    info.creation_timestamp = now;
    info.streams.emplace_back().url = "https://h/v?expire=" + std::to_string(now - 1) + "&x=1";
    EXPECT_TRUE(info.maybe_obsolete_at(now));
    info.streams.back().url = "https://h/v?expire=" + std::to_string(now + 60);
    EXPECT_FALSE(info.maybe_obsolete_at(now));
}

TEST(MediaInfo, HostileMembersReadAsEmptyValues) {
    // Every member of every record null, then of a wrong type, then out of range.
    const std::string_view documents[] = {
        R"({"_type":null,"id":null,"duration":null,"formats":null,"entries":null,"subtitles":null,"thumbnails":null,
            "chapters":null,"tags":null,"categories":null,"automatic_captions":null,"width":null})",
        R"({"_type":5,"id":{"a":1},"duration":"x","formats":"x","entries":{"a":1},"subtitles":[1],"thumbnails":7,
            "chapters":"c","tags":{"t":1},"categories":3,"automatic_captions":"a","width":"12px","is_live":"no"})",
        R"({"id":"x","width":1e308,"height":-1e308,"view_count":1e308,"duration":1e308,"average_rating":1e308,
            "formats":[{"format_id":"f","width":1e308,"height":1e308,"tbr":1e308,"fps":-1e308,"filesize":1e308,
            "abr":1e308,"asr":"44100","vcodec":"h264","acodec":"aac","fragments":[{"duration":"x","url":null}],
            "subformats":[{"format_id":null}]},{"format_id":null},{"format_id":""},7,null],
            "entries":[null,7,"x",{"entries":[null,{"title":null}]}]})",
    };
    for (const std::string_view text : documents) {
        Tydl_meta_information info = info_from_text(text);
        (void)info.all_infos(2);
        JsonObject written;
        info.json_write(written);
        (void)write_json(written);
        std::vector<Tydl_stream_spec> chosen;
        for (const auto preset : {eTargetResolution::video_best, eTargetResolution::video_sd}) {
            info.GetStreamPreset(preset, chosen);
        }
        (void)info.GetBestAudioStream();
        (void)info.delete_playlist_duplicates();
    }
    const Tydl_meta_information typed = info_from_text(documents[1]);
    EXPECT_EQ(typed._type, "5");
    EXPECT_EQ(typed.id, R"({"a":1})");
    EXPECT_EQ(typed.width, 0);
    EXPECT_TRUE(typed.is_live);
    EXPECT_TRUE(typed.entries.empty());

    const Tydl_meta_information huge = info_from_text(documents[2]);
    EXPECT_EQ(huge.width, 2147483647);
    EXPECT_EQ(huge.height, -2147483648);
    EXPECT_EQ(huge.view_count, 9223372036854775807);
    ASSERT_EQ(huge.streams.size(), 1U);
    EXPECT_EQ(huge.streams[0].asr, 44100);
    EXPECT_EQ(huge.streams[0].subformats.size(), 1U);
    EXPECT_EQ(huge.entries.size(), 1U);
}

TEST(MediaInfo, EntriesAndCaptionsWriteBack) {
    const Tydl_meta_information info = info_from_text(R"({"entries":[{"url":"u","id":"i","ie_key":"k","title":"t",
        "is_live":true,"release_timestamp":5,"duration":61.5,"channel_is_verified":true,
        "thumbnails":[{"id":"0","url":"p","width":3,"height":4}],"uploader":"up"}]})");
    ASSERT_EQ(info.entries.size(), 1U);
    const Tydl_playlist_entry& entry = info.entries[0];
    EXPECT_EQ(entry.duration, 62);
    EXPECT_EQ(entry.channel_is_verified, 1);
    JsonObject written;
    entry.json_write(written);
    const std::vector<Tydl_playlist_entry> back = Tydl_playlist_entry::json_read(written, "");
    ASSERT_EQ(back.size(), 1U);
    JsonObject again;
    back[0].json_write(again);
    EXPECT_EQ(write_json(again), write_json(written));
    EXPECT_EQ(written.begin()->key(), "url");

    Tydl_meta_information captions;
    captions.automatic_captions.push_back({"en", {{"vtt", "English", "https://h/en.vtt"}}});
    JsonObject without{{"id", "x"}};
    captions.json_write_automatic_captions(without);
    EXPECT_EQ(write_json(without), R"({"id":"x"})");
    JsonObject with{{"automatic_captions", JsonObject{{"de", JsonArray{}}}}, {"id", "x"}};
    captions.json_write_automatic_captions(with);
    EXPECT_EQ(write_json(with),
              R"({"automatic_captions":{"en":[{"ext":"vtt","url":"https://h/en.vtt","name":"English"}]},"id":"x"})");
}

TEST(MediaInfo, WrittenRecordReadsBackItsStreams) {
    const Tydl_meta_information dash = info_from_fixture("dash_manifest.json");
    JsonObject written;
    dash.json_write(written);
    const std::string text = write_json(written);
    // Python reads it, and the floats are written as short as they were read.
    EXPECT_EQ(test::python_output("import json,sys; d=json.load(sys.stdin); print(d['formats'][2]['tbr'], d['id'])", {},
                                  text),
              "900.0 manifest\n");
    const Tydl_meta_information back = info_from_text(text);
    ASSERT_EQ(back.streams.size(), 3U);
    EXPECT_EQ(back.streams[2].format_id, dash.streams[2].format_id);
    EXPECT_EQ(back.streams[2].fragments.size(), dash.streams[2].fragments.size());
    EXPECT_EQ(back.GetSelectedStreams("video_hd").size(), 2U);
}

}  // namespace
}  // namespace zorv
