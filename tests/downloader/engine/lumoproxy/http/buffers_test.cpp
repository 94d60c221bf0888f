#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;

// Feeds `bytes` in pieces of `step` bytes; gives what the last call answered.
bool feed(ThttpRequest_buffer& buffer, std::string_view bytes, std::size_t step) {
    bool result = false;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        result = buffer.ingest_data(bytes.substr(at, step));
    }
    return result;
}

// Everything the buffer hands out, broadcasting after every piece as the connection does.
std::string relay(ThttpRequest_buffer& buffer, std::string_view bytes, std::size_t step) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        buffer.ingest_data(bytes.substr(at, step));
        std::string piece;
        while (buffer.broadcast_data(piece) && !piece.empty()) {
            out += piece;
        }
    }
    return out;
}

iresponse_buffer answer_to(std::string_view request_text) {
    const irequest_buffer request = create_request_buffer();
    EXPECT_TRUE(request->ingest_data(request_text));
    iresponse_buffer response = create_response_buffer();
    response->request_preset(request);
    return response;
}

constexpr std::string_view get_request = "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(RequestBuffer, WholeAndSplitHeaderBlocks) {
    const std::string_view text =
        "GET http://h/a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Upgrade\r\n"
        "Upgrade: websocket\r\nProxy-Authorization: Basic eDp5\r\n"
        "X-Long: a\r\n b\r\n\r\n";
    for (const std::size_t step : {text.size(), std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(step);
        const irequest_buffer buffer = create_request_buffer();
        EXPECT_EQ(feed(*buffer, text.substr(0, text.size() - 1), step), false);
        EXPECT_TRUE(buffer->in_header());
        EXPECT_TRUE(buffer->ingest_data(text.substr(text.size() - 1)));
        EXPECT_TRUE(buffer->all_received());
        EXPECT_EQ(buffer->validity(), eRequestValidity::rv_valid);
        std::string out;
        EXPECT_TRUE(buffer->broadcast_data(out));
        EXPECT_EQ(out, "GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nX-Long: a b\r\n\r\n");
        EXPECT_TRUE(buffer->all_broadcasted());
        EXPECT_FALSE(buffer->broadcast_data(out));
    }
}

TEST(RequestBuffer, TheForwardedHeadNamesTheTargetAndKeepsNoHopHeaders) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"GET http://h:81/a#frag HTTP/1.1\r\nHost: evil.example\r\n\r\n", "GET /a HTTP/1.1\r\nHost: h:81\r\n\r\n"},
        {"GET http://h/b?q HTTP/1.1\r\nX: 1\r\n\r\n", "GET /b?q HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\n"},
        {"GET http://h/ HTTP/1.1\r\nHost: h\r\nConnection: X-Hop, keep-alive\r\nX-Hop: 1\r\nKeep-Alive: "
         "timeout=5\r\nTE: trailers\r\nProxy-Connection: keep-alive\r\nX-Kept: 2\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nX-Kept: 2\r\n\r\n"},
        // Naming the framing in Connection must not make the origin read the body another way.
        {"POST http://h/ HTTP/1.1\r\nHost: h\r\nConnection: Content-Length, Host, X-A\r\nX-A: 1\r\n"
         "Content-Length: 2\r\n\r\nok",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"},
        {"POST http://h/ HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: transfer-encoding\r\n"
         "\r\n0\r\n\r\n",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
    };
    for (const auto& [received, forwarded] : cases) {
        SCOPED_TRACE(received);
        const irequest_buffer buffer = create_request_buffer();
        ASSERT_TRUE(buffer->ingest_data(received));
        std::string out;
        std::string all;
        while (buffer->broadcast_data(out)) {
            all += out;
        }
        EXPECT_EQ(all, forwarded);
    }
    // Inside an intercepted connection the browser's Host stands, and a missing one is the tunnel's target.
    const irequest_buffer tunnel = create_request_buffer();
    ASSERT_TRUE(tunnel->ingest_data("CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\n\r\n"));
    ASSERT_TRUE(tunnel->prepare_ssl(nullptr));
    ASSERT_TRUE(tunnel->ingest_data("GET /in HTTP/1.1\r\n\r\n"));
    std::string out;
    ASSERT_TRUE(tunnel->broadcast_data(out));
    EXPECT_EQ(out, "GET /in HTTP/1.1\r\nHost: h:8443\r\n\r\n");
}

