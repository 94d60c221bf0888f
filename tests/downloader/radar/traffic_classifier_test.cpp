#include <gtest/gtest.h>

#include <map>

#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "tests/downloader/radar/radar_fixture.hpp"

namespace zorv {
namespace {

using test::Sandbox;

tproxy_command_header success() {
    tproxy_command_header reply;
    reply.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success);
    return reply;
}

struct Radar {
    /// Without a reader, pages are handed over as they are found.
    explicit Radar(TPageReader reader = nullptr)
        : traffic{TRadarTrafficServices{
              settings, create_site_rules(digger, settings),
              [](std::string_view url) { return url_has_extractor(url); },
              [this](std::string_view url) { return std::find(known.begin(), known.end(), url) != known.end(); },
              requests, url_regex::expression(), nullptr, [this] { return clock; }, std::move(reader)}} {}

    Sandbox home;
    IAppSettingsRef settings = test::downloader_settings(home);
    std::shared_ptr<test::TDigCollector> digger = std::make_shared<test::TDigCollector>();
    std::shared_ptr<test::TRecordedRequests> requests = std::make_shared<test::TRecordedRequests>();
    std::vector<std::string> known;
    std::chrono::steady_clock::time_point clock{};
    TRadarTraffic traffic;

    TRadarFindings classify(const std::string& reply) { return traffic.classify_traffic(success(), bytes_of(reply)); }
};

std::string response(std::string_view status, std::string_view headers) {
    return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) + "\r\n";
}

std::vector<std::string> described(const TRadarFindings& found, const std::vector<HttpRequest>& sent) {
    std::vector<std::string> lines;
    for (const auto& item : found.items) {
        lines.push_back("item " + item->url() + " [" + item->content_type() + "]");
    }
    for (const TDigURLData& dig : found.digs) {
        lines.push_back("dig " + dig.digtype + " " + dig.url);
    }
    for (const HttpRequest& request : sent) {
        lines.push_back(request.method + " " + request.url);
    }
    return lines;
}

