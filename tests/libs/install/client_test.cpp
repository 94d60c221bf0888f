#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <concepts>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>

#include "core/base/describe.hpp"
#include "core/base/strings.hpp"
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
std::optional<std::int64_t> end_code(TInstallerClient& client, const TInstallerHold& hold, const std::string& id) {
    std::optional<std::int64_t> code;
    (void)test::eventually([&] {
        std::shared_ptr<IRemoteOperationObserver> operation;
        if (client.get_remote_op(hold, id, operation) && operation->completed()) {
            code = operation->error();
        }
        return code.has_value();
    });
    return code;
}

// A request can't be made without a hold of its client: the forms without one don't compile, and only the client
// makes a hold.
template <class Client>
concept any_unheld_request = requires(Client& client) {
    client.start_server();
}
|| requires(Client& client) {
    client.connect_pipe();
}
|| requires(Client& client) {
    client.check_version();
}
|| requires(Client& client, std::int32_t& number) {
    client.get_version(number, number);
}
|| requires(Client& client, std::string& id) {
    client.delete_file(id, "/x");
}
|| requires(Client& client, std::string& id) {
    client.execute(id, "/bin/true", "", "");
}
|| requires(Client& client, std::string& id) {
    client.install(id, TInstallItems{});
}
|| requires(Client& client) {
    client.launch_update("/x", "/y", "", 0U);
}
|| requires(Client& client) {
    client.set_var("a", "b");
}
|| requires(Client& client, std::string& text) {
    client.get_var("a", text);
}
|| requires(Client& client, std::shared_ptr<IRemoteOperationObserver>& operation) {
    client.get_remote_op("{id}", operation);
}
||
    // An end asked past the holds, or a start that no hold keeps.
    requires(Client& client) {
    client.shutdown_server();
}
|| requires(Client& client) {
    client.set_enabled(true);
}
||
    // A raw request, or one through the client as an operation's refresher.
    requires(Client& client, TInstallerMessage& message) {
    client.send_request(message, 512U);
}
|| requires(Client& client, IRemoteOperationTransport& transport) {
    client.refresh_remote_op("{id}", transport);
};
template <class Client>
concept held_requests = requires(Client& client, const TInstallerHold& hold, std::string& id) {
    { client.hold_engine() } -> std::same_as<TInstallerHold>;
    client.start_server(hold);
    client.check_version(hold);
    client.delete_file(hold, id, "/x");
};
static_assert(held_requests<IInstallerClient> && held_requests<TInstallerClient>);
static_assert(!any_unheld_request<IInstallerClient> && !any_unheld_request<TInstallerClient>);
static_assert(!std::is_default_constructible_v<TInstallerHold>);
static_assert(!std::is_constructible_v<TInstallerHold, std::function<void()>>);
static_assert(!std::is_copy_constructible_v<TInstallerHold> && std::is_nothrow_move_constructible_v<TInstallerHold>);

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
    TInstallerHold hold = client->hold_engine();
    ASSERT_TRUE(client->start_server(hold));
    ASSERT_TRUE(client->connect_pipe(hold));
    EXPECT_TRUE(client->enabled());
    EXPECT_TRUE(client->have_installer_binary(path));
    EXPECT_EQ(path, engine);
    EXPECT_TRUE(client->check_version(hold));
    EXPECT_TRUE(client->set_var(hold, "folder", "/opt/z"));
    std::string value = "stale";
    EXPECT_TRUE(client->get_var(hold, "folder", value));
    EXPECT_EQ(value, "/opt/z");
    EXPECT_TRUE(client->get_var(hold, "never", value));
    EXPECT_EQ(value, "");

    std::string id;
    EXPECT_EQ(client->install(hold, id, {}), EOperation_result::opres_invalid_data);
    EXPECT_EQ(client->download(hold, id, "http://127.0.0.1:1/a%20b", "$(folder)/a", true,
                               {{"Referer", "http://127.0.0.1/"}, {"X-Big", std::string(600, 'b')}}),
              EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(hold, id, operation));
    EXPECT_EQ(operation->ID(), id);
    EXPECT_EQ(operation->op_name(), "opcode_download");
    EXPECT_EQ(operation->source(), "http://127.0.0.1:1/a%20b");
    EXPECT_EQ(operation->target(), "/opt/z/a");
    EXPECT_EQ(operation->params("_hdr_Referer"), "http://127.0.0.1/");
    EXPECT_EQ(operation->params("_hdr_X-Big"), std::string(600, 'b'));
    EXPECT_TRUE(operation->pausable());
    // A line break in a header would add one of the sender's choosing.
    EXPECT_EQ(client->download(hold, id, "http://127.0.0.1:1/", "/tmp/x", false, {{"X", "a\r\nHost: evil"}}),
              EOperation_result::opres_invalid_parameter);
    EXPECT_FALSE(client->get_remote_op(hold, "", operation));
    EXPECT_FALSE(client->get_remote_op(hold, "{no-such-operation}", operation));
    EXPECT_TRUE(client->launch_update(hold, "/nowhere/setup", "/nowhere/program", "", 100));

    // Another client's hold, or one let go, asks this engine nothing.
    const auto other = new_client();
    const TInstallerHold foreign = other->hold_engine();
    EXPECT_FALSE(client->check_version(foreign));
    EXPECT_FALSE(client->start_server(foreign));
    EXPECT_FALSE(client->set_var(foreign, "folder", "/elsewhere"));
    TInstallerHold moved = std::move(hold);
    EXPECT_FALSE(client->check_version(hold));  // NOLINT(bugprone-use-after-move): a moved-from hold holds nothing
    EXPECT_TRUE(client->get_var(moved, "folder", value));
    EXPECT_EQ(value, "/opt/z");
    moved.reset();
    EXPECT_FALSE(client->get_var(moved, "folder", value));
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
    EXPECT_FALSE(client->enabled());
    EXPECT_FALSE(other->is_server_running());
}

