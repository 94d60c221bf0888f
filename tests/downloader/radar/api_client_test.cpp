#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/base/json.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.interfaces.hpp"
#include "downloader/radar/proxy.api_client.hpp"
#include "tests/downloader/radar/radar_test_support.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string proxy_program = test::build_dir + "/bin/lumoproxy";

// The radar's side, as a record of what arrived.
class Notifications final : public iproxy_api_notification_client {
public:
    struct Done {
        tproxy_command_header header;
        TBytes data;
    };

    void OnProxyApiConnected(iproxy_api_client& /*api*/) override { add(connected_); }
    void OnProxyApiDisconnected(iproxy_api_client& /*api*/) override { add(disconnected_); }
    void OnProxyApiConnectFailed(iproxy_api_client& /*api*/) override { add(failed_); }
    void OnProxyCommandDone(iproxy_api_client& /*api*/, const tproxy_command_header& header,
                            const TBytes& data) override {
        const std::lock_guard guard(lock_);
        done_.push_back({header, data});
        changed_.notify_all();
    }

    bool wait(const std::function<bool()>& condition) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), condition);
    }
    bool wait_connected(int count = 1) {
        return wait([&] { return connected_ >= count; });
    }
    bool wait_failed() {
        return wait([&] { return failed_ > 0; });
    }
    bool wait_disconnected() {
        return wait([&] { return disconnected_ > 0; });
    }
    bool wait_done(std::size_t count) {
        return wait([&] { return done_.size() >= count; });
    }
    Done done(std::size_t index) {
        const std::lock_guard guard(lock_);
        return done_.at(index);
    }
    int connected() {
        const std::lock_guard guard(lock_);
        return connected_;
    }

private:
    void add(int& counter) {
        const std::lock_guard guard(lock_);
        ++counter;
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    int connected_ = 0;
    int disconnected_ = 0;
    int failed_ = 0;
    std::vector<Done> done_;
};

Tproxy_api_client_ref new_client(const std::string& binary = proxy_program) {
    return new_proxy_api_client(nullptr, create_system_proxy_configurator(),
                                {.proxy_binary = binary, .start_pause = std::chrono::milliseconds(200)});
}

TEST(ProxyApiClient, StartsTheProxyTalksSignedAndEndsIt) {
    ASSERT_TRUE(test::private_system_ready());
    const test::Sandbox home("started");
    const int port = test::write_proxy_config(home);
    const auto client = new_client();
    const auto notifications = std::make_shared<Notifications>();
    client->register_notification(notifications);
    EXPECT_EQ(client->api_status(), eproxy_api_status::pastatus_not_available);

    ASSERT_TRUE(client->start_autoconnect());
    ASSERT_TRUE(notifications->wait_connected());
    EXPECT_EQ(client->api_status(), eproxy_api_status::pastatus_connected);
    EXPECT_EQ(client->binary_path(), proxy_program);
    EXPECT_TRUE(is_own_proxy_process(client->binary_pid()));
    // A session of its own: the program's terminal and signals to its group never reach it.
    EXPECT_EQ(::getsid(static_cast<pid_t>(client->binary_pid())), static_cast<pid_t>(client->binary_pid()));
    EXPECT_EQ(client->api_host(), "localhost");
    ASSERT_EQ(client->listen_list().size(), 1U);
    EXPECT_EQ(client->listen_list()[0].port, port);
    // Connected already: nothing more starts.
    EXPECT_TRUE(client->start_autoconnect());

    // The proxy echoes the trigger flag whatever was sent; only what this client asked for counts.
    client->async_read_realtime_state(false);
    ASSERT_TRUE(notifications->wait_done(1));
    EXPECT_EQ(notifications->done(0).header.opcode,
              static_cast<std::uint8_t>(eproxy_command_op::proxy_command_runtime_state));
    EXPECT_EQ(notifications->connected(), 1);

    // One command at a time: a second one while the first is in flight sends nothing.
    ASSERT_TRUE(client->accept_command(UINT32_MAX));
    client->async_get_client_list(0, true, false);
    EXPECT_THROW(client->async_get_client_list(0, true, false), ESilentAbort);
    ASSERT_TRUE(notifications->wait_done(2));
    const Notifications::Done list = notifications->done(1);
    EXPECT_EQ(list.header.op_result, static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success));
    const auto document = parse_json_object(text_of(list.data));
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(JsonView(*document)["clients"].is_array());

    ASSERT_TRUE(client->accept_command(UINT32_MAX));
    TBytes reply;
    EXPECT_EQ(client->get_clients_list(reply, false), eproxy_api_result::proxy_api_success);
    Tproxy_settings settings(false);
    ASSERT_EQ(client->get_proxy_settings(settings), eproxy_api_result::proxy_api_success);
    ASSERT_EQ(settings.config().listen_list.size(), 1U);
    EXPECT_EQ(settings.config().listen_list[0].port, port);
    EXPECT_EQ(client->set_proxy_settings(settings), eproxy_api_result::proxy_api_success);

    const std::uint32_t pid = client->binary_pid();
    client->schedule_shutdown(0);
    ASSERT_TRUE(notifications->wait_disconnected());
    EXPECT_TRUE(client->wait_for_proxy_end(std::chrono::seconds(30)));
    EXPECT_FALSE(is_own_proxy_process(pid));
}

