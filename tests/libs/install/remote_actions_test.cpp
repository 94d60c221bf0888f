#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/os/utils.remote_operations.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/install/install_engine.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/utils.remote_actions.hpp"
#include "tests/support/needs_root.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

class RemoteActions : public ::testing::Test {
protected:
    void SetUp() override {
        auto caller = std::make_shared<TEngineCaller>();
        caller->uid = ::geteuid();
        caller->gid = ::getegid();
        remote_actions::clear_remote_actions();
        remote_actions::register_remote_action(std::make_shared<install_engine::TActionInstall>(caller));
        remote_actions::register_remote_action(std::make_shared<install_engine::TActionDeleteFile>(caller));
        folder = sandbox.make_folder("a, b  $(id)");
    }
    void TearDown() override { remote_actions::clear_remote_actions(); }

    std::string setup(int code) {
        return sandbox.write_executable("a, b  $(id)/set up",
                                        "#!/bin/sh\nprintf '%s|' \"$@\" > args\nprintf '%s' \"$0\" > ran\n"
                                        "echo first >&2\necho second >&2\nexit " +
                                            std::to_string(code) + "\n");
    }

    // Setups are copied into a cache folder of the machine before root runs them: this test process gets one of
    // its own.
    static void private_cache_folder() {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("zorv-cache", "/var/cache", "tmpfs", 0, "mode=0755"), 0);
    }

    test::Sandbox sandbox{"actions"};
    std::string folder;
    std::shared_ptr<TRemoteOperation> operation = new_server_operation(false, true);
};

TEST_F(RemoteActions, WordsKeepTheirQuotedStretches) {
    EXPECT_EQ(remote_actions::action_tokens("'install \"/a b/it''s, x\" /S,,/D=1'"),
              (std::vector<std::string>{"install", "\"/a b/it's, x\"", "/S", "/D=1"}));
    EXPECT_EQ(install_engine::unquoted(" \"a \"\"b\"\"\" "), "a \"b\"");
    EXPECT_TRUE(remote_actions::perform_remote_actions("unknown words", operation.get()));
    EXPECT_FALSE(remote_actions::perform_remote_actions("install", operation.get()));
    EXPECT_FALSE(remote_actions::perform_remote_actions("delete_file -", operation.get()));
}

TEST_F(RemoteActions, ASetupGetsItsExactArgumentsAndIsDeleted) {
    ZORV_NEEDS_ROOT("needs root to copy setups among root's folders");
    ASSERT_NO_FATAL_FAILURE(private_cache_folder());
    const std::string program = setup(0);
    const std::string text = "install \"" + program + "\" /S \"x, y  $(id)\" - delete_file \"" + folder + "/gone\" \"" +
                             folder + "/also gone\"";
    sandbox.write("a, b  $(id)/gone", "");
    sandbox.write("a, b  $(id)/also gone", "");
    EXPECT_TRUE(remote_actions::perform_remote_actions(text, operation.get()));
    EXPECT_EQ(sandbox.read("a, b  $(id)/args"), "/S|x, y  $(id)|");
    // Root ran a private copy, from its own folder, which is gone again.
    const std::string ran = sandbox.read("a, b  $(id)/ran");
    EXPECT_TRUE(ran.starts_with(std::string(install_engine::setup_cache_dir) + "/")) << ran;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ran).parent_path()));
    EXPECT_FALSE(std::filesystem::exists(program));
    EXPECT_FALSE(std::filesystem::exists(folder + "/gone"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/also gone"));
}

TEST_F(RemoteActions, AFailedSetupFailsTheStringWithItsErrors) {
    ZORV_NEEDS_ROOT("needs root to copy setups among root's folders");
    ASSERT_NO_FATAL_FAILURE(private_cache_folder());
    const std::string program = setup(5);
    EXPECT_FALSE(remote_actions::perform_remote_actions("sfx \"" + program + "\"", operation.get()));
    EXPECT_EQ(operation->report(), "ERROR: first\r\nERROR: second\r\n");
    // A system tool that a string runs stays.
    auto kept = new_server_operation(false, true);
    EXPECT_TRUE(remote_actions::perform_remote_actions("install /usr/bin/true", kept.get()));
    EXPECT_TRUE(std::filesystem::exists("/usr/bin/true"));
    EXPECT_EQ(kept->report(), "WARNING: can't delete the file \"/usr/bin/true\"\r\n");
}

// An action that fails by raising, as one whose file system call throws does.
class TRaisingAction final : public IRemoteAction {
public:
    [[nodiscard]] std::uint32_t error() const override { return 0; }
    [[nodiscard]] bool match(std::string_view id) const override { return id == "raise"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& offset,
                          IRemoteOperationPerformer*) override {
        if (!match(words[offset])) {
            return EActionResult::action_unknown;
        }
        throw std::runtime_error("raised by the action");
    }
};

TEST_F(RemoteActions, APreparationThatRaisesEndsTheInstallListBeforeAnyDownload) {
    remote_actions::register_remote_action(std::make_shared<TRaisingAction>());
    TInstallItem item;
    item.pre_action = "raise";
    item.download_link = "http://127.0.0.1:1/never";
    item.target_path = "/nowhere/target";
    const auto operation = new_server_operation(false, true);
    operation->set_blob(install_engine::install_items_to_bytes({item}));
    const TEngineCaller caller{.uid = ::geteuid(), .gid = ::getegid()};
    EXPECT_EQ(install_engine::run_install(*operation, caller), 1U);
    EXPECT_EQ(operation->report(), "Pre updating action raised an exception\r\n");
}

TEST(RunAsUser, StartsTheProgramWithTheCallersIdsAndEnvironment) {
    ZORV_NEEDS_ROOT("needs root to start a program for another user");
    // The caller's process, the user's own, with the environment that the program must get.
    auto desktop = ChildProcess::spawn(
        {.arguments = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "600"},
         .environment = std::vector<std::string>{"DISPLAY=:7", "HOME=/nonexistent"}});
    ASSERT_TRUE(desktop);
    // Until its exec, the child still has this process's environment.
    ASSERT_TRUE(test::eventually([&] {
        return read_file("/proc/" + std::to_string(desktop->id()) + "/cmdline").value_or("").starts_with("/bin/sleep");
    }));
    auto caller = std::make_shared<TEngineCaller>();
    caller->uid = 65534;
    caller->gid = 65534;
    caller->pid = desktop->id();
    std::string folder = "/tmp/zorv-runas-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::chmod(folder.c_str(), 0777);
    const std::string script = folder + "/show ids";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n{ id -u; id -g; id -G; echo \"$DISPLAY\"; pwd; } > \"$1.part\"; mv \"$1.part\" \"$1\"\n";
    }
    ::chmod(script.c_str(), 0755);
    remote_actions::clear_remote_actions();
    remote_actions::register_remote_action(std::make_shared<install_engine::TActionRunAsUser>(caller));
    auto operation = new_server_operation(false, true);
    EXPECT_TRUE(
        remote_actions::perform_remote_actions("runas_user \"" + script + "\" " + folder + "/ids", operation.get()));
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(folder + "/ids"); }));
    std::ifstream in(folder + "/ids");
    const std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(shown, "65534\n65534\n65534\n:7\n" + folder + "\n");
    remote_actions::clear_remote_actions();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorv
