#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/radar/radar_fixture.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/tools.hpp"

namespace zorv {

namespace test {

IAppSettingsRef downloader_settings(const Sandbox& home) {
    auto store = TAppSettings::create();
    store->build_settings(home.path(".config/radar/settings.json"), declare_downloader_settings);
    EXPECT_TRUE(store->wait_settings_loaded(10'000));
    return store;
}

}  // namespace test

namespace {

using test::Sandbox;
using test::TDigCollector;

enum Rule { Fragments, Youtube, Twitch, Insta, Twitter, TikTok, FaceBook, Deezer, Vimeo, None };

// The first rule whose pattern matches, as the classifier picks it.
int first_rule(const std::vector<ISiteSpecificsRef>& rules, std::string_view url) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i]->getRegExp().is_match(url)) {
            return static_cast<int>(i);
        }
    }
    return None;
}

TEST(SiteRules, EachRuleRecognisesItsExchangesAndActsOnThem) {
    const Sandbox home;
    const auto digger = std::make_shared<TDigCollector>();
    const auto rules = create_site_rules(digger, test::downloader_settings(home));
    ASSERT_EQ(rules.size(), 9U);

    struct Case {
        std::string host;
        std::string target;
        std::string extra_headers;
        int rule;
        bool valid;
        std::string page;
        std::string digtype;
    };
    const Case cases[] = {
        {"rr3---sn-a.googlevideo.com", "/videoplayback?id=1", "", Fragments, false, "", ""},
        {"video-ams.xx.fbcdn.net", "/v/t42/clip.mp4", "", Fragments, false, "", ""},
        {"www.youtube.com", "/watch?v=x", "Referer: https://www.youtube.com/results?q=cats\r\n", Youtube, true,
         "https://www.youtube.com/results?q=cats", ""},
        {"www.youtube.com", "/watch?v=x&pbj=1", "Referer: https://www.youtube.com/?pbj=1\r\n", Youtube, false, "", ""},
        {"www.youtube.com", "/watch?v=x&pbj=0", "", Youtube, true, "", ""},
        {"www.youtube.com", "/watch?v=x&ab_channel=y", "Referer: https://www.youtube.com/c?ab_channel=y\r\n", Youtube,
         false, "", ""},
        {"www.youtube.com", "/results?q=x", "", Youtube, false, "", ""},
        {"gql.twitch.tv", "/gql", "", Twitch, true, "", "specific"},
        {"www.instagram.com", "/ajax/navigation/", "", Insta, true, "", "specificpostdata"},
        {"twitter.com", "/i/api/graphql/abc/TweetDetail?variables=%22focalTweetId%22", "", Twitter, true, "",
         "specific"},
        {"x.com", "/i/api/2/timeline/sw.js", "", Twitter, false, "", "specific"},
        {"api16-normal-c.tiktokv.com", "/v1/list?a=1", "", TikTok, true, "", "specificpostdata"},
        {"www.facebook.com", "/api/graphql/", "", FaceBook, true, "", "specific"},
        {"www.facebook.com", "/reel/", "", FaceBook, true, "", "specific"},
        {"www.facebook.com", "/reel/123", "", None, false, "", ""},
        {"www.deezer.com", "/ajax/gw-light.php?method=log.listen&api=1", "", Deezer, true, "", "specificpostdata"},
        {"vod-adaptive.akamaized.vimeocdn.com", "/exp/a/b/clip.mp4?range=0-100&x=1&range=5-9", "", Vimeo, true,
         "https://vod-adaptive.akamaized.vimeocdn.com/exp/a/b/clip.mp4?x=1", ""},
        {"media.example.org", "/clip.mp4", "", None, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + c.target);
        const std::string url = "https://" + c.host + c.target;
        const int rule = first_rule(rules, url);
        ASSERT_EQ(rule, c.rule);
        if (rule == None) {
            continue;
        }
        const irequest_buffer req = test::browser_request(
            "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\nCookie: a=b\r\n" + c.extra_headers + "\r\n",
            c.host + ":443");
        digger->digs.clear();
        EXPECT_EQ(rules[rule]->isValidURL(*req), c.valid);
        EXPECT_EQ(rules[rule]->DigNavigationRequest(*req, 7, 9), c.page);
        if (c.digtype.empty()) {
            EXPECT_TRUE(digger->digs.empty());
            continue;
        }
        ASSERT_EQ(digger->digs.size(), 1U);
        const TDigURLData& dig = digger->digs.front();
        EXPECT_EQ(dig.digtype, c.digtype);
        EXPECT_EQ(dig.clientid, 7U);
        EXPECT_EQ(dig.streamid, 9U);
        EXPECT_EQ(dig.sitespecific, rules[rule]) << "the rule reads the body of its own dig";
        // Only the rules whose answers need the browser's session carry its headers.
        EXPECT_EQ(!dig.headers.empty(), rule == FaceBook || rule == Deezer);
    }
}

