#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

std::size_t entries_of(const char* folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Serves each connection by echoing its first bytes. With `gate`, every conversation waits inside until `gate`
// of them are in at once; with `hold`, it then waits for more input until the connection is shut down.
class EchoServer final : public izorv_connect_notify {
public:
    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override {
        std::unique_lock lock(mutex);
        ++inside;
        ++served;
        most_inside = std::max(most_inside, inside);
        released = released || inside >= gate;
        changed.notify_all();
        changed.wait_for(lock, 120s, [&] { return released; });
        lock.unlock();
        static_cast<void>(socket->send_sync(TRawByteString(text_of(first_data))));
        if (hold) {
            TBytes more;
            static_cast<void>(socket->recv_sync(more, 1, true));
        }
        lock.lock();
        --inside;
        changed.notify_all();
    }
    void notify_pool_failure() override { ++failures; }

    int read(const int& field) {
        const std::scoped_lock lock(mutex);
        return field;
    }

    bool wait_inside(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 120s, [&] { return inside >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most_inside = 0;
    int served = 0;
    int gate = 0;
    bool released = false;
    bool hold = false;
    std::atomic<int> failures = 0;
};

izorv_socket_ref listening() {
    auto socket = socket_zorv::new_socket(false);
    EXPECT_TRUE(socket->bind_to("127.0.0.1", "0", 4096));
    return socket;
}

// Opens `count` connections at once, sends "hello N" on each and counts the echoes that come back. With
// `keep_open_after` the connections then stay until the server closes them, or until the file `release` exists.
std::string run_clients(int port, int count, bool keep_open_after, const std::string& release = {}) {
    return test::python_output(R"(
import os, socket, sys, time
port, count, keep, release = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
sockets = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"hello %d" % i)
    sockets.append(s)
ok = 0
for i, s in enumerate(sockets):
    s.settimeout(120)
    want, got = b"hello %d" % i, b""
    while len(got) < len(want):
        chunk = s.recv(100)
        if not chunk:
            break
        got += chunk
    ok += got == want
if keep and release:
    deadline = time.monotonic() + 120
    while not os.path.exists(release) and time.monotonic() < deadline:
        time.sleep(0.05)
elif keep:
    for s in sockets:
        s.settimeout(120)
        s.recv(1)
print(ok, end="")
)",
                               {std::to_string(port), std::to_string(count), keep_open_after ? "1" : "0", release});
}

// A task waits on two descriptors: one it hands to another thread, which closes it after the task's end; the other
// lives on after its task, and the next task's wait on it is still the worker's.
TEST(FiberWorker, DescriptorsPassedOnAreNoLongerTheWorkers) {
    std::array<int, 2> kept{};
    std::array<int, 2> handed{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, kept.data()), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed.data()), 0);
    std::atomic<int> bytes = 0;
    const auto read_one = [&](int descriptor) {
        pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
        char byte = 0;
        if (socket_fibers::wait_descriptors({&entry, 1}, 60s) == 1 && ::read(descriptor, &byte, 1) == 1) {
            ++bytes;
        }
    };
    socket_fibers::TFiberWorker worker;
    std::jthread loop([&] { static_cast<void>(worker.run(600s)); });
    std::jthread closer;
    ASSERT_EQ(::write(kept[1], "a", 1), 1);
    ASSERT_EQ(::write(handed[1], "b", 1), 1);
    ASSERT_TRUE(worker.post([&] {
        read_one(kept[0]);
        read_one(handed[0]);
        // As a tunnel does, in its own time: here once the task has ended.
        closer = std::jthread([&worker, descriptor = handed[0]] {
            while (worker.load() != 0) {
                std::this_thread::yield();
            }
            ::close(descriptor);
        });
    }));
    ASSERT_TRUE(test::eventually([&] { return worker.load() == 0; }));
    closer.join();

    ASSERT_TRUE(worker.post([&] { read_one(kept[0]); }));
    EXPECT_TRUE(test::eventually([&] { return worker.waiting() && worker.load() == 1; }))
        << "the wait puts the task aside rather than holding the worker";
    ASSERT_EQ(::write(kept[1], "c", 1), 1);
    EXPECT_TRUE(test::eventually([&] { return worker.load() == 0; }));
    EXPECT_EQ(bytes, 3);
    worker.stop();
    loop.join();
    for (const int descriptor : {kept[0], kept[1], handed[1]}) {
        ::close(descriptor);
    }
}

// An exception leaves frames with buffers of their own on the fiber's stack, which the next calls overwrite: a
// sanitizer build that lost track of the stack takes that for an overflow.
[[gnu::noinline]] void throw_from(int depth) {
    std::array<volatile char, 512> buffer{};
    buffer[static_cast<std::size_t>(depth)] = 1;
    if (depth == 0) {
        throw std::runtime_error("deep");
    }
    throw_from(depth - 1);
    buffer[0] = 2;
}

[[gnu::noinline]] int fill_stack() {
    std::array<volatile char, 64 * 1024> area{};
    for (auto& byte : area) {
        byte = 1;
    }
    return area[area.size() / 2];
}

