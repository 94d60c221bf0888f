#include <gmock/gmock.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.resolver.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "tests/downloader/engine/lumoproxy/socket/socket_peer.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::socket_peer;
using namespace std::chrono_literals;

std::shared_ptr<Tzorv_socket> connected_to(const test::LocalServer& server) {
    auto socket = std::make_shared<Tzorv_socket>(false);
    EXPECT_TRUE(socket->connect_to("127.0.0.1", server.port(), nullptr)) << socket->last_error_text(true);
    return socket;
}

TEST(SocketErrors, ErrnoAndResolverCodesKeepTheirNumbers) {
    const std::pair<int, OsError> socket_rows[] = {
        {EADDRINUSE, 10048}, {ECONNREFUSED, 10061}, {ENOTCONN, 10057}, {ETIMEDOUT, 10060},
        {EAGAIN, 10035},     {ECONNRESET, 10054},   {EINVAL, 10022},   {ELOOP, os_error::errno_base + ELOOP},
    };
    for (const auto& [error, code] : socket_rows) {
        EXPECT_EQ(socket_error_from_errno(error), code) << error;
        EXPECT_EQ(os_error_message(code), std::generic_category().message(error)) << error;
    }
    EXPECT_EQ(os_error_from_errno(EINVAL), os_error::invalid_parameter) << "file calls keep their codes";
    EXPECT_EQ(socket_error_from_resolver(EAI_NONAME), 11001u);
    EXPECT_EQ(socket_error_from_resolver(EAI_NODATA), 11001u);
    EXPECT_EQ(socket_error_from_resolver(EAI_AGAIN), 11002u);
    EXPECT_EQ(socket_error_from_resolver(EAI_SYSTEM, ECONNREFUSED), 10061u);
    EXPECT_EQ(os_error_message(11001), ::gai_strerror(EAI_NONAME));
    EXPECT_FALSE(os_error_message(os_error::wait_timeout).empty());
    EXPECT_FALSE(os_error_message(os_error::io_pending).empty());
}

