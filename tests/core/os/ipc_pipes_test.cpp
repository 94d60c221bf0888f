#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/os/ipc.objects.hpp"
#include "tests/support/needs_root.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// A client written from the framing alone: packets of 65536 bytes and a filler continue a message.
constexpr std::string_view python_client = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(sys.argv[1])
def send(m):
    while True:
        part, m = m[:65536], m[65536:]
        if not m:
            s.send(part)
            return
        s.send(part + b'\0')
def receive():
    out = b''
    while True:
        p = s.recv(65537)
        if not p:
            return None
        if len(p) < 65537:
            return out + p
        out += p[:65536]
for n in (int(x) for x in sys.argv[2].split(',')):
    m = bytes((i * 7) % 251 for i in range(n))
    try:
        send(m)
        r = receive()
    except (BrokenPipeError, ConnectionResetError):
        r = None
    print(n, 'refused' if r is None else 'ok' if r == m[::-1] else 'wrong')
)";

TBytes reversed(TBytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

std::shared_ptr<IPipeServer> echo_server(std::string_view name, std::atomic<int>* calls = nullptr) {
    auto server = new_pipe_server(name);
    server->set_OnMessageCallb([calls](const auto&, std::int32_t, std::int32_t, TBytes& iobuff, bool&) {
        if (calls != nullptr) {
            ++*calls;
        }
        iobuff = reversed(iobuff);
    });
    return server;
}

class Counter : public IpipeServerNotificationSink {
public:
    void server_started() override {}
    void server_stopped() override {}
    void client_connected(std::int32_t) override {
        const std::lock_guard guard(mutex);
        most = std::max(most, ++now);
    }
    void client_disconnected(std::int32_t) override {
        const std::lock_guard guard(mutex);
        --now;
    }
    void message_received(std::int32_t, std::int32_t, TBytes&, bool&) override {}
    std::mutex mutex;
    int now = 0;
    int most = 0;
};

TEST(PipeChannel, APythonPeerExchangesMessagesOfEveryFraming) {
    const auto server = echo_server("framing");
    ASSERT_TRUE(server->start()) << server->last_error();
    const std::string socket = default_socket_dir() + "/ZORVPIPE_framing";
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(test::python_output(python_client, {socket, "1,65536,65537,131072,3000000"}),
              "1 ok\n65536 ok\n65537 ok\n131072 ok\n3000000 ok\n");
    // The same through our own client.
    const auto client = new_pipe_client("framing");
    TBytes reply;
    const TBytes big(3'000'000, std::byte{9});
    ASSERT_TRUE(client->send_message(big, reply));
    EXPECT_EQ(reply, big);
    EXPECT_EQ(client->server_pid(), ::getpid());
    EXPECT_FALSE(client->send_message(TBytes{}, reply));
    EXPECT_EQ(server->stop(3000), EPipeStopResult::signaled);
    EXPECT_EQ(server->stop(0), EPipeStopResult::error);
    EXPECT_NE(::stat(socket.c_str(), &status), 0);
}

TEST(PipeChannel, OneServerPerNameAndWhetherItRunsIsAskedOfItsLock) {
    const auto first = echo_server("single");
    const auto second = echo_server("single");
    const auto client = new_pipe_client("single");
    EXPECT_FALSE(client->find_server());
    ASSERT_TRUE(first->start());
    EXPECT_FALSE(second->start());
    EXPECT_EQ(second->last_error(), 183U);
    EXPECT_TRUE(client->find_server());
    EXPECT_EQ(first->nb_instances(), 0);
    first->stop(3000);
    EXPECT_FALSE(client->find_server());
    // The next server takes the name over.
    ASSERT_TRUE(second->start());
    TBytes reply;
    EXPECT_TRUE(client->send_message(to_bytes("ab"), reply));
    EXPECT_EQ(text_of(reply), "ba");
    second->stop(3000);

    const auto bad = echo_server("a/b");
    EXPECT_FALSE(bad->start());
    EXPECT_EQ(bad->last_error(), 123U);
}

TEST(PipeChannel, AFolderThatOthersMayWriteIsRefused) {
    const test::Sandbox sandbox;
    const std::string folder = sandbox.make_folder("open");
    ::chmod(folder.c_str(), 0775);
    const auto server = echo_server("guarded");
    server->set_socket_dir(folder);
    EXPECT_FALSE(server->start());
    EXPECT_EQ(server->last_error(), 5U);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(server->start());
    server->stop(3000);

    const std::string link = sandbox.path("link");
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    server->set_socket_dir(link);
    EXPECT_FALSE(server->start());
    EXPECT_EQ(server->last_error(), 5U);
}

TEST(PipeChannel, NoServerMeansAFailedConnectAfterItsTimeout) {
    const auto client = new_pipe_client("nobody-serves");
    client->set_connect_timeout(100);
    EXPECT_FALSE(client->connect(false));
    EXPECT_EQ(client->error(), 2U);
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(client->disconnect());
}

TEST(PipeChannel, AFifthClientIsServedOnceAPlaceIsFree) {
    std::atomic<int> calls = 0;
    const auto server = echo_server("crowded", &calls);
    const auto counter = std::make_shared<Counter>();
    server->RegisterNotificationSink(counter);
    ASSERT_TRUE(server->start());
    std::vector<std::shared_ptr<IPipeClient>> clients;
    for (int index = 0; index < 4; ++index) {
        clients.push_back(new_pipe_client("crowded"));
        TBytes reply;
        ASSERT_TRUE(clients.back()->send_message(to_bytes("x"), reply));
    }
    std::promise<std::string> answer;
    const auto fifth = new_pipe_client("crowded");
    fifth->send_message_async(to_bytes("late"), [&](const auto&, const TBytes& reply, bool ok) {
        answer.set_value(ok ? std::string(text_of(reply)) : "failed");
    });
    EXPECT_TRUE(test::eventually([&] { return server->nb_instances() == 4; }));
    clients.front()->disconnect();
    EXPECT_EQ(answer.get_future().get(), "etal");
    EXPECT_EQ(calls, 5);
    const std::lock_guard guard(counter->mutex);
    EXPECT_EQ(counter->most, 4);
    server->stop(3000);
}

TEST(PipeChannel, AStopFromAHandlerAnswersFirstAndEndsTheWait) {
    const auto server = new_pipe_server("stopper");
    server->set_OnMessageCallb([](const auto&, std::int32_t, std::int32_t, TBytes& iobuff, bool& stop) {
        iobuff = {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};
        stop = true;
    });
    ASSERT_TRUE(server->start());
    auto waiting = std::async(std::launch::async, [&] { return server->wait_until_done(false); });
    TBytes reply;
    ASSERT_TRUE(new_pipe_client("stopper")->send_message(to_bytes("shutdown"), reply));
    EXPECT_EQ(reply.size(), 4U);
    const EPipeWaitResult result = waiting.get();
    EXPECT_TRUE(result == EPipeWaitResult::shutdown_requested || result == EPipeWaitResult::stopped);
    server->stop(3000);
}

TEST(PipeChannel, AFailingHandlerIsDroppedAndItsClientGetsNoReply) {
    const auto server = new_pipe_server("failing");
    server->set_OnMessageCallb(
        [](const auto&, std::int32_t, std::int32_t, TBytes&, bool&) { throw std::runtime_error("broken"); });
    ASSERT_TRUE(server->start());
    TBytes reply;
    const auto client = new_pipe_client("failing");
    EXPECT_FALSE(client->send_message(to_bytes("x"), reply));
    EXPECT_FALSE(server->OnMessageCallb());
    // The wait ends as soon as the last client has gone.
    server->set_inactivity_timeout(100);
    EXPECT_EQ(server->wait_until_done(false), EPipeWaitResult::no_clients);
    server->stop(3000);
}

TEST(PipeChannel, APeerOfAnotherUserIsClosedUnread) {
    ZORV_NEEDS_ROOT("needs root to run a peer as another user");
    const test::Sandbox sandbox;
    ::chmod(sandbox.root().c_str(), 0711);
    const std::string folder = sandbox.root() + "/sockets";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::atomic<int> calls = 0;
    const auto server = echo_server("strangers", &calls);
    const auto counter = std::make_shared<Counter>();
    server->RegisterNotificationSink(counter);
    server->set_socket_dir(folder);
    ASSERT_TRUE(server->start());
    // Only the credentials keep the stranger out now.
    const std::string socket = folder + "/ZORVPIPE_strangers";
    ::chmod(socket.c_str(), 0666);
    const std::string script(python_client);
    EXPECT_EQ(test::output_of({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                               script, socket, "5"}),
              "5 refused\n");
    EXPECT_EQ(calls, 0);
    {
        const std::lock_guard guard(counter->mutex);
        EXPECT_EQ(counter->most, 0);
    }
    server->stop(3000);
}

TEST(PipeChannel, ARootServerServesTheUserThatItIsGivenTo) {
    ZORV_NEEDS_ROOT("needs root to serve another user");
    const test::Sandbox sandbox;
    ::chmod(sandbox.root().c_str(), 0711);
    const std::string folder = sandbox.root() + "/engine";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const auto server = echo_server("engine");
    server->set_socket_dir(folder);
    server->set_socket_owner(65534, 65534);
    server->set_peer_rule([](const TPipePeer& peer) { return peer.uid == 65534; });
    ASSERT_TRUE(server->start());
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/ZORVPIPE_engine").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534U);
    ASSERT_EQ(::stat((folder + "/engine.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534U);
    const std::string script(python_client);
    EXPECT_EQ(test::output_of({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                               script, folder + "/ZORVPIPE_engine", "70000"}),
              "70000 ok\n");
    // Its own user is the one that it now refuses; a client that expects a root folder finds it.
    const auto client = new_pipe_client("engine");
    client->set_socket_dir(folder);
    client->set_socket_dir_owner(0);
    client->set_peer_rule([](const TPipePeer& peer) { return peer.uid == 0; });
    EXPECT_TRUE(client->find_server());
    TBytes reply;
    EXPECT_FALSE(client->send_message(to_bytes("x"), reply));
    server->stop(3000);
}

}  // namespace
}  // namespace zorv
