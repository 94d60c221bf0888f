#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/radar/radar.embed_patterns.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "tests/downloader/radar/radar_fixture.hpp"

namespace zorv {
namespace {

using test::Sandbox;

struct Digger {
    Sandbox home;
    IAppSettingsRef settings = test::downloader_settings(home);
    std::vector<ISiteSpecificsRef> rules = create_site_rules(std::weak_ptr<IUrlDigger>(), settings);
    std::shared_ptr<test::TRecordedRequests> requests = std::make_shared<test::TRecordedRequests>();
    TRadarTraffic traffic{
        TRadarTrafficServices{settings, rules, nullptr, nullptr, requests, url_regex::expression(), nullptr}};

    TRadarFindings dig(const std::string& url, const std::string& digtype, const std::string& body,
                       ISiteSpecificsRef rule = nullptr) {
        TDigURLData data;
        data.url = url;
        data.digtype = digtype;
        data.headers = {{"Cookie", "c=1"}};
        data.sitespecific = std::move(rule);
        return traffic.dig_stream_data(data, tproxy_command_header{}, bytes_of(body));
    }
};

TEST(DigRequests, PlaylistEntriesResolveAgainstThePlaylistAddress) {
    Digger digger;
    const std::string playlist =
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
        "seg1.ts\n\nhttps://cdn.example/x/seg2.ts\n/root/seg3.ts\n../up/seg4.ts\n"
        "seg5.ts?p=a/b\n";
    const std::vector<std::string> expected = {"https://a.example/B/key.bin",   "https://a.example/B/seg1.ts",
                                               "https://cdn.example/x/seg2.ts", "https://a.example/root/seg3.ts",
                                               "https://a.example/up/seg4.ts",  "https://a.example/B/seg5.ts?p=a/b"};
    const TRadarFindings found = digger.dig("https://a.example/B/list.m3u8?token=1/2", "HLS", playlist);
    EXPECT_EQ(found.blacklist, expected);
    EXPECT_TRUE(found.items.empty());

    EXPECT_EQ(digger.dig("list.m3u8", "HLS", "seg1.ts\n").blacklist, std::vector<std::string>{"/seg1.ts"});
    EXPECT_TRUE(digger.dig("https://a.example/l.m3u8", "HLS", "").blacklist.empty()) << "a failed peek";
}

TEST(DigRequests, AnswersListingFewAddressesAreAskedForTheirHeaders) {
    Digger digger;
    std::string many;
    for (int i = 0; i < 25; ++i) {
        many += "\"https:\\/\\/media.example\\/v" + std::to_string(i) + ".mp4\",";
    }
    (void)digger.dig("https://a.example/api", "JSON", many);
    EXPECT_TRUE(digger.requests->sent.empty()) << "25 addresses are a catalogue";

    std::string few = R"({"a":"https:\/\/media.example\/one.mp4","b":"https://media.example/one.mp4",)"
                      R"("c":"https://media.example/two.m4a?x=1","d":"https://media.example/three"})";
    for (int i = 0; i < 30; ++i) {
        few += " https://img.example/p" + std::to_string(i) + (i % 2 == 0 ? ".jpg?s=1" : ".png");
    }
    (void)digger.dig("https://a.example/api", "JSON", few);
    ASSERT_EQ(digger.requests->sent.size(), 3U);
    for (const HttpRequest& request : digger.requests->sent) {
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(find_header(request.headers, "Cookie"), "c=1");
    }
    EXPECT_EQ(digger.requests->sent[1].url, "https://media.example/two.m4a?x=1");
}

TEST(DigRequests, PagesWithPlayersAndSiteAnswersBecomeItems) {
    Digger digger;
    struct Case {
        std::string digtype;
        std::string body;
        ISiteSpecificsRef rule;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"GenericYDL",
         "<html><body><video controls src=\"/m.mp4\"></video></body></html>",
         nullptr,
         {"https://a.example/page"}},
        {"GenericYDL", "<script>jwplayer('box').setup({file: 'x.m3u8'})</script>", nullptr, {"https://a.example/page"}},
        {"GenericYDL",
         "<iframe src=\"https://www.youtube.com/embed/dQw4w9WgXcQ\"></iframe>",
         nullptr,
         {"https://a.example/page"}},
        {"GenericYDL", "<a href=\"/files/clip.mp4\">clip</a>", nullptr, {}},
        {"specific", R"([{"data":{"user":{"login":"chan"}}}])", nullptr, {}},
        {"specific", R"([{"data":{"user":{"login":"chan"}}}])", digger.rules[2], {"https://www.twitch.tv/chan"}},
        {"navigation", "<video></video>", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const TRadarFindings found = digger.dig("https://a.example/page", c.digtype, c.body, c.rule);
        std::vector<std::string> urls;
        for (const auto& item : found.items) {
            urls.push_back(item->url());
            EXPECT_EQ(item->content_type(), "GenericYDL");
            EXPECT_EQ(item->headers(), (TRadarHeaders{{"Cookie", "c=1"}}));
            EXPECT_TRUE(item->silent());
        }
        EXPECT_EQ(urls, c.urls);
        EXPECT_TRUE(found.blacklist.empty());
    }
}

TEST(DigRequests, PagesHandedToTheEngine) {
    Digger digger;
    for (const auto& [url, handed] : std::vector<std::pair<std::string, bool>>{
             {"https://shop.example/", false},
             {"https://shop.example", false},
             {"https://shop.example/?q=1", true},
             {"https://shop.example/watch/1", true},
             {"https://shop.example/app.js", false},
             {"https://shop.example/site.css", false},
             {"javascript:alert(1)", false},
             {"ftp://shop.example/a", false},
             {"not an address", false},
         }) {
        TRadarFindings found;
        digger.traffic.dig_page(url, found);
        ASSERT_EQ(found.items.size(), handed ? 1U : 0U) << url;
        if (handed) {
            EXPECT_EQ(found.items.front()->content_type(), "text/html");
            EXPECT_TRUE(found.items.front()->headers().empty());
        }
    }
}

TEST(EmbedPatterns, EveryExpressionCompilesAndTheGenericOnesComeLast) {
    const auto texts = embed_pattern_texts();
    ASSERT_GE(texts.size(), 8U);
    EXPECT_EQ(texts.back(), R"((?s)\bvideojs\s*\(.+?\.src\s*\(\s*((?:\[.+?\]|{.+?}))\s*\)\s*;)");
    EXPECT_EQ(texts[texts.size() - 8], "onPLAYReady");
    EXPECT_EQ(embed_patterns().size(), texts.size());
    EXPECT_TRUE(page_has_player("<p>x</p><amp-video src=a></amp-video>"));
    EXPECT_FALSE(page_has_player("<p>a plain page about videos</p>"));
}

}  // namespace
}  // namespace zorv