TEST(SiteRules, AnswersBecomeAddressesThatTheEngineKnows) {
    const Sandbox home;
    const auto rules = create_site_rules(std::weak_ptr<IUrlDigger>(), test::downloader_settings(home));
    struct Case {
        int rule;
        std::string body;
        std::vector<std::string> found;
        std::string extractor;
    };
    const Case cases[] = {
        {Twitch, R"([{"data":{"userOrError":{"login":"abc"}}}])", {"https://www.twitch.tv/abc"}, "TwitchStream"},
        {Twitch,
         R"([{"data":{"user":{"login":"one"}}},{"other":1},{"data":{"user":{"login":"two"}}}])",
         {"https://www.twitch.tv/two"},
         "TwitchStream"},
        {Twitch, R"([{"nodata":{}}])", {}, ""},
        {Twitch, "not json", {}, ""},
        {Insta, "route=1&route_url=%2Freel%2FCx1%2F", {"https://www.instagram.com/reel/Cx1/"}, "Instagram"},
        {Insta, "route_url=%2Fp%2Fx%2F", {}, ""},
        {Insta, "a=1&b=https%3A%2F%2Fevil.example%2Fx", {}, ""},
        {Insta, "a=1&b=%2F%2Fevil.example%2Fx", {}, ""},
        {Twitter,
         R"({"expanded_url":"https:\/\/twitter.com\/nasa\/status\/123\/video\/1"})",
         {"https://twitter.com/nasa/status/123"},
         "Twitter"},
        {TikTok,
         R"({"x":"{\"page_url\":\"https://www.tiktok.com/@some.one\",\"group_id\":\"7012345678901234567\"}"})",
         {"https://www.tiktok.com/@some.one/video/7012345678901234567"},
         "TikTok"},
        {TikTok, R"({"x":"{\"page_url\":\"javascript:alert(1)\",\"group_id\":\"1\"}"})", {}, ""},
        {FaceBook,
         R"({"a":"{\"top_level_post_id\":\"111\"} {\"top_level_post_id\":\"222\"}"})",
         {"https://www.facebook.com/reel/111", "https://www.facebook.com/reel/222"},
         "FacebookReel"},
        {Deezer, R"({"next_media":{"media":{"id":"3135556"}}})", {"zorv://dzr:3135556"}, ""},
        {Deezer, R"({"next_media":{}})", {}, ""},
        {Vimeo, "anything", {}, ""},
    };
    std::vector<std::string> addresses;
    std::vector<std::string> extractors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::vector<std::string> found = rules[c.rule]->DigNavigationResponse(bytes_of(c.body));
        EXPECT_EQ(found, c.found);
        for (const std::string& url : found) {
            if (!c.extractor.empty()) {
                addresses.push_back(url);
                extractors.push_back(c.extractor);
            }
        }
    }
    // The engine itself picks the site's extractor for each address, and the program's own table agrees.
    const std::string picked = test::output_of({test::python, "-W", "ignore", "-c", R"(
import sys
from yt_dlp.extractor import gen_extractor_classes
found = [e for e in gen_extractor_classes() if e.ie_key() != "Generic"]
for url in sys.stdin.read().split():
    print(next((e.ie_key() for e in found if e.suitable(url)), "none"))
)"},
                                               join(addresses, "\n"));
    EXPECT_EQ(split_copy(picked, "\n", EmptyPieces::drop), extractors);
    for (const std::string& url : addresses) {
        EXPECT_TRUE(url_has_extractor(url)) << url;
    }
}

TEST(SiteRules, TheFragmentListIsReadAgainAndSwappedWhole) {
    const Sandbox home;
    const IAppSettingsRef settings = test::downloader_settings(home);
    const auto rules = create_site_rules(std::weak_ptr<IUrlDigger>(), settings);
    auto& fragments = dynamic_cast<TFragmentsSpecifics&>(*rules.front());
    const std::string segment = "https://edge.hls.ttvnw.net/v1/segment/abc.ts";
    EXPECT_TRUE(fragments.getRegExp().is_match(segment)) << "the declared list";

    struct Case {
        std::vector<std::string> list;
        std::vector<std::pair<std::string, bool>> matches;
    };
    const Case cases[] = {
        {{"(unclosed", "", "seg\\d+\\.ts"},
         {{"https://a.example/seg12.ts", true}, {"https://a.example/(unclosed", false}}},
        {{}, {{"https://a.example/seg12.ts", false}, {"", false}}},
        {{"AbC"}, {{"https://x.example/abc", true}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(settings->commit_value("fragment_blacklist", TValue::from(c.list)));
        fragments.updateFromSettings();
        for (const auto& [url, expected] : c.matches) {
            EXPECT_EQ(fragments.getRegExp().is_match(url), expected) << url;
        }
    }
}

}  // namespace
}  // namespace zorv
