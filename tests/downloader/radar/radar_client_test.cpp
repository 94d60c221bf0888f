#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/base/json.hpp"
#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"
#include "downloader/radar/RadarMediaClient.hpp"
#include "libs/install/install_engine.client.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/downloader/radar/radar_test_support.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum ERadarModeState;

const std::string proxy_program = test::build_dir + "/bin/lumoproxy";
const std::string installed_data = test::build_dir + "/share/zorv/proxy";

ProgramResult run(std::vector<std::string> arguments) {
    SpawnRequest request;
    request.arguments = std::move(arguments);
    return run_program(std::move(request), {}, std::chrono::seconds(120));
}

std::string listing() {
    return run({"gsettings", "list-recursively", "org.gnome.system.proxy"}).output;
}

void gset(std::string_view key, std::string_view value, std::string_view schema = "org.gnome.system.proxy") {
    ASSERT_TRUE(run({"gsettings", "set", std::string(schema), std::string(key), std::string(value)}).succeeded());
}

// The radar of an account whose home is `home`.
TRadarSetup setup_in(const std::string& home) {
    const std::string sockets = home + "/engine-sockets";
    std::filesystem::create_directories(sockets);
    ::chmod(sockets.c_str(), 0700);
    TRadarSetup setup;
    setup.proxy = {.proxy_binary = proxy_program, .start_pause = std::chrono::milliseconds(200)};
    setup.installation_folder = installed_data;
    // The engine as the prompt would start it for this user; the test runs in a system of its own.
    setup.installer = std::make_shared<TInstallerClient>(
        TInstallerClientSetup{.engine = test::build_dir + "/bin/zorv_install_engine",
                              .launcher = {"/usr/bin/env", "PKEXEC_UID=" + std::to_string(::getuid())},
                              .socket_folder = sockets,
                              .folder_owner = ::geteuid()});
    return setup;
}

TRadarSetup setup_in(const test::Sandbox& home) {
    return setup_in(home.home());
}

// A server for a host name with a certificate that the user's own authority signed, as the proxy forges them.
struct ForgedOrigin {
    std::optional<test::OpenSslServer> server;
    std::string url;

    ForgedOrigin(const test::Sandbox& home, const std::string& ca_folder) {
        const std::string folder = home.make_folder("forged");
        const std::string host(test::media_host);
        EXPECT_TRUE(run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", folder + "/leaf.key", "-subj", "/CN=" + host, "-out", folder + "/leaf.csr"})
                        .succeeded());
        home.write("forged/leaf.ext", "subjectAltName=DNS:" + host + "\nbasicConstraints=CA:FALSE\n");
        const std::optional<std::string> password = read_certificate_authority_password(ca_folder);
        EXPECT_TRUE(password.has_value());
        home.write("forged/password", password.value_or(""));
        const ProgramResult signed_leaf = run({"openssl",
                                               "x509",
                                               "-req",
                                               "-in",
                                               folder + "/leaf.csr",
                                               "-CA",
                                               ca_folder + "/Zorv_Downloader_Proxy.crt",
                                               "-CAkey",
                                               ca_folder + "/Zorv_Downloader_Proxy.key",
                                               "-passin",
                                               "file:" + folder + "/password",
                                               "-CAcreateserial",
                                               "-CAserial",
                                               folder + "/serial",
                                               "-days",
                                               "30",
                                               "-extfile",
                                               folder + "/leaf.ext",
                                               "-out",
                                               folder + "/leaf.pem"});
        EXPECT_TRUE(signed_leaf.succeeded()) << signed_leaf.error_output;
        server.emplace(test::TestCertificate{folder + "/leaf.pem", folder + "/leaf.key"});
        url = server->url("");
        url.replace(url.find("127.0.0.1"), 9, host);
    }
};

// What curl makes of `url`, without -k: its exit code.
int curl_exit(const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"curl", "-sS", "-o", "/dev/null", "--max-time", "60", "--noproxy", "*"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    return run(std::move(arguments)).exit_code;
}