TEST(RequestBuffer, AmbiguousRequestsAreRefusedWholeAndByteByByte) {
    const std::string_view cases[] = {
        "POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: +5\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length : 5\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nNo colon here\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nX: a\0b\r\n\r\n"sv,
        "POST http://h/ HTTP/1.1\r\nX: a\rb\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\n Folded: first\r\n\r\n",
        "GET http://h/ HTTP/1.1 extra\r\n\r\n",
        "GET http://h/ HTTP/1.1\r\nHost: h\r\nHost: other\r\n\r\n",
        "POST http://h/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: identity, chunked\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
        "CONNECT evil.example@127.0.0.1:80 HTTP/1.1\r\n\r\n",
    };
    for (const std::string_view text : cases) {
        for (const std::size_t step : {text.size(), std::size_t{1}}) {
            SCOPED_TRACE(testing::PrintToString(std::string(text)) + " step " + std::to_string(step));
            const irequest_buffer buffer = create_request_buffer();
            EXPECT_FALSE(feed(*buffer, text, step));
            EXPECT_EQ(buffer->validity(), eRequestValidity::rv_invalid);
            std::string out;
            EXPECT_FALSE(buffer->broadcast_data(out));
            EXPECT_FALSE(buffer->ingest_data("more"));
        }
    }

    const irequest_buffer endless = create_request_buffer();
    EXPECT_FALSE(endless->ingest_data("GET http://h/ HTTP/1.1\r\nX: " + std::string(max_header_block, 'a')));
    EXPECT_EQ(endless->validity(), eRequestValidity::rv_invalid);

    const irequest_buffer unknown = create_request_buffer();
    EXPECT_FALSE(unknown->ingest_data("BREW http://h/ HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(unknown->validity(), eRequestValidity::rv_unsupported);
}

TEST(RequestBuffer, ChunkedBodiesAreReframedAtAnySplit) {
    const std::string payload(26, 'x');
    const std::string text = "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n1a;name=value\r\n" +
                             payload + "\r\n0\r\nTrailer: 1\r\n\r\nGET";
    const std::string expected =
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n1A\r\n" + payload + "\r\n0\r\n\r\n";
    for (const std::size_t step : {text.size(), std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
        SCOPED_TRACE(step);
        const irequest_buffer buffer = create_request_buffer();
        EXPECT_EQ(relay(*buffer, text, step), expected);
        EXPECT_TRUE(buffer->all_received());
        EXPECT_TRUE(buffer->all_broadcasted());
        EXPECT_FALSE(buffer->framing_error());
        EXPECT_TRUE(buffer->pipelined_data_waiting());
        const Trequest_buffer_record record = buffer->record();
        ASSERT_EQ(record.chunks.size(), 2U);
        EXPECT_EQ(record.chunks[0].data, payload);
        EXPECT_EQ(record.chunks[1].offset, 26);
        EXPECT_EQ(record.chunks[1].state, echunk_state::cs_complete);
    }

    for (const std::string_view size_line : {"0x1a", "$1a", "", "-1", "7FFFFFFFFFFFFFFF0", "1a 1"}) {
        SCOPED_TRACE(size_line);
        const irequest_buffer buffer = create_request_buffer();
        buffer->ingest_data("POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size_line) +
                            "\r\n");
        EXPECT_TRUE(buffer->framing_error());
        EXPECT_FALSE(buffer->all_received());
        EXPECT_EQ(buffer->record().chunks.back().state, echunk_state::cs_size_fmt_error);
    }

    // A huge announced chunk costs only the bytes that came.
    const irequest_buffer huge = create_request_buffer();
    huge->ingest_data("POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFFFFFF\r\nabc");
    EXPECT_FALSE(huge->framing_error());
    EXPECT_EQ(huge->record().chunks.front().data, "abc");
    EXPECT_EQ(huge->content_length_received(), 3);
}

TEST(RequestBuffer, PythonReadsTheReframedBody) {
    std::string text = "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body;
    for (int i = 1; i <= 40; ++i) {
        const std::string chunk(static_cast<std::size_t>(i * 37), static_cast<char>('a' + i % 26));
        char size[16];
        std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(chunk.size()));
        text += std::string(size) + "; ext=" + std::to_string(i) + "\r\n" + chunk + "\r\n";
        body += chunk;
    }
    text += "0\r\nX-Checksum: 1\r\n\r\n";
    const irequest_buffer buffer = create_request_buffer();
    std::string out = relay(*buffer, text, 5);
    // The request head becomes a response head, so that http.client decodes the body as a client would.
    out.replace(0, out.find("\r\n"), "HTTP/1.1 200 OK");
    const std::string decoded = test::python_output(R"(
import http.client, io, sys
class Sock:
    def __init__(self, data): self.data = data
    def makefile(self, mode): return io.BytesIO(self.data)
response = http.client.HTTPResponse(Sock(sys.stdin.buffer.read()))
response.begin()
sys.stdout.buffer.write(response.read())
)",
                                                    {}, out);
    EXPECT_EQ(decoded, body);
}

TEST(RequestBuffer, AllBuffersTogetherKeepToTheProcesssStorageLimit) {
    const std::int64_t before = stored_traffic_total();
    set_stored_traffic_limit(before + 3000);
    const auto upload = [](std::size_t size) {
        irequest_buffer buffer = create_request_buffer();
        buffer->ingest_data("PUT http://h/f HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                            std::string(size, 'u'));
        EXPECT_TRUE(buffer->all_received());
        return buffer;
    };
    irequest_buffer first = upload(2000);
    const irequest_buffer second = upload(2000);
    EXPECT_EQ(first->stored_size(), 2000U);
    EXPECT_EQ(second->stored_size(), 1000U) << "only what the process's limit leaves";
    EXPECT_EQ(second->record().chunks.front().data.capacity() < 2000, true) << "no more room than it keeps";
    EXPECT_EQ(stored_traffic_total(), before + 3000);
    first.reset();
    EXPECT_EQ(stored_traffic_total(), before + 1000) << "a destroyed buffer gives its share back";
    second->clear();
    EXPECT_EQ(stored_traffic_total(), before);
    set_stored_traffic_limit(-1);
}

TEST(ChunkEntry, AStoredBodyOfKnownSizeStaysWhereItWasFirstPut) {
    // Bodies of media run to megabytes: a stored copy that moves as it grows is copied again at every step.
    TchunkEntry entry;
    entry.size_valid = true;
    entry.size = 1 << 20;
    std::int64_t budget = 8 << 20;
    const std::string piece(4096, 'm');
    entry.take(piece, budget);
    const char* const first = entry.data.data();
    while (entry.recv < entry.size) {
        entry.take(piece, budget);
    }
    EXPECT_EQ(entry.data.size(), std::size_t{1} << 20);
    EXPECT_EQ(entry.data.data(), first);
    EXPECT_EQ(budget, (8 << 20) - (1 << 20));

    // A limit set far higher does not take room for gigabytes before they came.
    TchunkEntry huge;
    huge.size_valid = true;
    huge.size = std::int64_t{1} << 32;
    std::int64_t large_budget = huge.size;
    huge.take(piece, large_budget);
    EXPECT_LE(huge.data.capacity(), std::size_t{64} << 20);
}

TEST(RequestBuffer, LengthFramingStorageLimitAndPipelining) {
    const std::string body(10 * 1024 * 1024 + 5, 'b');
    const std::string head = "PUT http://h/f HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const irequest_buffer buffer = create_request_buffer();
    EXPECT_TRUE(buffer->ingest_data(head + "b"));
    EXPECT_EQ(buffer->record().chunks.front().data.size(), 1U);  // grown only as bytes arrive
    std::string out;
    ASSERT_TRUE(buffer->broadcast_data(out));
    EXPECT_EQ(out.find("Content-Length"), out.rfind("Content-Length"));  // an equal duplicate goes out once
    std::size_t body_out = out.size() - out.find("\r\n\r\n") - 4;
    buffer->ingest_data(std::string_view(body).substr(1));
    buffer->ingest_data(get_request);
    while (buffer->broadcast_data(out) && !out.empty()) {
        body_out += out.size();
    }
    EXPECT_EQ(body_out, body.size());
    EXPECT_TRUE(buffer->all_received());
    EXPECT_EQ(buffer->content_length_received(), std::ssize(body));
    EXPECT_EQ(buffer->record().chunks.front().data.size(), static_cast<std::size_t>(default_storage_limit));
    EXPECT_EQ(buffer->stored_size(), default_storage_limit + get_request.size());
    EXPECT_EQ(buffer->bcast_log(),
              "content length (10485765), ingested 10485765 (complete), broadcasted 10485765 "
              "(complete)");

    const irequest_buffer next = create_request_buffer(buffer.get());
    EXPECT_EQ(next->index(), 1U);
    EXPECT_TRUE(next->all_received());
    EXPECT_EQ(next->request().host, "h");
    EXPECT_TRUE(buffer->is_empty());

    // Many small chunks: the entry list stops growing, the counters stay true.
    std::string chunks = "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < max_chunk_entries + 100; ++i) {
        chunks += "1\r\nc\r\n";
    }
    const irequest_buffer many = create_request_buffer();
    many->ingest_data(chunks + "0\r\n\r\n");
    EXPECT_TRUE(many->all_received());
    EXPECT_EQ(many->record().chunks.size(), max_chunk_entries);
    EXPECT_EQ(many->content_length_received(), static_cast<std::int64_t>(max_chunk_entries + 100));
}

TEST(RequestBuffer, NoFramingMeansNoBodyAndExpectContinue) {
    const irequest_buffer post = create_request_buffer();
    EXPECT_TRUE(post->ingest_data("POST http://h/ HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(post->all_received());

    const irequest_buffer expect = create_request_buffer();
    EXPECT_TRUE(expect->ingest_data("POST http://h/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    EXPECT_TRUE(expect->expects_continue());
    std::string out;
    EXPECT_TRUE(expect->broadcast_data(out));
    EXPECT_EQ(out, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n");
    expect->ingest_data("ok");
    EXPECT_TRUE(expect->broadcast_data(out));
    EXPECT_EQ(out, "ok");
}

TEST(RequestBuffer, ConnectAndTheRequestInsideTheTunnel) {
    const irequest_buffer buffer = create_request_buffer();
    EXPECT_TRUE(buffer->ingest_data(std::string_view("CT h:8443 HTTP/1.1\r\nHost: evil:1\r\n\r\n\x16\x03\x01")));
    EXPECT_TRUE(buffer->need_ssl());
    EXPECT_TRUE(buffer->all_received());
    std::string handshake;
    ASSERT_TRUE(buffer->prepare_ssl(&handshake));
    EXPECT_EQ(handshake, "\x16\x03\x01");
    EXPECT_EQ(buffer->connect_request().hostport, "h:8443");

    EXPECT_TRUE(buffer->ingest_data("GET /inner HTTP/1.1\r\nHost: other\r\n\r\n"));
    const Thttp_request inner = buffer->request();
    EXPECT_EQ(inner.host, "h");
    EXPECT_EQ(inner.port, 8443);
    EXPECT_TRUE(inner.ssl);
    EXPECT_EQ(inner.path, "/inner");

    const irequest_buffer second = create_request_buffer(buffer.get());
    EXPECT_TRUE(second->ingest_data("GET /two HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(second->request().host, "h");
}

TEST(RequestBuffer, Passthrough) {
    const irequest_buffer buffer = create_request_buffer();
    buffer->enter_passthrough();
    EXPECT_TRUE(buffer->ingest_data("any bytes"));
    std::string out;
    EXPECT_TRUE(buffer->broadcast_data(out));
    EXPECT_EQ(out, "any bytes");
    EXPECT_EQ(buffer->stored_size(), 0U);
}

TEST(ResponseBuffer, BodilessAnswers) {
    struct Case {
        std::string_view request, response, forwarded;
    };
    const Case cases[] = {
        {"HEAD http://h/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n"},
        {get_request, "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n"},
        {get_request, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {get_request, "HTTP/1.1 200\r\nContent-Length: 0\r\nAlt-Svc: h3=\":443\"\r\n\r\n",
         "HTTP/1.1 200\r\nContent-Length: 0\r\nAlt-Svc: clear\r\n\r\n"},
        {get_request, "\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {get_request, "HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        const iresponse_buffer response = answer_to(c.request);
        EXPECT_EQ(relay(*response, c.response, 1), c.forwarded);
        EXPECT_EQ(response->validity(), eRequestValidity::rv_valid);
    }
    const iresponse_buffer plain = answer_to(get_request);
    EXPECT_TRUE(plain->ingest_data("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(plain->http_status_code(), 200);
    EXPECT_TRUE(plain->all_received());
}

TEST(ResponseBuffer, FramingOfAnswers) {
    // Transfer-Encoding wins and the length is not forwarded.
    const iresponse_buffer chunked = answer_to(get_request);
    EXPECT_EQ(
        relay(*chunked,
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 2),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked->all_received());
    EXPECT_FALSE(chunked->surplus_data());

    // Without framing headers the body runs until close and is forwarded as it comes, unstored.
    const iresponse_buffer until_close = answer_to(get_request);
    EXPECT_EQ(relay(*until_close, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw bytes", 4),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw bytes");
    EXPECT_FALSE(until_close->all_received());
    EXPECT_EQ(until_close->stored_size(), 0U);

    for (const std::string_view bad :
         std::initializer_list<std::string_view>{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n"sv,
                                                 "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                                                 "HTTP/1.1 200 OK\r\nX: \0\r\n\r\n"sv, "HTTP/1.1 2x0 OK\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        const iresponse_buffer response = answer_to(get_request);
        EXPECT_FALSE(response->ingest_data(bad));
        EXPECT_EQ(response->validity(), eRequestValidity::rv_invalid);
    }

    // Bytes past the end of an answer taint the connection and never reach the next response buffer.
    const iresponse_buffer first = answer_to(get_request);
    first->ingest_data(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
    std::string out;
    while (first->broadcast_data(out) && !out.empty()) {
    }
    EXPECT_TRUE(first->surplus_data());
    const iresponse_buffer second = create_response_buffer(first.get());
    EXPECT_EQ(second->index(), 1U);
    EXPECT_TRUE(second->is_empty());
    EXPECT_FALSE(second->in_content());
}

}  // namespace
}  // namespace zorv