TEST(TrafficClassifier, EachBranchGivesItsItemsDigsAndRequests) {
    Radar radar;
    ASSERT_TRUE(radar.settings->commit_value(
        "ads_blacklist", TValue::from(std::vector<std::string>{"", "ads.example", "cdn.example/track/"})));
    radar.known = {"https://shop.example/known?x=1"};
    struct Case {
        std::string name;
        std::string connect;
        std::string request;
        std::string response;
        bool heuristic;
        std::vector<std::string> expected;
    };
    const std::string get = "GET /clip HTTP/1.1\r\nHost: media.example\r\n\r\n";
    const std::string head = "HEAD /clip HTTP/1.1\r\nHost: media.example\r\n\r\n";
    const std::string m = "media.example:443";
    const std::string big = "Content-Length: 104857600\r\n";
    const Case cases[] = {
        {"a failed GET", m, get, response("404 Not Found", "Content-Type: video/mp4\r\n" + big), false, {}},
        {"a failed HEAD is a live stream",
         m,
         head,
         response("404 Not Found", "Content-Type: video/mp4\r\n"),
         false,
         {"item https://media.example/clip [live?]"}},
        {"a server error on HEAD", m, head, response("503 Busy", "Content-Type: video/mp4\r\n"), false, {}},
        {"a huge HEAD answer",
         m,
         head,
         response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 2000000000\r\n"),
         false,
         {}},
        {"a HEAD answer is fetched again",
         m,
         head,
         response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 1000\r\n"),
         false,
         {"GET https://media.example/clip"}},
        {"a HEAD answer of a page",
         m,
         head,
         response("200 OK", "Content-Type: text/html\r\nContent-Length: 10\r\n"),
         false,
         {}},
        {"DASH by type",
         m,
         get,
         response("200 OK", "Content-Type: application/dash+xml\r\n"),
         false,
         {"item https://media.example/clip [dash]"}},
        {"DASH as application/xml",
         m,
         get,
         response("200 OK", "Content-Type: application/xml\r\n"),
         false,
         {"item https://media.example/clip [dash]"}},
        {"text/xml is no manifest",
         m,
         get,
         response("200 OK", "Content-Type: text/xml\r\nContent-Length: 9\r\n"),
         false,
         {}},
        {"DASH by path",
         m,
         "GET /a/manifest.mpd?t=1 HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: text/plain\r\n"),
         false,
         {"item https://media.example/a/manifest.mpd?t=1 [dash]"}},
        {"a playlist's address that redirects",
         m,
         "GET /v/master.m3u8 HTTP/1.1\r\n\r\n",
         response("302 Found", "Location: https://cdn.example/v/master.m3u8\r\nContent-Type: text/html\r\n"),
         true,
         {}},
        {"a file's address that redirects",
         m,
         get,
         response("307 Temporary Redirect", "Content-Type: video/mp4\r\n" + big),
         false,
         {}},
        {"HLS by type",
         m,
         get,
         response("200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n"),
         false,
         {"dig HLS https://media.example/clip"}},
        {"HLS by path",
         m,
         "GET /live/index.m3u8 HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: application/octet-stream\r\n"),
         false,
         {"dig HLS https://media.example/live/index.m3u8"}},
        {"a channel playlist names the channel page",
         "usher.ttvnw.net:443",
         "GET /api/channel/hls/somechan.m3u8?sig=1 HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n"),
         false,
         {"item https://www.twitch.tv/somechan []",
          "dig HLS https://usher.ttvnw.net/api/channel/hls/somechan.m3u8?sig=1"}},
        {"a whole large file",
         m,
         get,
         response("206 Partial",
                  "Content-Type: video/mp4\r\nContent-Length: 100000000\r\n"
                  "Content-Range: bytes 0-99999999/100000000\r\n"),
         false,
         {"item https://media.example/clip [video/mp4]"}},
        {"two bytes of a large file",
         m,
         get,
         response("206 Partial",
                  "Content-Type: video/mp4\r\nContent-Length: 2\r\nContent-Range: bytes 0-1/100000000\r\n"),
         false,
         {}},
        {"a small file", m, get, response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 1000\r\n"), false, {}},
        {"a page by its range",
         m,
         get,
         response("206 Partial",
                  "Content-Type: text/html\r\nContent-Length: 100\r\nContent-Range: bytes 100-199/300\r\n"),
         false,
         {"item https://media.example/clip [text/html]"}},
        {"a compressed page",
         m,
         get,
         response("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n"),
         false,
         {"item https://media.example/clip [text/html]"}},
        {"a page whose name has an excluded extension",
         m,
         "GET /watch.html HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n"),
         false,
         {"item https://media.example/watch.html [text/html]"}},
        {"a page for the heuristic",
         m,
         get,
         response("200 OK", "Content-Type: text/html\r\nContent-Length: 10\r\n"),
         true,
         {"dig GenericYDL https://media.example/clip"}},
        {"a page that the engine knows",
         "www.dailymotion.com:443",
         "GET /video/x7tgad0 HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n"),
         true,
         {"item https://www.dailymotion.com/video/x7tgad0 [text/html; charset=utf-8]"}},
        {"the page that asked for JSON",
         m,
         "GET /api HTTP/1.1\r\nReferer: https://shop.example/watch/1\r\n\r\n",
         response("200 OK", "Content-Type: application/json\r\nContent-Length: 10\r\n"),
         false,
         {"item https://shop.example/watch/1 [text/html]"}},
        {"a referring root, style sheet or known page is not handed on",
         m,
         "GET /api HTTP/1.1\r\nReferer: https://shop.example/\r\n\r\n",
         response("200 OK", "Content-Type: application/json\r\nContent-Length: 10\r\n"),
         false,
         {}},
        {"a known page",
         m,
         "GET /api HTTP/1.1\r\nReferer: https://shop.example/known?x=1\r\n\r\n",
         response("200 OK", "Content-Type: application/json\r\nContent-Length: 10\r\n"),
         false,
         {}},
        {"a referer that is no web address",
         m,
         "GET /api HTTP/1.1\r\nReferer: file:///etc/passwd\r\n\r\n",
         response("200 OK", "Content-Type: application/json\r\nContent-Length: 10\r\n"),
         false,
         {}},
        {"no content type", m, get, response("200 OK", big), false, {}},
        {"an excluded type", m, get, response("200 OK", "Content-Type: image/png\r\n" + big), false, {}},
        {"a radio stream",
         m,
         get,
         response("200 OK", "Content-Type: application/octet-stream\r\nicy-name: r\r\n"),
         false,
         {"item https://media.example/clip [application/octet-stream]"}},
        {"audio without length",
         m,
         get,
         response("200 OK", "Content-Type: audio/mpeg\r\n"),
         false,
         {"item https://media.example/clip [audio/mpeg]"}},
        {"an advertising host",
         "x.ads.example:443",
         get,
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {}},
        {"an advertising path over plain HTTP",
         "",
         "GET http://cdn.example/track/pixel.mp4 HTTP/1.1\r\nHost: cdn.example\r\n\r\n",
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {}},
        {"the same host elsewhere",
         "",
         "GET http://cdn.example/films/a.mp4 HTTP/1.1\r\nHost: cdn.example\r\n\r\n",
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {"item http://cdn.example/films/a.mp4 [video/mp4]"}},
        {"a fragment of a site's player",
         "rr1---sn-x.googlevideo.com:443",
         "GET /videoplayback?id=1 HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {}},
        {"a file of an excluded extension",
         m,
         "GET /seg/part1.TS HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: video/mp2t\r\n" + big),
         false,
         {}},
        {"an excluded extension asked by HEAD",
         m,
         "HEAD /notes.txt HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 1000\r\n"),
         false,
         {}},
        {"an excluded extension in the query only",
         m,
         "GET /films/a.mp4?part=1.ts HTTP/1.1\r\n\r\n",
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {"item https://media.example/films/a.mp4?part=1.ts [video/mp4]"}},
        {"a port of its own",
         "media.example:8443",
         get,
         response("200 OK", "Content-Type: video/mp4\r\n" + big),
         false,
         {"item https://media.example:8443/clip [video/mp4]"}},
    };
    std::uint32_t uid = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(radar.settings->commit_value("radar_heuristic", TValue::from(c.heuristic)) ||
                    radar.settings->setting_boolean_value("radar_heuristic", !c.heuristic) == c.heuristic);
        radar.requests->sent.clear();
        const TRadarFindings found =
            radar.classify(test::clients_reply({{uid++, {test::stream_dump(1, c.request, c.response, c.connect)}}}));
        EXPECT_EQ(described(found, radar.requests->sent), c.expected);
    }
}

