#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/base/scope_exit.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/socket_openssl.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/libs/openssl/store_fixture.hpp"
#include "tests/libs/openssl/tls_channel.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;
using test::Sandbox;
using test::TestChannel;
using test::TestListener;

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int index = 0; index < size; ++index) {
        hex += digits[digest[index] >> 4];
        hex += digits[digest[index] & 15];
    }
    return hex;
}

// The proxy's side of the tests: its own authority, trusted by the sandbox's bundle.
struct Interceptor {
    std::string ca_folder;
    std::shared_ptr<TCertificateFactory> factory = std::make_shared<TCertificateFactory>();

    explicit Interceptor(const Sandbox& home) : ca_folder(home.path("proxy/ca")) {
        const auto stores = test::sandbox_stores(home);
        EXPECT_TRUE(ensure_certificate_authority(ca_folder));
        std::ofstream(stores.system_bundle) << *read_file(certificate());
        EXPECT_EQ(factory->init(ca_folder, home.path("proxy/cache"), *read_certificate_authority_password(ca_folder)),
                  ehttps_support_state::https_support_enabled);
    }
    [[nodiscard]] std::string certificate() const { return ca_folder + "/Zorv_Downloader_Proxy.crt"; }

    [[nodiscard]] std::shared_ptr<TSSLConnection> connection() const {
        auto connection = new_ssl_connection();
        connection->set_certificate_factory(factory);
        return connection;
    }
};

std::optional<std::string> read_raw_head(TestChannel& channel) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string error;
        const auto bytes = channel.recv_raw(1, 20'000, error);
        if (!bytes || bytes->empty()) {
            return std::nullopt;
        }
        head += *bytes;
    }
    return head;
}

// The plain request of the browser: its head and as much body as it announced.
std::string read_request(TestChannel& channel, std::int32_t max_size) {
    std::string request;
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        const auto bytes = channel.receive(max_size);
        if (!bytes || bytes->empty()) {
            break;
        }
        request += *bytes;
        const std::size_t end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            const std::size_t length = request.find("Content-Length: ");
            wanted =
                end + 4 + (length != std::string::npos && length < end ? std::stoul(request.substr(length + 16)) : 0);
        }
    }
    return request;
}

