#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/path/path.utils.known_folders.hpp"
#include "libs/install/install_engine.client.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string engine = test::build_dir + "/bin/zorv_install_engine";

TInstallerClientSetup setup_in(const test::Sandbox& sandbox, std::vector<std::string> launcher = {"/usr/bin/env"}) {
    const std::string folder = sandbox.make_folder("sock");
    ::chmod(folder.c_str(), 0700);
    return {.engine = engine, .launcher = std::move(launcher), .socket_folder = folder, .folder_owner = ::geteuid()};
}

TEST(InstallClient, StartsTheEngineAndDrivesItsOperations) {
    const test::Sandbox sandbox("client");
    const auto client = std::make_shared<TInstallerClient>(setup_in(sandbox));
    EXPECT_FALSE(client->enabled());
    std::string path;
    EXPECT_FALSE(client->have_installer_binary(path));
    ASSERT_TRUE(client->start_server());
    ASSERT_TRUE(client->connect_pipe());
    EXPECT_TRUE(client->enabled());
    EXPECT_TRUE(client->have_installer_binary(path));
    EXPECT_EQ(path, engine);
    EXPECT_TRUE(client->check_version());
    // A running operation keeps the engine for the requests below. Only a started one can be cancelled, and the
    // engine's thread for it may start late on a busy machine.
    std::string keeper;
    ASSERT_EQ(client->execute(keeper, "/bin/sleep 600", "", ""), EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(test::eventually([&] { return client->get_remote_op(keeper, operation) && operation->started(); }));
    EXPECT_TRUE(client->set_var("folder", "/opt/z"));
    std::string value = "stale";
    EXPECT_TRUE(client->get_var("folder", value));
    EXPECT_EQ(value, "/opt/z");
    EXPECT_TRUE(client->get_var("never", value));
    EXPECT_EQ(value, "");

    std::string id;
    EXPECT_EQ(client->install(id, {}), EOperation_result::opres_invalid_data);
    EXPECT_EQ(client->download(id, "http://127.0.0.1:1/a%20b", "$(folder)/a", true,
                               {{"Referer", "http://127.0.0.1/"}, {"X-Big", std::string(600, 'b')}}),
              EOperation_result::opres_pending);
    ASSERT_TRUE(client->get_remote_op(id, operation));
    EXPECT_EQ(operation->ID(), id);
    EXPECT_EQ(operation->op_name(), "opcode_download");
    EXPECT_EQ(operation->source(), "http://127.0.0.1:1/a%20b");
    EXPECT_EQ(operation->target(), "/opt/z/a");
    EXPECT_EQ(operation->params("_hdr_Referer"), "http://127.0.0.1/");
    EXPECT_EQ(operation->params("_hdr_X-Big"), std::string(600, 'b'));
    EXPECT_TRUE(operation->pausable());
    // A line break in a header would add one of the sender's choosing.
    EXPECT_EQ(client->download(id, "http://127.0.0.1:1/", "/tmp/x", false, {{"X", "a\r\nHost: evil"}}),
              EOperation_result::opres_invalid_parameter);
    EXPECT_FALSE(client->get_remote_op("", operation));
    EXPECT_FALSE(client->get_remote_op("{no-such-operation}", operation));
    EXPECT_TRUE(client->launch_update("/nowhere/setup", "/nowhere/program", "", 100));

    ASSERT_TRUE(client->get_remote_op(keeper, operation));
    EXPECT_TRUE(operation->user_cancel());
    EXPECT_TRUE(client->shutdown_server());
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
    EXPECT_FALSE(client->enabled());
}

// The end code of the engine's operation, once the client sees it completed.
std::optional<std::int64_t> end_code(TInstallerClient& client, const std::string& id) {
    std::optional<std::int64_t> code;
    (void)test::eventually([&] {
        std::shared_ptr<IRemoteOperationObserver> operation;
        if (client.get_remote_op(id, operation) && operation->completed()) {
            code = operation->error();
        }
        return code.has_value();
    });
    return code;
}

TEST(InstallClient, LetsTheEngineEndOnceItsOperationsHaveEnded) {
    const test::Sandbox sandbox("engine_end");
    const auto client = std::make_shared<TInstallerClient>(setup_in(sandbox));
    for (int round = 0; round < 2; ++round) {
        // Each need starts the engine again, as the first did.
        ASSERT_TRUE(client->start_server()) << round;
        ASSERT_TRUE(client->connect_pipe()) << round;
        std::string slow;
        std::string quick;
        ASSERT_EQ(client->execute(slow, "/bin/sleep 1", "", ""), EOperation_result::opres_pending);
        ASSERT_EQ(client->delete_file(quick, sandbox.path("missing")), EOperation_result::opres_pending);
        EXPECT_EQ(end_code(*client, quick), 2);
        // The other operation still runs: the engine stays for it.
        EXPECT_TRUE(client->is_server_running());
        EXPECT_EQ(end_code(*client, slow), 0);
        EXPECT_FALSE(client->is_server_running()) << round;
    }
    // A request that starts nothing leaves no engine behind either.
    ASSERT_TRUE(client->start_server());
    ASSERT_TRUE(client->connect_pipe());
    std::string id;
    EXPECT_EQ(client->download(id, "http://127.0.0.1:1/", sandbox.path("x"), false, {{"X", "a\r\nb"}}),
              EOperation_result::opres_invalid_parameter);
    EXPECT_FALSE(client->is_server_running());
}

TEST(InstallClient, ADismissedPromptStartsNothing) {
    const test::Sandbox sandbox("dismissed");
    for (const std::string code : {"126", "127"}) {
        TInstallerClient client(setup_in(sandbox, {"/bin/sh", "-c", "exit " + code, "sh"}));
        EXPECT_FALSE(client.start_server()) << code;
        EXPECT_FALSE(client.connect_pipe()) << code;
    }
}

TEST(InstallClient, ExpandsPathsBeforeTheyLeave) {
    const std::string home = expand_path_variables("~");
    EXPECT_EQ(expand_client_path("~/a b"), home + "/a b");
    EXPECT_EQ(expand_client_path("/x/%no_such_folder_name%/100%/a%20b"), "/x/%no_such_folder_name%/100%/a%20b");
    EXPECT_EQ(expand_client_path("%temp%/f"), expand_path_variables("%temp%") + "/f");
}

}  // namespace
}  // namespace zorv
