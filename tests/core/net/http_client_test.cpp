#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/base/json.hpp"
#include "core/net/network.http_client.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::HttpPeer;
using test::Sandbox;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

HttpRequest get(std::string url, std::string method = "GET") {
    HttpRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    return request;
}

TEST(HttpClient, FollowsRedirectsAndGivesTheFinalAnswer) {
    const Sandbox home;
    const HttpPeer peer(home);
    const std::string content = random_bytes(700'000, 1);
    peer.write("a.bin", content);
    HttpClient client;

    const HttpResponse whole = client.perform(get(peer.url("hop/3/a.bin")));
    ASSERT_TRUE(whole.complete()) << whole.error;
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.reason, "OK");
    EXPECT_EQ(whole.url, peer.url("a.bin"));
    EXPECT_EQ(whole.content_length, 700'000);
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_TRUE(whole.body == content) << "the bodies of the redirects must not reach the caller";

    const HttpResponse head = client.perform(get(peer.url("a.bin"), "HEAD"));
    ASSERT_TRUE(head.complete()) << head.error;
    EXPECT_EQ(head.content_length, 700'000);
    EXPECT_TRUE(head.body.empty());

    const HttpResponse missing = client.perform(get(peer.url("none.bin")));
    ASSERT_TRUE(missing.complete()) << "a status is an answer, not a failure";
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not found");

    const HttpResponse looping = client.perform(get(peer.url("hop/11/a.bin")));
    EXPECT_EQ(looping.outcome, HttpOutcome::failed);
    EXPECT_EQ(looping.error, "Too many redirects");
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
    const Sandbox home;
    const HttpPeer peer(home);
    peer.write("a.txt", "secret");
    for (const std::string& url :
         {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/a.txt"), std::string("127.0.0.1/a.txt"),
          peer.url("to/" + url_encode_ansi("file:///etc/passwd")),
          peer.url("to/" + url_encode_ansi("gopher://127.0.0.1/a.txt"))}) {
        HttpRequest request = get(url);
        bool delivered = false;
        request.body_sink = [&delivered](ByteView) { return delivered = true; };
        const HttpResponse response = http_perform(request);
        EXPECT_EQ(response.outcome, HttpOutcome::failed) << url;
        EXPECT_FALSE(delivered) << url;
        EXPECT_NE(response.error.find("http"), std::string::npos) << response.error;
    }
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
    const Sandbox home;
    const HttpPeer peer(home);
    HttpRequest request = get(peer.url("echo"), "POST");
    request.body = std::string("a\0b\r\nc", 6);
    request.headers = {{"Content-Type", "text/x-test"}, {"X-Zorv", "1"}};
    request.user_agent = "TZorvRepStarter";
    const HttpResponse response = http_perform(request);
    ASSERT_TRUE(response.complete()) << response.error;
    const auto echo = parse_json(response.body);
    ASSERT_TRUE(echo);
    EXPECT_EQ(JsonView(*echo)["method"].text(), "POST");
    EXPECT_EQ(JsonView(*echo)["body"].text(), request.body);
    EXPECT_EQ(JsonView(*echo)["headers"]["Content-Type"].text(), "text/x-test");
    EXPECT_EQ(JsonView(*echo)["headers"]["X-Zorv"].text(), "1");
    EXPECT_EQ(JsonView(*echo)["headers"]["User-Agent"].text(), "TZorvRepStarter");
    EXPECT_FALSE(JsonView(*echo)["headers"]["Expect"].exists());
}

TEST(HttpClient, SinkProgressAndTheirVerdicts) {
    const Sandbox home;
    const HttpPeer peer(home);
    const std::string content = random_bytes(3'000'000, 2);
    peer.write("b.bin", content);

    HttpRequest request = get(peer.url("b.bin"));
    std::string sunk;
    std::int64_t last_received = 0;
    std::int64_t announced = 0;
    request.body_sink = [&sunk](ByteView chunk) {
        sunk.append(text_of(chunk));
        return true;
    };
    request.progress = [&](std::int64_t received, std::int64_t total) {
        EXPECT_GE(received, last_received);
        last_received = received;
        announced = total;
        return true;
    };
    const HttpResponse whole = http_perform(request);
    ASSERT_TRUE(whole.complete()) << whole.error;
    EXPECT_TRUE(sunk == content);
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(whole.received, 3'000'000);
    EXPECT_EQ(announced, 3'000'000);

    request.progress = nullptr;
    request.body_sink = [](ByteView) { return false; };
    EXPECT_EQ(http_perform(request).outcome, HttpOutcome::cancelled);

    const HttpResponse cut = http_perform(get(peer.url("cut/b.bin")));
    EXPECT_EQ(cut.outcome, HttpOutcome::failed) << "half a body is no answer";
    EXPECT_EQ(cut.status, 200);
}

TEST(HttpClient, AStopEndsTheWaitForASilentServer) {
    const Sandbox home;
    const HttpPeer peer(home);
    peer.write("c.bin", random_bytes(10'000, 3));
    std::stop_source stop;
    HttpRequest request = get(peer.url("silent/c.bin"));
    request.stop = stop.get_token();
    std::atomic<bool> answered = false;
    request.on_headers = [&answered](const HttpResponse& response) {
        EXPECT_EQ(response.status, 200);
        answered = true;
        return true;
    };
    std::jthread stopper([&] {
        while (!answered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    const HttpResponse response = http_perform(request);
    EXPECT_EQ(response.outcome, HttpOutcome::cancelled);
    EXPECT_EQ(response.received, 0);
}

TEST(HttpClient, VerifiesCertificates) {
    const Sandbox home;
    const test::TestCertificate certificate = test::make_test_certificate(home.root());
    const test::OpenSslServer self_signed(certificate);
    const HttpResponse refused = http_perform(get(self_signed.url("")));
    EXPECT_EQ(refused.outcome, HttpOutcome::failed);
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;

    const HttpPeer secure(home, certificate);
    secure.write("d.txt", "private");
    HttpRequest request = get(secure.url("d.txt"));
    EXPECT_EQ(http_perform(request).outcome, HttpOutcome::failed);
    request.ca_file = certificate.certificate;
    const HttpResponse trusted = http_perform(request);
    ASSERT_TRUE(trusted.complete()) << trusted.error;
    EXPECT_EQ(trusted.body, "private");

    const Sandbox other;
    const HttpPeer plain(other);
    request.url = secure.url("to/" + url_encode_ansi(plain.url("d.txt")));
    const HttpResponse downgraded = http_perform(request);
    EXPECT_EQ(downgraded.outcome, HttpOutcome::failed);
    EXPECT_NE(downgraded.error.find("https to http"), std::string::npos) << downgraded.error;
    EXPECT_EQ(plain.requests(), "") << "nothing may be sent in the clear";
}

}  // namespace
}  // namespace zorv
