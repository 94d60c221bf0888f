#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "core/os/utils.remote_operations.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/spawn.hpp"
#include "libs/install/install_engine.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "tests/support/needs_root.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string engine = test::build_dir + "/bin/zorv_install_engine";

// A scenario of the Python client against the real engine; it prints "ok" or fails with its assertion. Scenarios
// that change mounts run in a private mount namespace.
std::string scenario(std::string_view name, const std::string& folder, bool own_mounts = false) {
    std::vector<std::string> arguments{
        test::python,      "-B",  test::source_dir + "/tests/libs/install/engine_scenarios.py", engine,
        std::string(name), folder};
    if (own_mounts) {
        arguments.insert(arguments.begin(), {"unshare", "--mount", "--propagation", "private"});
    }
    return test::output_of(arguments);
}

std::string private_folder(const test::Sandbox& sandbox, std::string_view name) {
    std::string folder = sandbox.make_folder(name);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

TEST(InstallEngine, AnswersTheVersionAndRefusesBadIds) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"--VERSION"}, 0, "1.0.0.0\n"},
        {{"-v", "x"}, 0, "1.0.0.0\n"},
        {{}, 87, "missing connect_id parameter\n"},
        {{""}, 87, ""},
        {{"a/b"}, 87, ""},
        {{std::string(65, 'a')}, 87, ""},
        {{"a b"}, 87, ""},
    };
    for (const auto& each : cases) {
        std::vector<std::string> arguments{engine};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        const ProgramResult result = run_program({.arguments = arguments});
        EXPECT_EQ(result.exit_code, each.code) << arguments.back();
        EXPECT_EQ(result.output, each.output) << arguments.back();
    }
}

TEST(InstallEngine, ServesTheProtocolAndEndsOnShutdown) {
    const test::Sandbox sandbox("protocol");
    EXPECT_EQ(scenario("protocol", private_folder(sandbox, "sock")), "ok\n");
}

TEST(InstallEngine, EndsWhenItsClientLeavesOrSendsADamagedImage) {
    const test::Sandbox sandbox("leave");
    EXPECT_EQ(scenario("leave", private_folder(sandbox, "sock")), "ok\n");
    EXPECT_EQ(scenario("damage", private_folder(sandbox, "sock2")), "ok\n");
}

TEST(InstallEngine, EndsTheNormalWayOnSigtermAndSigint) {
    const test::Sandbox sandbox("signals");
    // As root also in root's own folder, which a mount namespace of the test's own holds.
    EXPECT_EQ(scenario("signals", private_folder(sandbox, "sock"), ::geteuid() == 0), "ok\n");
}

TEST(InstallEngine, RunsProgramsWithTheirExactArguments) {
    const test::Sandbox sandbox("execute");
    EXPECT_EQ(scenario("execute", private_folder(sandbox, "sock")), "ok\n");
}

TEST(InstallEngine, KeepsTheClientsEnvironmentFromItsPrograms) {
    const test::Sandbox sandbox("preload");
    EXPECT_EQ(scenario("preload", private_folder(sandbox, "sock")), "ok\n");
}

TEST(InstallEngine, RefusesASocketFolderThatOthersCouldChange) {
    const test::Sandbox sandbox("folders");
    const std::string open_folder = sandbox.make_folder("open");
    ::chmod(open_folder.c_str(), 0777);
    const std::string real = private_folder(sandbox, "real");
    const std::string link = sandbox.path("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    for (const std::string& folder : {open_folder, link}) {
        const ProgramResult result = run_program({.arguments = {engine, "refused", "-sock_dir", folder}});
        EXPECT_EQ(result.exit_code, 5) << folder;
        EXPECT_NE(result.output.find("ErrorCode: (5) "), std::string::npos) << result.output;
    }
    if (::geteuid() == 0) {
        // Root never works in a user's folder.
        const std::string users = sandbox.make_folder("users");
        ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
        ::chmod(users.c_str(), 0700);
        EXPECT_EQ(run_program({.arguments = {engine, "refused", "-sock_dir", users}}).exit_code, 5);
    }
}

TEST(InstallEngine, ServesOnlyTheProcessThatPassedThePrompt) {
    ZORV_NEEDS_ROOT("needs root to start the engine for another user");
    EXPECT_EQ(scenario("strangers", ""), "ok\n");
}

TEST(InstallEngine, WorksOnAUsersPathsWithTheUsersRights) {
    ZORV_NEEDS_ROOT("needs root to start the engine for another user");
    EXPECT_EQ(scenario("files", "", true), "ok\n");
}

TEST(InstallEngine, UpdatesStopTheProgramAndRunTheSetupAsRoot) {
    ZORV_NEEDS_ROOT("needs root to start the engine for another user");
    EXPECT_EQ(scenario("update", "", true), "ok\n");
}

