#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/json.hpp"
#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::Sandbox;

// The desktop's own view, as `gsettings` lists it; every test runs on the sandbox's private key file.
std::string listing() {
    SpawnRequest request;
    request.arguments = {"gsettings", "list-recursively", "org.gnome.system.proxy"};
    return run_program(request).output;
}

void gset(std::string_view schema, std::string_view key, std::string_view value) {
    SpawnRequest request;
    request.arguments = {"gsettings", "set", std::string(schema), std::string(key), std::string(value)};
    ASSERT_TRUE(run_program(request).succeeded());
}

// A log of its own in a file of the sandbox, for a configurator to write to.
class LogFile {
public:
    explicit LogFile(const Sandbox& home)
        : path_(home.path("proxy.log")), log_(new_log_file_dispatcher(path_, "{time} {type}", false, root_)) {
        register_dispatcher(log_);
    }
    ~LogFile() { unregister_dispatcher(log_); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    [[nodiscard]] const ILogRootRef& root() const { return root_; }
    /// What was logged so far.
    [[nodiscard]] std::string text() const {
        log_->flush();
        return read_file(path_).value_or(std::string());
    }

private:
    std::string path_;
    ILogRootRef root_ = new_log_root();
    ILogDispatcherRef log_;
};

TSystemProxySettings proxy_on(std::int32_t port, bool https) {
    TSystemProxySettings settings;
    settings.value_set = {esystem_proxy_value::pv_server, esystem_proxy_value::pv_bypass,
                          esystem_proxy_value::pv_state};
    settings.state_flags = proxy_type_direct | proxy_type_proxy;
    settings.proxy_bypass = {"example.invalid"};
    https ? settings.preset_for_http_https(port, "localhost") : settings.preset_for_http_only(port, "localhost");
    return settings;
}

TEST(SystemProxyConfigurator, WritesReadBackAsTheDesktopShowsThem) {
    const Sandbox home;
    struct Case {
        std::uint32_t flags;
        std::string autoconfig;
        std::string server;
        std::uint32_t read_flags;
        std::string read_server;
    };
    const Case cases[] = {
        {3, "", "https=localhost:8120; http=localhost:8120", 3, "https=localhost:8120; http=localhost:8120"},
        {3, "", "http://localhost:8121", 3, "http=localhost:8121"},
        {5, "http://wpad.invalid/proxy.pac", "", 5, ""},
        {9, "", "", 9, ""},
        {1, "", "", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TSystemProxySettings settings;
        settings.value_set = {esystem_proxy_value::pv_state};
        settings.state_flags = c.flags;
        settings.autoconfig_url = c.autoconfig;
        if (!c.server.empty()) {
            settings.value_set.insert(esystem_proxy_value::pv_server);
            settings.server_configuration = c.server;
        }
        ASSERT_TRUE(write_system_proxy_settings(settings));
        TSystemProxySettings back;
        ASSERT_TRUE(read_system_proxy_settings(back));
        EXPECT_EQ(back.state_flags, c.read_flags);
        EXPECT_EQ(back.autoconfig_url, c.autoconfig);
        if (c.flags == 3) {
            EXPECT_EQ(back.server_configuration, c.read_server);
        }
    }
}

TEST(SystemProxyConfigurator, BypassEntriesJoinTheUsersOwn) {
    const Sandbox home;
    gset("org.gnome.system.proxy", "ignore-hosts", R"(["intranet.local", "it's"])");
    ASSERT_TRUE(write_system_proxy_settings(proxy_on(8120, true)));
    TSystemProxySettings back;
    ASSERT_TRUE(read_system_proxy_settings(back));
    EXPECT_EQ(back.proxy_bypass, (std::vector<std::string>{"intranet.local", "it's", "example.invalid"}));
}

TEST(SystemProxyConfigurator, RestoresExactlyWhatWasThereAndForgetsTheJournal) {
    const Sandbox home;
    const std::string folder = home.make_folder("proxy");
    gset("org.gnome.system.proxy", "mode", "'manual'");
    gset("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
    gset("org.gnome.system.proxy.http", "port", "3128");
    const std::string before = listing();
    {
        TSystemProxyConfigurator configurator(folder);
        ASSERT_TRUE(configurator.load_initial_settings());
        EXPECT_FALSE(configurator.load_initial_settings());
        ASSERT_TRUE(configurator.apply_new_settings(proxy_on(8120, true)));
        EXPECT_TRUE(system_proxy_journal_exists(folder));
        EXPECT_NE(listing(), before);
        EXPECT_EQ(configurator.state(), esystem_proxy_state::system_proxy_proxy);

        // While the journal exists it is what every other configurator starts from, not the switched settings.
        TSystemProxyConfigurator other(folder);
        ASSERT_TRUE(other.load_initial_settings());
        EXPECT_EQ(other.initial_settings().server_configuration, "http=127.0.0.1:3128");
        EXPECT_FALSE(other.is_initial_proxy_active(8120));
    }
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(system_proxy_journal_exists(folder));
    TSystemProxyConfigurator idle(folder);
    EXPECT_TRUE(idle.apply_initial_settings());
    EXPECT_EQ(listing(), before);
}

// What the user changes while the proxy runs stays; every other key gets the user's value of before the switch back,
// so that none is left at the proxy's port.
TEST(SystemProxyConfigurator, TheUsersLaterChoiceSurvivesTheRestore) {
    struct Change {
        std::string_view schema;
        std::string_view key;
        std::string_view value;
    };
    struct Case {
        std::string name;
        std::vector<Change> changes;
    };
    const Case cases[] = {
        {"a new http proxy", {{"org.gnome.system.proxy.http", "host", "'proxy.example'"}}},
        {"a new http proxy and port",
         {{"org.gnome.system.proxy.http", "host", "'proxy.example'"}, {"org.gnome.system.proxy.http", "port", "3128"}}},
        {"a configuration script",
         {{"org.gnome.system.proxy", "mode", "'auto'"},
          {"org.gnome.system.proxy", "autoconfig-url", "'http://wpad.invalid/x.pac'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox home;
        const std::string folder = home.make_folder("proxy");
        gset("org.gnome.system.proxy", "mode", "'none'");
        gset("org.gnome.system.proxy.https", "host", "'tls.example'");
        gset("org.gnome.system.proxy.https", "port", "8443");
        TSystemProxyConfigurator configurator(folder);
        ASSERT_TRUE(configurator.load_initial_settings());
        ASSERT_TRUE(configurator.apply_new_settings(proxy_on(8120, true)));
        for (const Change& change : c.changes) {
            gset(change.schema, change.key, change.value);
        }
        EXPECT_TRUE(configurator.apply_initial_settings());
        EXPECT_FALSE(system_proxy_journal_exists(folder));
        const std::string keys = listing();
        EXPECT_EQ(keys.find("host 'localhost'"), std::string::npos) << keys;
        EXPECT_EQ(keys.find("port 8120"), std::string::npos) << keys;
        for (const Change& change : c.changes) {
            EXPECT_NE(
                keys.find(std::string(change.schema) + " " + std::string(change.key) + " " + std::string(change.value)),
                std::string::npos)
                << keys;
        }
        // The keys that the user left alone are the user's own of before.
        EXPECT_NE(keys.find("org.gnome.system.proxy.https host 'tls.example'"), std::string::npos) << keys;
        EXPECT_NE(keys.find("org.gnome.system.proxy.https port 8443"), std::string::npos) << keys;
        if (c.changes.front().key != "mode") {
            EXPECT_NE(keys.find("org.gnome.system.proxy mode 'none'"), std::string::npos) << keys;
        }
    }
}

// A program killed while it switched leaves the desktop partly switched: the mode (written last) still the user's,
// the hosts already the proxy's; or, switching again to another port, the http port new and the https port still the
// first switch's. A journal of an earlier version knows nothing of the switch. All are put back.
TEST(SystemProxyConfigurator, ASwitchCutShortIsPutBack) {
    enum class Cut { before_the_mode, second_switch_half_way, journal_without_switch };
    for (const Cut cut : {Cut::before_the_mode, Cut::second_switch_half_way, Cut::journal_without_switch}) {
        SCOPED_TRACE(static_cast<int>(cut));
        const Sandbox home;
        const std::string folder = home.make_folder("proxy");
        gset("org.gnome.system.proxy", "mode", "'auto'");
        gset("org.gnome.system.proxy", "autoconfig-url", "'http://wpad.invalid/proxy.pac'");
        const std::string before = listing();
        // A process that switches and dies without a word.
        const pid_t program = ::fork();
        if (program == 0) {
            TSystemProxyConfigurator configurator(folder);
            bool switched =
                configurator.load_initial_settings() && configurator.apply_new_settings(proxy_on(8120, true));
            if (cut == Cut::second_switch_half_way) {
                switched = switched && configurator.apply_new_settings(proxy_on(8121, true));
            }
            ::_exit(switched ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (cut == Cut::before_the_mode) {
            gset("org.gnome.system.proxy", "mode", "'auto'");
        } else if (cut == Cut::second_switch_half_way) {
            gset("org.gnome.system.proxy.https", "port", "8120");
        } else {
            auto saved = parse_json_object(home.read("proxy/system_proxy.saved.json"));
            ASSERT_TRUE(saved.has_value());
            saved->erase("applied");
            home.write("proxy/system_proxy.saved.json", write_json(*saved));
        }
        ASSERT_NE(listing(), before);
        TSystemProxyConfigurator next(folder);
        ASSERT_TRUE(next.load_initial_settings());
        EXPECT_TRUE(next.apply_initial_settings());
        EXPECT_EQ(listing(), before);
        EXPECT_FALSE(system_proxy_journal_exists(folder));
    }
}

// The log tells what was found and what is written, key by key.
TEST(SystemProxyConfigurator, TheLogShowsWhatIsReadAndWritten) {
    const Sandbox home;
    gset("org.gnome.system.proxy", "mode", "'manual'");
    gset("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
    gset("org.gnome.system.proxy.http", "port", "3128");
    const LogFile log(home);
    {
        TSystemProxyConfigurator configurator(home.make_folder("proxy"));
        ILogGroupRef group;
        ASSERT_TRUE(configurator.log_group_init(group, "system_proxy", log.root()));
        ASSERT_TRUE(configurator.load_initial_settings());
        ASSERT_TRUE(configurator.apply_new_settings(proxy_on(8120, true)));
    }
    const std::string text = log.text();
    for (std::string_view line : {"Read System proxy status: success", "ord: 0x3h", "state: PROXY_TYPE_DIRECT (1)",
                                  "state: PROXY_TYPE_PROXY (2)", "bypass list: #3 entry(ies)",
                                  "server config: #http=127.0.0.1:3128", "Write system proxy settings: success",
                                  "State flags: 0x3h", "server config: https=localhost:8120; http=localhost:8120",
                                  "bypass: #1 entries example.invalid", "Initial system proxy settings restored"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// The http proxy's user name and password are read, written and shown, and the password never reaches the log.
TEST(SystemProxyConfigurator, CredentialsAreReadAndWrittenAndThePasswordIsNeverLogged) {
    const Sandbox home;
    gset("org.gnome.system.proxy", "mode", "'manual'");
    gset("org.gnome.system.proxy.http", "host", "'proxy.invalid'");
    gset("org.gnome.system.proxy.http", "port", "3128");
    gset("org.gnome.system.proxy.http", "use-authentication", "true");
    gset("org.gnome.system.proxy.http", "authentication-user", "'alice'");
    gset("org.gnome.system.proxy.http", "authentication-password", "'first-Secret'");
    const LogFile log(home);
    std::vector<std::string> shown;
    {
        TSystemProxyConfigurator configurator(home.make_folder("proxy"));
        ILogGroupRef group;
        ASSERT_TRUE(configurator.log_group_init(group, "system_proxy", log.root()));
        ASSERT_TRUE(configurator.load_initial_settings());
        const TSystemProxySettings initial = configurator.initial_settings();
        EXPECT_EQ(initial.username, "alice");
        EXPECT_EQ(initial.password, "first-Secret");
        EXPECT_TRUE(initial.value_set.contains(esystem_proxy_value::pv_username));
        EXPECT_TRUE(initial.value_set.contains(esystem_proxy_value::pv_password));
        shown = configurator.display_active_configuration();

        TSystemProxySettings credentials;
        credentials.value_set = {esystem_proxy_value::pv_username, esystem_proxy_value::pv_password};
        credentials.username = "bob";
        credentials.password = "second-Secret";
        ASSERT_TRUE(write_system_proxy_settings(credentials, &configurator));
        TSystemProxySettings plain;
        plain.state_flags = proxy_type_direct;
        ASSERT_TRUE(write_system_proxy_settings(plain, &configurator));
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), "  user name: alice"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "  password: <***********>"), shown.end());
    EXPECT_NE(listing().find("org.gnome.system.proxy.http authentication-user 'bob'"), std::string::npos);
    EXPECT_NE(listing().find("org.gnome.system.proxy.http authentication-password 'second-Secret'"), std::string::npos);
    const std::string text = log.text();
    for (std::string_view line : {"username: \"alice\"", "Write proxy username: success",
                                  "Write proxy password: success", "Autodiscovery flags: 0x00000000h"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;

    // Without credentials the display says so.
    gset("org.gnome.system.proxy.http", "authentication-user", "'carol'");
    gset("org.gnome.system.proxy.http", "authentication-password", "''");
    TSystemProxyConfigurator configurator(home.make_folder("proxy"));
    ASSERT_TRUE(configurator.load_initial_settings());
    shown = configurator.display_active_configuration();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "  password: <not defined>"), shown.end());
    EXPECT_FALSE(configurator.initial_settings().value_set.contains(esystem_proxy_value::pv_password));
}

TEST(SystemProxyConfigurator, ALocalProxyCountsOnlyOnItsOwnPort) {
    const Sandbox home;
    struct Case {
        std::string_view mode;
        std::string_view host;
        std::string_view port;
        std::int32_t at_port;
        bool active;
    };
    for (const Case& c :
         {Case{"'manual'", "'localhost'", "8120", 8120, true}, Case{"'manual'", "'localhost'", "8120", 8121, false},
          Case{"'manual'", "'127.0.0.1'", "3128", 8120, false}, Case{"'manual'", "'::1'", "8120", 8120, true},
          Case{"'manual'", "'proxy.example'", "8120", 8120, false}, Case{"'manual'", "''", "8120", 8120, false},
          Case{"'none'", "'localhost'", "8120", 8120, false}}) {
        SCOPED_TRACE(std::string(c.host) + c.port.data());
        gset("org.gnome.system.proxy", "mode", c.mode);
        for (const std::string_view schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
            gset(schema, "host", c.host);
            gset(schema, "port", c.port);
        }
        TSystemProxyConfigurator configurator(home.make_folder("proxy"));
        ASSERT_TRUE(configurator.load_initial_settings());
        EXPECT_EQ(configurator.is_initial_proxy_active(c.at_port), c.active);
    }
}

// What a crash of both programs left without their journal: every host and port still on the proxy's own address goes
// back to its default and the mode to 'none'; a scheme that the user pointed elsewhere keeps the user's host and port.
TEST(SystemProxyConfigurator, TheResetAfterACrashTakesOnlyTheProxysOwnKeys) {
    const Sandbox home;
    struct Case {
        std::string name;
        std::string https_host;
        bool active;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"both schemes on the proxy",
         "'localhost'",
         true,
         {"org.gnome.system.proxy mode 'none'", "org.gnome.system.proxy.http host ''",
          "org.gnome.system.proxy.http port 0", "org.gnome.system.proxy.https host ''",
          "org.gnome.system.proxy.https port 0"}},
        {"https pointed elsewhere by the user",
         "'proxy.example'",
         true,
         {"org.gnome.system.proxy mode 'none'", "org.gnome.system.proxy.http host ''",
          "org.gnome.system.proxy.http port 0", "org.gnome.system.proxy.https host 'proxy.example'",
          "org.gnome.system.proxy.https port 8120"}},
    };
    const std::string folder = home.make_folder("proxy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gset("org.gnome.system.proxy", "mode", "'manual'");
        gset("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
        gset("org.gnome.system.proxy.https", "host", c.https_host);
        for (const std::string_view schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
            gset(schema, "port", "8120");
        }
        TSystemProxyConfigurator configurator(folder);
        ASSERT_TRUE(configurator.load_initial_settings());
        ASSERT_EQ(configurator.is_initial_proxy_active(8120), c.active);
        ASSERT_TRUE(configurator.reset_to_direct(true, 8120));
        const std::string keys = listing();
        for (const std::string& line : c.after) {
            EXPECT_NE(keys.find(line + "\n"), std::string::npos) << line << "\n" << keys;
        }
        // Nothing is left to restore: the next end keeps the keys as they are.
        EXPECT_FALSE(system_proxy_journal_exists(folder));
        EXPECT_TRUE(configurator.apply_initial_settings());
        EXPECT_EQ(listing(), keys);
    }
}

TEST(SystemProxyConfigurator, NoSwitchWithoutTheDesktopsSettings) {
    Sandbox home;
    // A desktop without the proxy schema.
    home.set_variable("XDG_DATA_DIRS", home.make_folder("no-schemas"));
    const std::string folder = home.make_folder("proxy");
    TSystemProxyConfigurator configurator(folder);
    EXPECT_FALSE(configurator.load_initial_settings());
    EXPECT_FALSE(configurator.apply_new_settings(proxy_on(8120, true)));
    EXPECT_FALSE(system_proxy_journal_exists(folder));
}

// A switch that fails half-way (here the desktop refuses its last write, the mode) has already pointed some keys at
// the proxy: they go back at once, and no journal is left behind.
TEST(SystemProxyConfigurator, ASwitchThatFailsHalfWayPutsBackWhatItWrote) {
    Sandbox home;
    gset("org.gnome.system.proxy.https", "host", "'tls.example'");
    const std::string before = listing();
    const std::string gsettings = home.write_executable(
        "tools/gsettings",
        "#!/bin/sh\n[ \"$1 $2 $3 $4\" = \"set org.gnome.system.proxy mode 'manual'\" ] && exit 1\n"
        "exec /usr/bin/gsettings \"$@\"\n");
    home.set_variable("PATH", gsettings.substr(0, gsettings.rfind('/')) + ":/usr/bin:/bin");
    const std::string folder = home.make_folder("proxy");
    TSystemProxyConfigurator configurator(folder);
    ASSERT_TRUE(configurator.load_initial_settings());
    EXPECT_FALSE(configurator.apply_new_settings(proxy_on(8120, true)));
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(system_proxy_journal_exists(folder));
}

TEST(SystemProxyConfigurator, AWriteThatDoesNotStickIsAFailure) {
    // Without a session bus the desktop's usual backend accepts every write and keeps none.
    Sandbox home;
    home.set_variable("GSETTINGS_BACKEND", "dconf");
    home.set_variable("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path("no-bus"));
    const std::string folder = home.make_folder("proxy");
    TSystemProxyConfigurator configurator(folder);
    ASSERT_TRUE(configurator.load_initial_settings());
    EXPECT_FALSE(configurator.apply_new_settings(proxy_on(8120, true)));
    EXPECT_FALSE(system_proxy_journal_exists(folder));
    EXPECT_EQ(configurator.state(), esystem_proxy_state::system_proxy_direct);
}

}  // namespace
}  // namespace zorv