TEST(SocketCore, Helpers) {
    for (const auto& [text, family] : {std::pair{"127.0.0.1", 4}, {"::1", 6}, {"localhost", 0}, {"1.2.3", 0}}) {
        EXPECT_EQ(socket_core::ip_text_family(text), family) << text;
    }
    EXPECT_TRUE(socket_core::list_interface_addresses(false, false).empty());
    for (const auto& entry : socket_core::list_interface_addresses(true, true)) {
        const std::string address = entry.addr.substr(0, entry.addr.find('%'));  // a link-local scope
        EXPECT_EQ(socket_core::ip_text_family(address), entry.ipv6 ? 6 : 4) << entry.addr;
        EXPECT_NE(entry.intf, "lo");
    }
    EXPECT_EQ(socket_core::system_error_text(0x1234'5678), "");

    const auto block = socket_core::alloc_wsabuf_block(100);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->len, 100u);
    EXPECT_EQ(block->alloc_size, 148u);
    EXPECT_EQ(block->buf, reinterpret_cast<std::byte*>(block.get()) + 32);

    EXPECT_NE(socket_core::bind_function("getaddrinfo", false), nullptr);
    EXPECT_EQ(socket_core::bind_function("no_such_function_here", true), nullptr);
    EXPECT_THROW(
        {
            try {
                static_cast<void>(socket_core::bind_function("no_such_function_here", false));
            } catch (const Exception& error) {
                EXPECT_STREQ(error.what(), "Can't find address of \"no_such_function_here\"");
                throw;
            }
        },
        Exception);
    socket_core::load_winsock();
    EXPECT_TRUE(socket_core::unload_winsock());
    EXPECT_FALSE(socket_core::unload_winsock());
}

TEST(SocketBind, PortsAddressesAndErrors) {
    auto first = std::make_shared<Tzorv_socket>(false);
    ASSERT_TRUE(first->bind_to("127.0.0.1", "0", 8));
    EXPECT_TRUE(first->is_listening());
    EXPECT_GT(first->port_number(), 0);
    EXPECT_EQ(first->port(), std::to_string(first->port_number()));
    EXPECT_EQ(first->host_ip(), "127.0.0.1");
    EXPECT_TRUE(first->bind_to("127.0.0.1", "1", 8)) << "a bound socket stays as it is";
    EXPECT_EQ(first->port(), std::to_string(first->port_number()));

    auto second = std::make_shared<Tzorv_socket>(false);
    EXPECT_FALSE(second->bind_to("127.0.0.1", first->port_number(), 8));
    EXPECT_EQ(second->last_error(), 10048);
    EXPECT_FALSE(second->is_valid());

    auto out_of_range = std::make_shared<Tzorv_socket>(false);
    EXPECT_FALSE(out_of_range->bind_to("127.0.0.1", 65536, 8));
    EXPECT_EQ(out_of_range->last_error(), 10022);

    auto wrong_family = std::make_shared<Tzorv_socket>(false);
    EXPECT_FALSE(wrong_family->bind_to("::1", "0", 8));
    EXPECT_EQ(wrong_family->last_error(), 10102);

    auto by_name = std::make_shared<Tzorv_socket>(false);
    EXPECT_TRUE(by_name->bind_to("localhost", "0", 8)) << by_name->last_error_text(true);
    EXPECT_EQ(by_name->host_ip(), "127.0.0.1");

    EXPECT_EQ(Tzorv_socket(false).description(true), "[INVALID] - :0");
    EXPECT_EQ(Tzorv_socket(false).last_error_text(true), "[SUCCESS]");
}

TEST(SocketConnect, FailuresKeepTheirCodes) {
    auto refused = std::make_shared<Tzorv_socket>(false);
    EXPECT_FALSE(refused->connect_to("127.0.0.1", test::free_port(), nullptr));
    EXPECT_EQ(refused->last_error(), 10061);
    EXPECT_FALSE(refused->is_valid());

    auto unknown = std::make_shared<Tzorv_socket>(false);
    EXPECT_FALSE(unknown->connect_to("no-such-host.invalid", 80, socket_zorv::get_addrinfo_cache(false)));
    EXPECT_EQ(unknown->last_error(), 11001) << "a failed resolution sets both error fields";
    EXPECT_THAT(unknown->last_error_text(true), testing::HasSubstr("(EAI 11001)"));
}

TEST(SocketConnect, AFailedAddressGivesWayToTheNext) {
    const auto server = socket_peer({"echo"});
    const auto entry = [](std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* bytes = reinterpret_cast<const std::byte*>(&address);
        return TAddrInfoEntry{AF_INET, SOCK_STREAM, IPPROTO_TCP, {bytes, bytes + sizeof address}};
    };
    const auto cache = socket_zorv::get_addrinfo_cache(false);
    cache->Add(
        "two", "1",
        std::make_shared<std::vector<TAddrInfoEntry>>(std::vector{entry(static_cast<std::uint16_t>(test::free_port())),
                                                                  entry(static_cast<std::uint16_t>(server.port()))}));
    auto socket = std::make_shared<Tzorv_socket>(false);
    ASSERT_TRUE(socket->connect_to("two", "1", cache)) << socket->last_error_text(true);
    EXPECT_EQ(socket->port_number(), server.port());
    EXPECT_FALSE(socket->is_shutdown()) << "the refused attempt leaves nothing behind";
    ASSERT_TRUE(socket->send_sync(TRawByteString("after a refusal")));
    TBytes answer;
    EXPECT_EQ(socket->recv_sync(answer, 15, true), 15);
}

TEST(SocketTransfer, SendAndReceiveWithAnEchoPeer) {
    const auto server = socket_peer({"echo"});
    auto socket = connected_to(server);
    EXPECT_EQ(socket->host_ip(), "127.0.0.1");
    EXPECT_GE(socket->connect_time(), 0);
    socket->set_send_buffer_size(65536);
    EXPECT_GE(socket->send_buffer_size(), 65536);
    EXPECT_GT(socket->recv_buffer_size(), 0);

    EXPECT_EQ(socket->wait_for_data(50), 0) << "nothing yet: a time-out";
    EXPECT_TRUE(socket->still_alive()) << "an idle connection";

    ASSERT_TRUE(socket->send_sync(TRawByteString("hello world")));
    TBytes answer;
    EXPECT_EQ(socket->recv_sync(answer, 11, true), 11);
    EXPECT_EQ(text_of(answer), "hello world");

    std::vector<std::byte> a(3, std::byte{'a'});
    std::vector<std::byte> b(2, std::byte{'b'});
    EXPECT_EQ(socket->send_async({a.data(), b.data()}, {3}), nullptr) << "arrays of different lengths";
    const auto gathered = socket->send_async({a.data(), b.data()}, {3, 2});
    ASSERT_TRUE(gathered && gathered->wait_result());
    EXPECT_EQ(gathered->tx_size(), 5u);
    const auto received = socket->recv_async(64);
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->wait_result());
    EXPECT_EQ(received->as_string(), "aaabb");
    EXPECT_EQ(received->size(), 5u);
    THRTimeStamp duration;
    EXPECT_TRUE(socket->last_io_duration(duration));

    const auto pending = socket->recv_async(16);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->wait_result(0));
    EXPECT_TRUE(pending->is_pending());
    EXPECT_FALSE(socket->is_shutdown()) << "a look at an unfinished receive leaves the socket alone";
    EXPECT_FALSE(pending->wait_result(30));
    EXPECT_EQ(pending->error_code(), 258);
    EXPECT_TRUE(socket->is_shutdown()) << "a wait that ran out shuts the socket down";
    EXPECT_EQ(socket->send_async(TRawByteString("x")), nullptr);
    EXPECT_EQ(socket->wait_for_data(0), -1);
    EXPECT_EQ(socket->drain_and_close(0), -1);
    EXPECT_TRUE(socket->is_valid()) << "a shut-down socket is not closed by drain_and_close";
}

