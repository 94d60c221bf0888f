// The proxy's browser connections against real peers: curl as the browser, Python's HTTP server as the origin.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/strings.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/downloader/engine/lumoproxy/server/proxy_host.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::HttpPeer;
using test::Sandbox;

// The proxy's connections on a port of loopback.
class Proxy {
public:
    explicit Proxy(const Sandbox& home, const test::ProxyHost::Adjust& adjust = {})
        : host_(test::ProxyHost::start(home, adjust)) {
        EXPECT_TRUE(host_);
    }
    [[nodiscard]] std::string address() const { return host_->address(); }
    [[nodiscard]] std::uint16_t port() const { return host_->port(); }
    [[nodiscard]] test::ProxyHost& server() const { return *host_; }
    [[nodiscard]] std::vector<Tproxy_client_ref> clients() const { return host_->clients(); }

private:
    std::shared_ptr<test::ProxyHost> host_;
};

// An origin that answers with the bytes of its files as they stand.
class RawOrigin {
public:
    explicit RawOrigin(const Sandbox& home)
        : folder_(home.make_folder("raw")),
          server_({test::python, "-B", test::source_dir + "/tests/downloader/engine/lumoproxy/server/raw_origin.py",
                   folder_}) {}
    void answer(std::string_view name, std::string_view bytes) const {
        std::ofstream(folder_ + "/" + std::string(name), std::ios::binary) << bytes;
    }
    [[nodiscard]] std::string url(std::string_view name) const { return server_.url(name); }
    [[nodiscard]] std::uint16_t port() const { return server_.port(); }
    /// "connection-number request-line" per request.
    [[nodiscard]] std::string requests() const { return read_file(folder_ + "/requests.log").value_or(""); }

private:
    std::string folder_;
    test::LocalServer server_;
};

std::string curl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"curl", "-s", "--max-time", "60"});
    return test::output_of(std::move(arguments));
}

// Sends `request` as it stands and answers everything the proxy sent back until it closed, followed by "<silent>"
// when the proxy neither sent nor closed for 20 s.
std::string raw_exchange(std::uint16_t port, std::string_view request, bool byte_by_byte = false) {
    return test::python_output(R"(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
data = sys.stdin.buffer.read()
try:
    if sys.argv[2] == "1":
        for b in data:
            s.sendall(bytes([b]))
    else:
        s.sendall(data)
except OSError:
    pass
s.settimeout(20)
out = b""
while True:
    try:
        chunk = s.recv(65536)
    except socket.timeout:
        out += b"<silent>"
        break
    except OSError:
        break
    if not chunk:
        break
    out += chunk
sys.stdout.write(out.decode("latin-1"))
)",
                               {std::to_string(port), byte_by_byte ? "1" : "0"}, request);
}