TEST(InstallEngine, RestartsTheProgramInTheSessionThatAskedForTheUpdate) {
    ZORV_NEEDS_ROOT("needs root to start the engine for another user");
    EXPECT_EQ(scenario("restart", "", true), "ok\n");
}

TEST(InstallEngine, TrustsReplacesAndDropsAUsersAuthorityInTheMachinesStore) {
    ZORV_NEEDS_ROOT("needs root to start the engine for another user");
    EXPECT_EQ(scenario("certificates", "", true), "ok\n");
}

TEST(InstallEngine, VariablesExpandWithoutLooping) {
    const test::Sandbox sandbox("variables");
    auto caller = std::make_shared<TEngineCaller>();
    caller->uid = ::geteuid();
    const auto core = TInstallerCore::create("variables", private_folder(sandbox, "sock"), caller);
    TInstallerMessage request;
    request.init();
    request.command = EOperation_code::opcode_setvar;
    request.params = {{"a", "x"}, {"self", "$(self)"}, {"pair", "$(a)$(a"}};
    TBytes io = install_engine::installer_message_to_bytes(request);
    bool stop = false;
    core->OnMessage(0, 0, io, stop);
    struct Case {
        std::string text;
        std::optional<std::string> expanded;
    };
    const std::vector<Case> cases = {
        {"$(a)$(b)", "x"},          {"$(pair))", "xx"}, {"$(self)", std::nullopt},
        {"a%20b%20c", "a%20b%20c"}, {"100%", "100%"},   {"no $(close", "no $(close"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(core->expand_variables(each.text), each.expanded) << each.text;
    }
    // "~" is the caller's home, whatever HOME says; an unknown name stays as written.
    const std::string home = ::getpwuid(::geteuid())->pw_dir;
    EXPECT_EQ(core->expand_path("~/a/%nothing_like_this%/%%/%temp%"),
              home + "/a/%nothing_like_this%/%%/" + expand_path_variables("%temp%"));
}

TEST(InstallEngine, CopyOptionsDecideTimesModesAndLinks) {
    const test::Sandbox sandbox("copy_options");
    const TEngineCaller caller{.uid = ::geteuid(), .gid = ::getegid()};
    const std::string plain = sandbox.write("src/plain", std::string(3 * 1024 * 1024, 'z'));
    const std::string script = sandbox.write("src/script", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0640);
    const std::array<timeval, 2> old_times{timeval{1000000000, 0}, timeval{1000000000, 0}};
    ::utimes(plain.c_str(), old_times.data());
    ASSERT_EQ(::symlink("plain", sandbox.path("src/link").c_str()), 0);
    sandbox.make_folder("out");
    struct Case {
        std::string name;
        std::string source;
        TRemoteOperationParams options;
        OsError result;
        mode_t mode;          // of the copy, or 0 for a link
        bool old_write_time;  // the copy keeps the source's
    };
    const std::vector<Case> cases = {
        {"fresh", plain, {}, 0, 0644, false},
        {"times", plain, {{"preserve_time", "1"}}, 0, 0644, true},
        {"mode", plain, {{"preserve_attr", "true"}}, 0, 0640, false},
        {"program", script, {}, 0, 0755, false},
        {"kernel", plain, {{"shell_copy", "1"}, {"no_buffering", "1"}}, 0, 0644, false},
        {"link_refused", sandbox.path("src/link"), {}, os_error::access_denied, 0, false},
        {"link", sandbox.path("src/link"), {{"copy_symlink", "1"}}, 0, 0, false},
    };
    for (const auto& each : cases) {
        const auto operation = TRemoteOperation::create(false, true);
        operation->set_source(each.source);
        operation->set_target(sandbox.path("out/" + each.name));
        operation->SetParamlist(each.options);
        EXPECT_EQ(install_engine::copy_path(*operation, caller, false), each.result) << each.name;
        if (each.result != os_error::success) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sandbox.path("out/" + each.name))));
            continue;
        }
        struct stat copy {};
        ASSERT_EQ(::lstat(sandbox.path("out/" + each.name).c_str(), &copy), 0) << each.name;
        if (each.mode == 0) {
            EXPECT_TRUE(S_ISLNK(copy.st_mode)) << each.name;
            EXPECT_EQ(std::filesystem::read_symlink(sandbox.path("out/" + each.name)), "plain");
            continue;
        }
        EXPECT_EQ(copy.st_mode & 07777, each.mode) << each.name;
        EXPECT_EQ(copy.st_mtim.tv_sec == 1000000000, each.old_write_time) << each.name;
        EXPECT_EQ(sandbox.read("out/" + each.name), sandbox.read(each.source.substr(sandbox.home().size() + 1)));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path("out")), {}), 6);
}

}  // namespace
}  // namespace zorv