// The states the radar announced, for a failure's message.
std::string trail(test::RecordingWindow& window) {
    std::string text = "states:";
    for (const ERadarModeState state : window.states()) {
        text += " " + std::to_string(static_cast<int>(state));
    }
    return text;
}

// A radar whose authority the install made trusted.
TRadarMediaClientRef installed_radar(const test::Sandbox& home, const std::shared_ptr<test::RecordingWindow>& window) {
    auto radar = new_radar_media_client(window, setup_in(home));
    EXPECT_TRUE(radar->proxy_check_files());
    EXPECT_TRUE(radar->proxy_start_install());
    EXPECT_TRUE(window->wait_for(radar_ready)) << trail(*window);
    return radar;
}

TEST(RadarMediaClient, AFreshAccountPassesTheFileCheckWithAnAuthorityOfItsOwn) {
    std::vector<std::string> keys;
    for (const std::string name : {"first", "second"}) {
        const test::Sandbox home(name);
        const auto window = std::make_shared<test::RecordingWindow>();
        const auto radar = new_radar_media_client(window, setup_in(home));
        std::string missing;
        ASSERT_TRUE(radar->proxy_check_files(missing)) << missing;
        EXPECT_EQ(radar->radar_state(), radar_initial_state);
        const std::string key = home.path(".local/share/Zorv/Zorv Downloader/6/proxy/CA/Zorv_Downloader_Proxy.key");
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        keys.push_back(home.read(".local/share/Zorv/Zorv Downloader/6/proxy/CA/Zorv_Downloader_Proxy.key"));
        // The chain that the proxy forges from verifies as an authority.
        EXPECT_TRUE(
            run({"openssl", "verify", "-CAfile", radar->certificate_file(), radar->certificate_file()}).succeeded());
    }
    EXPECT_NE(keys[0], keys[1]);
}