TEST(SocketTransfer, PeerThatClosesAfterSomeBytes) {
    const auto server = socket_peer({"send", "6869206d6f6d"});  // "hi mom"
    {
        auto socket = connected_to(server);
        TBytes bytes;
        EXPECT_EQ(socket->recv_sync(bytes, 100, true), -6) << "six bytes, then the end";
        EXPECT_EQ(text_of(bytes), "hi mom");
    }
    {
        auto socket = connected_to(server);
        ASSERT_TRUE(test::eventually([&] { return socket->available_size() == 6; }));
        EXPECT_EQ(socket->drain(0), 6);
        EXPECT_TRUE(test::eventually([&] { return !socket->still_alive(); }));
        EXPECT_TRUE(socket->is_shutdown()) << "the peer closed";
    }
    {
        auto socket = connected_to(server);
        TBytes bytes;
        EXPECT_EQ(socket->recv_sync(bytes), 6);
        EXPECT_EQ(socket->wait_for_data(5000), 0) << "a close reads as nothing ready";
        EXPECT_EQ(socket->recv_sync(bytes, 1, false), 0);
    }
}

TEST(SocketTransfer, EmptySendEndsTheConnection) {
    const auto server = socket_peer({"echo"});
    auto socket = connected_to(server);
    const auto io = socket->send_async(TRawByteString());
    ASSERT_TRUE(io);
    EXPECT_TRUE(io->success());
    EXPECT_EQ(io->tx_size(), 0u);
    EXPECT_TRUE(socket->is_shutdown());
}