// The engine ends when the last hold goes, and only then: neither an operation's end nor a request without one
// decides it.
TEST_F(InstallClient, TheEngineEndsWithTheLastHold) {
    const auto client = new_client();
    for (int round = 0; round < 2; ++round) {
        // Each need starts the engine again, as the first did.
        TInstallerHold first = client->hold_engine();
        TInstallerHold second = client->hold_engine();
        ASSERT_TRUE(client->start_server(first)) << round;
        ASSERT_TRUE(client->connect_pipe(first)) << round;
        std::string quick;
        ASSERT_EQ(client->delete_file(first, quick, sandbox.path("missing")), EOperation_result::opres_pending);
        std::optional<std::int64_t> code;
        ASSERT_TRUE(test::eventually([&] {
            std::shared_ptr<IRemoteOperationObserver> operation;
            if (client->get_remote_op(second, quick, operation) && operation->completed()) {
                code = operation->error();
            }
            return code.has_value();
        }));
        EXPECT_EQ(code, 2);
        first.reset();
        // The operation has ended and one hold has gone: the other keeps the engine and what it knows.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(client->is_server_running()) << round;
        EXPECT_TRUE(client->check_version(second)) << round;
        second.reset();
        EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); })) << round;
    }
    // A hold that asks only for the version leaves no engine behind either.
    {
        const TInstallerHold hold = client->hold_engine();
        ASSERT_TRUE(client->start_server(hold));
        ASSERT_TRUE(client->connect_pipe(hold));
        EXPECT_TRUE(client->check_version(hold));
    }
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
}

TEST_F(InstallClient, ADismissedPromptStartsNothing) {
    for (const std::string code : {"126", "127"}) {
        const auto client = new_client({"/bin/sh", "-c", "exit " + code, "sh"});
        const TInstallerHold hold = client->hold_engine();
        EXPECT_FALSE(client->start_server(hold)) << code;
        EXPECT_FALSE(client->connect_pipe(hold)) << code;
        // Nor does a request start another prompt after it.
        EXPECT_FALSE(client->check_version(hold)) << code;
        EXPECT_EQ(client->engine_start()->raw_exit_code(), std::stoi(code));
    }
}