TEST(ProxyApiClient, AttachesToARunningProxyAndFollowsItsShutdown) {
    ASSERT_TRUE(test::private_system_ready());
    const test::Sandbox home("attached");
    (void)test::write_proxy_config(home);
    const auto first = new_client();
    const auto first_notes = std::make_shared<Notifications>();
    first->register_notification(first_notes);
    ASSERT_TRUE(first->start_autoconnect());
    ASSERT_TRUE(first_notes->wait_connected());
    ASSERT_TRUE(first->accept_command(UINT32_MAX));
    // Answers false whenever there was a connection to close.
    EXPECT_FALSE(first->disconnect());
    EXPECT_FALSE(first->api_still_alive());
    EXPECT_TRUE(first->disconnect());

    // A second client of the same user finds the published instance and glues to that very process.
    const auto second = new_client("/nowhere/lumoproxy");
    const auto notes = std::make_shared<Notifications>();
    second->register_notification(notes);
    ASSERT_TRUE(second->start_autoconnect());
    ASSERT_TRUE(notes->wait_connected());
    EXPECT_EQ(second->binary_pid(), first->binary_pid());

    tproxy_command_header shutdown;
    shutdown.init(eproxy_command_op::proxy_command_shutdown);
    shutdown.param1 = static_cast<std::uint32_t>(eproxy_command_api_state::proxy_api_shutdown_requested);
    second->async_command(shutdown, ByteView{});
    ASSERT_TRUE(notes->wait_done(1));
    EXPECT_EQ(notes->done(0).header.opcode, static_cast<std::uint8_t>(eproxy_command_op::proxy_command_shutdown));
    ASSERT_TRUE(notes->wait_disconnected());
    EXPECT_TRUE(first->wait_for_proxy_end(std::chrono::seconds(30)));
    EXPECT_TRUE(test::eventually([&] { return !is_own_proxy_process(first->binary_pid()); }));
}

TEST(ProxyApiClient, AMissingProgramIsReportedAsAFailedConnection) {
    ASSERT_TRUE(test::private_system_ready());
    const test::Sandbox home("missing");
    const auto client = new_client("/nowhere/lumoproxy");
    const auto notes = std::make_shared<Notifications>();
    client->register_notification(notes);
    ASSERT_TRUE(client->start_autoconnect());
    EXPECT_TRUE(notes->wait_failed());
    EXPECT_EQ(notes->connected(), 0);
}

TEST(ProxyApiClient, AStartedProxyIsWaitedForWhileItRunsAndGivenUpWhenItEnds) {
    ASSERT_TRUE(test::private_system_ready());
    // A first start makes the proxy's authority, which may take longer than one read of its state.
    const struct {
        const char* name;
        std::string script;
        bool reached;
    } cases[] = {
        {"late", "sleep 6\nexec '" + proxy_program + "' \"$@\"\n", true},
        {"ended", "exit 3\n", false},
    };
    for (const auto& proxy : cases) {
        SCOPED_TRACE(proxy.name);
        const test::Sandbox home(proxy.name);
        (void)test::write_proxy_config(home);
        const auto client = new_client(home.write_executable("bin/lumoproxy", "#!/bin/sh\n" + proxy.script));
        const auto notes = std::make_shared<Notifications>();
        client->register_notification(notes);
        ASSERT_TRUE(client->start_autoconnect());
        if (!proxy.reached) {
            EXPECT_TRUE(notes->wait_failed());
            EXPECT_EQ(notes->connected(), 0);
            continue;
        }
        ASSERT_TRUE(notes->wait_connected());
        client->schedule_shutdown(0);
        ASSERT_TRUE(notes->wait_disconnected());
        EXPECT_TRUE(client->wait_for_proxy_end(std::chrono::seconds(30)));
    }
}