TEST(FiberWorker, ExceptionsInsideATaskUnwindItsStack) {
    socket_fibers::TFiberWorker worker;
    std::atomic<int> rounds = 0;
    for (int task = 0; task < 3; ++task) {
        ASSERT_TRUE(worker.post([&] {
            for (int round = 0; round < 3; ++round) {
                try {
                    throw_from(40);
                } catch (const std::runtime_error&) {
                    rounds += fill_stack();
                }
                // Put aside between the rounds, so that the tasks take turns on the thread.
                pollfd none{.fd = -1, .events = 0, .revents = 0};
                static_cast<void>(socket_fibers::wait_descriptors({&none, 1}, 1ms));
            }
        }));
    }
    worker.stop();
    EXPECT_EQ(worker.run(60s), socket_fibers::TFiberWorker::Ended::stopped);
    EXPECT_EQ(rounds, 9);
}

TEST(WorkerPool, StartNeedsAListenerAndFixesTheThreadCount) {
    auto server = std::make_shared<EchoServer>();
    auto pool = socket_zorv::new_worker_pool(server, 0);
    EXPECT_EQ(pool->thread_count(), static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_TRUE(pool->stop(0)) << "never started";
    EXPECT_FALSE(pool->start());
    EXPECT_EQ(pool->running_count(), 0);
    pool->set_thread_count(3);

    pool->set_listen_list({listening()});
    ASSERT_TRUE(pool->start());
    EXPECT_TRUE(pool->start()) << "a running pool stays as it is";
    EXPECT_TRUE(test::eventually([&] { return pool->waiting_count() == 3; }));
    EXPECT_EQ(pool->running_count(), 3);
    EXPECT_NE(pool->port(), 0u);
    EXPECT_THROW(pool->set_thread_count(4), Exception);
    EXPECT_TRUE(pool->stop(60000));
    EXPECT_EQ(pool->running_count(), 0);
    EXPECT_EQ(server->failures, 0) << "a normal stop is no failure";

    auto closed = socket_zorv::new_socket(false);
    pool->set_listen_list({closed});
    EXPECT_FALSE(pool->start()) << "a listener that can't be attached";
}

TEST(WorkerPool, IdleTimeOutEndsTheWorkersAsAFailure) {
    auto server = std::make_shared<EchoServer>();
    auto pool = socket_zorv::new_worker_pool(server, 2);
    pool->set_listen_list({listening()});
    pool->set_timeout_ms(50);
    ASSERT_TRUE(pool->start());
    EXPECT_TRUE(test::eventually([&] { return server->failures == 2; }));
    EXPECT_TRUE(test::eventually([&] { return !pool->running(); }));
    EXPECT_EQ(pool->last_error(), 258);
    EXPECT_TRUE(pool->stop(60000));
}

TEST(WorkerPool, StopHonoursItsTimeOut) {
    auto server = std::make_shared<EchoServer>();
    server->gate = 2;  // the one conversation waits inside for a second that never comes
    auto pool = socket_zorv::new_worker_pool(server, 1);
    const auto listener = listening();
    pool->set_listen_list({listener});
    ASSERT_TRUE(pool->start());
    std::jthread client([port = listener->port_number()] {
        static_cast<void>(test::python_output(
            "import socket,sys;s=socket.create_connection(('127.0.0.1',int(sys.argv[1])));s.sendall(b'x');s.recv(1)",
            {std::to_string(port)}));
    });
    ASSERT_TRUE(server->wait_inside(1));
    EXPECT_FALSE(pool->stop(50)) << "a conversation that ignores its socket outlasts the time-out";
    {
        const std::scoped_lock lock(server->mutex);
        server->released = true;
    }
    server->changed.notify_all();
    EXPECT_TRUE(pool->stop(60000));
    EXPECT_EQ(server->failures, 0);
}

TEST(WorkerPool, SilentConnectionsHoldNoWorker) {
    auto server = std::make_shared<EchoServer>();
    auto pool = socket_zorv::new_worker_pool(server, 2);
    const auto listener = listening();
    listener->set_data_timeout(60000);
    pool->set_listen_list({listener});
    ASSERT_TRUE(pool->start());
    EXPECT_EQ(test::python_output(R"(
import socket, sys
port = int(sys.argv[1])
for _ in range(5):
    socket.create_connection(("127.0.0.1", port)).close()
silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(20)]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"x")
print(s.recv(1).decode(), end="")
)",
                                  {std::to_string(listener->port_number())}),
              "x");
    EXPECT_EQ(server->read(server->served), 1) << "only the connection that spoke";
    EXPECT_LE(pool->running_count(), 2);
    EXPECT_TRUE(pool->stop(60000));
}

// Echoes the first bytes, then waits on the socket until the peer closes: a conversation that only waits for its
// socket.
class WaitingServer final : public izorv_connect_notify {
public:
    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override {
        ++inside;
        static_cast<void>(socket->send_sync(TRawByteString(text_of(first_data))));
        socket->set_data_timeout(120000);
        TBytes more;
        static_cast<void>(socket->recv_sync(more, 1, true));
        --inside;
    }
    void notify_pool_failure() override {}
    std::atomic<int> inside = 0;
};

