#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/http/proxy.body_decoders.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// The text, compressed by Python's own modules: gzip, zlib (a zlib stream), raw deflate and brotli.
std::string compressed(std::string_view how, std::string_view text) {
    return test::python_output(R"(
import sys, zlib, gzip
data = sys.stdin.buffer.read()
how = sys.argv[1]
if how == 'gzip': out = gzip.compress(data)
elif how == 'zlib': out = zlib.compress(data)
elif how == 'raw':
    c = zlib.compressobj(9, zlib.DEFLATED, -15); out = c.compress(data) + c.flush()
elif how == 'brotli':
    import brotli; out = brotli.compress(data)
elif how == 'zeros':
    c = zlib.compressobj(9, zlib.DEFLATED, 31); out = c.compress(bytes(100 << 20)) + c.flush()
sys.stdout.buffer.write(out)
)",
                               {std::string(how)}, text);
}

TEST(BodyDecoders, PeersBodiesDecodeWholeAndInWindows) {
    const std::string text = test::random_bytes(3000, 7) + std::string(200000, 'z') + "end";
    struct Case {
        std::string_view how, code;
    };
    for (const Case c : {Case{"gzip", "gz"}, Case{"zlib", "de"}, Case{"raw", "de"}, Case{"brotli", "br"}}) {
        SCOPED_TRACE(c.how);
        const std::string body = compressed(c.how, text);
        const TDecodedWindow whole = decode_body_window(c.code, body, 0, 1 << 30, true);
        EXPECT_EQ(whole.data, text);
        EXPECT_FALSE(whole.partial);
        EXPECT_EQ(whole.total_decoded_size, std::ssize(text));

        const TDecodedWindow window = decode_body_window(c.code, body, 100, 50, true);
        EXPECT_EQ(window.data, text.substr(100, 50));
        EXPECT_FALSE(window.partial);

        const TDecodedWindow cut =
            decode_body_window(c.code, std::string_view(body).substr(0, body.size() / 2), 0, 1 << 30, false);
        EXPECT_TRUE(cut.partial);
        EXPECT_FALSE(cut.data.empty());
        EXPECT_EQ(cut.data, text.substr(0, cut.data.size()));
    }
}

TEST(BodyDecoders, AGzipBodyOfSeveralMembersDecodesWhole) {
    const std::string body = compressed("gzip", "first member, ") + compressed("gzip", "second member");
    const TDecodedWindow whole = decode_body_window("gz", body, 0, 1 << 20, true);
    EXPECT_EQ(whole.data, "first member, second member");
    EXPECT_FALSE(whole.partial);
    EXPECT_EQ(decode_body_window("gz", body, 10, 10, true).data, "er, second");
}

TEST(BodyDecoders, BrokenBodiesBombsAndOtherCodings) {
    const TDecodedWindow garbage = decode_body_window("br", "this is not brotli", 0, 100, true);
    EXPECT_TRUE(garbage.data.empty());
    EXPECT_LT(garbage.decoder_result, 0);
    EXPECT_TRUE(decode_body_window("gz", "not gzip at all", 0, 100, true).data.empty());

    // 100 MiB of zeros in 100 KiB: decoding stops at the output limit.
    const std::string bomb = compressed("zeros", "");
    ASSERT_LT(bomb.size(), 1U << 20);
    const TDecodedWindow stopped = decode_body_window("gz", bomb, 0, 1 << 20, true);
    EXPECT_EQ(stopped.data, std::string(1 << 20, '\0'));
    EXPECT_FALSE(stopped.partial);
    const TDecodedWindow tail = decode_body_window("gz", bomb, 100LL << 20, 10, true);
    EXPECT_TRUE(tail.partial);
    EXPECT_TRUE(tail.data.empty());
    EXPECT_EQ(tail.total_decoded_size, max_decoded_output);

    const TDecodedWindow plain = decode_body_window("co", "abcdef", 2, 3, false, 6);
    EXPECT_EQ(plain.data, "cde");
    EXPECT_TRUE(plain.partial);
    EXPECT_EQ(plain.total_decoded_size, 6);
    EXPECT_FALSE(decode_body_window("un", "abc", 0, 9, true).partial);

    struct Case {
        std::optional<std::string_view> header;
        std::string_view code;
    };
    for (const Case c : {Case{std::nullopt, "no"}, Case{"gzip", "gz"}, Case{" GZIP ", "gz"}, Case{"Deflate", "de"},
                         Case{"br", "br"}, Case{"compress", "co"}, Case{"zstd", "un"}, Case{"gzip, br", "un"}}) {
        THttpHeaders headers{{"Content-Type", "text/html"}};
        if (c.header) {
            headers.push_back({"content-encoding", std::string(*c.header)});
        }
        EXPECT_EQ(content_coding_code(headers), c.code) << c.header.value_or("none");
    }
}

}  // namespace
}  // namespace zorv
