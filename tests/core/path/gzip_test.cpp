#include <gtest/gtest.h>

#include <string>

#include "core/path/iostream.gzip.decoder.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;
using test::Sandbox;

std::string sample_text() {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    }
    return text;
}

TEST(GzipDecoder, DecodesWhatGzipWrites) {
    const Sandbox home;
    const std::string text = sample_text();
    const std::string compressed = output_of({"gzip", "-c", "-9", home.write("clip name.txt", text)});

    TGZipBytestreamDecoder decoder(to_bytes(compressed));
    ASSERT_TRUE(decoder.parse_header());
    EXPECT_TRUE(decoder.parse_header());
    EXPECT_EQ(decoder.compression_method(), 8);
    EXPECT_EQ(decoder.original_filename(), "clip name.txt");
    EXPECT_EQ(decoder.uncompressed_size(), text.size());
    EXPECT_EQ(decoder.os(), 3);

    TBytes output(text.size());
    EXPECT_EQ(decoder.decode(output), static_cast<int>(text.size()));
    EXPECT_EQ(decoder.zerror(), Z_STREAM_END);
    EXPECT_EQ(text_of(output), text);
}

TEST(GzipDecoder, APartOfTheBodyGivesItsBeginning) {
    const std::string text = sample_text();
    const std::string compressed = output_of({"gzip", "-c", "-n"}, text);

    TGZipBytestreamDecoder decoder(to_bytes(compressed.substr(0, compressed.size() / 2)));
    ASSERT_TRUE(decoder.parse_header());
    EXPECT_EQ(decoder.original_filename(), "");
    TBytes output(text.size());
    const int produced = decoder.decode(output);
    EXPECT_GT(produced, 0);
    EXPECT_LT(produced, static_cast<int>(text.size()));
    EXPECT_EQ(text_of(output).substr(0, static_cast<std::size_t>(produced)),
              text.substr(0, static_cast<std::size_t>(produced)));

    std::string damaged = compressed;
    damaged[12] = static_cast<char>(damaged[12] ^ 0x55);
    damaged[13] = static_cast<char>(damaged[13] ^ 0x55);
    TGZipBytestreamDecoder broken(to_bytes(damaged));
    ASSERT_TRUE(broken.parse_header());
    EXPECT_EQ(broken.decode(output), 0);
    EXPECT_LT(broken.zerror(), 0);
}

TEST(GzipDecoder, RefusesMalformedHeaders) {
    const std::string good = output_of({"gzip", "-c", "-n"}, "hello");
    std::string wrong_magic = good;
    wrong_magic[1] = '\x8C';
    std::string endless_name = good.substr(0, 10) + std::string(20, 'n');
    endless_name[3] = 0x08;
    std::string short_extra = good.substr(0, 10) + "\xFF\x00" + std::string(10, 'x');
    short_extra[3] = 0x04;
    for (const std::string& member : {good.substr(0, 17), wrong_magic, endless_name, short_extra}) {
        TGZipBytestreamDecoder decoder(to_bytes(member));
        EXPECT_FALSE(decoder.parse_header()) << member.size();
        TBytes output(10);
        EXPECT_EQ(decoder.decode(output), 0);
    }

    std::string with_fields = good.substr(0, 10);
    with_fields[3] = 0x04 | 0x08 | 0x10;
    with_fields += std::string("\x03\x00xyz", 5) + std::string("name\0", 5) + std::string("said\0", 5);
    with_fields += good.substr(10);
    TGZipBytestreamDecoder decoder(to_bytes(with_fields));
    ASSERT_TRUE(decoder.parse_header());
    EXPECT_EQ(text_of(decoder.extra_data()), "xyz");
    EXPECT_EQ(decoder.original_filename(), "name");
    EXPECT_EQ(decoder.comment(), "said");
    TBytes output(5);
    EXPECT_EQ(decoder.decode(output), 5);
    EXPECT_EQ(text_of(output), "hello");
}

}  // namespace
}  // namespace zorv