TEST(ProxyApiClient, ClosesTheConnectionAfterABadlySignedOrShortReply) {
    // A peer that answers every frame with 80 bytes of its own making, then with a few.
    const test::LocalServer peer({"python3", "-c", R"(
import socket
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
print(listener.getsockname()[1], flush=True)
for answer in (bytes(80), b"short"):
    # The first connection stays open until the next one comes: only the client may close it.
    connection, _ = listener.accept()
    connection.recv(80)
    connection.sendall(answer)
    if answer == b"short":
        connection.shutdown(socket.SHUT_WR)
)"});
    for (const eproxy_api_result expected :
         {eproxy_api_result::proxy_api_invalid_signature, eproxy_api_result::proxy_api_disconnected}) {
        const auto client = new_client();
        const auto notes = std::make_shared<Notifications>();
        client->register_notification(notes);
        ASSERT_TRUE(client->start_connect("127.0.0.1", std::to_string(peer.port())));
        ASSERT_TRUE(notes->wait_done(1));
        EXPECT_EQ(notes->done(0).header.op_result, static_cast<std::uint8_t>(expected));
        EXPECT_TRUE(client->remote_connect());
        EXPECT_EQ(notes->connected(), 0);
        EXPECT_FALSE(client->api_still_alive());
        EXPECT_THROW(client->async_get_client_list(0, true, false), ESilentAbort);
    }
}

TEST(ProxyApiClient, KnowsOnlyThisUsersProxyProcesses) {
    EXPECT_FALSE(is_own_proxy_process(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(is_own_proxy_process(1));
    EXPECT_FALSE(is_own_proxy_process(0));
    EXPECT_FALSE(is_own_proxy_process(0xFFFFFFFF));
}

TEST(ProxyApiClient, ReadsTheRuntimeStateAsPublished) {
    const auto client = new_client();
    EXPECT_FALSE(client->parse_runtime_state({}));
    EXPECT_FALSE(client->parse_runtime_state(bytes_of(R"({"api_ip": "127.0.0.1", "api_port": "9"})")));
    ASSERT_TRUE(client->parse_runtime_state(bytes_of(
        R"({"binary_path": "/p/lumoproxy", "binary_pid": 12, "api_ip": "127.0.0.1", "api_port": "4000",
            "listen_list": [{"addr": "127.0.0.1", "port": 8120}], "proxy_state": 2, "https_state": 1,
            "network_interfaces": [{"intf": "lo", "addr": "127.0.0.1", "ipv6": false}], "version": "6.0",
            "conf_dir": "%programdata%/Zorv/Zorv Downloader/6/proxy/"})")));
    EXPECT_EQ(client->binary_path(), "/p/lumoproxy");
    EXPECT_EQ(client->proxy_configuration_directory(), default_proxy_folder() + "/")
        << "the folder itself, as the start record shows it";
    EXPECT_EQ(client->binary_pid(), 12U);
    EXPECT_EQ(client->api_port(), "4000");
    EXPECT_EQ(client->proxy_state(), 2);
    EXPECT_EQ(client->ProxyIfaces().size(), 1U);
    // An empty listen list keeps the last one; the interfaces are always replaced; the API host stays once known.
    ASSERT_TRUE(client->parse_runtime_state(
        bytes_of(R"({"binary_path": "/p/lumoproxy", "api_ip": "10.0.0.9", "api_port": "4001", "listen_list": []})")));
    ASSERT_EQ(client->listen_list().size(), 1U);
    EXPECT_EQ(client->listen_list()[0].port, 8120);
    EXPECT_TRUE(client->ProxyIfaces().empty());
    EXPECT_EQ(client->api_host(), "127.0.0.1");
    EXPECT_EQ(client->api_port(), "4001");
}

}  // namespace
}  // namespace zorv