TEST(SocketTransfer, LargeSendToASlowReaderArrivesWhole) {
    for (const char* mode : {"hash", "trickle"}) {
        const std::size_t size = std::string_view(mode) == "hash" ? 32 << 20 : 1 << 20;
        const auto server = socket_peer({mode, std::to_string(size)});
        auto socket = connected_to(server);
        // The trickle lasts longer than the time-out, which restarts whenever some bytes went out.
        socket->set_data_timeout(std::string_view(mode) == "hash" ? 10000 : 300);
        const std::string payload = test::random_bytes(size, 7);
        ASSERT_TRUE(socket->send_sync(payload)) << mode << ": " << socket->last_error_text(true);
        TBytes digest;
        socket->set_data_timeout(10000);
        EXPECT_EQ(socket->recv_sync(digest, 64, true), 64) << mode;
        EXPECT_EQ(
            text_of(digest),
            test::python_output("import hashlib,sys;print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')",
                                {}, payload))
            << mode;
    }
}

// Stands for a TLS connection that holds decrypted bytes: its plain bytes come out without any socket input.
class HoldingConnector final : public issl_connector {
public:
    std::string cipher_name() override { return {}; }
    std::string version() override { return {}; }
    std::string error_text() override { return {}; }
    bool connection_established() override { return true; }
    bool is_client() override { return true; }
    std::string cipher_list() override { return {}; }
    std::string host_name() override { return {}; }
    std::string trusted_cas_file() override { return {}; }
    void set_cipher_list(std::string_view) override {}
    void set_trusted_cas_file(std::string_view) override {}
    std::vector<std::string> received_certificates() override { return {}; }
    std::int32_t verification_result() override { return 0; }
    std::string verification_text() override { return {}; }
    std::string trusted_cas_directory() override { return {}; }
    void set_trusted_cas_directory(std::string_view) override {}
    THRTimeStamp handshake_duration() override { return {}; }
    bool want_read() override { return false; }
    bool ignore_verify() override { return false; }
    void set_ignore_verify(bool) override {}
    void free_ssl_structures(bool) override {}
    bool start_client_ssl_connection(std::string_view, issl_raw_channel&, std::uint32_t) override { return false; }
    bool start_server_ssl_connection(std::string_view, issl_raw_channel&, std::uint32_t) override { return false; }
    std::int32_t ssl_pending() override { return 0; }
    std::string log_received_certificates(bool) override { return {}; }

    bool encrypt(std::string_view plain, std::string& encrypted) override {
        encrypted = plain;
        return true;
    }
    bool decrypt(std::string_view received, std::string& decrypted, std::int32_t max_size) override {
        held += received;
        decrypted = held.substr(0, static_cast<std::size_t>(max_size));
        held.erase(0, decrypted.size());
        return true;
    }
    bool check_renegociation(issl_raw_channel&) override { return true; }
    bool shutdown(issl_raw_channel& socket) override {
        std::string error;
        return shut = socket.send_raw("bye", 1000, error);
    }
    bool is_shutdown() override { return shut; }
    bool plain_pending() override { return !held.empty(); }

    std::string held;
    bool shut = false;
};

TEST(SocketTransfer, InputThatTlsHoldsCountsAtOnce) {
    const auto server = socket_peer({"silent"});
    auto socket = connected_to(server);
    auto tls = std::make_shared<HoldingConnector>();
    ASSERT_TRUE(socket->use_ssl(tls));
    EXPECT_FALSE(socket->use_ssl(std::make_shared<HoldingConnector>())) << "never replaced";
    EXPECT_TRUE(socket->ssl());
    tls->held = "kept";
    EXPECT_GT(socket->wait_for_data(60000), 0) << "no wait while TLS holds plain bytes";
    const auto io = socket->recv_async(16);
    ASSERT_TRUE(io && io->success());
    EXPECT_EQ(io->as_string(), "kept");

    tls->held = "more";
    TBytes bytes;
    EXPECT_EQ(socket->recv_sync(bytes), 4);
    EXPECT_EQ(text_of(bytes), "more");

    socket->close(true);
    EXPECT_TRUE(tls->shut) << "the socket's shutdown lets TLS send its last bytes raw first";
    EXPECT_FALSE(socket->use_ssl(nullptr)) << "no handle any more";
}

