#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/path/path.types.known_folders.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

/// Stand-ins that note their arguments, one per line, in "<name>.args" beside them, and end with `status`.
std::string add_stand_in(test::Sandbox& sandbox, std::string_view name, int status = 0) {
    const std::string folder = sandbox.make_folder("bin");
    sandbox.write_executable(
        "bin/" + std::string(name),
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\nexit " + std::to_string(status) + "\n");
    const char* path = std::getenv("PATH");
    if (!contains(path ? path : "", folder)) {
        sandbox.set_variable("PATH", folder + ":" + (path ? path : ""));
    }
    return sandbox.path("bin/" + std::string(name) + ".args");
}

std::vector<std::string> output_files() {
    std::vector<std::string> names;
    const std::string folder = known_folder_path(Tknown_folder::KF_TEMP);
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("srun_")) {
                names.push_back(folder + entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

struct Completion : IRunTerminationEvent {
    std::atomic<int> calls = 0;
    std::atomic<std::uint32_t> exit_code = 0;
    bool synchronized() override { return true; }
    void terminated(const std::shared_ptr<IRunWait>& wait) override {
        exit_code = wait->exit_code();
        ++calls;
    }
};

TEST(Shell, RunsAProgramAndFollowsItToItsEnd) {
    std::shared_ptr<IRunWait> wait;
    ASSERT_TRUE(shell_execute_args(wait, {"sh", "-c", "exit 7"}, "", false, false, true));
    EXPECT_EQ(wait->command_line(), "-c \"exit 7\"");
    EXPECT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
    EXPECT_EQ(wait->state(), eProcessTermState::ptsExited);
    EXPECT_EQ(wait->exit_code(), 7U);
    EXPECT_FALSE(wait->running());
    EXPECT_FALSE(wait->terminate(1));
    std::string text;
    EXPECT_FALSE(wait->read_stdout(text));

    ASSERT_TRUE(shell_execute_cmdline(wait, "  sleep 99 ", "", false, false, true));
    EXPECT_EQ(wait->command_line(), "99");
    EXPECT_TRUE(wait->running());
    int idles = 0;
    EXPECT_EQ(wait->wait_for_exit(60, [&] { ++idles; }), 1);
    EXPECT_GE(idles, 1);
    EXPECT_TRUE(wait->terminate(9));
    EXPECT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
    EXPECT_EQ(wait->exit_code(), 9U);

    EXPECT_FALSE(shell_execute_args(wait, {}, "", false, false, true));
    EXPECT_EQ(wait, nullptr);
}

TEST(Shell, RedirectedOutputLandsInPrivateFilesThatGoWithTheWait) {
    const std::size_t before = output_files().size();
    std::shared_ptr<IRunWait> wait;
    ASSERT_TRUE(shell_execute_powershell(wait, "echo $((6*7)); echo bad >&2; pwd", "/", false, true, true));
    ASSERT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
    std::string text;
    ASSERT_TRUE(wait->read_stdout(text));
    EXPECT_EQ(text, "42\n/\n");
    ASSERT_TRUE(wait->read_stderr(text));
    EXPECT_EQ(text, "bad\n");
    const std::vector<std::string> files = output_files();
    ASSERT_EQ(files.size(), before + 2);
    for (const std::string& file : files) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U) << file;
    }
    wait.reset();
    // The thread that waited for the program may hold the last reference for a moment longer.
    EXPECT_TRUE(test::eventually([&] { return output_files().size() == before; }));
}

TEST(Shell, AFailedLaunchExplainsItselfInTheErrorFile) {
    std::shared_ptr<IRunWait> wait;
    EXPECT_FALSE(shell_execute_args(wait, {"/nonexistent/setup"}, "", true, true, true));
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->state(), eProcessTermState::ptsError);
    EXPECT_EQ(wait->exit_code(), os_error::path_not_found);
    std::string text;
    ASSERT_TRUE(wait->read_stderr(text));
    EXPECT_EQ(text, os_error_message(os_error::path_not_found));
    EXPECT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
}

TEST(Shell, DocumentsAndAddressesOpenWithTheDesktopsProgram) {
    test::Sandbox sandbox;
    const std::string noted = add_stand_in(sandbox, "xdg-open");
    sandbox.write("docs/notes.txt", "hello");
    for (const auto& [target, expected] :
         {std::pair<std::string, std::string>("notes.txt", sandbox.path("docs/notes.txt")),
          {"https://example.com/a b", "https://example.com/a b"}}) {
        std::shared_ptr<IRunWait> wait;
        ASSERT_TRUE(shell_execute_args(wait, {target}, sandbox.path("docs"), false, false, true));
        EXPECT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
        EXPECT_EQ(sandbox.read("bin/xdg-open.args"), expected + "\n") << noted;
    }
}

TEST(Shell, CompletionIsToldOnceAlsoWhenItCameFirst) {
    const auto completion = std::make_shared<Completion>();
    ASSERT_TRUE(shell_execute_notify("sh -c \"exit 4\"", "", false, false, true, completion));
    ASSERT_TRUE(test::eventually([&] { return completion->calls == 1; }));
    EXPECT_EQ(completion->exit_code, 4U);

    std::shared_ptr<IRunWait> wait;
    ASSERT_TRUE(shell_execute_args(wait, {"true"}, "", false, false, true));
    wait->wait_for_exit(0xFFFFFFFF, nullptr);
    const auto late = std::make_shared<Completion>();
    wait->SetCompletionEvent(late);
    wait->SetCompletionEvent(late);
    EXPECT_EQ(late->calls, 1);
}