// A player reads a master playlist, the media playlist of the variant it picks and its segments. The master is the
// one item; a media playlist that a master of its connection or page lists is the master's, whichever comes first.
TEST(TrafficClassifier, AMediaPlaylistThatAMasterListsIsTheMasters) {
    const std::string master_body =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nr0.m3u8?t=2\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nr1.m3u8\n";
    const std::string media_body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nr1_0.ts\n#EXT-X-ENDLIST\n";
    // Each step: a playlist fetched on a connection from a page ("list"), its body read ("read"), or time passing.
    struct Step {
        enum { list, read, wait } what;
        std::uint32_t client = 0;
        std::string path;
        std::string page;
        int seconds = 0;
    };
    const auto list = [](std::uint32_t client, std::string path, std::string page = "https://media.example/watch") {
        return Step{Step::list, client, std::move(path), std::move(page)};
    };
    const auto read = [](std::string path) { return Step{Step::read, 0, std::move(path)}; };
    const auto wait = [](int seconds) { return Step{Step::wait, 0, {}, {}, seconds}; };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"master, then the media playlist it lists",
         {list(1, "/hls/master.m3u8"), list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), read("/hls/master.m3u8"),
          wait(30)},
         {"/hls/master.m3u8"}},
        {"the media playlist first, the master on another connection of the page",
         {list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), wait(1), list(2, "/hls/master.m3u8"), wait(3),
          read("/hls/master.m3u8"), wait(30)},
         {"/hls/master.m3u8"}},
        {"the master names the variant with a token of its own",
         {list(1, "/hls/master.m3u8"), list(1, "/hls/r0.m3u8?t=1"), read("/hls/master.m3u8"), wait(30)},
         {"/hls/master.m3u8"}},
        {"a media playlist alone waits for a master that may list it",
         {list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), wait(1)},
         {}},
        {"a media playlist alone", {list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), wait(3)}, {"/hls/r1.m3u8"}},
        {"the media playlist first, its master after the wait",
         {list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), wait(3), list(1, "/hls/master.m3u8"), read("/hls/master.m3u8"),
          wait(30)},
         {"/hls/r1.m3u8"}},
        {"the media playlist first, its master after the wait on another connection of the page",
         {list(1, "/hls/r1.m3u8"), read("/hls/r1.m3u8"), wait(3), list(2, "/hls/master.m3u8"), read("/hls/master.m3u8"),
          wait(30)},
         {"/hls/r1.m3u8"}},
        {"the same path of another page with another query is not the master's",
         {list(1, "/hls/master.m3u8"), read("/hls/master.m3u8"), list(2, "/hls/r0.m3u8?t=9", "https://other.example/"),
          read("/hls/r0.m3u8?t=9"), wait(3)},
         {"/hls/master.m3u8", "/hls/r0.m3u8?t=9"}},
        {"a playlist whose body never comes", {list(1, "/hls/r1.m3u8"), wait(30)}, {"/hls/r1.m3u8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Radar radar;
        std::map<std::string, TDigURLData> digs;
        std::vector<std::string> items;
        const auto take = [&](const TRadarFindings& found) {
            for (const auto& item : found.items) {
                EXPECT_EQ(item->content_type(), "mpegurl");
                items.push_back(item->url().substr(std::string_view("https://media.example").size()));
            }
            for (const TDigURLData& dig : found.digs) {
                digs[dig.url] = dig;
            }
        };
        std::map<std::uint32_t, std::vector<JsonObject>> streams;
        for (const Step& step : c.steps) {
            if (step.what == Step::list) {
                auto& mine = streams[step.client];
                mine.push_back(test::stream_dump(static_cast<std::uint32_t>(mine.size() + 1),
                                                 "GET " + step.path + " HTTP/1.1\r\nReferer: " + step.page + "\r\n\r\n",
                                                 response("200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n"),
                                                 "media.example:443"));
            } else if (step.what == Step::read) {
                const auto dig = digs.find("https://media.example" + step.path);
                ASSERT_NE(dig, digs.end()) << step.path;
                take(radar.traffic.dig_stream_data(dig->second, success(),
                                                   bytes_of(contains(step.path, "master") ? master_body : media_body)));
            } else {
                radar.clock += std::chrono::seconds(step.seconds);
            }
            std::vector<std::pair<std::uint32_t, std::vector<JsonObject>>> clients(streams.begin(), streams.end());
            take(radar.classify(test::clients_reply(clients, 6)));
        }
        EXPECT_EQ(items, c.items);
    }
}