class Completion final : public isocketio_completion {
public:
    void io_completed(const isocket_io_ref& io) override {
        bytes = io->as_string();
        thread = std::this_thread::get_id();
        done = true;
        done.notify_all();
    }
    std::string bytes;
    std::thread::id thread;
    std::atomic<bool> done = false;
};

TEST(SocketTransfer, CompletionRunsOnTheEventThread) {
    const auto server = socket_peer({"echo"});
    auto socket = connected_to(server);
    auto completion = std::make_shared<Completion>();
    const auto io = socket->recv_async(64, completion);
    ASSERT_TRUE(io);
    EXPECT_TRUE(io->is_pending());
    ASSERT_TRUE(socket->send_sync(TRawByteString("ping")));
    completion->done.wait(false);
    EXPECT_EQ(completion->bytes, "ping");
    EXPECT_NE(completion->thread, std::this_thread::get_id());
}

TEST(SocketAccept, PlainAcceptTakesThePeer) {
    auto listener = std::make_shared<Tzorv_socket>(false);
    ASSERT_TRUE(listener->bind_to("127.0.0.1", "0", 8));
    EXPECT_EQ(listener->do_accept(20), nullptr);
    EXPECT_EQ(listener->last_error(), 10060);
    std::jthread client([port = listener->port_number()] {
        static_cast<void>(test::python_output(
            "import socket,sys;s=socket.create_connection(('127.0.0.1',int(sys.argv[1])));s.sendall(b'abc');"
            "print(s.recv(10).decode())",
            {std::to_string(port)}));
    });
    const auto accepted = listener->do_accept(60000);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->host_ip(), "127.0.0.1");
    EXPECT_EQ(accepted->listener(), listener);
    TBytes bytes;
    EXPECT_EQ(accepted->recv_sync(bytes, 3, true), 3);
    EXPECT_TRUE(accepted->send_sync(TRawByteString("ok")));
}

TEST(NameCache, LifetimeKeysAndFailures) {
    const auto cache = socket_zorv::get_addrinfo_cache(false);
    EXPECT_EQ(cache->cache_expiration_sec(), 7200u);
    EXPECT_EQ(socket_zorv::get_addrinfo_cache(true), socket_zorv::get_addrinfo_cache(true));
    EXPECT_NE(socket_zorv::get_addrinfo_cache(false), cache);

    TAddrInfoList infos;
    EXPECT_EQ(cache->find_cache("localhost", "80", infos, false), -1);
    EXPECT_EQ(infos, nullptr);
    ASSERT_EQ(cache->find_cache("localhost", "80", infos, true), 0);
    ASSERT_TRUE(infos && !infos->empty());
    EXPECT_EQ(infos->front().family, AF_INET) << "IPv4 first";
    TAddrInfoList again;
    EXPECT_EQ(cache->find_cache("localhost", "80", again, false), 0);
    EXPECT_EQ(again, infos) << "a hit hands out the same list";
    EXPECT_EQ(cache->find_cache("LOCALHOST", "80", again, false), -1) << "keys keep their letter case";

    EXPECT_EQ(cache->find_cache("no-such-host.invalid", "80", again, true), 11001);
    EXPECT_EQ(cache->find_cache("no-such-host.invalid", "80", again, false), -1) << "failures are not kept";

    cache->Add("manual", "1", infos);
    EXPECT_EQ(cache->find_cache("manual", "1", again, false), 0);
    // A connection whose stored addresses all failed drops them, unless another connection stored new ones.
    const auto moved = std::make_shared<const std::vector<TAddrInfoEntry>>(infos->begin(), infos->begin() + 1);
    cache->forget("manual", "1", moved);
    EXPECT_EQ(cache->find_cache("manual", "1", again, false), 0) << "the entry holds another list";
    cache->forget("manual", "1", infos);
    EXPECT_EQ(cache->find_cache("manual", "1", again, false), -1);
    cache->Add("manual", "1", infos);
    // With a lifetime of 0 an entry is fresh within its own second; once that second is over the next entry
    // sweeps it, although its host is never asked for again.
    cache->set_cache_expiration_sec(0);
    const auto second = [] { return std::chrono::system_clock::now().time_since_epoch() / 1s; };
    cache->Add("once", "1", infos);
    const auto stored = second();  // the entry's stamp is this second or an earlier one
    while (second() == stored) {
        std::this_thread::sleep_for(20ms);
    }
    cache->Add("later", "1", infos);
    EXPECT_EQ(cache->size(), 1U);
    cache->clear();
    EXPECT_EQ(cache->find_cache("manual", "1", again, false), -1);
    EXPECT_EQ(infos->front().family, AF_INET) << "a handed-out list outlives its entry";
}

