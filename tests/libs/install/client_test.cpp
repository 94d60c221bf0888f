#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <random>
#include <thread>

#include "core/base/describe.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "libs/install/install_engine.client.hpp"
#include "tests/libs/install/engine_processes.hpp"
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

// Every engine that a case starts, and whatever that engine runs, ends with the case, pass or fail.
class InstallClient : public ::testing::Test {
protected:
    std::shared_ptr<TInstallerClient> new_client(std::vector<std::string> launcher = {"/usr/bin/env"}) {
        auto client = std::make_shared<TInstallerClient>(setup_in(sandbox, std::move(launcher)));
        connect_ids.push_back(client->connect_id());
        return client;
    }

    void TearDown() override {
        (void)test::end_process_trees([&](const TprocessInfo& process) {
            return std::any_of(connect_ids.begin(), connect_ids.end(),
                               [&](const std::string& id) { return test::has_argument(process, id); });
        });
    }

    test::Sandbox sandbox{"client"};
    std::vector<std::string> connect_ids;
};

TEST_F(InstallClient, StartsTheEngineAndDrivesItsOperations) {
    const auto client = new_client();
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

TEST_F(InstallClient, LetsTheEngineEndOnceItsOperationsHaveEnded) {
    const auto client = new_client();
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

TEST_F(InstallClient, ADismissedPromptStartsNothing) {
    for (const std::string code : {"126", "127"}) {
        const auto client = new_client({"/bin/sh", "-c", "exit " + code, "sh"});
        EXPECT_FALSE(client->start_server()) << code;
        EXPECT_FALSE(client->connect_pipe()) << code;
    }
}

// What the radar's certificate install and an update do with the one client of the program: the radar's last poll
// sees its operation completed and lets the engine go while the update asks for one, 200 times over. The update
// always gets an engine that takes its request, whether it holds the engine or not, and the radar's engine ends.
std::vector<std::string> radar_and_update_race(TInstallerClient& client, const std::string& missing,
                                               bool update_holds) {
    std::mt19937 random(37);
    std::vector<std::string> failures;
    for (int round = 0; round < 200; ++round) {
        std::string radar;
        {
            const TInstallerHold hold = client.hold_engine();
            if (!client.start_server() || !client.connect_pipe() ||
                client.execute(radar, "/bin/sleep 0.02", "", "") != EOperation_result::opres_pending) {
                failures.push_back(fmt::format("round {}: the radar got no engine", round));
                break;
            }
        }
        const auto delay = std::chrono::microseconds(random() % 30000);
        std::string update_failure;
        std::thread update([&] {
            std::this_thread::sleep_for(delay);
            TInstallerHold hold = update_holds ? client.hold_engine() : TInstallerHold();
            std::string id;
            if (!client.start_server() || !client.connect_pipe()) {
                update_failure = "no engine";
            } else if (!client.check_version()) {
                update_failure = "no version";
            } else if (const auto result = client.delete_file(id, missing);
                       result != EOperation_result::opres_pending) {
                update_failure = "request answered " + std::string(enum_name(result));
            }
            hold.reset();
            if (update_failure.empty() && end_code(client, id) != 2) {
                update_failure = "operation lost";
            }
        });
        // The radar polls until it sees the end, which lets the engine go when nobody else needs it.
        std::optional<std::int64_t> radar_end;
        for (int poll = 0; poll < 5000 && !radar_end; ++poll) {
            std::shared_ptr<IRemoteOperationObserver> operation;
            if (client.get_remote_op(radar, operation) && operation->completed()) {
                radar_end = operation->error();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        update.join();
        if (radar_end != 0) {
            failures.push_back(fmt::format("round {}: the radar's operation was lost", round));
        }
        if (!update_failure.empty()) {
            failures.push_back(fmt::format("round {}: {}", round, update_failure));
        }
        if (!test::eventually([&] { return !client.is_server_running(); }, std::chrono::seconds(15))) {
            failures.push_back(fmt::format("round {}: an engine stays with nothing to do", round));
            break;
        }
    }
    return failures;
}

TEST_F(InstallClient, AnEndingEngineNeverTakesAnotherCallersRequest) {
    EXPECT_EQ(radar_and_update_race(*new_client(), sandbox.path("missing"), true), std::vector<std::string>());
}

// A caller that forgets the hold loses nothing: the client keeps the engine for a request from its send until its
// answer, and one that finds the engine gone since its start gets a new one.
TEST_F(InstallClient, ARequestIsSafeWithoutAHold) {
    const auto client = new_client();
    // The engine that the start gave ends before the request: the request gets a new one.
    std::string radar;
    {
        const TInstallerHold hold = client->hold_engine();
        ASSERT_TRUE(client->start_server());
        ASSERT_TRUE(client->connect_pipe());
        ASSERT_EQ(client->execute(radar, "/bin/true", "", ""), EOperation_result::opres_pending);
    }
    ASSERT_TRUE(client->start_server());
    EXPECT_EQ(end_code(*client, radar), 0);
    ASSERT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
    std::string id;
    ASSERT_EQ(client->delete_file(id, sandbox.path("missing")), EOperation_result::opres_pending);
    EXPECT_EQ(end_code(*client, id), 2);
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));

    EXPECT_EQ(radar_and_update_race(*client, sandbox.path("missing"), false), std::vector<std::string>());
}

// Two needs of the engine while the prompt for it is open: one prompt, one engine, and both get their work done.
TEST_F(InstallClient, NeedsDuringThePromptShareOneEngine) {
    const std::string launches = sandbox.path("launches");
    const auto client =
        new_client({"/bin/sh", "-c", "echo launch >> '" + launches + "'; sleep 1.5; exec \"$@\"", "sh"});
    std::array<std::optional<std::int64_t>, 2> ends;
    std::vector<std::thread> needs;
    for (std::size_t need = 0; need < ends.size(); ++need) {
        needs.emplace_back([&, need] {
            TInstallerHold hold = client->hold_engine();
            std::string id;
            if (client->start_server() && client->connect_pipe() &&
                client->delete_file(id, sandbox.path("missing" + std::to_string(need))) ==
                    EOperation_result::opres_pending) {
                hold.reset();
                ends[need] = end_code(*client, id);
            }
        });
    }
    for (std::thread& need : needs) {
        need.join();
    }
    EXPECT_EQ(ends[0], 2);
    EXPECT_EQ(ends[1], 2);
    EXPECT_EQ(sandbox.read("launches"), "launch\n");
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
}

// A download cancelled right after it was asked for, against a server that takes the connection and never answers.
TEST_F(InstallClient, ACancelBeforeTheWorkBeginsEndsIt) {
    const Descriptor silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(silent.get(), 8), 0);
    ASSERT_EQ(::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string url = fmt::format("http://127.0.0.1:{}/file", ntohs(address.sin_port));

    const auto client = new_client();
    TInstallerHold hold = client->hold_engine();
    ASSERT_TRUE(client->start_server());
    ASSERT_TRUE(client->connect_pipe());
    std::string id;
    ASSERT_EQ(client->download(id, url, sandbox.path("file"), false, {}), EOperation_result::opres_pending);
    hold.reset();
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(id, operation));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(operation->user_cancel());
    std::shared_ptr<IRemoteOperationObserver> seen;
    ASSERT_TRUE(test::eventually([&] { return client->get_remote_op(id, seen) && seen->completed(); },
                                 std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(seen->error(), os_error::request_aborted);
    EXPECT_TRUE(seen->user_cancelled());
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
}

TEST_F(InstallClient, ExpandsPathsBeforeTheyLeave) {
    const std::string home = expand_path_variables("~");
    EXPECT_EQ(expand_client_path("~/a b"), home + "/a b");
    EXPECT_EQ(expand_client_path("/x/%no_such_folder_name%/100%/a%20b"), "/x/%no_such_folder_name%/100%/a%20b");
    EXPECT_EQ(expand_client_path("%temp%/f"), expand_path_variables("%temp%") + "/f");
}

}  // namespace
}  // namespace zorv