// Serves one tunnel: answers the CONNECT, then the request with `answer`, and closes with close_notify.
std::jthread serve_tunnel(const Interceptor& proxy, TestListener& listener, std::string answer,
                          std::string* request_body, std::int32_t max_size = 1 << 30) {
    return std::jthread([&proxy, &listener, answer = std::move(answer), request_body, max_size] {
        const auto channel = listener.accept();
        ASSERT_TRUE(channel);
        const auto head = read_raw_head(*channel);
        ASSERT_TRUE(head && head->starts_with("CONNECT "));
        const std::string host = head->substr(8, head->find(':') - 8);
        const auto connection = proxy.connection();
        ASSERT_TRUE(connection->start_client_ssl_connection(host, *channel, 20'000)) << connection->error_text();
        EXPECT_TRUE(connection->version() == "TLSv1.3" || connection->version() == "TLSv1.2");
        const std::string request = read_request(*channel, max_size);
        if (request_body != nullptr) {
            *request_body = request.substr(request.find("\r\n\r\n") + 4);
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n";
        EXPECT_TRUE(channel->send(reply));
        for (std::size_t start = 0; start < answer.size(); start += 1 << 20) {
            ASSERT_TRUE(channel->send(std::string_view(answer).substr(start, 1 << 20)));
        }
        EXPECT_TRUE(connection->shutdown(*channel));
        EXPECT_TRUE(connection->is_shutdown());
    });
}

TEST(TlsConnection, BrowserSideCarriesBulkBothWaysToCurl) {
    const Sandbox home;
    const Interceptor proxy(home);
    const std::string payload = test::random_bytes(50 << 20, 7);
    const std::string upload = home.write("upload.bin", payload);
    for (const std::vector<std::string>& version :
         {std::vector<std::string>{"--tlsv1.3"}, std::vector<std::string>{"--tlsv1.2", "--tls-max", "1.2"}}) {
        TestListener listener;
        const std::string proxy_address = "http://127.0.0.1:" + std::to_string(listener.port());
        {
            const auto tunnel = serve_tunnel(proxy, listener, payload, nullptr);
            std::vector<std::string> command = {"curl",     "-sS",
                                                "--proxy",  proxy_address,
                                                "--cacert", proxy.certificate(),
                                                "-o",       home.path("download.bin")};
            command.insert(command.end(), version.begin(), version.end());
            command.push_back("https://shop.example.org/file");
            output_of(command);
        }
        EXPECT_EQ(sha256_hex(*read_file(home.path("download.bin"))), sha256_hex(payload));

        std::string received;
        {
            const auto tunnel = serve_tunnel(proxy, listener, "stored", &received);
            std::vector<std::string> command = {
                "curl", "-sS",     "--proxy",       proxy_address, "--cacert", proxy.certificate(),
                "-H",   "Expect:", "--data-binary", "@" + upload};
            command.insert(command.end(), version.begin(), version.end());
            command.push_back("https://shop.example.org/up");
            EXPECT_EQ(output_of(command), "stored");
        }
        EXPECT_EQ(received.size(), payload.size());
        EXPECT_EQ(sha256_hex(received), sha256_hex(payload));
    }
}

// A browser that writes every TLS byte in a TCP segment of its own and insists on a close_notify at the end.
constexpr std::string_view byte_by_byte_client = R"(
import hashlib, socket, ssl, sys
port, ca, version, size = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
raw = socket.create_connection(('127.0.0.1', port))
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
raw.sendall(b'CONNECT shop.example.org:443 HTTP/1.1\r\nHost: shop.example.org:443\r\n\r\n')
head = b''
while not head.endswith(b'\r\n\r\n'):
    head += raw.recv(1)
assert head == b'HTTP/1.1 200 Connection established\r\n\r\n', head
context = ssl.create_default_context(cafile=ca)
context.minimum_version = context.maximum_version = getattr(ssl.TLSVersion, version)
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname='shop.example.org')
def flush():
    for byte in outgoing.read():
        raw.sendall(bytes([byte]))
def pump(call):
    while True:
        try:
            result = call()
            flush()
            return result
        except ssl.SSLWantReadError:
            flush()
            data = raw.recv(65536)
            if not data:
                raise EOFError('closed without close_notify')
            incoming.write(data)
pump(tls.do_handshake)
body = bytes(i % 251 for i in range(size))
pump(lambda: tls.write(b'POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n' % size + body))
answer = b''
while True:
    try:
        chunk = pump(lambda: tls.read(65536))
    except ssl.SSLZeroReturnError:
        break
    if not chunk:
        break
    answer += chunk
print(tls.version(), hashlib.sha256(answer.split(b'\r\n\r\n', 1)[1]).hexdigest(), 'clean')
)";

TEST(TlsConnection, BrowserSideCopesWithOneByteWritesAndSmallReads) {
    const Sandbox home;
    const Interceptor proxy(home);
    const std::size_t size = 40'000;
    std::string expected;
    for (std::size_t index = 0; index < size; ++index) {
        expected += static_cast<char>(index % 251);
    }
    for (const auto& [version, name] : {std::pair{"TLSv1_2", "TLSv1.2"}, std::pair{"TLSv1_3", "TLSv1.3"}}) {
        TestListener listener;
        std::string received;
        std::string printed;
        {
            const auto tunnel = serve_tunnel(proxy, listener, expected, &received, 7);
            printed = test::python_output(byte_by_byte_client, {std::to_string(listener.port()), proxy.certificate(),
                                                                version, std::to_string(size)});
        }
        EXPECT_EQ(received, expected);
        EXPECT_EQ(printed, std::string(name) + " " + sha256_hex(expected) + " clean\n");
    }
}

// Last words and close_notify in one TCP segment.
constexpr std::string_view closing_client = R"(
import socket, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
raw = socket.create_connection(('127.0.0.1', port))
raw.sendall(b'CONNECT shop.example.org:443 HTTP/1.1\r\n\r\n')
head = b''
while not head.endswith(b'\r\n\r\n'):
    head += raw.recv(1)
context = ssl.create_default_context(cafile=ca)
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname='shop.example.org')
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        raw.sendall(outgoing.read())
        incoming.write(raw.recv(65536))
raw.sendall(outgoing.read())
tls.write(b'last words')
try:
    tls.unwrap()
except ssl.SSLWantReadError:
    pass
raw.sendall(outgoing.read())
print(raw.recv(1) == b'' or 'more')
)";

