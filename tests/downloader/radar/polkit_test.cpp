// The install engine as users meet it: started through the real pkexec, which asks a polkitd of the test's own. Each
// case runs in the private system of this test program (a mount namespace with copies of the trust store), starts a
// system bus and polkitd there with a rule of its own, and runs the program's side as an ordinary user.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/base/strings.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/radar/RadarMediaClient.hpp"
#include "libs/install/install_engine.client.hpp"
#include "libs/install/install_engine.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "tests/downloader/radar/radar_test_support.hpp"
#include "tests/libs/install/engine_processes.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using enum ERadarModeState;

constexpr uid_t nobody = 65534;
const std::string engine = test::build_dir + "/bin/zorv_install_engine";
const std::vector<std::string> as_nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

void give(const std::string& path, uid_t user, gid_t group) {
    if (::lchown(path.c_str(), user, group) != 0) {
        throw Exception("cannot give " + path + " away");
    }
}

ProgramResult run(std::vector<std::string> arguments) {
    return run_program({.arguments = std::move(arguments)}, {}, std::chrono::seconds(120));
}

// Whether a process runs this build's engine in this test's mount namespace (other tests run the same engine in
// theirs).
bool is_own_engine(pid_t pid) {
    std::error_code error;
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    return fs::read_symlink(process / "exe", error) == engine &&
           fs::read_symlink(process / "ns/mnt", error) == fs::read_symlink("/proc/self/ns/mnt", error);
}

std::vector<pid_t> running_engines() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto pid = parse_integer<std::int64_t>(entry.path().filename().string());
        if (pid && is_own_engine(static_cast<pid_t>(*pid))) {
            found.push_back(static_cast<pid_t>(*pid));
        }
    }
    return found;
}