TEST(NameCache, TheSystemIsAskedWhereItKnowsMoreSourcesOfNames) {
    // local, own, any
    const std::pair<std::string_view, std::array<bool, 3>> switches[] = {
        {"", {false, false, false}},
        {"hosts: files dns\n", {false, false, false}},
        {"passwd: files systemd\nhosts:          files [NOTFOUND=continue] dns\n", {false, false, false}},
        {"hosts: files [ NOTFOUND=return ] dns # mdns4_minimal\n", {false, false, false}},
        {"hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n", {true, true, false}},
        {"hosts: files resolve [!UNAVAIL=return] dns\n", {false, false, true}},
        {"#hosts: ldap\nhosts: dns files\n", {false, false, false}},
    };
    for (const auto& [text, expected] : switches) {
        const TSystemNames names = system_names(text);
        EXPECT_EQ((std::array{names.local, names.own, names.any}), expected) << text;
    }
    const TSystemNames desktop = system_names("hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname");
    for (const std::string_view host :
         {"printer.local", "Printer.LOCAL.", "vm", "VM", "localhost", "a.localhost", "_gateway"}) {
        EXPECT_TRUE(system_may_know(desktop, host, "vm")) << host;
    }
    for (const std::string_view host : {"example.com", "local", "vm.example", "localhost.example"}) {
        EXPECT_FALSE(system_may_know(desktop, host, "vm")) << host;
    }
    EXPECT_TRUE(system_may_know(system_names("hosts: files ldap dns"), "example.com", "vm"));
}