// A page's connection, its Referer, or a page of the same browser that names a medium sent without a Referer: the
// medium is an item of its own with that page's title, in whatever order the page's body and the medium arrive.
TEST(TrafficClassifier, EachMediumIsAnItemTitledAfterItsPage) {
    const std::string page = "https://media.example/watch/page.html";
    const std::string body = R"(<html><title> Mine &amp; yours </title><video src="master.m3u8?t=1" autoplay>)"
                             R"(</video><script>var c = {"hls":"https:\/\/media.example\/quiet.mp4"};</script>)";
    struct Medium {
        std::uint32_t client;
        std::string connect;
        std::string path;
        std::string type;
        std::string referer;  ///< none when empty
        std::string browser = "Browser/1";
    };
    const Medium hls{1, "media.example:443", "/watch/master.m3u8?t=2", "application/vnd.apple.mpegurl", page};
    // Another origin's medium names only the page's origin; its connection is its own.
    const Medium cdn{4, "cdn.example:443", "/v/clip.mp4", "video/mp4", "https://media.example/"};
    const Medium quiet{5, "media.example:443", "/quiet.mp4", "video/mp4", ""};
    const Medium unnamed{6, "media.example:443", "/other.mp4", "video/mp4", ""};
    const Medium other_browser{7, "media.example:443", "/quiet.mp4", "video/mp4", "", "Browser/2"};
    const Medium elsewhere{8, "media.example:443", "/big.mp4", "video/mp4", "https://media.example/other.html"};
    struct Case {
        std::string name;
        bool body_comes;
        bool body_first;
        std::vector<Medium> media;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"the page first",
         true,
         true,
         {hls, cdn, quiet, unnamed, other_browser, elsewhere},
         {"/big.mp4 ()", "/other.mp4 ()", "/quiet.mp4 ()", "/quiet.mp4 (Mine & yours)", "/v/clip.mp4 (Mine & yours)",
          "/watch/master.m3u8?t=2 (Mine & yours)"}},
        {"the media first",
         true,
         false,
         {hls, cdn, quiet, elsewhere},
         {"/big.mp4 ()", "/quiet.mp4 (Mine & yours)", "/v/clip.mp4 (Mine & yours)",
          "/watch/master.m3u8?t=2 (Mine & yours)"}},
        {"a page whose body never comes", false, false, {hls, quiet}, {"/quiet.mp4 ()", "/watch/master.m3u8?t=2 ()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Radar radar;
        std::vector<std::string> items;
        std::vector<TDigURLData> digs;
        const auto take = [&](const TRadarFindings& found) {
            for (const auto& item : found.items) {
                const std::string url = item->url();
                if (url != page) {
                    items.push_back(url.substr(url.find('/', 8)) + " (" + item->page_title() + ")");
                }
            }
            digs.insert(digs.end(), found.digs.begin(), found.digs.end());
        };
        const auto dig_of = [&](std::string_view type) {
            const auto found =
                std::find_if(digs.begin(), digs.end(), [&](const auto& dig) { return dig.digtype == type; });
            return found != digs.end() ? std::optional(*found) : std::nullopt;
        };
        take(radar.classify(test::clients_reply(
            {{1,
              {test::stream_dump(1, "GET /watch/page.html HTTP/1.1\r\nUser-Agent: Browser/1\r\n\r\n",
                                 response("200 OK", "Content-Type: text/html\r\nContent-Length: 900\r\n"),
                                 "media.example:443")}}},
            6)));
        const auto page_dig = dig_of("GenericYDL");
        ASSERT_TRUE(page_dig);
        const auto read_page = [&] {
            if (c.body_comes) {
                take(radar.traffic.dig_stream_data(*page_dig, success(), bytes_of(body)));
            }
        };
        if (c.body_first) {
            read_page();
        }
        std::vector<std::pair<std::uint32_t, std::vector<JsonObject>>> clients;
        for (const Medium& medium : c.media) {
            const std::string referer = medium.referer.empty() ? "" : "Referer: " + medium.referer + "\r\n";
            clients.push_back(
                {medium.client + 10,
                 {test::stream_dump(
                     2, "GET " + medium.path + " HTTP/1.1\r\n" + referer + "User-Agent: " + medium.browser + "\r\n\r\n",
                     response("200 OK", "Content-Type: " + medium.type + "\r\nContent-Length: 104857600\r\n"),
                     medium.connect)}});
        }
        // The first medium shares the page's connection.
        clients.front().first = 1;
        take(radar.classify(test::clients_reply(clients, 6)));
        if (const auto playlist = dig_of("HLS")) {
            take(radar.traffic.dig_stream_data(*playlist, success(),
                                               bytes_of("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nr0.m3u8\n")));
        }
        if (!c.body_first) {
            read_page();
        }
        radar.clock += std::chrono::seconds(30);
        take(radar.classify(test::clients_reply({})));
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.items);
    }
}

