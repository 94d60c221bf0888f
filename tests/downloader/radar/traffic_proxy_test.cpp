#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/radar/RadarMediaClient.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/radar/proxy.api_client.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "tests/downloader/radar/radar_fixture.hpp"
#include "tests/downloader/radar/radar_test_support.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

// The real proxy, listening, with the radar's classifier reading its client list.
struct ProxiedRadar {
    Sandbox home{"traffic"};
    /// What the client logs, shown with the proxy's own log when the start fails.
    ILogRootRef log_root = new_log_root();
    ILogDispatcherRef client_log = new_log_file_dispatcher(home.path("client.log"), "{time} {type}", false, log_root);
    int port = test::write_proxy_config(home);
    test::MediaSite site{home};
    IAppSettingsRef settings = test::downloader_settings(home);
    Tproxy_api_client_ref client = new_proxy_api_client(
        log_root, create_system_proxy_configurator(),
        {.proxy_binary = test::build_dir + "/bin/lumoproxy", .start_pause = std::chrono::milliseconds(200)});
    TRadarTraffic traffic{TRadarTrafficServices{settings, create_site_rules(std::weak_ptr<IUrlDigger>(), settings),
                                                nullptr, nullptr, nullptr, url_regex::expression(), nullptr}};
    std::map<std::string, int> reported;
    /// Clients over every list read, for the message of a failure.
    std::size_t clients_listed = 0;
    /// Each dig with the body peeked for it before its client was purged.
    std::vector<std::pair<TDigURLData, std::string>> digs;

    ProxiedRadar() {
        home.set_variable("no_proxy", std::nullopt);
        home.set_variable("NO_PROXY", std::nullopt);
        register_dispatcher(client_log);
    }
    ~ProxiedRadar() {
        unregister_dispatcher(client_log);
        client->schedule_shutdown(0);
        (void)client->wait_for_proxy_end(std::chrono::seconds(30));
    }

    bool start() {
        if (!client->start_autoconnect()) {
            return false;
        }
        // A first start makes the certificate authority, which takes long on a busy machine.
        if (!test::eventually([&] { return client->api_status() == eproxy_api_status::pastatus_connected; },
                              std::chrono::seconds(120))) {
            ADD_FAILURE() << "the proxy's control connection did not come up\n" << logs();
            return false;
        }
        tproxy_command_header start;
        start.init(eproxy_command_op::proxy_command_startstop);
        start.param1 = 1;
        TBytes answer;
        return client->accept_command(30'000) &&
               client->sync_command(start, answer, {}) == eproxy_api_result::proxy_api_success;
    }

    /// The client's log and every file of the proxy's folder that ends in ".log".
    [[nodiscard]] std::string logs() const {
        client_log->flush();
        std::string text = "client pid " + std::to_string(client->binary_pid()) + ", API " + client->api_host() + ":" +
                           client->api_port() + "\n";
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(home.home(), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().extension() == ".log") {
                text += "--- " + it->path().string() + "\n" + read_text_file(it->path().string()) + "\n";
            }
        }
        return text;
    }

    /// The site's address under the host name that the proxy reads (it tunnels numeric hosts unread).
    [[nodiscard]] std::string url(std::string_view path) const {
        std::string address = site.url(path);
        return address.replace(address.find("127.0.0.1"), 9, test::media_host);
    }

    void fetch(const std::vector<std::string>& urls) const {
        std::vector<std::string> command = {"curl", "-sf", "--noproxy",
                                            "",     "-x",  "http://127.0.0.1:" + std::to_string(port)};
        for (const std::string& address : urls) {
            command.insert(command.end(), {"-o", "/dev/null", address});
        }
        (void)test::output_of(command);
    }

    /// Reads the client list until every connection has ended, as the radar's poll loop does, purging finished
    /// clients; then every exchange has been seen.
    /// The proxy lists an exchange once it has passed the answer on, which may be a moment after the requester has it.
    bool poll_until_reported() {
        return test::eventually([&] {
            poll_until_done();
            return !reported.empty();
        });
    }

