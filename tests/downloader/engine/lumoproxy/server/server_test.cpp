#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "core/base/bytes.hpp"
#include "core/os/ipc.objects.shared_memory.hpp"
#include "core/platform/descriptor.hpp"
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"

namespace zorv {
namespace {

TEST(ProxyServer, ParentPatternsWidenToTheEmptyText) {
    std::vector<std::string> chain;
    for (std::string pattern = "w.d.t"; !pattern.empty(); pattern = parent_domain_pattern(pattern)) {
        chain.push_back(pattern);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"w.d.t", "*.d.t", "*.t", "*"}));
    EXPECT_EQ(parent_domain_pattern(""), "");
}

TEST(ProxyServer, BypassedHosts) {
    const std::vector<std::string> list = make_bypass_list({"*.d.t", "W.Example.ORG", "*.d.t", "windowsupdate.*"});
    EXPECT_EQ(list.size(), 3U);
    struct Case {
        std::string_view host;
        bool bypassed;
    };
    for (const Case& c : {Case{"a.b.d.t", true}, Case{"A.B.D.T", true}, Case{"d.t", false}, Case{"w.example.org", true},
                          Case{"x.example.org", false}, Case{"127.0.0.1", true}, Case{"::1", true},
                          Case{"windowsupdate.com", false}, Case{"", false}}) {
        EXPECT_EQ(host_in_bypass_list(list, c.host), c.bypassed) << c.host;
    }
    EXPECT_TRUE(host_in_bypass_list(make_bypass_list({"*"}), "any.host"));
}

TEST(ProxyServer, CommandLineSwitchesAndTheControlPort) {
    const char* argv[] = {"lumoproxy", "-cf", "/tmp/a b.conf", "/li", "0.0.0.0", "-ap:2000", "-li:127.0.0.2", "-v"};
    const auto line = Tproxy_command_line::parse(8, argv);
    EXPECT_EQ(line.config_file, "/tmp/a b.conf");
    EXPECT_EQ(line.listen_ip, "127.0.0.2");
    EXPECT_EQ(line.api_port, "2000");
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> port;
    };
    for (const Case& c :
         {Case{"80", std::nullopt}, Case{"1023", std::nullopt}, Case{"1024", 1024}, Case{"65535", 65535},
          Case{"65536", std::nullopt}, Case{"x", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(command_line_api_port(c.text), c.port) << c.text;
    }
}

// A shared-memory folder of this test's own, since the server is single per user through its block, and a control
// port that is taken already, so that a run can't begin.
void private_block_and_busy_port(Descriptor& busy, std::string& port) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777"), 0);
    socket_core::load_winsock();
    busy.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(busy.get(), 1), 0);
    ASSERT_EQ(::getsockname(busy.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = std::to_string(ntohs(address.sin_port));
}

TEST(ProxyServer, ARunThatCannotBeginLetsTheServerGo) {
    Descriptor busy;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(private_block_and_busy_port(busy, port));
    const char* argv[] = {"lumoproxy", "-li", "127.0.0.1", "-ap", port.c_str()};

    std::weak_ptr<Tproxy_server> weak;
    {
        const iproxy_server server =
            new_proxy_server(nullptr, Tproxy_command_line::parse(5, argv), new_proxy_client_factory());
        ASSERT_TRUE(server->single_instance());
        EXPECT_EQ(server->run_proxy(), proxy_exit_another_instance);
        weak = server;
    }
    EXPECT_TRUE(weak.expired());
}

TEST(ProxyServer, PublishingTheStateWaitsForAReaderOfTheBlock) {
    Descriptor busy;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(private_block_and_busy_port(busy, port));
    const char* argv[] = {"lumoproxy", "-li", "127.0.0.1", "-ap", port.c_str()};
    const iproxy_server server =
        new_proxy_server(nullptr, Tproxy_command_line::parse(5, argv), new_proxy_client_factory());
    ASSERT_TRUE(server->single_instance());

    // A controller polls the block while the proxy starts; the proxy's write comes while the controller reads.
    const std::unique_ptr<TSharedMemory> reader = TSharedMemory::create_slave(proxy_shared_memory_name);
    ASSERT_TRUE(reader->open(esharedMemoryOpenMode::smom_open_existing, 1000));
    ASSERT_TRUE(reader->lock(1000));
    std::future<bool> published = std::async(std::launch::async, [&] { return server->shared_update(); });
    EXPECT_EQ(published.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_TRUE(reader->unlock());
    ASSERT_TRUE(published.get());

    TBytes state;
    ASSERT_TRUE(reader->read_data(state, 1000));
    EXPECT_NE(text_of(state).find("\"binary_pid\""), std::string_view::npos);
    EXPECT_TRUE(server->shared_update()) << "the block stays the server's";
    // The worker pool holds the server until a run ends.
    EXPECT_EQ(server->run_proxy(), proxy_exit_another_instance);
}

}  // namespace
}  // namespace zorv
