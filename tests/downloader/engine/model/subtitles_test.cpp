#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "downloader/engine/model/ydl_interfaces.subtitles.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum eydl_subtitle_state;

TSubtitleFile track(std::string lang, bool automatic, std::int64_t expiry = 0) {
    TSubtitleFile result;
    result.lang_code = std::move(lang);
    result.is_automatic = automatic;
    result.expiration_ts = expiry;
    result.sub_url = "https://h/" + result.lang_code + (automatic ? "-auto" : "") + ".vtt";
    return result;
}

TEST(Subtitles, AvailabilityAndState) {
    const test::Sandbox sandbox;
    TSubtitleFile plain = track("en", false);
    EXPECT_TRUE(plain.is_available());
    EXPECT_EQ(plain.subtitle_state(), ysubs_online);

    TSubtitleFile expired = track("en", false, 1000);
    expired.fq_path = sandbox.write("en.vtt", "WEBVTT\n\n00:00.500 --> 00:02.000\nHello\n");
    EXPECT_TRUE(expired.is_expired());
    EXPECT_TRUE(expired.is_available());
    EXPECT_EQ(expired.subtitle_state(), ysubs_available);
    expired.fq_path = sandbox.write("error.vtt", "<html>404</html>");
    EXPECT_FALSE(expired.is_available());
    expired.fq_path = sandbox.write("error.json", "{\"error\":1}");
    EXPECT_FALSE(expired.is_available());
    expired.fq_path = sandbox.write("tiny.vtt", "WEB");
    EXPECT_FALSE(expired.is_available());
    expired.fq_path = sandbox.path("missing.vtt");
    expired.download_res = 404;
    EXPECT_EQ(expired.subtitle_state(), ysubs_unavailable);
    expired.download_res = 1;
    EXPECT_EQ(expired.subtitle_state(), ysubs_downloading);

    const TSubtitleFile caption = track("en", true, 4102444800);  // 2100
    EXPECT_TRUE(caption.is_available());
    EXPECT_EQ(caption.subtitle_state(), ysubs_online);
}

TEST(Subtitles, LanguageMatch) {
    // The catalogue registers itself with the core contracts on first use.
    ASSERT_NE(iso639_core::get_international(), nullptr);
    const TSubtitleFile english = track("en", false);
    EXPECT_TRUE(english.match_id(" EN ", false));
    EXPECT_FALSE(english.match_id("English", false));
    EXPECT_TRUE(english.match_id("English", true));
    EXPECT_TRUE(english.match_id("eng", true));
    EXPECT_FALSE(english.match_id("", true));
    EXPECT_FALSE(english.match_id("French", true));

    const TSubtitleFile automatic = track("en", true);
    EXPECT_TRUE(automatic.match_id("auto-en", false));
    EXPECT_FALSE(automatic.match_id("en", true));
    EXPECT_TRUE(automatic.match_id("AUTO-English", true));

    const TSubtitleFile deaf = track("qsm", false);
    EXPECT_TRUE(deaf.match_id("Deaf", true));
    EXPECT_FALSE(deaf.match_id("Deaf", false));
}

TEST(Subtitles, JsonAndInfos) {
    TSubtitleFile sub = track("fr", true, 77);
    sub.is_selected = true;
    sub.download_res = 200;
    sub.extra_info = "x";
    JsonObject written;
    sub.json_write(written);
    EXPECT_EQ(write_json(written),
              R"({"fq_path":"","url":"https://h/fr-auto.vtt","bare_name":"","lang_code":"fr","extension":"",)"
              R"("automatic":true,"selected":true,"expiration":77,"download_res":200,"extra_info":"x"})");
    TSubtitleFile back;
    back.json_read(written);
    JsonObject again;
    back.json_write(again);
    EXPECT_EQ(write_json(again), write_json(written));

    const std::vector<std::string> lines = sub.all_infos(2);
    ASSERT_EQ(lines.size(), 11U);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("  ") && line[2] != ' ') << line;
    }
    EXPECT_EQ(lines[1], "  selected   : -1");
}

TEST(Subtitles, TheJobsList) {
    TProgressBloc job;
    EXPECT_TRUE(job.subtitle_add(track("en", false)));
    EXPECT_TRUE(job.subtitle_add(track("qsm", false)));
    TSubtitleFile replaced = track("en", false);
    replaced.extra_info = "new";
    EXPECT_FALSE(job.subtitle_add(replaced));
    ASSERT_EQ(job.subtitles.size(), 2U);
    EXPECT_EQ(job.subtitles[0].extra_info, "new");

    TSubtitleFile probe = track("de", false);
    EXPECT_FALSE(job.subtitle_find(probe, false));
    EXPECT_FALSE(job.subtitle_find(probe, true));
    EXPECT_EQ(job.subtitles.size(), 3U);
    TSubtitleFile found;
    found.sub_url = "https://h/en.vtt";
    EXPECT_TRUE(job.subtitle_find(found, false));
    EXPECT_EQ(found.extra_info, "new");

    EXPECT_TRUE(job.subtitle_select("deaf", found));
    EXPECT_EQ(found.lang_code, "qsm");
    EXPECT_FALSE(job.subtitle_select("auto-en", found));

    EXPECT_EQ(job.subtitle_count_available(false), 0);
    EXPECT_EQ(job.subtitle_count_available(true), 3);
    job.subtitles[2].is_selected = true;
    EXPECT_EQ(job.subtitle_list_available(false).at(0).lang_code, "de");
    EXPECT_TRUE(job.clear_subtitle_selection());
    EXPECT_FALSE(job.clear_subtitle_selection());
}

}  // namespace
}  // namespace zorv