    void poll_until_done() {
        for (int round = 0; round < 400; ++round) {
            TBytes list;
            ASSERT_TRUE(client->accept_command(30'000));
            ASSERT_EQ(client->get_clients_list(list, false), eproxy_api_result::proxy_api_success);
            tproxy_command_header reply;
            reply.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success);
            TRadarFindings found = traffic.classify_traffic(reply, list);
            for (const auto& item : found.items) {
                ++reported[item->url() + " [" + item->content_type() + "]"];
            }
            for (const TDigURLData& dig : found.digs) {
                digs.emplace_back(dig, peek(dig));
                // A playlist becomes an item once its body has been read.
                for (const auto& item : traffic.dig_stream_data(dig, reply, bytes_of(digs.back().second)).items) {
                    ++reported[item->url() + " [" + item->content_type() + "]"];
                }
            }
            const std::optional<JsonValue> document = parse_json(text_of(list));
            ASSERT_TRUE(document);
            if (!found.purge.empty()) {
                client->async_purge_client_list(found.purge);
            }
            clients_listed += JsonView(*document)["clients"].array().size();
            if (JsonView(*document)["clients"].array().empty()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the proxy kept its clients";
    }

    [[nodiscard]] std::string peek(const TDigURLData& dig) const {
        tproxy_command_header peek;
        peek.init(eproxy_command_op::proxy_command_peek_client_data);
        peek.param1 = dig.clientid;
        peek.param2 = dig.streamid;
        peek.param3 = 1;
        peek.param5 = 4 * 1024 * 1024;
        peek.param6 = 1;
        TBytes body;
        EXPECT_TRUE(client->accept_command(30'000));
        EXPECT_EQ(client->sync_command(peek, body, {}), eproxy_api_result::proxy_api_success);
        return std::string(text_of(body));
    }
};

std::vector<std::string> site_files(const test::MediaSite& site, std::string_view folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(site.file(folder))) {
        names.push_back(std::string(folder) + "/" + entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TrafficThroughTheProxy, ManifestsGiveOneItemAndSegmentsNone) {
    ASSERT_TRUE(test::private_system_ready());
    ProxiedRadar radar;
    ASSERT_TRUE(radar.start());
    const std::vector<std::string> hls = site_files(radar.site, "hls");
    const std::vector<std::string> dash = site_files(radar.site, "dash");
    std::vector<std::string> urls;
    for (const auto& files : {hls, dash}) {
        for (const std::string& name : files) {
            urls.push_back(radar.url(name));
        }
    }
    radar.fetch(urls);
    radar.poll_until_done();

    // The media playlists that the master lists are the master's.
    const std::map<std::string, int> expected = {{radar.url("hls/master.m3u8") + " [mpegurl]", 1},
                                                 {radar.url("dash/manifest.mpd") + " [dash]", 1}};
    EXPECT_EQ(radar.reported, expected) << "one item per manifest, none per segment or variant";

    // Each playlist's entries are the addresses that the engine must never take for downloads.
    ASSERT_EQ(radar.digs.size(), 3U);
    int read = 0;
    for (const auto& [dig, body] : radar.digs) {
        if (!dig.url.ends_with("/r0.m3u8")) {
            continue;
        }
        ++read;
        const TRadarFindings found = radar.traffic.dig_stream_data(dig, {}, bytes_of(body));
        std::vector<std::string> segments;
        for (const std::string& name : hls) {
            if (name.starts_with("hls/r0_")) {
                segments.push_back(radar.url(name));
            }
        }
        std::vector<std::string> blacklist = found.blacklist;
        std::sort(blacklist.begin(), blacklist.end());
        std::sort(segments.begin(), segments.end());
        EXPECT_EQ(blacklist, segments);
        EXPECT_FALSE(segments.empty());
    }
    EXPECT_EQ(read, 1);
}

TEST(TrafficThroughTheProxy, EveryMediaAddressIsReportedOnce) {
    ASSERT_TRUE(test::private_system_ready());
    ProxiedRadar radar;
    ASSERT_TRUE(radar.settings->commit_value("radar_minimum_size_mb", TValue::from(std::int64_t{0})));
    ASSERT_TRUE(radar.start());
    std::vector<std::string> batch;
    std::map<std::string, int> expected;
    // Kept-alive connections carry many exchanges each, from a fast and from a slow server path.
    for (int i = 0; i < 200; ++i) {
        const std::string url =
            radar.url(i % 20 == 0 ? "slow/tone.mp3?n=" + std::to_string(i) : "clip.mp4?n=" + std::to_string(i));
        batch.push_back(url);
        expected[url + (i % 20 == 0 ? " [audio/mpeg]" : " [video/mp4]")] = 1;
        if (batch.size() == 40 || i == 199) {
            std::jthread fetching([&radar, urls = batch] { radar.fetch(urls); });
            // Classifying while the exchanges still run: an exchange is taken once its headers are in.
            radar.poll_until_done();
            fetching.join();
            radar.poll_until_done();
            batch.clear();
        }
    }
    EXPECT_EQ(radar.reported, expected) << radar.clients_listed << " clients listed\n" << radar.logs();
}

TEST(TrafficThroughTheProxy, ReRequestsGoThroughTheProxyWhateverNoProxySays) {
    ASSERT_TRUE(test::private_system_ready());
    ProxiedRadar radar;
    radar.home.set_variable("no_proxy", std::string(test::media_host));
    ASSERT_TRUE(radar.settings->commit_value("radar_minimum_size_mb", TValue::from(std::int64_t{0})));
    ASSERT_TRUE(radar.start());
    TRadarRequester requester;
    HttpRequest dropped;
    dropped.url = radar.url("clip.mp4?before=proxy");
    requester.send(dropped);
    requester.set_proxy("http://127.0.0.1:" + std::to_string(radar.port), "");
    HttpRequest again;
    again.url = radar.url("clip.mp4?again=1");
    requester.send(again);
    requester.wait_idle();
    EXPECT_TRUE(radar.poll_until_reported());
    EXPECT_EQ(radar.reported, (std::map<std::string, int>{{again.url + " [video/mp4]", 1}}));
    EXPECT_EQ(radar.site.requests().find("before=proxy"), std::string::npos) << "nothing leaves before a proxy is set";
}

TEST(TrafficThroughTheProxy, ReRequestsReachAProxyListeningOnlyOnIpv6Loopback) {
    ASSERT_TRUE(test::private_system_ready());
    ProxiedRadar radar;
    radar.home.write(".local/share/Zorv/Zorv Downloader/6/proxy/lumoproxy.conf",
                     R"({"config_version": 1, "config_tag": "ZORV PROXY CONFIGURATION", "command_port": 0,
                         "command_accept_timeout": 60000, "listen_list": [{"addr": "::1", "port": )" +
                         std::to_string(radar.port) + "}]}");
    ASSERT_TRUE(radar.settings->commit_value("radar_minimum_size_mb", TValue::from(std::int64_t{0})));
    ASSERT_TRUE(radar.start());
    const std::vector<TListenSlot> listening = radar.client->listen_list();
    ASSERT_FALSE(listening.empty());
    EXPECT_EQ(proxy_address_of(listening.front()), "http://[::1]:" + std::to_string(radar.port));
    TRadarRequester requester;
    requester.set_proxy(proxy_address_of(listening.front()), "");
    HttpRequest again;
    again.url = radar.url("clip.mp4?v6=1");
    requester.send(again);
    requester.wait_idle();
    EXPECT_TRUE(radar.poll_until_reported());
    EXPECT_EQ(radar.reported, (std::map<std::string, int>{{again.url + " [video/mp4]", 1}}));
}

TEST(TrafficThroughTheProxy, ProxyAddressOfEachListeningSlot) {
    const std::vector<std::pair<TListenSlot, std::string>> cases{
        {{"127.0.0.1", 8120}, "http://127.0.0.1:8120"},
        {{"localhost", 81}, "http://localhost:81"},
        {{"::1", 8120}, "http://[::1]:8120"},
        {{"[::1]", 8120}, "http://[::1]:8120"},
        {{"0.0.0.0", 9}, "http://127.0.0.1:9"},
        {{"", 9}, "http://127.0.0.1:9"},
        {{"::", 9}, "http://[::1]:9"},
        {{"192.168.1.2", 9}, "http://192.168.1.2:9"},
    };
    for (const auto& [slot, expected] : cases) {
        EXPECT_EQ(proxy_address_of(slot), expected) << slot.addr;
    }
}

}  // namespace
}  // namespace zorv