TEST(TlsConnection, PlainBytesBeforeCloseNotifyAreKept) {
    const Sandbox home;
    const Interceptor proxy(home);
    TestListener listener;
    std::string received;
    bool shut = false;
    {
        std::jthread tunnel([&] {
            const auto channel = listener.accept();
            ASSERT_TRUE(channel);
            ASSERT_TRUE(read_raw_head(*channel));
            const auto connection = proxy.connection();
            ASSERT_TRUE(connection->start_client_ssl_connection("shop.example.org", *channel, 20'000));
            while (const auto bytes = channel->receive(1 << 20)) {
                received += *bytes;
                if (bytes->empty() || channel->closed_cleanly) {
                    break;
                }
            }
            shut = connection->is_shutdown() && !connection->connection_established();
        });
        test::python_output(closing_client, {std::to_string(listener.port()), proxy.certificate()});
    }
    EXPECT_EQ(received, "last words");
    EXPECT_TRUE(shut);
}

TEST(TlsConnection, BrowserSideSpeaksToOpenSslClient) {
    const Sandbox home;
    const Interceptor proxy(home);
    TestListener listener;
    std::jthread tunnel([&] {
        const auto channel = listener.accept();
        ASSERT_TRUE(channel);
        ASSERT_TRUE(read_raw_head(*channel));
        const auto connection = proxy.connection();
        ASSERT_TRUE(connection->start_client_ssl_connection("Shop.Example.org", *channel, 20'000));
        EXPECT_EQ(connection->host_name(), "shop.example.org");
        EXPECT_EQ(connection->version(), "TLSv1.2");
        const auto line = channel->receive(1 << 20);
        ASSERT_TRUE(line);
        EXPECT_TRUE(channel->send("echo:" + *line));
        EXPECT_TRUE(connection->shutdown(*channel));
    });
    const std::string printed =
        output_of({"openssl", "s_client", "-proxy", "127.0.0.1:" + std::to_string(listener.port()), "-connect",
                   "shop.example.org:443", "-servername", "shop.example.org", "-CAfile", proxy.certificate(),
                   "-verify_return_error", "-verify_hostname", "shop.example.org", "-tls1_2", "-quiet"},
                  "hello\n");
    EXPECT_EQ(printed, "echo:hello\n");
}

// A program whose threads serve many connections has the handshakes computed elsewhere: the steps go through the
// runner, and a step that fails still names OpenSSL's reason, which only the thread that ran it can read.
TEST(TlsConnection, HandshakesComputeThroughTheInstalledRunner) {
    const Sandbox home;
    const Interceptor proxy(home);
    std::atomic<int> steps = 0;
    set_handshake_runner([&](const std::function<void()>& work) {
        ++steps;
        std::thread(work).join();
    });
    const ScopeExit no_runner([] { set_handshake_runner(nullptr); });
    for (const bool speaks_tls : {true, false}) {
        SCOPED_TRACE(speaks_tls);
        TestListener listener;
        steps = 0;
        std::jthread tunnel([&] {
            const auto channel = listener.accept();
            ASSERT_TRUE(channel);
            ASSERT_TRUE(read_raw_head(*channel));
            const auto connection = proxy.connection();
            const bool made = connection->start_client_ssl_connection("runner.example.org", *channel, 20'000);
            EXPECT_EQ(made, speaks_tls) << connection->error_text();
            if (made) {
                EXPECT_TRUE(channel->send("done\n"));
                EXPECT_TRUE(connection->shutdown(*channel));
            } else {
                EXPECT_NE(connection->error_text().find("http request"), std::string::npos) << connection->error_text();
            }
        });
        if (speaks_tls) {
            EXPECT_EQ(
                output_of({"openssl", "s_client", "-proxy", "127.0.0.1:" + std::to_string(listener.port()), "-connect",
                           "runner.example.org:443", "-CAfile", proxy.certificate(), "-verify_return_error", "-quiet"},
                          ""),
                "done\n");
        } else {
            const auto browser = TestChannel::connect_to(listener.port());
            ASSERT_TRUE(browser);
            std::string error;
            ASSERT_TRUE(browser->send_raw("CONNECT runner.example.org:443 HTTP/1.1\r\n\r\n", 20'000, error));
            ASSERT_TRUE(read_raw_head(*browser));
            ASSERT_TRUE(browser->send_raw("GET / HTTP/1.1\r\nHost: runner.example.org\r\n\r\n", 20'000, error));
        }
        tunnel.join();
        // The host's context and at least the first step of each handshake.
        EXPECT_GE(steps, speaks_tls ? 3 : 1);
    }
}

// A web server that tells which name the client asked for and what it received.
constexpr std::string_view web_server = R"(
import socket, ssl, sys
certificate, key, report = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
seen = {'sni': ''}
context.sni_callback = lambda connection, name, ctx: seen.__setitem__('sni', name or '')
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
raw, _ = server.accept()
got = b''
try:
    tls = context.wrap_socket(raw, server_side=True)
    got = tls.recv(100)
    if got:
        tls.sendall(b'pong:' + seen['sni'].encode())
        tls.unwrap()
except Exception:
    pass
open(report + '.tmp', 'w').write('sni=%s got=%s' % (seen['sni'], got.decode()))
import os
os.rename(report + '.tmp', report)
)";

TEST(TlsConnection, ServerSideVerifiesWebServers) {
    const Sandbox home;
    const Interceptor proxy(home);
    const std::string private_ca = home.path("private");
    ASSERT_TRUE(ensure_certificate_authority(private_ca));
    TCertificateFactory private_factory;
    ASSERT_NE(private_factory.load_certificate_authority(private_ca + "/Zorv_Downloader_Proxy.crt",
                                                         private_ca + "/Zorv_Downloader_Proxy.key",
                                                         *read_certificate_authority_password(private_ca)),
              ehttps_support_state::https_support_damaged_data);
    const auto forge = [&](std::string name, std::string_view host, double from, double to, bool self_signed) {
        TCertificateTemplate template_;
        template_.init(host);
        template_.not_before = now_local() + from;
        template_.not_after = now_local() + to;
        template_.cert_path = home.path(name + ".crt");
        template_.pkey_path = home.path(name + ".key");
        private_factory.set_self_sign(self_signed);
        EXPECT_TRUE(private_factory.generate_certificate(template_));
        return name;
    };
    struct Case {
        std::string server;
        bool ignore_verify;
        std::int32_t result;
    };
    const std::string good = forge("good", "good.test", -1, 30, false);
    const std::string expired = forge("expired", "good.test", -30, -1, false);
    const std::string wrong_host = forge("wrong", "other.test", -1, 30, false);
    const std::string self_signed = forge("self", "good.test", -1, 30, true);
    const std::vector<Case> cases = {
        {good, false, X509_V_OK},
        {expired, false, X509_V_ERR_CERT_HAS_EXPIRED},
        {wrong_host, false, X509_V_ERR_HOSTNAME_MISMATCH},
        {self_signed, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {expired, true, X509_V_ERR_CERT_HAS_EXPIRED},
        {self_signed, true, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    proxy.factory->set_trusted_cas_file(private_ca + "/Zorv_Downloader_Proxy.crt");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + (c.ignore_verify ? " ignored" : ""));
        const std::string report = home.path("report" + std::to_string(++round));
        const test::LocalServer server({"python3", "-c", std::string(web_server), home.path(c.server + ".crt"),
                                        home.path(c.server + ".key"), report});
        const auto channel = TestChannel::connect_to(server.port());
        ASSERT_TRUE(channel);
        const auto connection = proxy.connection();
        connection->set_ignore_verify(c.ignore_verify);
        const bool passes = c.result == X509_V_OK || c.ignore_verify;
        EXPECT_EQ(connection->start_server_ssl_connection("good.test", *channel, 10'000), passes)
            << connection->error_text();
        EXPECT_EQ(connection->verification_result(), c.result);
        EXPECT_FALSE(connection->received_certificates().empty());
        if (passes) {
            ASSERT_TRUE(channel->send("ping"));
            EXPECT_EQ(channel->receive(100).value_or("-"), "pong:good.test");
        } else {
            EXPECT_NE(connection->error_text().find(connection->verification_text()), std::string::npos);
            EXPECT_NE(connection->log_received_certificates(true).find("data:application/x-x509-ca-cert;base64,LS0t"),
                      std::string::npos);
        }
        channel->close();
        ASSERT_TRUE(test::eventually([&] { return read_file(report).has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(*read_file(report), passes ? "sni=good.test got=ping" : "sni=good.test got=");
    }
}

}  // namespace
}  // namespace zorv