TEST(NameCache, LookupsEndByTheResolversOwnTimeOut) {
    struct Case {
        std::string_view file;
        std::string_view variable;
        std::array<std::int32_t, 3> timeout_attempts_servers;
    };
    const Case cases[] = {
        {"", "", {5, 2, 1}},
        {"nameserver 10.0.0.1\noptions attempts:1 timeout:10\n", "", {10, 1, 1}},
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n\toptions  rotate timeout:3\noptions attempts:4\n", "", {3, 4, 2}},
        {"nameserver a\nnameserver b\nnameserver c\nnameserver d\n", "", {5, 2, 3}},
        {"options timeout:99 attempts:0\n", "", {30, 1, 1}},
        {"options timeout:3\n", "timeout:7 attempts:3", {7, 3, 1}},
        {"# options timeout:9\nnameservers 1.2.3.4\noptions timeout:x\n", "", {5, 2, 1}},
    };
    for (const Case& example : cases) {
        const TResolverTimes times = resolver_times(example.file, example.variable);
        EXPECT_EQ((std::array{times.timeout_sec, times.attempts, times.servers}), example.timeout_attempts_servers)
            << example.file << " / " << example.variable;
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(SocketAccept, OneAcceptWithItsFirstBytes) {
    auto listener = std::make_shared<Tzorv_socket>(false);
    ASSERT_TRUE(listener->bind_to("127.0.0.1", "0", 8));
    auto socket = std::make_shared<Tzorv_socket>(false);
    TExtendedOverlaped small;
    small.alloc_size = 64;
    small.completed = [](TExtendedOverlaped&, std::size_t) {};
    EXPECT_FALSE(socket->mswindows_memaccept_ex(listener, &small, nullptr));
    EXPECT_EQ(socket->last_error(), 87);

    std::atomic<std::size_t> transferred = 0;
    TExtendedOverlaped record;
    record.completed = [&](TExtendedOverlaped&, std::size_t count) {
        transferred = count;
        transferred.notify_all();
    };
    ASSERT_TRUE(socket->mswindows_memaccept_ex(listener, &record, nullptr));
    static_cast<void>(
        test::python_output("import socket,sys;s=socket.create_connection(('127.0.0.1',int(sys.argv[1])));"
                            "s.sendall(b'GET / HTTP/1.1\\r\\n\\r\\n');s.close()",
                            {std::to_string(listener->port_number())}));
    transferred.wait(0);
    EXPECT_EQ(transferred, 18u);
    EXPECT_EQ(text_of(ByteView(record.data_buffer).first(18)), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(socket->is_valid());
    EXPECT_EQ(socket->host_ip(), "127.0.0.1");
    EXPECT_EQ(socket->listener(), listener);
    auto again = std::make_shared<TExtendedOverlaped>();
    again->completed = [](TExtendedOverlaped&, std::size_t) {};
    EXPECT_FALSE(socket->mswindows_memaccept_ex(listener, again.get(), nullptr));
    EXPECT_EQ(socket->last_error(), 85);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

constexpr std::string_view tls_echo_server = R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
with context.wrap_socket(connection, server_side=True) as tls:
    while data := tls.recv(65536):
        tls.sendall(data)
)";

TEST(SocketTls, TheTlsConnectionRunsOverTheSocket) {
    const test::Sandbox home;
    const std::string certificate = home.path("server.crt");
    const std::string key = home.path("server.key");
    static_cast<void>(test::output_of({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                       "-out", certificate, "-days", "2", "-subj", "/CN=good.test"}));
    const test::LocalServer server({test::python, "-c", std::string(tls_echo_server), certificate, key});
    auto socket = connected_to(server);
    const auto tls = new_ssl_connection();
    tls->set_ignore_verify(true);
    ASSERT_TRUE(tls->start_server_ssl_connection("good.test", *socket, 10000)) << tls->error_text();
    EXPECT_TRUE(socket->ssl());

    const std::string payload = test::random_bytes(3 << 20, 11);
    ASSERT_TRUE(socket->send_sync(payload));
    TBytes answer;
    EXPECT_EQ(socket->recv_sync(answer, static_cast<std::int32_t>(payload.size()), true),
              static_cast<std::int32_t>(payload.size()));
    EXPECT_TRUE(text_of(answer) == payload) << "the echo came back decrypted and whole";

    // Several buffers go out as one stretch of records, and the caller's plain bytes stay as they were.
    std::string head = "head:";
    std::string tail = payload.substr(0, 40000);
    const auto gathered =
        socket->send_async({reinterpret_cast<std::byte*>(head.data()), reinterpret_cast<std::byte*>(tail.data())},
                           {static_cast<std::uint32_t>(head.size()), static_cast<std::uint32_t>(tail.size())});
    ASSERT_TRUE(gathered && gathered->wait_result());
    EXPECT_TRUE(head == "head:" && tail == payload.substr(0, 40000)) << "the records never overwrite the plain bytes";
    EXPECT_EQ(socket->recv_sync(answer, static_cast<std::int32_t>(head.size() + tail.size()), true),
              static_cast<std::int32_t>(head.size() + tail.size()));
    EXPECT_TRUE(text_of(answer) == head + tail);

    ASSERT_TRUE(socket->send_sync(TRawByteString("ping")));
    const auto io = socket->recv_async(64);
    ASSERT_TRUE(io && io->wait_result());
    EXPECT_EQ(io->as_string(), "ping");
    socket->close(true);
    EXPECT_TRUE(tls->is_shutdown()) << "close_notify went out";
}

}  // namespace
}  // namespace zorv