// On the first start the authority is new and trusted nowhere: the radar is not set up yet, and nothing is damaged.
TEST(RadarMediaClient, AFirstStartSaysTheRadarIsNotSetUpYet) {
    const test::Sandbox home("first");
    const ILogRootRef root = new_log_root();
    set_global_log_root(root);
    const ILogDispatcherRef log = new_log_file_dispatcher(home.path("radar.log"), "{time} {type}", false, root);
    register_dispatcher(log);
    {
        const auto window = std::make_shared<test::RecordingWindow>();
        const auto radar = new_radar_media_client(window, setup_in(home));
        EXPECT_TRUE(radar->proxy_check_files());
        EXPECT_FALSE(radar->proxy_check_cert());
        EXPECT_EQ(radar->radar_state(), radar_unavailable);
    }
    log->flush();
    const std::string logged = home.read("radar.log");
    EXPECT_NE(logged.find("The radar's proxy is not set up yet"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("damaged"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("reinstall"), std::string::npos) << logged;
    unregister_dispatcher(log);
}

TEST(RadarMediaClient, AMissingFileOrAnUntrustedAuthorityMakesTheRadarUnavailable) {
    const test::Sandbox home("damaged");
    const std::string installation = home.make_folder("installed");
    ASSERT_TRUE(run({"cp", "-a", installed_data + "/.", installation}).succeeded());
    ASSERT_EQ(::unlink((installation + "/templates/untrusted").c_str()), 0);
    auto setup = setup_in(home);
    setup.installation_folder = installation;
    const auto window = std::make_shared<test::RecordingWindow>();
    const auto radar = new_radar_media_client(window, setup);
    std::string missing;
    EXPECT_FALSE(radar->proxy_check_files(missing));
    EXPECT_TRUE(missing.ends_with("/proxy/templates/untrusted")) << missing;
    EXPECT_EQ(radar->radar_state(), radar_unavailable);

    // The proxy folder's own copy counts first.
    home.write(".local/share/Zorv/Zorv Downloader/6/proxy/templates/untrusted", "page");
    EXPECT_TRUE(radar->proxy_check_files());
    EXPECT_FALSE(radar->proxy_check_cert());
    EXPECT_EQ(radar->radar_state(), radar_unavailable);
    // Not verified yet: nothing starts.
    const auto fresh = new_radar_media_client(window, setup);
    fresh->launch_proxy();
    EXPECT_EQ(fresh->radar_state(), radar_initial_state);
}

// Whether headless Chromium, with no certificate switch, shows the page of `url`.
bool chromium_shows(const std::string& url) {
    return run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--dump-dom", url})
               .output.find("s_server") != std::string::npos;
}

TEST(RadarMediaClient, AfterTheInstallCurlAndChromiumTrustWhatTheAuthoritySigns) {
    ASSERT_TRUE(test::private_system_ready());
    const test::Sandbox home("trusted");
    (void)test::write_proxy_config(home);
    const auto window = std::make_shared<test::RecordingWindow>();
    const auto radar = new_radar_media_client(window, setup_in(home));
    ASSERT_TRUE(radar->proxy_check_files());
    // A certificate as the proxy forges them: refused before the install, by curl and by Chromium.
    const ForgedOrigin origin(home, home.path(".local/share/Zorv/Zorv Downloader/6/proxy/CA"));
    EXPECT_EQ(curl_exit(origin.url), 60);
    EXPECT_FALSE(chromium_shows(origin.url));

    ASSERT_TRUE(radar->proxy_start_install());
    ASSERT_TRUE(window->wait_for(radar_ready));
    const std::string ca = radar->certificate_file();
    EXPECT_TRUE(ssl::store::system_bundle_holds(ca));
    const auto databases = TRadarMediaClient::chromium_databases();
    // Chromium made its own database when it first ran; that one took the authority, and no second was made.
    ASSERT_EQ(databases.size(), 1U);
    EXPECT_TRUE(ssl::store::nss_database_trusts(databases[0], ca));
    EXPECT_EQ(curl_exit(origin.url), 0);
    EXPECT_TRUE(chromium_shows(origin.url));
    EXPECT_TRUE(run({"openssl", "verify", "-CAfile", ssl::store::store_environment().system_bundle,
                     home.path("forged/leaf.pem")})
                    .succeeded());
    // Done steps are skipped: a second install changes nothing and ends ready at once.
    EXPECT_TRUE(radar->proxy_start_install());
    EXPECT_EQ(radar->radar_state(), radar_ready);

    radar->launch_proxy();
    ASSERT_TRUE(window->wait_for(radar_active));
    EXPECT_NE(listing().find("'manual'"), std::string::npos);
    radar->shutdown_proxy();
    EXPECT_TRUE(radar->wait_for_proxy_end(std::chrono::seconds(30)));
    EXPECT_EQ(listing().find("'manual'"), std::string::npos);
}

// Without a restore journal, only a desktop that points at the port this user's proxy is configured to listen on is
// taken for what a crash left; someone else's proxy on the default port stays.
TEST(RadarMediaClient, WithoutAJournalOnlyThisUsersProxyPortIsTakenForACrashsRemains) {
    struct Case {
        std::string name;
        bool configured;  ///< a configuration file with a free port of its own
        std::string host;
        bool on_configured_port;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"configured port, localhost", true, "localhost", true, true},
        {"configured port, 127.0.0.1", true, "127.0.0.1", true, true},
        {"default port, other proxy", true, "127.0.0.1", false, false},
        {"no configuration, default port", false, "localhost", false, true},
        {"no configuration, other port", false, "localhost", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Sandbox home("recovery");
        const int free = c.configured ? test::write_proxy_config(home) : test::free_port();
        const int port = c.on_configured_port ? free : 8120;
        for (const std::string scheme : {"http", "https"}) {
            gset("host", "'" + c.host + "'", "org.gnome.system.proxy." + scheme);
            gset("port", std::to_string(port), "org.gnome.system.proxy." + scheme);
        }
        gset("mode", "'manual'");
        const std::string before = listing();
        const auto radar = new_radar_media_client(std::make_shared<test::RecordingWindow>(), setup_in(home));
        if (c.reset) {
            EXPECT_NE(listing().find("mode 'none'"), std::string::npos) << listing();
        } else {
            EXPECT_EQ(listing(), before);
        }
    }
}

// A killed process may already have let go of its image while it still holds its descriptors (and the shared
// memory's presence lock with them): it has ended once it is gone or a zombie.
bool process_ended(std::uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) {
        return true;
    }
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() &&
           (stat[name_end + 2] == 'Z' || stat[name_end + 2] == 'X');
}

// The program of an account that starts its radar's proxy, reports the proxy's id (0 when it did not become active)
// and the radar's state, and waits to be killed.
const test::ChildRole radar_program("radar-program", [](const std::vector<std::string>& arguments, int report_stream) {
    const auto own_window = std::make_shared<test::RecordingWindow>();
    const auto own = new_radar_media_client(own_window, setup_in(arguments.at(0)));
    std::uint32_t report[2] = {};
    if (own->proxy_check_files() && own->proxy_check_cert()) {
        own->launch_proxy();
        if (own_window->wait_for(radar_active)) {
            report[0] = own->api()->binary_pid();
        }
    }
    report[1] = static_cast<std::uint32_t>(own->radar_state());
    if (write_all(report_stream, std::as_bytes(std::span(report))) != os_error::success) {
        return 1;
    }
    for (;;) {
        ::pause();
    }
});

TEST(RadarMediaClient, EveryEndingPutsTheUsersProxyBack) {
    ASSERT_TRUE(test::private_system_ready());
    struct Start {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::vector<Start> starts = {
        {"none", {{"mode", "'none'"}}},
        {"auto", {{"autoconfig-url", "'http://wpad.example.test/proxy.pac'"}, {"mode", "'auto'"}}},
        {"manual", {{"http host", "'127.0.0.1'"}, {"http port", "3128"}, {"mode", "'manual'"}}},
    };
    enum class Ending { mode_change, proxy_term, proxy_kill };
    const test::Sandbox home("endings");
    (void)test::write_proxy_config(home);
    const auto window = std::make_shared<test::RecordingWindow>();
    auto radar = installed_radar(home, window);
    for (const Start& start : starts) {
        for (const auto& [key, value] : start.values) {
            if (key.starts_with("http ")) {
                gset(key.substr(5), value, "org.gnome.system.proxy.http");
            } else {
                gset(key, value);
            }
        }
        const std::string before = listing();
        for (const Ending ending : {Ending::mode_change, Ending::proxy_term, Ending::proxy_kill}) {
            SCOPED_TRACE(start.name + " " + std::to_string(static_cast<int>(ending)));
            ASSERT_EQ(radar->radar_state(), radar_ready);
            radar->launch_proxy();
            ASSERT_TRUE(window->wait_for(radar_active)) << trail(*window);
            ASSERT_NE(listing(), before);
            const pid_t pid = static_cast<pid_t>(radar->api()->binary_pid());
            if (ending == Ending::mode_change) {
                radar->shutdown_proxy();
            } else {
                ASSERT_EQ(::kill(pid, ending == Ending::proxy_term ? SIGTERM : SIGKILL), 0);
            }
            EXPECT_TRUE(test::eventually([&] { return listing() == before; }));
            EXPECT_TRUE(test::eventually([&] { return process_ended(static_cast<std::uint32_t>(pid)); }));
            ASSERT_TRUE(window->wait_for(radar_ready)) << trail(*window);
        }

        SCOPED_TRACE(start.name + " both killed");
        // The program dies without a word, in a process of its own, and so does its proxy: the next start repairs.
        std::optional<test::StartedChild> program = radar_program.start({home.home()});
        ASSERT_TRUE(program.has_value()) << os_error_message(last_os_error());
        std::uint32_t report[2] = {};
        const ssize_t got = retry_on_interrupt([&] { return ::read(program->report.get(), report, sizeof report); });
        const std::uint32_t proxy = report[0];
        if (proxy != 0) {
            EXPECT_NE(listing(), before);
        }
        ASSERT_TRUE(program->process.signal(SIGKILL));
        EXPECT_EQ(program->process.wait(), 128 + SIGKILL);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
        ASSERT_NE(proxy, 0U) << "the program's radar stayed in state " << report[1];
        ASSERT_EQ(::kill(static_cast<pid_t>(proxy), SIGKILL), 0);
        ASSERT_TRUE(test::eventually([&] { return process_ended(proxy); }));
        EXPECT_NE(listing(), before);
        radar = new_radar_media_client(window, setup_in(home));
        EXPECT_EQ(listing(), before);
        ASSERT_TRUE(radar->proxy_check_files());
        ASSERT_TRUE(radar->proxy_check_cert());
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// A classifier that digs into and purges every connection it is shown, and records what comes back.
class DiggingClassifier final : public IRadarTrafficClassifier {
public:
    TRadarFindings classify_traffic(const tproxy_command_header& /*reply*/, ByteView data) override {
        TRadarFindings findings;
        const auto document = parse_json_object(text_of(data));
        const JsonView clients = document ? JsonView(*document)["clients"] : JsonView();
        const std::lock_guard guard(lock_);
        ++lists_;
        bool purged_listed = false;
        for (std::size_t i = 0; clients.is_array() && i < clients.array().size(); ++i) {
            const auto uid = static_cast<std::uint32_t>(clients[i]["uid"].integer());
            const JsonView streams = clients[i]["streams"];
            if (!streams.is_array() || streams.array().empty() || !seen_.insert(uid).second) {
                purged_listed |= purged_.contains(uid);
                continue;
            }
            const auto stream = static_cast<std::uint32_t>(streams[0]["id"].integer());
            for (const std::string name : {"first", "second"}) {
                findings.digs.push_back({.clientid = uid, .streamid = stream, .url = name, .digtype = "GenericYDL"});
            }
            findings.items.push_back(
                std::make_shared<TDownloaditemToParse>("item " + std::to_string(uid), true, "", TRadarHeaders{}));
            findings.purge.push_back(uid);
        }
        listed_again_ = purged_listed;
        return findings;
    }

    TRadarFindings dig_stream_data(const TDigURLData& dig, const tproxy_command_header& reply, ByteView data) override {
        const std::lock_guard guard(lock_);
        dug_.push_back(dig.url);
        matched_ &= reply.param1 == dig.clientid && text_of(data).find("radar page") != std::string_view::npos;
        if (dug_.size() == 2) {
            purged_ = seen_;
            lists_at_last_dig_ = lists_;
        }
        return {};
    }

    void update_from_settings() override {}

    /// Until both digs are in, `count` lists were read, and three after the last dig. The command slot is free again
    /// before a reply is handled: a list may go out while a dig's reply is still being read, ahead of the purge that
    /// follows it, and show the client once more.
    bool wait_quiet_lists(int count) {
        for (int tries = 0; tries < 1200; ++tries) {
            {
                const std::lock_guard guard(lock_);
                if (dug_.size() == 2 && lists_ >= count && lists_ >= lists_at_last_dig_ + 3) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::mutex lock_;
    int lists_ = 0;
    int lists_at_last_dig_ = 0;
    std::set<std::uint32_t> seen_;
    std::set<std::uint32_t> purged_;
    /// Whether the latest list showed a client whose digs were done.
    bool listed_again_ = false;
    bool matched_ = true;
    std::vector<std::string> dug_;
};

// An installed radar that runs the proxy with a classifier of the test's, and a page to fetch through it.
struct ActiveRadar {
    test::Sandbox home;
    int port = test::write_proxy_config(home);
    test::HttpPeer origin{home};
    std::shared_ptr<test::RecordingWindow> window = std::make_shared<test::RecordingWindow>();
    TRadarMediaClientRef radar;

    ActiveRadar(std::string_view name, IRadarTrafficClassifierRef classifier) : home(std::string(name)) {
        origin.write("page.html", "<html>radar page</html>");
        radar = installed_radar(home, window);
        radar->set_traffic_classifier(std::move(classifier));
        radar->launch_proxy();
    }

    /// Whether the page came through the proxy.
    [[nodiscard]] bool fetch_page() const {
        return run({"curl", "-sS", "-o", "/dev/null", "-x", "http://127.0.0.1:" + std::to_string(port),
                    origin.url("page.html")})
                   .exit_code == 0;
    }
};

TEST(RadarMediaClient, PollsTheTrafficDigsNewestFirstAndPurgesWhatWasRead) {
    ASSERT_TRUE(test::private_system_ready());
    const auto classifier = std::make_shared<DiggingClassifier>();
    const ActiveRadar active("polled", classifier);
    const auto& window = active.window;
    const auto& radar = active.radar;
    ASSERT_TRUE(window->wait_for(radar_active));

    EXPECT_TRUE(active.fetch_page());
    ASSERT_TRUE(test::eventually([&] { return !window->found_urls().empty(); }));
    // Each peek's reply finds its own dig by the tag it carries, whatever was queued meanwhile.
    int lists = 0;
    {
        const std::lock_guard guard(classifier->lock_);
        lists = classifier->lists_;
    }
    ASSERT_TRUE(classifier->wait_quiet_lists(lists + 3));
    {
        const std::lock_guard guard(classifier->lock_);
        EXPECT_EQ(classifier->dug_, (std::vector<std::string>{"second", "first"}));
        EXPECT_TRUE(classifier->matched_);
        EXPECT_FALSE(classifier->listed_again_);
    }
    EXPECT_EQ(window->found_urls().size(), 1U);

    radar->shutdown_proxy();
    EXPECT_TRUE(radar->wait_for_proxy_end(std::chrono::seconds(30)));
    EXPECT_TRUE(window->wait_for(radar_ready));
}

// A classifier whose dig of a connection leads, after a while, to a further dig of the same connection.
class FollowingClassifier final : public IRadarTrafficClassifier {
public:
    TRadarFindings classify_traffic(const tproxy_command_header& /*reply*/, ByteView data) override {
        TRadarFindings findings;
        const auto document = parse_json_object(text_of(data));
        const JsonView clients = document ? JsonView(*document)["clients"] : JsonView();
        const std::lock_guard guard(lock_);
        for (std::size_t i = 0; clients.is_array() && i < clients.array().size(); ++i) {
            const auto uid = static_cast<std::uint32_t>(clients[i]["uid"].integer());
            const JsonView streams = clients[i]["streams"];
            if (streams.is_array() && !streams.array().empty() && seen_.insert(uid).second) {
                const auto stream = static_cast<std::uint32_t>(streams[0]["id"].integer());
                findings.digs.push_back({.clientid = uid, .streamid = stream, .url = "first", .digtype = "GenericYDL"});
                findings.purge.push_back(uid);
            }
        }
        return findings;
    }

    TRadarFindings dig_stream_data(const TDigURLData& dig, const tproxy_command_header& /*reply*/,
                                   ByteView data) override {
        {
            const std::lock_guard guard(lock_);
            dug_.push_back(dig.url + (text_of(data).find("radar page") != std::string_view::npos ? "" : " empty"));
        }
        TRadarFindings findings;
        if (dig.url == "first") {
            // Long enough for the poll loop to send whatever it holds before the further dig is queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            TDigURLData further = dig;
            further.url = "further";
            findings.digs.push_back(further);
        }
        return findings;
    }

    void update_from_settings() override {}

    [[nodiscard]] std::vector<std::string> dug() {
        const std::lock_guard guard(lock_);
        return dug_;
    }

private:
    std::mutex lock_;
    std::set<std::uint32_t> seen_;
    std::vector<std::string> dug_;
};

TEST(RadarMediaClient, AConnectionIsPurgedOnlyAfterEveryDigOfItWasRead) {
    ASSERT_TRUE(test::private_system_ready());
    const auto classifier = std::make_shared<FollowingClassifier>();
    const ActiveRadar active("follow", classifier);
    ASSERT_TRUE(active.window->wait_for(radar_active));

    EXPECT_TRUE(active.fetch_page());
    // A peek of a purged connection fails, and its dig never reaches the classifier.
    EXPECT_TRUE(test::eventually([&] { return classifier->dug().size() >= 2; }));
    EXPECT_EQ(classifier->dug(), (std::vector<std::string>{"first", "further"}));

    active.radar->shutdown_proxy();
    EXPECT_TRUE(active.radar->wait_for_proxy_end(std::chrono::seconds(30)));
}

TEST(RadarMediaClient, AUsersChangeWhileTheRadarIsOffSurvivesTheEnd) {
    const test::Sandbox home("user-change");
    const auto window = std::make_shared<test::RecordingWindow>();
    const auto radar = new_radar_media_client(window, setup_in(home));
    gset("mode", "'manual'");
    ASSERT_TRUE(run({"gsettings", "set", "org.gnome.system.proxy.http", "host", "'proxy.example.test'"}).succeeded());
    const std::string changed = listing();
    radar->clear_gui();
    radar->shutdown_proxy();
    EXPECT_TRUE(radar->wait_for_proxy_end(std::chrono::seconds(5)));
    EXPECT_EQ(listing(), changed);
}

std::vector<std::uint32_t> running_proxies() {
    std::vector<std::uint32_t> pids;
    for (const TprocessInfo& process : own_user_processes()) {
        if (is_own_proxy_process(process.ProcessId, proxy_program)) {
            pids.push_back(process.ProcessId);
        }
    }
    return pids;
}

TEST(RadarMediaClient, AProxyThatConnectsAfterTheRadarWasSwitchedOffIsEndedUntouched) {
    ASSERT_TRUE(test::private_system_ready());
    const test::Sandbox home("late");
    (void)test::write_proxy_config(home);
    const auto window = std::make_shared<test::RecordingWindow>();
    const auto radar = installed_radar(home, window);
    const std::string before = listing();
    radar->launch_proxy();
    radar->shutdown_proxy();
    ASSERT_TRUE(window->wait_for(radar_ready));
    EXPECT_TRUE(test::eventually([&] { return running_proxies().empty(); }));
    const std::vector<ERadarModeState> states = window->states();
    EXPECT_EQ(std::count(states.begin(), states.end(), radar_active), 0);
    EXPECT_EQ(listing(), before);
}

TEST(RadarMediaClient, ARefusedPromptEndsTheInstallInError) {
    test::Sandbox home("refused");
    // Without certutil the browsers' databases take nothing either, so the radar cannot run for them.
    home.set_variable("PATH", home.make_folder("no-tools"));
    auto setup = setup_in(home);
    setup.installer = std::make_shared<TInstallerClient>(TInstallerClientSetup{
        .engine = test::build_dir + "/bin/zorv_install_engine", .launcher = {"/bin/sh", "-c", "exit 126", "sh"}});
    const auto window = std::make_shared<test::RecordingWindow>();
    window->hold_after(radar_install_error, std::chrono::milliseconds(500));
    const auto radar = new_radar_media_client(window, setup);
    ASSERT_TRUE(radar->proxy_start_install());
    EXPECT_TRUE(window->wait_for(radar_install_error));
    const std::vector<ERadarModeState> states = window->states();
    EXPECT_EQ(states.front(), radar_installing);
    EXPECT_NE(std::find(states.begin(), states.end(), radar_unavailable), states.end());
    // A new attempt is taken as soon as the error shows, while the failed one may still be on its way out.
    const std::size_t seen = states.size();
    EXPECT_TRUE(radar->proxy_start_install());
    ASSERT_GT(window->states().size(), seen);
    EXPECT_EQ(window->states()[seen], radar_installing);
    EXPECT_TRUE(test::eventually([&] {
        const auto now = window->states();
        return now.size() > seen + 1 && now.back() == radar_install_error;
    }));
}

// The first install on a desktop whose prompt for the administrator's password cannot help: a stand-in pkexec that
// says and does what the real one does in each case. The message names the cause in plain words with the commands
// that trust the authority by hand, and the log says the same with the exit code. Where the browsers' databases took
// the authority (the user's own step), the radar runs for them.
TEST(RadarMediaClient, EachWayThePromptFailsIsToldWithTheWayOn) {
    struct Case {
        std::string name;
        std::string pkexec;  ///< the stand-in's script; empty: no pkexec at all
        bool browsers;       ///< certutil is there, so the browsers' databases take the authority
        std::string problem;
        std::string logged;
    };
    const Case cases[] = {
        {"no polkit authority",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
         "directory' >&2; exit 127",
         true, "no polkit service answers", "cause: no polkit authority (exit code 127)"},
        {"no polkit authority and no certutil",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
         "directory' >&2; exit 127",
         false, "no polkit service answers", "cause: no polkit authority (exit code 127)"},
        {"no authentication agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127", true,
         "no polkit authentication agent", "cause: no polkit authentication agent (exit code 127)"},
        {"cancelled", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126", true,
         "was cancelled", "cause: the prompt was cancelled (exit code 126)"},
        {"refused",
         "echo 'Error executing command as another user: Not authorized' >&2; "
         "printf '\\nThis incident has been reported.\\n' >&2; exit 127",
         false, "refused the administrator's rights", "cause: the rights were refused (exit code 127)"},
        {"the engine's own failure", "shift; exec \"$1\"", true, "ended before it could do it (exit code 87)",
         "cause: the install engine ended (exit code 87)"},
        {"no pkexec", "", false, "(pkexec, of the polkit package) is not installed",
         "cause: pkexec is not installed (exit code -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox home("prompt");
        const std::string tools = home.make_folder("tools");
        if (!c.pkexec.empty()) {
            (void)home.write_executable("tools/pkexec", "#!/bin/sh\n" + c.pkexec + "\n");
        }
        if (c.browsers) {
            std::filesystem::create_symlink("/usr/bin/certutil", tools + "/certutil");
        }
        home.set_variable("PATH", tools);
        home.run_unprivileged([&] {
            const ILogRootRef root = new_log_root();
            set_global_log_root(root);
            const ILogDispatcherRef log = new_log_file_dispatcher(home.path("radar.log"), "{time} {type}", false, root);
            register_dispatcher(log);
            TRadarSetup setup;
            setup.proxy = {.proxy_binary = proxy_program};
            setup.installation_folder = installed_data;
            setup.installer = std::make_shared<TInstallerClient>(
                TInstallerClientSetup{.engine = test::build_dir + "/bin/zorv_install_engine"});
            const auto window = std::make_shared<test::RecordingWindow>();
            const ERadarModeState ending = c.browsers ? radar_ready : radar_install_error;
            {
                const auto radar = new_radar_media_client(window, setup);
                ASSERT_TRUE(radar->proxy_start_install());
                ASSERT_TRUE(window->wait_for(ending));
                const TRadarInstallReport report = radar->install_report();
                EXPECT_NE(report.problem.find(c.problem), std::string::npos) << report.problem;
                EXPECT_EQ(report.browsers_trust, c.browsers);
                // The next start needs no install where the browsers trust the authority.
                EXPECT_EQ(radar->proxy_check_cert(), c.browsers);
                EXPECT_NE(report.manual_commands.find("update-ca-certificates"), std::string::npos);
                EXPECT_NE(report.manual_commands.find("certutil -d 'sql:" + home.home() + "/.pki/nssdb' -A"),
                          std::string::npos)
                    << report.manual_commands;
                // Without certutil the message names it and the package that brings it, and so do the commands.
                const bool told = report.problem.find("certutil") != std::string::npos &&
                                  report.problem.find("libnss3-tools") != std::string::npos;
                EXPECT_EQ(told, !c.browsers) << report.problem;
                EXPECT_EQ(report.manual_commands.find("sudo apt install libnss3-tools\n") != std::string::npos,
                          !c.browsers)
                    << report.manual_commands;
            }
            log->flush();
            const std::string logged = home.read("radar.log");
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            EXPECT_EQ(logged.find("certutil is not installed (Debian package libnss3-tools)") != std::string::npos,
                      !c.browsers)
                << logged;
            EXPECT_EQ(logged.find("proxy installer core not found"), std::string::npos);
            unregister_dispatcher(log);
        });
    }
}

}  // namespace
}  // namespace zorv