// A system bus and polkitd of this process's mount namespace, which answer pkexec with `rule` for the engine's action.
// Both end with this object.
class PolkitSystem {
public:
    explicit PolkitSystem(std::string_view rule) {
        if (::geteuid() != 0 || !test::private_system_ready()) {
            failure_ = "needs root and a mount namespace of its own";
            return;
        }
        try {
            prepare(rule);
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
    }
    ~PolkitSystem() {
        // A root engine that a failed case leaves behind ends with the case, and whatever it runs with it.
        (void)test::end_process_trees(
            [](const TprocessInfo& process) { return is_own_engine(static_cast<pid_t>(process.ProcessId)); });
        polkitd_.reset();
        if (bus_pid_ > 0) {
            ::kill(bus_pid_, SIGTERM);
        }
        for (auto mount = mounted_.rbegin(); mount != mounted_.rend(); ++mount) {
            ::umount2(mount->c_str(), MNT_DETACH);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    PolkitSystem(const PolkitSystem&) = delete;
    PolkitSystem& operator=(const PolkitSystem&) = delete;

    /// Empty once both serve, else what failed.
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    void mount_over(const std::string& source, const std::string& target, bool tmpfs = false) {
        fs::create_directories(target);
        if (::mount(tmpfs ? "tmpfs" : source.c_str(), target.c_str(), tmpfs ? "tmpfs" : nullptr, tmpfs ? 0 : MS_BIND,
                    tmpfs ? "mode=0755" : nullptr) != 0) {
            throw Exception("cannot mount over " + target);
        }
        mounted_.push_back(target);
    }

    void prepare(std::string_view rule) {
        // The program's side runs this test program as an ordinary user.
        std::vector<std::string> reach = as_nobody;
        reach.insert(reach.end(), {"test", "-x", fs::read_symlink("/proc/self/exe").string()});
        if (!run(reach).succeeded()) {
            throw Exception("an ordinary user cannot run the test program: the build tree must be open to others");
        }
        char folder[] = "/tmp/zorv-polkit-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw Exception("no folder");
        }
        folder_ = folder;
        ::chmod(folder_.c_str(), 0755);
        // The system's actions and the engine's own, which names the engine of this build.
        const std::string actions = folder_ + "/actions";
        fs::copy("/usr/share/polkit-1/actions", actions);
        std::ifstream policy_in(test::source_dir + "/data/org.zorv.install-engine.policy.in");
        std::string policy((std::istreambuf_iterator<char>(policy_in)), std::istreambuf_iterator<char>());
        const std::string placeholder = "@ZORV_INSTALL_ENGINE_PATH@";
        policy.replace(policy.find(placeholder), placeholder.size(), engine);
        std::ofstream(actions + "/org.zorv.install-engine.policy") << policy;
        const std::string rules = folder_ + "/rules";
        fs::create_directory(rules);
        std::ofstream(rules + "/50-zorv-test.rules") << rule;
        if (const passwd* user = ::getpwnam("polkitd")) {
            for (const std::string& path : {rules, rules + "/50-zorv-test.rules"}) {
                give(path, user->pw_uid, 0);
            }
        }
        ::chmod(rules.c_str(), 0700);
        mount_over(actions, "/usr/share/polkit-1/actions");
        mount_over(rules, "/etc/polkit-1/rules.d");
        mount_over({}, "/run/dbus", true);
        // The engine's own folders: its sockets, which the program's client looks in, and its copies of setups.
        mount_over({}, std::string(install_engine::root_socket_dir), true);
        mount_over({}, std::string(install_engine::setup_cache_dir), true);

        const ProgramResult bus = run({"dbus-daemon", "--system", "--fork", "--print-pid"});
        if (!bus.succeeded()) {
            throw Exception("dbus-daemon does not start: " + bus.error_output);
        }
        bus_pid_ = static_cast<pid_t>(parse_integer<std::int64_t>(trim(bus.output)).value_or(0));
        polkitd_ = ChildProcess::spawn({.arguments = {"/usr/lib/polkit-1/polkitd", "--no-debug"}});
        if (!polkitd_) {
            throw Exception("polkitd does not start");
        }
        const bool serving = test::eventually(
            [] {
                return run({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                            "org.freedesktop.PolicyKit1"})
                    .output.starts_with("(true,)");
            },
            std::chrono::seconds(30));
        if (!serving) {
            throw Exception("polkitd never took its name on the system bus");
        }
    }

    std::string failure_;
    std::string folder_;
    std::vector<std::string> mounted_;
    pid_t bus_pid_ = 0;
    std::optional<ChildProcess> polkitd_;
};

std::string rule(std::string_view result) {
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"org.zorv.install-engine\" && subject.user == \"nobody\") {\n"
           "        return polkit.Result." +
           std::string(result) + ";\n    }\n});\n";
}

// A home that the ordinary user owns, with the proxy's configuration.
std::unique_ptr<test::Sandbox> users_home(std::string_view name) {
    auto home = std::make_unique<test::Sandbox>(name);
    (void)test::write_proxy_config(*home);
    home->make_folder(".pki");
    for (const auto& entry : fs::recursive_directory_iterator(home->root())) {
        give(entry.path(), nobody, nobody);
    }
    give(home->root(), nobody, nobody);
    return home;
}

std::string read_report(const test::StartedChild& child) {
    std::string report;
    char each = 0;
    while (::read(child.report.get(), &each, 1) == 1 && each != '\n') {
        report += each;
    }
    return report;
}

// The radar of the program, as the user runs it: it installs its authority through the engine that pkexec starts,
// reports the state it ends in, and stays, as an open window does, until it is ended.
const test::ChildRole radar_install("radar-install", [](const std::vector<std::string>&, int report) {
    const auto window = std::make_shared<test::RecordingWindow>();
    TRadarSetup setup;
    setup.proxy = {.proxy_binary = test::build_dir + "/bin/lumoproxy", .start_pause = std::chrono::milliseconds(200)};
    setup.installation_folder = test::build_dir + "/share/zorv/proxy";
    setup.installer = std::make_shared<TInstallerClient>(TInstallerClientSetup{.engine = engine});
    const auto radar = new_radar_media_client(window, setup);
    if (radar->proxy_check_files() && radar->proxy_start_install()) {
        (void)test::eventually([&] {
            const ERadarModeState state = radar->radar_state();
            return state == radar_ready || state == radar_install_error;
        });
    }
    const std::string line = std::to_string(static_cast<int>(radar->radar_state())) + "\n";
    if (write_all(report, bytes_of(line)) != os_error::success) {
        return 1;
    }
    for (;;) {
        ::pause();
    }
});

TEST(RealPolkit, TheRadarsInstallPassesAnAllowingRuleAndLeavesNoEngineBehind) {
    const PolkitSystem polkit(rule("YES"));
    ASSERT_EQ(polkit.failure(), "");
    const auto home = users_home("allowed");
    auto program = radar_install.start({}, as_nobody);
    ASSERT_TRUE(program);
    ASSERT_EQ(read_report(*program), std::to_string(static_cast<int>(radar_ready)));
    const std::string authority = home->path(".local/share/Zorv/Zorv Downloader/6/proxy/CA/Zorv_Downloader_Proxy.crt");
    EXPECT_TRUE(ssl::store::system_bundle_holds(authority));
    EXPECT_TRUE(ssl::store::nss_database_trusts(home->path(".pki/nssdb"), authority));
    // The program stays open; the engine, root's, does not stay with it.
    EXPECT_TRUE(test::eventually([] { return running_engines().empty(); }, std::chrono::seconds(35)));
    program->process.signal(SIGKILL);
    (void)program->process.wait();
}

TEST(RealPolkit, ARefusingRuleEndsTheRadarsInstallInError) {
    const PolkitSystem polkit(rule("NO"));
    ASSERT_EQ(polkit.failure(), "");
    const auto home = users_home("refused");
    // Without certutil the browsers' databases take nothing either, so that the refusal leaves the radar no trust.
    const fs::path tools = home->make_folder("tools");
    for (const char* tool : {"pkexec", "setpriv"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
    }
    give(tools, nobody, nobody);
    home->set_variable("PATH", tools.string());
    auto program = radar_install.start({}, as_nobody);
    ASSERT_TRUE(program);
    EXPECT_EQ(read_report(*program), std::to_string(static_cast<int>(radar_install_error)));
    const std::string authority = home->path(".local/share/Zorv/Zorv Downloader/6/proxy/CA/Zorv_Downloader_Proxy.crt");
    EXPECT_FALSE(ssl::store::system_bundle_holds(authority));
    EXPECT_TRUE(running_engines().empty());
    program->process.signal(SIGKILL);
    (void)program->process.wait();
}

// The program of a desktop session: it asks the engine, through pkexec, for the update whose last step restarts it,
// and ends, as the program does once the engine took the update.
const test::ChildRole update_program("update-program", [](const std::vector<std::string>& arguments, int report) {
    TInstallerClient client(TInstallerClientSetup{.engine = engine});
    const TInstallerHold hold = client.hold_engine();
    const bool taken = client.start_server(hold) && client.connect_pipe(hold) && client.check_version(hold) &&
                       client.launch_update(hold, arguments.at(0), arguments.at(1), "", 10000);
    return write_all(report, bytes_of(taken ? "taken\n" : "refused\n")) == os_error::success ? 0 : 1;
});

TEST(RealPolkit, TheRestartedProgramRunsAsItsUserInItsSession) {
    const PolkitSystem polkit(rule("YES"));
    ASSERT_EQ(polkit.failure(), "");
    const auto home = users_home("session");
    const std::map<std::string, std::string> session{
        {"DISPLAY", ":42"},
        {"HOME", home->home()},
        {"XDG_RUNTIME_DIR", home->root() + "/run"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home->root() + "/run/bus"},
    };
    for (const auto& [name, value] : session) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    const std::string setup = home->write_executable("setup", "#!/bin/sh\nexit 0\n");
    const std::string restarted =
        home->write_executable("program", "#!/bin/sh\n{ id -u; env; } > \"$0.part\" && mv \"$0.part\" \"$0.seen\"\n");
    for (const std::string& path : {setup, restarted}) {
        give(path, nobody, nobody);
    }
    auto program = update_program.start({setup, restarted}, as_nobody);
    ASSERT_TRUE(program);
    ASSERT_EQ(read_report(*program), "taken");
    EXPECT_EQ(program->process.wait(), 0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(restarted + ".seen"); }));
    const std::string seen = home->read("program.seen");
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(seen)) {
        lines.emplace_back(line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::to_string(nobody));
    for (const auto& [name, value] : session) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("{}={}", name, value)), lines.end()) << name;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "PKEXEC_UID=" + std::to_string(nobody)), lines.end());
    EXPECT_TRUE(test::eventually([] { return running_engines().empty(); }, std::chrono::seconds(35)));
}

}  // namespace
}  // namespace zorv