// The engine reads each page that holds a player. The page is an item only for a medium of its own: one that no item
// holds, on a page that played no medium that is an item; it is decided once the reading is in, the page has settled
// and its media no longer wait.
TEST(TrafficClassifier, APageIsAnItemOnlyForAMediumThatNoItemHolds) {
    const std::string origin = "https://media.example";
    const std::string page = origin + "/watch.html";
    struct Case {
        std::string name;
        std::vector<std::string> fetched;   ///< what the browser fetches, above the minimum unless "small"
        std::optional<TPageMedia> reading;  ///< none: the engine never answers
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"the engine reads nothing", {"/stream.mpd"}, TPageMedia{}, {"/stream.mpd"}},
        {"the played medium is the page's", {"/stream.mpd"}, TPageMedia{{origin + "/stream.mpd"}}, {"/stream.mpd"}},
        {"a teaser that the player left unplayed beside its stream",
         {"/stream.mpd"},
         TPageMedia{{origin + "/teaser.mp4"}},
         {"/stream.mpd"}},
        {"a teaser that the browser fetched beside the stream",
         {"/stream.mpd", "/teaser.mp4 small"},
         TPageMedia{{origin + "/teaser.mp4"}, {origin + "/stream.mpd"}},
         {"/stream.mpd"}},
        {"a page whose media are too small to be items",
         {"/clip.mp4 small"},
         TPageMedia{{origin + "/clip.mp4"}},
         {"/watch.html"}},
        {"a page whose playlist the repository knows",
         {},
         TPageMedia{{origin + "/known.m3u8", origin + "/r0.m3u8"}},
         {}},
        {"a page whose reading never comes", {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void(TPageMedia)> answer;
        std::string read_with_cookie;
        Radar radar([&](const std::string& url, const TRadarHeaders& headers, const std::function<void()>&,
                        std::function<void(TPageMedia)> done) {
            EXPECT_EQ(url, page);
            for (const auto& [name, value] : headers) {
                if (name == "Cookie") {
                    read_with_cookie = value;
                }
            }
            answer = std::move(done);
        });
        radar.known = {origin + "/r0.m3u8"};
        std::vector<std::string> items;
        std::vector<TDigURLData> digs;
        const auto take = [&](const TRadarFindings& found) {
            for (const auto& item : found.items) {
                items.push_back(item->url().substr(origin.size()));
            }
            digs.insert(digs.end(), found.digs.begin(), found.digs.end());
        };
        take(radar.classify(test::clients_reply(
            {{1,
              {test::stream_dump(1, "GET /watch.html HTTP/1.1\r\nCookie: sid=1\r\n\r\n",
                                 response("200 OK", "Content-Type: text/html\r\nContent-Length: 900\r\n"),
                                 "media.example:443")}}},
            6)));
        ASSERT_EQ(digs.size(), 1u);
        take(radar.traffic.dig_stream_data(digs.front(), success(),
                                           bytes_of("<title>Watch</title><video src=teaser.mp4></video>")));
        EXPECT_EQ(read_with_cookie, "sid=1");
        std::uint32_t stream = 2;
        for (const std::string& medium : c.fetched) {
            const bool small = medium.ends_with(" small");
            const std::string path = medium.substr(0, medium.find(' '));
            take(radar.classify(test::clients_reply(
                {{1,
                  {test::stream_dump(stream++, "GET " + path + " HTTP/1.1\r\nReferer: " + page + "\r\n\r\n",
                                     response("200 OK", "Content-Type: video/mp4\r\nContent-Length: " +
                                                            std::string(small ? "1000" : "104857600") + "\r\n"),
                                     "media.example:443")}}},
                6)));
        }
        if (c.reading && answer) {
            answer(*c.reading);
        }
        // Nothing of the page before it has settled.
        radar.clock += TRadarTraffic::page_settle - std::chrono::seconds(1);
        take(radar.classify(test::clients_reply({})));
        EXPECT_EQ(std::count(items.begin(), items.end(), "/watch.html"), 0);
        radar.clock += TRadarTraffic::page_decision_limit;
        take(radar.classify(test::clients_reply({})));
        // A medium that the page's item holds is no item of its own, however late it comes.
        take(radar.classify(test::clients_reply(
            {{2,
              {test::stream_dump(1, "GET /clip.mp4 HTTP/1.1\r\nReferer: " + page + "\r\n\r\n",
                                 response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 104857600\r\n"),
                                 "media.example:443")}}},
            6)));
        radar.clock += TRadarTraffic::page_decision_limit;
        take(radar.classify(test::clients_reply({})));
        std::vector<std::string> expected = c.items;
        if (std::find(expected.begin(), expected.end(), "/watch.html") == expected.end()) {
            expected.push_back("/clip.mp4");
        }
        std::sort(items.begin(), items.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(items, expected);
    }
}

// A stream from a CDN, played by the third page of a site while that page's body is still being read: it waits for
// that page, takes its title and stands for it, so that the teaser beside it is no row.
TEST(TrafficClassifier, AStreamFromACdnIsThePageThatPlayedIt) {
    const std::string site = "https://media.example";
    std::map<std::string, std::function<void(TPageMedia)>> readings;
    Radar radar([&](const std::string& url, const TRadarHeaders&, const std::function<void()>&,
                    std::function<void(TPageMedia)> done) { readings[url] = std::move(done); });
    std::vector<std::string> items;
    std::vector<TDigURLData> digs;
    const auto take = [&](const TRadarFindings& found) {
        for (const auto& item : found.items) {
            items.push_back(item->url() + " (" + item->page_title() + ")");
        }
        digs.insert(digs.end(), found.digs.begin(), found.digs.end());
    };
    const auto body_of = [&](std::string_view url, const std::string& body) {
        const auto dig = std::find_if(digs.begin(), digs.end(), [&](const TDigURLData& one) { return one.url == url; });
        ASSERT_NE(dig, digs.end()) << url;
        take(radar.traffic.dig_stream_data(*dig, success(), bytes_of(body)));
    };
    std::uint32_t uid = 1;
    const auto fetch = [&](const std::string& connect, const std::string& request, const std::string& type) {
        take(radar.classify(test::clients_reply(
            {{uid++,
              {test::stream_dump(1, request + "User-Agent: B\r\n\r\n",
                                 response("200 OK", "Content-Type: " + type + "\r\nContent-Length: 900\r\n"),
                                 connect)}}},
            6)));
    };
    for (const std::string name : {"one", "two"}) {
        fetch("media.example:443", "GET /" + name + ".html HTTP/1.1\r\n", "text/html");
        body_of(site + "/" + name + ".html", "<title>" + name + "</title><video src=teaser.mp4></video>");
    }
    fetch("media.example:443", "GET /three.html HTTP/1.1\r\n", "text/html");
    radar.clock += std::chrono::seconds(1);
    fetch("cdn.example:443", "GET /v/3/master.m3u8 HTTP/1.1\r\nReferer: " + site + "/\r\n",
          "application/vnd.apple.mpegurl");
    body_of("https://cdn.example/v/3/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nr0.m3u8\n");
    radar.clock += std::chrono::seconds(2);
    take(radar.classify(test::clients_reply({})));
    EXPECT_TRUE(items.empty()) << "the third page's body is waited for";
    body_of(site + "/three.html",
            "<title>three</title><video src=teaser.mp4></video><script>play('https://cdn.example/v/3/"
            "master.m3u8')</script>");
    for (auto& [url, done] : readings) {
        done(url.ends_with("three.html") ? TPageMedia{{site + "/teaser.mp4"}} : TPageMedia{});
    }
    radar.clock += std::chrono::seconds(30);
    take(radar.classify(test::clients_reply({})));
    take(radar.classify(test::clients_reply({})));
    EXPECT_EQ(items, std::vector<std::string>{"https://cdn.example/v/3/master.m3u8 (three)"});
}

// A busy information queue holds a page's reading: the page waits for it, and its limit counts from when it runs.
TEST(TrafficClassifier, APagesReadingThatWaitsInTheQueueIsWaitedFor) {
    const std::string page = "https://media.example/watch.html";
    std::function<void()> start;
    std::function<void(TPageMedia)> answer;
    Radar radar([&](const std::string&, const TRadarHeaders&, std::function<void()> started,
                    std::function<void(TPageMedia)> done) {
        start = std::move(started);
        answer = std::move(done);
    });
    std::vector<std::string> items;
    const auto take = [&](const TRadarFindings& found) {
        for (const auto& item : found.items) {
            items.push_back(item->url());
        }
        for (const TDigURLData& dig : found.digs) {
            (void)radar.traffic.dig_stream_data(dig, success(), bytes_of("<title>W</title><video src=clip.mp4>"));
        }
    };
    take(radar.classify(test::clients_reply(
        {{1,
          {test::stream_dump(1, "GET /watch.html HTTP/1.1\r\n\r\n",
                             response("200 OK", "Content-Type: text/html\r\nContent-Length: 900\r\n"),
                             "media.example:443")}}},
        6)));
    ASSERT_TRUE(start && answer);
    radar.clock += 2 * TRadarTraffic::page_decision_limit;
    take(radar.classify(test::clients_reply({})));
    start();
    radar.clock += TRadarTraffic::page_decision_limit - std::chrono::seconds(1);
    take(radar.classify(test::clients_reply({})));
    EXPECT_TRUE(items.empty());
    answer(TPageMedia{{"https://media.example/clip.mp4"}});
    take(radar.classify(test::clients_reply({})));
    EXPECT_EQ(items, std::vector<std::string>{page}) << "the page's own small clip";
}

// A page is read again when it is loaded again, as its row may have been removed meanwhile; the answers whose Referer
// names it have it read once.
TEST(TrafficClassifier, APageIsReadAgainWhenItIsLoadedAgain) {
    const std::string page = "https://media.example/watch.html";
    int readings = 0;
    Radar radar([&](const std::string& url, const TRadarHeaders&, const std::function<void()>&,
                    std::function<void(TPageMedia)> done) {
        EXPECT_EQ(url, page);
        ++readings;
        done(TPageMedia{{"https://media.example/clip.mp4"}});
    });
    std::uint32_t uid = 1;
    int page_items = 0;
    const auto exchange = [&](const std::string& request, const std::string& type) {
        const TRadarFindings found = radar.classify(test::clients_reply(
            {{uid++,
              {test::stream_dump(1, request,
                                 response("200 OK", "Content-Type: " + type + "\r\nContent-Length: 900\r\n"),
                                 "media.example:443")}}},
            6));
        for (const TDigURLData& dig : found.digs) {
            EXPECT_TRUE(radar.traffic.dig_stream_data(dig, success(), bytes_of("<video src=clip.mp4>")).items.empty());
        }
    };
    const auto settle = [&] {
        radar.clock += TRadarTraffic::page_settle;
        for (const auto& item : radar.classify(test::clients_reply({})).items) {
            page_items += item->url() == page ? 1 : 0;
        }
    };
    const auto load = [&] { exchange("GET /watch.html HTTP/1.1\r\nUser-Agent: B\r\n\r\n", "text/html"); };
    const auto answer = [&] {
        exchange("GET /api/next HTTP/1.1\r\nReferer: " + page + "\r\n\r\n", "application/json");
    };
    load();
    answer();
    settle();
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(page_items, 1);
    answer();
    settle();
    EXPECT_EQ(readings, 1);
    load();
    settle();
    EXPECT_EQ(readings, 2);
    EXPECT_EQ(page_items, 2);
}

// A medium of another origin carries only its page's origin as its Referer: among that origin's pages it is the one
// that names it, else the last one seen before it; an unread page is waited for, and one that stays unread leaves
// the medium without a page.
TEST(TrafficClassifier, AMediumOfAnotherOriginTakesThePageThatPlayedIt) {
    using std::chrono::seconds;
    const std::string medium = "https://cdn.example/v/3/master.m3u8";
    const std::set<std::string, std::less<>> nothing{"https://media.example/style.css"};
    const std::set<std::string, std::less<>> address{medium};
    const std::set<std::string, std::less<>> path{"https://media.example/v/3/master.m3u8"};
    const std::set<std::string, std::less<>> other{"https://cdn.example/v/1/master.m3u8"};
    const std::chrono::steady_clock::time_point t0{};
    struct Page {
        int second;
        bool dug;
        const std::set<std::string, std::less<>>* named;
    };
    struct Case {
        std::string name;
        std::vector<Page> pages;
        int now;  ///< the medium was seen at 10
        bool wait;
        std::optional<std::size_t> page;
    };
    const Case cases[] = {
        {"the last page seen when none names it",
         {{1, true, &other}, {2, true, &nothing}, {3, true, nullptr}},
         11,
         false,
         2},
        {"the page that names its address, though another came later",
         {{1, true, &other}, {2, true, &address}, {3, true, &nothing}},
         11,
         false,
         1},
        {"the page that names its path on its own host",
         {{1, true, &other}, {2, true, &path}, {3, true, &nothing}},
         11,
         false,
         1},
        {"its address before its path", {{1, true, &address}, {2, true, &path}}, 11, false, 0},
        {"an unread page is waited for", {{1, true, &address}, {3, false, nullptr}}, 11, true, std::nullopt},
        {"a page that stays unread leaves it without a page",
         {{1, true, &other}, {2, true, &nothing}, {3, false, nullptr}},
         30,
         false,
         std::nullopt},
        {"a page seen after the medium does not count", {{1, true, &nothing}, {12, true, &address}}, 13, false, 0},
        {"no page of its origin", {}, 11, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TPageSeen> pages;
        for (const Page& page : c.pages) {
            pages.push_back({t0 + seconds(page.second), page.dug, page.named});
        }
        const TPageChoice choice = played_page(pages, medium, t0 + seconds(10), t0 + seconds(c.now));
        EXPECT_EQ(choice.wait, c.wait);
        EXPECT_EQ(choice.page, c.page);
    }
}

// Two finds are one stream when they come from one page, from one host under one path shape, and their manifests
// (or sizes) agree: a signature in the query, in a path segment or a fresh expiry time makes no new stream.
TEST(TrafficClassifier, OneStreamHoweverItsAddressIsSigned) {
    const std::string page = "https://media.example/watch.html";
    const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720\nr0.m3u8?token=a1\n";
    const std::string resigned = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720\nr0.m3u8?token=b2\n";
    const std::string smaller = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=640x360\nr0.m3u8\n";
    struct Find {
        std::string page;
        std::string url;
        std::string body;
    };
    struct Case {
        std::string name;
        Find first;
        Find second;
        bool same;
    };
    const std::string hex1 = "9f86d081884c7d659a2feaa0c55ad015", hex2 = "3fdba35f04dc8c462986c992bcf87554";
    const Case cases[] = {
        {"a token and an expiry in the query",
         {page, "https://cdn.example/v/master.m3u8?token=" + hex1 + "&exp=1767139200", master},
         {page, "https://cdn.example/v/master.m3u8?token=" + hex2 + "&exp=1767139800", master},
         true},
        {"a token as a path segment",
         {page, "https://cdn.example/t/" + hex1 + "/master.m3u8", master},
         {page, "https://cdn.example/t/" + hex2 + "/master.m3u8", master},
         true},
        {"a mixed-case token",
         {page, "https://cdn.example/t/aZ3kQ9xPmW2rT7vB/m.m3u8", master},
         {page, "https://cdn.example/t/Qm8LpX2vN4cZ6yRe/m.m3u8", master},
         true},
        {"a master whose variants are signed too",
         {page, "https://cdn.example/v/master.m3u8", master},
         {page, "https://cdn.example/v/master.m3u8", resigned},
         true},
        {"two videos of one page",
         {page, "https://cdn.example/v/one/master.m3u8", master},
         {page, "https://cdn.example/v/two/master.m3u8", master},
         false},
        {"one address that plays another stream",
         {page, "https://cdn.example/live/master.m3u8", master},
         {page, "https://cdn.example/live/master.m3u8", smaller},
         false},
        {"a video named in the query",
         {page, "https://cdn.example/play?id=17", master},
         {page, "https://cdn.example/play?id=18", master},
         false},
        {"another page",
         {page, "https://cdn.example/v/master.m3u8", master},
         {"https://media.example/other.html", "https://cdn.example/v/master.m3u8", master},
         false},
        {"the page's query names its video",
         {page + "?v=1", "https://cdn.example/v/master.m3u8", master},
         {page + "?v=2", "https://cdn.example/v/master.m3u8", master},
         false},
        {"the page over HTTP and HTTPS",
         {page, "https://cdn.example/v/master.m3u8", master},
         {"http://media.example/watch.html", "https://cdn.example/v/master.m3u8", master},
         false},
        {"a long file name is no token",
         {page, "https://cdn.example/holiday_video_part1/master.m3u8", master},
         {page, "https://cdn.example/holiday_video_part2/master.m3u8", master},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = stream_identity(c.first.page, c.first.url, manifest_print(c.first.body));
        const std::string second = stream_identity(c.second.page, c.second.url, manifest_print(c.second.body));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first == second, c.same) << first << " / " << second;
    }
    EXPECT_EQ(stream_identity("", "https://cdn.example/v/master.m3u8", manifest_print(master)), "")
        << "without a page, the address alone tells the stream";
    // A finished media playlist is told by its segments; a live one by nothing of its body.
    EXPECT_EQ(manifest_print("#EXTM3U\n#EXTINF:4.000,\ns0.ts?t=1\n#EXTINF:2.5,\ns1.ts\n#EXT-X-ENDLIST\n"),
              "2 segments, 6500 ms");
    EXPECT_EQ(manifest_print("#EXTM3U\n#EXTINF:4.000,\ns0.ts\n"), "");
}

TEST(TrafficClassifier, TheEnginesReadingAndAPagesTitle) {
    EXPECT_EQ(
        media_of_information(R"({"url":"https://a.example/v.mp4","formats":[{"url":"https://a.example/v.mp4"}]})"),
        (TPageMedia{{"https://a.example/v.mp4"}}));
    EXPECT_EQ(
        media_of_information(R"({"_type":"playlist","entries":[{"formats":[{"url":"https://a.example/r0.m3u8",)"
                             R"("manifest_url":"https://a.example/master.m3u8"},{"url":"https://a.example/r1.m3u8"}]},)"
                             R"({"url":"https://a.example/two.mp4"},{"title":"nothing to fetch"}]})"),
        (TPageMedia{{"https://a.example/r0.m3u8", "https://a.example/master.m3u8", "https://a.example/r1.m3u8"},
                    {"https://a.example/two.mp4"}}));
    EXPECT_EQ(media_of_information("ERROR: Unsupported URL"), TPageMedia{});
    for (const auto& [body, title] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"<TITLE lang=en>\n  Tom &amp; Jerry\t&#233;\n</TITLE>", "Tom & Jerry \xc3\xa9"},
             {"<title></title>", ""},
             {"<p>no title</p>", ""},
             {"<title>cut", ""}}) {
        EXPECT_EQ(page_title_of(body), title) << body;
    }
}

TEST(TrafficClassifier, RequestHeadersAreCleanedBeforeTheyLeave) {
    Radar radar;
    const std::string request =
        "POST http://media.example/clip HTTP/1.1\r\nHost: media.example\r\n"
        "Accept-Encoding: br\r\nContent-Length: 0\r\nIf-None-Match: \"x\"\r\n"
        "range: bytes=5000-\r\nRANGE: bytes=1-\r\nCookie: id=secret\r\nUser-Agent:  Test/1 \r\n"
        "Proxy-Connection: keep-alive\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\nkeep-alive: timeout=5\r\n"
        "TE: trailers\r\nUpgrade: h2c\r\nTrailer: X-Sum\r\nProxy-Authorization: Basic eA==\r\n\r\n";
    const TRadarFindings found = radar.classify(test::clients_reply(
        {{1, {test::stream_dump(1, request, response("206 Partial", "Content-Type: audio/ogg\r\n"))}}}));
    ASSERT_EQ(found.items.size(), 1U);
    const TRadarHeaders expected = {
        {"Accept-Encoding", "gzip, deflate"}, {"Cookie", "id=secret"}, {"User-Agent", "Test/1"}};
    EXPECT_EQ(found.items.front()->headers(), expected)
        << "no Range, Host, length, validators or headers of the connection; no 'POST http'";

    // A player's tail request for a file that the proxy holds: the re-request asks for the whole file.
    const std::string tail = "HEAD /clip HTTP/1.1\r\nHost: media.example\r\nRange: bytes=900-\r\n\r\n";
    (void)radar.classify(test::clients_reply(
        {{2,
          {test::stream_dump(1, tail, response("200 OK", "Content-Type: video/mp4\r\nContent-Length: 999\r\n"),
                             "media.example:443")}}}));
    ASSERT_EQ(radar.requests->sent.size(), 1U);
    EXPECT_FALSE(find_header(radar.requests->sent.front().headers, "Range"));
}

TEST(TrafficClassifier, EachExchangeCountsOnceAndOnlyFinishedClientsArePurged) {
    Radar radar;
    const std::string get = "GET /a.mp3 HTTP/1.1\r\n\r\n";
    const JsonObject waiting = test::stream_dump(1, get, "", "media.example:443");
    const JsonObject answered =
        test::stream_dump(1, get, response("200 OK", "Content-Type: audio/mpeg\r\n"), "media.example:443");
    const JsonObject second = test::stream_dump(
        2, "GET /b.mp3 HTTP/1.1\r\n\r\n", response("200 OK", "Content-Type: audio/mpeg\r\n"), "media.example:443");

    TRadarFindings found = radar.classify(test::clients_reply({{5, {waiting}}}));
    EXPECT_TRUE(found.items.empty());
    EXPECT_TRUE(found.purge.empty()) << "the response headers are not in yet";

    found = radar.classify(test::clients_reply({{5, {answered}}}, 6));
    EXPECT_EQ(found.items.size(), 1U);
    EXPECT_TRUE(found.purge.empty()) << "a working connection may start a further exchange";

    found = radar.classify(test::clients_reply({{5, {answered, second}}}, 8));
    ASSERT_EQ(found.items.size(), 1U) << "only the new exchange";
    EXPECT_EQ(found.items.front()->url(), "https://media.example/b.mp3");
    EXPECT_EQ(found.purge, std::vector<std::uint32_t>{5});

    // Once the proxy has forgotten the client, a new client of that number is new.
    (void)radar.classify(test::clients_reply({}));
    EXPECT_EQ(radar.classify(test::clients_reply({{5, {answered}}})).items.size(), 1U);

    tproxy_command_header failed = success();
    failed.op_result = 0;
    EXPECT_TRUE(radar.traffic.classify_traffic(failed, bytes_of(test::clients_reply({{6, {answered}}}))).items.empty());
    for (std::string_view bad : {"", "{", R"({"clients":3})", R"({"clients":[{"uid":1}]})", R"([1,2])"}) {
        const TRadarFindings none = radar.classify(std::string(bad));
        EXPECT_TRUE(none.items.empty() && none.digs.empty()) << bad;
    }
}

TEST(TrafficClassifier, SizesByRangeAndLength) {
    struct Case {
        std::string range;
        std::int64_t length;
        std::int64_t threshold;
        bool accepted;
    };
    const Case cases[] = {
        {"", 52428801, 52428800, true},
        {"", 52428800, 52428800, false},
        {"bytes 0-99999999/100000000", 0, 52428800, true},
        {"bytes 0-1/100000000", 0, 52428800, false},
        {"bytes 100-199/300", 0, 256, true},
        {"BYTES 0-299/300", 0, 256, true},
        {"bytes 100-199/200", 0, 256, false},
        {"bytes -/100000000", 0, 256, false},
        {"bytes 0-99/*", 0, 256, false},
        {"bytes 9223372036854775807-9223372036854775807/1", 0, 0, false},
        {"items 0-9/10", 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accept_by_size(c.range, c.length, c.threshold), c.accepted) << c.range << " " << c.length;
    }
}

TEST(TrafficClassifier, TheWiredClassifierAsksTheRepository) {
    const test::Sandbox home;
    const IAppSettingsRef settings = test::downloader_settings(home);
    const auto repository = ydl_wrapper::get_download_repository(false);
    // The engine's readings of pages wait on the repository's information queue, which runs nothing here.
    repository->set_blocked(true);
    const auto traffic =
        new_radar_traffic(std::weak_ptr<IUrlDigger>(), settings, repository, nullptr, url_regex::expression(), nullptr);
    const std::string page = "https://shop.example/watch/7";
    ASSERT_EQ(repository->blacklist_urls({page}, false), 1);
    const auto reply = [&](std::uint32_t uid, const std::string& referer) {
        return test::clients_reply(
            {{uid,
              {test::stream_dump(1, "GET /video/x7tgad0 HTTP/1.1\r\nReferer: " + referer + "\r\n\r\n",
                                 response("200 OK", "Content-Type: text/html\r\nContent-Length: 10\r\n"),
                                 "www.dailymotion.com:443")}}});
    };
    std::vector<std::string> urls;
    for (const auto& item : traffic->classify_traffic(success(), bytes_of(reply(1, page))).items) {
        urls.push_back(item->url());
    }
    EXPECT_EQ(urls, std::vector<std::string>{"https://www.dailymotion.com/video/x7tgad0"})
        << "the engine knows the page; the known referrer is not handed on again";
    // Another referrer, which no extractor knows, waits for the engine's reading of it.
    const TRadarFindings other =
        traffic->classify_traffic(success(), bytes_of(reply(2, "https://shop.example/watch/8")));
    EXPECT_EQ(other.items.size(), 1u);
    EXPECT_TRUE(std::none_of(other.items.begin(), other.items.end(),
                             [](const auto& item) { return item->url() == "https://shop.example/watch/8"; }));
    EXPECT_EQ(repository->getinfo_queue()->queued_count(), 1);
}

}  // namespace
}  // namespace zorv