TEST(ProxyConnections, PlainRequestsMatchADirectFetch) {
    const Sandbox home;
    const HttpPeer origin(home);
    origin.write("clip.bin", test::random_bytes(300000, 7));
    const Proxy proxy(home);
    struct Case {
        std::vector<std::string> options;
        std::string path;
    };
    const std::vector<Case> cases{
        {{}, "clip.bin"},
        {{"-r", "1000-1999"}, "clip.bin"},
        {{"-I"}, "clip.bin"},
        {{"-X", "DELETE"}, "clip.bin"},
        {{"-w", "%{http_code}"}, "status/404/clip.bin"},
        {{"-d", "name=value"}, "echo"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> direct = c.options;
        direct.push_back(origin.url(c.path));
        std::vector<std::string> relayed = c.options;
        relayed.insert(relayed.end(), {"-x", proxy.address(), origin.url(c.path)});
        std::string expected = curl(direct);
        std::string got = curl(relayed);
        if (c.options == std::vector<std::string>{"-I"} || c.path == "echo") {
            // Dates and the proxy's own connection headers differ; the first line and the length must not.
            expected = expected.substr(0, expected.find('\n'));
            got = got.substr(0, got.find('\n'));
        }
        EXPECT_EQ(got, expected) << c.path;
    }
}

TEST(ProxyConnections, PipelinedRequestsAreAnsweredInOrder) {
    const Sandbox home;
    const HttpPeer origin(home);
    origin.write("a.txt", "first");
    origin.write("b.txt", "second");
    const Proxy proxy(home);
    const std::string request = "GET " + origin.url("a.txt") + " HTTP/1.1\r\nHost: x\r\n\r\nGET " +
                                origin.url("b.txt") + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string answer = raw_exchange(proxy.port(), request);
    const std::size_t first = answer.find("first");
    const std::size_t second = answer.find("second");
    ASSERT_NE(first, std::string::npos) << answer;
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_LT(first, second);
}

TEST(ProxyConnections, AKeptAliveConnectionCountsWhatItsExchangesKeep) {
    const Sandbox home;
    const HttpPeer origin(home);
    origin.write("a.txt", std::string(1000, '~'));
    const Proxy proxy(home);
    std::string requests;
    constexpr int count = 6;
    for (int i = 1; i <= count; ++i) {
        requests += "GET " + origin.url("a.txt") + " HTTP/1.1\r\nHost: x\r\n" +
                    (i == count ? "Connection: close\r\n" : "") + "\r\n";
    }
    const std::string answer = raw_exchange(proxy.port(), requests);
    ASSERT_EQ(std::count(answer.begin(), answer.end(), '~'), count * 1000) << answer;
    const std::vector<Tproxy_client_ref> clients = proxy.clients();  // once per request
    ASSERT_EQ(std::set(clients.begin(), clients.end()).size(), 1U);
    EXPECT_EQ(clients[0]->chat_streams().size(), std::size_t{count});
    EXPECT_EQ(clients[0]->stored_data_size(), std::uint64_t{count * 1000});
    EXPECT_EQ(clients[0]->retained_size(), std::uint64_t{count * (1000 + chat_stream_overhead)});
}

TEST(ProxyConnections, AmbiguousRequestsGet501AndNeverReachTheOrigin) {
    const Sandbox home;
    const HttpPeer origin(home);
    origin.write("a.txt", "x");
    const Proxy proxy(home);
    const std::string target = "POST " + origin.url("a.txt") + " HTTP/1.1\r\nHost: x\r\n";
    const std::string_view head_fault = "the request line or a header field is malformed";
    const std::string_view chunk_fault = "a chunk size or the end of a chunk of the body is malformed";
    const std::vector<std::pair<std::string, std::string_view>> requests{
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello", head_fault},
        {"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", head_fault},
        {"Content-Length: 0x10\r\n\r\nhello", head_fault},
        {"Content-Length : 5\r\n\r\nhello", head_fault},
        {"Transfer-Encoding: chunked, gzip\r\n\r\nhello", head_fault},
        {"No colon here\r\n\r\nhello", head_fault},
        {"Content-Length: 99999999999999999999\r\n\r\nhello", head_fault},
        // Known to be malformed only once the body comes: answered then, and nothing of it goes on.
        {"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", chunk_fault},
        {"Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", chunk_fault},
    };
    for (const auto& [rest, fault] : requests) {
        for (const bool byte_by_byte : {false, true}) {
            const std::string answer = raw_exchange(proxy.port(), target + rest, byte_by_byte);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 501 ")) << rest << answer;
            EXPECT_NE(answer.find(fault), std::string::npos) << answer;
            EXPECT_EQ(answer.find("Expect"), std::string::npos) << "the page names the cause: " << answer;
        }
    }
    EXPECT_EQ(origin.requests(), "");
}

TEST(ProxyConnections, LocalPagesComeFromTheResourceFolderAndCloseTheConnection) {
    const Sandbox home;
    const Proxy proxy(home);
    const std::string url = "http://proxy.zorv.invalid/favicon.ico";
    const std::string missing = curl({"-i", "-x", proxy.address(), url});
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 Resource not found")) << missing;
    EXPECT_NE(missing.find("Resource \"favicon.ico\" not found."), std::string::npos);

    const std::string png = test::random_bytes(2000, 3);
    home.write("proxy/res/favicon.png", png);
    EXPECT_EQ(curl({"-x", proxy.address(), url}), png);
    const std::string head = curl({"-I", "-x", proxy.address(), url});
    EXPECT_NE(head.find("Content-Length: 2000"), std::string::npos) << head;
    EXPECT_NE(head.find("Last-Modified: Tue, 08 May 1945 21:16:00 GMT"), std::string::npos) << head;
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
}

TEST(ProxyConnections, UnreachableServersGetTheConnectFailedPage) {
    const Sandbox home;
    const Proxy proxy(home);
    const std::string answer =
        curl({"-i", "-x", proxy.address(), "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x"});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable")) << answer;
    EXPECT_NE(answer.find("Pragma: no-cache"), std::string::npos);
}

TEST(ProxyConnections, NumericHostsAreTunnelledAndTheCountComesBack) {
    const Sandbox home;
    const HttpPeer origin(home);
    const std::string body = test::random_bytes(500000, 11);
    origin.write("big.bin", body);
    const Proxy proxy(home);
    EXPECT_EQ(curl({"--proxytunnel", "-x", proxy.address(), origin.url("big.bin")}), body);
    EXPECT_TRUE(test::eventually([&] { return proxy.server().current_bypass_count() == 0; }));
    EXPECT_EQ(proxy.server().total_bypass_count(), 1);
}

TEST(ProxyConnections, ResponsesOfEveryFramingArriveWhole) {
    const Sandbox home;
    const RawOrigin origin(home);
    const Proxy proxy(home);
    struct Case {
        std::string_view name;
        std::string_view answer;
        std::string_view body;
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6\r\n world\r\n0\r\n"
         "X-Check: trailer\r\n\r\n",
         "hello world"},
        {"close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close<<close>>", "until close"},
        {"hints", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "ok"},
        {"empty", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", ""},
        {"unchanged", "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", ""},
        {"slow", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab<<pause>>cd<<pause>>ef", "abcdef"},
        {"reasonless", "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\nyes", "yes"},
    };
    for (const Case& c : cases) {
        origin.answer(c.name, c.answer);
        EXPECT_EQ(curl({"-x", proxy.address(), origin.url(c.name)}), c.body) << c.name;
    }
    origin.answer("broken", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nabc");
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-x", proxy.address(), origin.url("broken")}), "503");
}

TEST(ProxyConnections, ABodyCutShortEndsTheBrowserConnectionAtOnce) {
    const Sandbox home;
    const RawOrigin origin(home);
    origin.answer("cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc<<close>>");
    const Proxy proxy(home, [](Tproxy_global_settings& s) { s.client_keep_alive_ms = 60000; });
    const std::string answer = raw_exchange(proxy.port(), "GET " + origin.url("cut") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nabc")) << answer;
}

TEST(ProxyConnections, HttpTenConnectionsStayOnlyWhenAsked) {
    const Sandbox home;
    const RawOrigin origin(home);
    origin.answer("one", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    origin.answer("two", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    const Proxy proxy(home, [](Tproxy_global_settings& s) { s.client_keep_alive_ms = 60000; });
    const std::string answer =
        raw_exchange(proxy.port(), "GET " + origin.url("one") + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET " +
                                       origin.url("two") + " HTTP/1.0\r\n\r\n");
    EXPECT_NE(answer.find("one"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("two")) << answer;
}

TEST(ProxyConnections, WithoutACertificateAuthorityAConnectGetsNoAnswer) {
    const Sandbox home;
    const Proxy proxy(home);
    EXPECT_EQ(raw_exchange(proxy.port(), "CONNECT localhost:443 HTTP/1.1\r\n\r\n"), "");
}

TEST(ProxyConnections, ServerConnectionsAreReusedOnlyAfterACleanExchange) {
    const Sandbox home;
    const RawOrigin origin(home);
    const Proxy proxy(home);
    origin.answer("a", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
    origin.answer("b", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
    // The second answer rides behind the first: it must never answer the next request.
    origin.answer("surplus",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nsHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
    EXPECT_EQ(curl({"-x", proxy.address(), origin.url("a"), origin.url("b")}), "ab");
    EXPECT_EQ(curl({"-x", proxy.address(), origin.url("surplus"), origin.url("b")}), "sb");
    const auto lines = [&](bool closed) {
        std::string selected;
        const std::string log = origin.requests();
        for (const std::string_view line : split_lines(log)) {
            if (!line.empty() && line.ends_with(" closed") == closed) {
                selected.append(line).append("\n");
            }
        }
        return selected;
    };
    EXPECT_EQ(lines(false), "1 GET /a HTTP/1.1\n1 GET /b HTTP/1.1\n2 GET /surplus HTTP/1.1\n3 GET /b HTTP/1.1\n");
    // No server connection stays open once its browser has gone.
    EXPECT_TRUE(test::eventually([&] { return split_lines(lines(true)).size() >= 3; })) << lines(true);
}

TEST(ProxyConnections, ExpectContinueGetsItsAnswerBeforeTheBodyIsRead) {
    const Sandbox home;
    const HttpPeer origin(home);
    const Proxy proxy(home);
    const std::string body(20 * 1024 * 1024, 'p');
    home.write("body.txt", body);
    const std::string echo = curl({"-H", "Expect: 100-continue", "--data-binary", "@" + home.path("body.txt"), "-x",
                                   proxy.address(), origin.url("echo")});
    const std::optional<JsonObject> parsed = parse_json_object(echo);
    ASSERT_TRUE(parsed) << echo.substr(0, 200);
    EXPECT_EQ(parsed->at("body").as_string().size(), body.size());
    EXPECT_EQ(echo.find("100-continue"), std::string::npos);
}

TEST(ProxyConnections, TheClientRecordsTheBrowsersKeepAlive) {
    const Sandbox home;
    const HttpPeer origin(home);
    origin.write("a.txt", "a");
    const Proxy proxy(home, [](Tproxy_global_settings& s) { s.client_keep_alive_ms = 200; });
    const std::string answer = raw_exchange(
        proxy.port(), "GET " + origin.url("a.txt") + " HTTP/1.1\r\nHost: x\r\nKeep-Alive: timeout=5, max=50\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    ASSERT_EQ(proxy.clients().size(), 1U);
    const Tproxy_client_ref client = proxy.clients().front();
    EXPECT_TRUE(test::eventually([&] { return client->state() == eclient_connection_state::client_done; }));
    const std::optional<JsonObject> dump = parse_json_object(client->save_json());
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->at("keep_alive_timeout_ms").as_int64(), 5000);
    EXPECT_EQ(dump->at("keep_alive_max").as_int64(), 50);
    EXPECT_EQ(dump->at("streams").as_array().size(), 1U);
    irequest_buffer response;
    EXPECT_TRUE(client->find_buffer(4294967295U, true, response));
    EXPECT_FALSE(client->find_buffer(7, false, response));
}

TEST(ProxyConnections, ATunnelOutlivesASilentBrowserAndPassesAHalfCloseOn) {
    const Sandbox home;
    const RawOrigin origin(home);
    origin.answer("slow", "HTTP/1.1 200 OK\r\n\r\n1<<pause>>2<<pause>>3<<pause>>4<<pause>>5<<close>>");
    // The browser stays silent far longer than its own data time-out while the download goes on.
    const Proxy proxy(home, [](Tproxy_global_settings& s) {
        s.data_timeout_ms = 100;
        s.forwarded_connect_timeout_ms = 5000;
    });
    const std::string answer = test::python_output(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"CONNECT 127.0.0.1:%s HTTP/1.1\r\n\r\n" % sys.argv[2].encode())
head = b""
while not head.endswith(b"\r\n\r\n"):
    head += s.recv(1)
s.sendall(b"GET /slow HTTP/1.1\r\n\r\n")
s.shutdown(socket.SHUT_WR)
out = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    out += chunk
sys.stdout.write((head + out).decode("latin-1"))
)",
                                                   {std::to_string(proxy.port()), std::to_string(origin.port())});
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n\r\n12345");
    EXPECT_TRUE(test::eventually([&] { return proxy.server().current_bypass_count() == 0; }));
}

TEST(ProxyConnections, StoppingEndsTheTunnels) {
    const Sandbox home;
    const RawOrigin origin(home);
    const Proxy proxy(home);
    // The tunnel counts from its request on; it stands once the browser has the answer, which marks a file.
    const std::string established = home.path("established");
    std::string answer;
    std::jthread browser([&] {
        answer = test::python_output(
            R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.argv[2].encode())
s.settimeout(20)
out = b""
while True:
    try:
        chunk = s.recv(65536)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    if b"\r\n\r\n" in out:
        open(sys.argv[3], "w").close()
sys.stdout.write(out.decode("latin-1"))
)",
            {std::to_string(proxy.port()), "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n",
             established});
    });
    ASSERT_TRUE(test::eventually([&] { return read_file(established).has_value(); }));
    EXPECT_EQ(proxy.server().current_bypass_count(), 1);
    proxy.server().stop();
    browser.join();
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(proxy.server().current_bypass_count(), 0);
}

TEST(ProxyConnections, AFailedTunnelRestoresTheCount) {
    const Sandbox home;
    const Proxy proxy(home);
    const std::string answer =
        raw_exchange(proxy.port(), "CONNECT 127.0.0.1:" + std::to_string(test::free_port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_EQ(proxy.server().current_bypass_count(), 0);
    EXPECT_EQ(proxy.server().total_bypass_count(), 1);
}

struct Interception {
    std::string ca_folder;
    explicit Interception(const Sandbox& home) : ca_folder(home.path("proxy/CA")) {
        EXPECT_TRUE(ensure_certificate_authority(ca_folder));
        shared_certificate_factory()->init(ca_folder, home.path("proxy/certs"),
                                           read_certificate_authority_password(ca_folder).value_or(""));
    }
    [[nodiscard]] std::string certificate() const { return ca_folder + "/Zorv_Downloader_Proxy.crt"; }
};

TEST(ProxyConnections, InterceptedServersAreVerified) {
    const Sandbox home;
    const Interception ca(home);
    const test::TestCertificate peer = test::make_test_certificate(home.make_folder("peer"));
    const HttpPeer origin(home, peer);
    origin.write("a.txt", "secret content");
    const std::string url = "https://localhost:" + origin.url("").substr(origin.url("").rfind(':') + 1) + "a.txt";
    {
        const Proxy proxy(home);
        const std::string refused = curl({"-i", "--cacert", ca.certificate(), "-x", proxy.address(), url});
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 200 Connection established")) << refused;
        EXPECT_NE(refused.find("HTTP/1.1 403 Certificate validation failed"), std::string::npos) << refused;
        EXPECT_NE(refused.find("Reason: "), std::string::npos);
        EXPECT_EQ(origin.requests(), "");
    }
    // The HTTPS start hands the configured anchors to the certificate factory.
    shared_certificate_factory()->set_trusted_cas_file(peer.certificate);
    const Proxy trusting(home);
    EXPECT_EQ(curl({"--cacert", ca.certificate(), "-x", trusting.address(), url, url}), "secret contentsecret content");
    // A plain request for an https address still goes over verified TLS.
    const std::string plain = raw_exchange(trusting.port(), "GET " + url + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(plain.ends_with("secret content")) << plain;
    // Ambiguous requests inside an intercepted connection are refused too.
    EXPECT_EQ(
        curl({"--cacert", ca.certificate(), "-o", "/dev/null", "-w", "%{http_code}", "-H", "Transfer-Encoding: chunked",
              "-H", "Content-Length: 3", "-d", "abc", "-x", trusting.address(), url}),
        "501");
}

}  // namespace
}  // namespace zorv