TEST(WorkerPool, ConversationsWaitingForTheirSocketsHoldNoThread) {
    auto server = std::make_shared<WaitingServer>();
    auto pool = socket_zorv::new_worker_pool(server, 2);
    const auto listener = listening();
    pool->set_listen_list({listener});
    ASSERT_TRUE(pool->start());
    constexpr int clients = 600;
    const test::Sandbox sandbox;
    const std::string release = sandbox.path("release");
    // The clients stay connected until `release` exists; meanwhile one more asks and is answered.
    std::string echoed;
    std::jthread held([&] { echoed = run_clients(listener->port_number(), clients, true, release); });
    ASSERT_TRUE(test::eventually([&] { return server->inside == clients; }));
    EXPECT_EQ(pool->chatting_count(), clients);
    EXPECT_EQ(pool->running_count(), 2) << "waiting conversations take no thread of their own";
    EXPECT_EQ(run_clients(listener->port_number(), 1, false), "1") << "and others are still served";
    sandbox.write("release", "");
    held.join();
    EXPECT_EQ(echoed, std::to_string(clients));
    EXPECT_TRUE(test::eventually([&] { return server->inside == 0; }));
    EXPECT_EQ(pool->running_count(), 2);
    EXPECT_TRUE(pool->stop(60000));
}

// "slow" waits in blocking work (as a name resolution does) until a "fast" conversation has been served; each
// conversation echoes its first bytes.
class BlockingServer final : public izorv_connect_notify {
public:
    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override {
        const std::string text(text_of(first_data));
        if (text == "slow") {
            socket_fibers::run_blocking([&] {
                std::unique_lock lock(mutex);
                released = changed.wait_for(lock, 30s, [&] { return fast_served; });
            });
        } else {
            const std::scoped_lock lock(mutex);
            fast_served = true;
            changed.notify_all();
        }
        static_cast<void>(socket->send_sync(TRawByteString(text)));
    }
    void notify_pool_failure() override {}
    std::mutex mutex;
    std::condition_variable changed;
    bool fast_served = false;
    bool released = false;
};

TEST(WorkerPool, BlockingWorkHoldsUpItsConversationAlone) {
    auto server = std::make_shared<BlockingServer>();
    auto pool = socket_zorv::new_worker_pool(server, 1);
    pool->set_max_thread_count(1);  // no extra worker could stand in
    const auto listener = listening();
    pool->set_listen_list({listener});
    ASSERT_TRUE(pool->start());
    EXPECT_EQ(test::python_output(R"(
import socket, sys, time
port = int(sys.argv[1])
slow = socket.create_connection(("127.0.0.1", port))
slow.sendall(b"slow")
time.sleep(0.2)
fast = socket.create_connection(("127.0.0.1", port))
fast.sendall(b"fast")
for s in (fast, slow):
    s.settimeout(60)
    print(s.recv(100).decode(), end=" ")
)",
                                  {std::to_string(listener->port_number())}),
              "fast slow ");
    const std::scoped_lock lock(server->mutex);
    EXPECT_TRUE(server->released) << "the fast conversation was served while the slow one waited";
    EXPECT_TRUE(pool->stop(60000));
}

TEST(WorkerPool, ThousandConversationsAtOnceAndACleanStop) {
    auto server = std::make_shared<EchoServer>();
    auto pool = socket_zorv::new_worker_pool(server, 2);
    {
        // The first start brings up the process's event thread, which stays.
        pool->set_listen_list({listening()});
        ASSERT_TRUE(pool->start());
        ASSERT_TRUE(pool->stop(60000));
    }
    const std::size_t descriptors = entries_of("/proc/self/fd");
    const std::size_t threads = entries_of("/proc/self/task");

    constexpr int clients = 1000;
    {
        const std::scoped_lock lock(server->mutex);
        server->gate = clients;
    }
    const auto listener = listening();
    const int port = listener->port_number();
    pool->set_listen_list({listener});
    ASSERT_TRUE(pool->start());
    EXPECT_EQ(run_clients(port, clients, false), std::to_string(clients));
    EXPECT_EQ(server->read(server->most_inside), clients) << "every conversation was inside at once";
    EXPECT_GE(pool->running_count(), clients);

    // Now stop while conversations wait for input that never comes.
    {
        const std::scoped_lock lock(server->mutex);
        server->hold = true;
    }
    std::jthread held([&] { static_cast<void>(run_clients(port, 50, true)); });
    ASSERT_TRUE(server->wait_inside(50));
    EXPECT_TRUE(pool->stop(30000));
    EXPECT_EQ(server->read(server->inside), 0);
    EXPECT_EQ(server->failures, 0);
    held.join();

    auto again = socket_zorv::new_socket(false);
    EXPECT_TRUE(again->bind_to("127.0.0.1", port, 8)) << "the port is free again";
    again->close(false);
    EXPECT_TRUE(test::eventually([&] {
        return entries_of("/proc/self/fd") == descriptors && entries_of("/proc/self/task") == threads;
    })) << entries_of("/proc/self/fd")
        << " descriptors, " << entries_of("/proc/self/task") << " threads";
}

}  // namespace
}  // namespace zorv
