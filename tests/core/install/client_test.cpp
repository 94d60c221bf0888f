#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/install/install_engine.client.hpp"
#include "core/path/path.utils.known_folders.hpp"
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
    std::shared_ptr<IRemoteOperationObserver> operation;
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

    EXPECT_TRUE(client->shutdown_server());
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
    EXPECT_FALSE(client->enabled());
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