// What the radar's certificate install and an update do with the one client of the program: the radar sees its
// operation completed and lets the engine go while the update asks for one, 200 times over. The update always gets
// an engine that takes its request, and the radar's engine ends.
std::vector<std::string> radar_and_update_race(TInstallerClient& client, const std::string& missing) {
    std::mt19937 random(37);
    std::vector<std::string> failures;
    for (int round = 0; round < 200; ++round) {
        std::optional<TInstallerHold> radar_hold = client.hold_engine();
        std::string radar;
        if (!client.start_server(*radar_hold) || !client.connect_pipe(*radar_hold) ||
            client.execute(*radar_hold, radar, "/bin/sleep 0.02", "", "") != EOperation_result::opres_pending) {
            failures.push_back(fmt::format("round {}: the radar got no engine", round));
            break;
        }
        const auto delay = std::chrono::microseconds(random() % 30000);
        std::string update_failure;
        std::thread update([&] {
            std::this_thread::sleep_for(delay);
            const TInstallerHold hold = client.hold_engine();
            std::string id;
            if (!client.start_server(hold) || !client.connect_pipe(hold)) {
                update_failure = "no engine";
            } else if (!client.check_version(hold)) {
                update_failure = "no version";
            } else if (const auto result = client.delete_file(hold, id, missing);
                       result != EOperation_result::opres_pending) {
                update_failure = "request answered " + std::string(enum_name(result));
            } else if (end_code(client, hold, id) != 2) {
                update_failure = "operation lost";
            }
        });
        // The radar polls until it sees the end, then lets the engine go.
        std::optional<std::int64_t> radar_end;
        for (int poll = 0; poll < 5000 && !radar_end; ++poll) {
            std::shared_ptr<IRemoteOperationObserver> operation;
            if (client.get_remote_op(*radar_hold, radar, operation) && operation->completed()) {
                radar_end = operation->error();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        radar_hold.reset();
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
    EXPECT_EQ(radar_and_update_race(*new_client(), sandbox.path("missing")), std::vector<std::string>());
}

// Eight callers at once, round after round, through a prompt that takes its time, some while it is open and some
// after: every caller gets an engine that answers its request and runs its operation once, and no engine stays after
// a round.
TEST_F(InstallClient, ABurstOfCallersLosesNothing) {
    const std::string launches = sandbox.path("launches");
    const auto client =
        new_client({"/bin/sh", "-c", "echo launch >> '" + launches + "'; sleep 0.3; exec \"$@\"", "sh"});
    constexpr int rounds = 6;
    constexpr std::size_t callers = 8;
    std::vector<std::string> failures;
    std::mutex failures_lock;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> burst;
        for (std::size_t caller = 0; caller < callers; ++caller) {
            burst.emplace_back([&, caller] {
                // Spread over the prompt, so that some come while it is open and some after.
                std::this_thread::sleep_for(std::chrono::milliseconds(60 * caller));
                const std::string file = sandbox.write(fmt::format("r{}c{}", round, caller), "x");
                const TInstallerHold hold = client->hold_engine();
                std::string id;
                std::string failure;
                if (!client->start_server(hold) || !client->connect_pipe(hold)) {
                    failure = "no engine";
                } else if (!client->check_version(hold)) {
                    failure = "no version";
                } else if (client->delete_file(hold, id, file) != EOperation_result::opres_pending) {
                    failure = "request refused";
                } else if (end_code(*client, hold, id) != 0) {
                    failure = "operation lost";
                }
                if (!failure.empty()) {
                    const std::lock_guard lock(failures_lock);
                    failures.push_back(fmt::format("round {} caller {}: {}", round, caller, failure));
                }
            });
        }
        for (std::thread& each : burst) {
            each.join();
        }
        for (std::size_t caller = 0; caller < callers; ++caller) {
            EXPECT_FALSE(std::filesystem::exists(sandbox.path(fmt::format("r{}c{}", round, caller))))
                << round << " " << caller;
        }
        if (!test::eventually([&] { return !client->is_server_running(); }, std::chrono::seconds(15))) {
            failures.push_back(fmt::format("round {}: an engine stays with nothing to do", round));
            break;
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>());
    // Each round had an engine of its own: the one before it had ended.
    EXPECT_GE(split_lines(sandbox.read("launches")).size(), static_cast<std::size_t>(rounds));
}

// An engine that ends by itself under a hold (a crash, a kill) between the caller's start and its request: the
// request starts a new one, once, through one more prompt, and is answered.
TEST_F(InstallClient, ARequestStartsAgainAnEngineThatEndedByItself) {
    const std::string launches = sandbox.path("launches");
    const std::vector<std::string> counting = {"/bin/sh", "-c", "echo launch >> '" + launches + "'; exec \"$@\"", "sh"};
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "killed while connected" : "killed before the connection");
        ::unlink(launches.c_str());
        const auto client = new_client(counting);
        const TInstallerHold hold = client->hold_engine();
        ASSERT_TRUE(client->start_server(hold));
        if (connected) {
            ASSERT_TRUE(client->connect_pipe(hold));
            ASSERT_TRUE(client->check_version(hold));
        }
        const std::string id = client->connect_id();
        ASSERT_EQ(test::end_process_trees([&](const TprocessInfo& process) { return test::has_argument(process, id); }),
                  1U);
        if (!connected) {
            ASSERT_TRUE(client->connect_pipe(hold));
        }
        const std::string file = sandbox.write("victim", "x");
        std::string operation;
        ASSERT_EQ(client->delete_file(hold, operation, file), EOperation_result::opres_pending);
        EXPECT_EQ(end_code(*client, hold, operation), 0);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(sandbox.read("launches"), "launch\nlaunch\n");
    }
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
            const TInstallerHold hold = client->hold_engine();
            std::string id;
            if (client->start_server(hold) && client->connect_pipe(hold) &&
                client->delete_file(hold, id, sandbox.path("missing" + std::to_string(need))) ==
                    EOperation_result::opres_pending) {
                ends[need] = end_code(*client, hold, id);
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
    std::optional<TInstallerHold> hold = client->hold_engine();
    ASSERT_TRUE(client->start_server(*hold));
    ASSERT_TRUE(client->connect_pipe(*hold));
    std::string id;
    ASSERT_EQ(client->download(*hold, id, url, sandbox.path("file"), false, {}), EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(*hold, id, operation));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(operation->user_cancel());
    std::shared_ptr<IRemoteOperationObserver> seen;
    ASSERT_TRUE(test::eventually([&] { return client->get_remote_op(*hold, id, seen) && seen->completed(); },
                                 std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(seen->error(), os_error::request_aborted);
    EXPECT_TRUE(seen->user_cancelled());
    hold.reset();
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