TEST(Shell, ElevationGoesThroughPkexecWithAnAbsolutePath) {
    test::Sandbox sandbox;
    add_stand_in(sandbox, "pkexec", 126);
    sandbox.write_executable("tools/setup", "#!/bin/sh\n");
    sandbox.run_unprivileged([&] {
        std::shared_ptr<IRunWait> wait;
        EXPECT_FALSE(shell_execute_args(wait, {"setup", "/S"}, "", true, false, true));
        EXPECT_EQ(wait->exit_code(), os_error::file_not_found);
    });
    sandbox.set_variable("PATH", sandbox.path("tools") + ":" + std::getenv("PATH"));
    sandbox.run_unprivileged([&] {
        std::shared_ptr<IRunWait> wait;
        ASSERT_TRUE(shell_execute_args(wait, {"setup", "/S"}, "", true, false, true));
        EXPECT_FALSE(wait->terminate(1));
        EXPECT_EQ(wait->wait_for_exit(0xFFFFFFFF, nullptr), 0);
        EXPECT_EQ(wait->state(), eProcessTermState::ptsError);
        EXPECT_EQ(wait->exit_code(), os_error::cancelled);
        // This process ends without the exit handlers that join a thread which let the wait go last.
        EXPECT_TRUE(test::eventually([&] { return wait.use_count() == 1; }));
    });
    EXPECT_EQ(sandbox.read("bin/pkexec.args"), "--disable-internal-agent\n" + sandbox.path("tools/setup") + "\n/S\n");
}

// pkexec's refusals share one exit code and are told apart by its words; any other code is the program's own.
TEST(Shell, PkexecOutcomesByCodeAndWords) {
    struct Case {
        int code;
        std::string_view printed;
        EElevationFailure failure;
    };
    for (const Case& c : {
             Case{126, "Error executing command as another user: Request dismissed\n", EElevationFailure::dismissed},
             Case{127, "Error getting authority: Error initializing authority: Could not connect: No such file",
                  EElevationFailure::no_authority},
             Case{127, "Error executing command as another user: No authentication agent found.\n",
                  EElevationFailure::no_agent},
             Case{127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
                  EElevationFailure::refused},
             Case{127, "Cannot run program /x: No such file or directory\n", EElevationFailure::failed},
             Case{127, "", EElevationFailure::none},
             Case{87, "missing connect_id parameter\n", EElevationFailure::none},
             Case{0, "", EElevationFailure::none},
         }) {
        EXPECT_EQ(pkexec_failure(c.code, c.printed), c.failure) << c.code << " " << c.printed;
    }
}

// The prompt's words reach the caller; a program that leaves a child holding the error output still ends when it
// ends.
TEST(Shell, ThePromptsWordsAreKeptAndItsProgramsEndIsSeen) {
    test::Sandbox sandbox;
    sandbox.write_executable("tools/setup", "#!/bin/sh\nsleep 20 &\nexit 3\n");
    sandbox.set_variable("PATH", sandbox.path("bin") + ":" + sandbox.path("tools") + ":" + std::getenv("PATH"));
    sandbox.write_executable("bin/pkexec",
                             "#!/bin/sh\necho 'Error getting authority: Could not connect' >&2\nexit 127\n");
    sandbox.run_unprivileged([&] {
        std::shared_ptr<IRunWait> wait;
        ASSERT_TRUE(shell_execute_args(wait, {"setup"}, "", true, false, true));
        ASSERT_EQ(wait->wait_for_exit(10'000, nullptr), 0);
        EXPECT_EQ(wait->elevation_failure(), EElevationFailure::no_authority);
        EXPECT_EQ(wait->raw_exit_code(), 127);
        EXPECT_EQ(wait->exit_code(), os_error::access_denied);
        std::string printed;
        ASSERT_TRUE(wait->read_stderr(printed));
        EXPECT_EQ(printed, "Error getting authority: Could not connect\n");
    });
    sandbox.write_executable("bin/pkexec", "#!/bin/sh\nshift\nexec \"$@\"\n");
    sandbox.run_unprivileged([&] {
        std::shared_ptr<IRunWait> wait;
        ASSERT_TRUE(shell_execute_args(wait, {"setup"}, "", true, false, true));
        ASSERT_EQ(wait->wait_for_exit(10'000, nullptr), 0) << "the child's output kept the end from being seen";
        EXPECT_EQ(wait->elevation_failure(), EElevationFailure::none);
        EXPECT_EQ(wait->raw_exit_code(), 3);
        EXPECT_EQ(wait->state(), eProcessTermState::ptsExited);
    });
}

TEST(Shell, TheRestartScriptReplacesTheProgramBySetup) {
    test::Sandbox sandbox;
    const std::string victim = sandbox.path("zorv-victim");
    test::output_of({"cp", "/bin/sleep", victim});
    std::optional<ChildProcess> other = ChildProcess::spawn({.arguments = {victim, "99"}});
    std::optional<ChildProcess> own = ChildProcess::spawn({.arguments = {"sleep", "99"}});
    ASSERT_TRUE(other && own);
    const std::string setup = sandbox.write_executable("setup 1.sh", "#!/bin/sh\necho \"$@\" > \"$HOME/setup.ran\"\n");
    const std::string restarted = sandbox.write_executable("own program", "#!/bin/sh\ntouch \"$HOME/restarted\"\n");
    ASSERT_TRUE(launch_restart_script(own->id(), restarted, setup, "/S \"/D=a b\" $(x)", victim));
    EXPECT_EQ(other->wait(), 128 + SIGKILL);
    EXPECT_EQ(own->wait(), 128 + SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return ::access(sandbox.path("restarted").c_str(), F_OK) == 0; }));
    EXPECT_EQ(sandbox.read("setup.ran"), "/S /D=a b $(x)\n");
    EXPECT_NE(::access(setup.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zorv
