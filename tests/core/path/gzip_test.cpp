#include <gtest/gtest.h>

#include <string>

#include "core/base/exception.hpp"
#include "core/path/iostream.gzip.decoder.hpp"
#include "core/path/iostream.gzip.stream.hpp"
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
    std::string short_extra = good.substr(0, 10) + std::string("\xFF\x00", 2) + std::string(10, 'x');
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

std::string read_all(TStream& stream) {
    std::string text;
    std::array<std::byte, 1000> buffer{};
    while (const std::size_t count = stream.Read(buffer)) {
        text += text_of(std::span(buffer).first(count));
    }
    return text;
}

TEST(GzipStream, GzipReadsWhatItWritesAndTheOtherWay) {
    const Sandbox home;
    const std::string text = sample_text();
    const std::string ours = home.path("ours.txt.gz");
    {
        const auto writer = TGzipStream::CreateWriter(ours, 9, EGZIPStrategy::gzs_filtered);
        ASSERT_TRUE(writer->opened());
        EXPECT_EQ(writer->Write(bytes_of(text)), text.size());
    }
    EXPECT_EQ(output_of({"gzip", "-dc", ours}), text);
    EXPECT_EQ(output_of({"gzip", "-l", "-q", ours}).find(std::to_string(text.size())) != std::string::npos, true);

    const std::string theirs = home.write("their name.txt", text);
    output_of({"gzip", "-k", theirs});
    const auto reader = TGzipStream::CreateReader(theirs + ".gz");
    ASSERT_TRUE(reader->opened());
    EXPECT_EQ(reader->GetSize(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(reader->Seek(100, TSeekOrigin::soBeginning), 100);
    EXPECT_EQ(reader->Seek(0, TSeekOrigin::soEnd), -1);
    EXPECT_EQ(read_all(*reader), text.substr(100));

    // The clone reads the compressed bytes.
    const auto clone = reader->Clone();
    EXPECT_EQ(read_all(*clone), home.read("their name.txt.gz"));
}

TEST(GzipStream, TruncatedFilesGiveTheirBeginning) {
    const Sandbox home;
    const std::string text = sample_text();
    const std::string compressed = output_of({"gzip", "-c"}, text);
    const std::string path = home.write("cut.gz", compressed.substr(0, compressed.size() / 2));
    const auto reader = TGzipStream::CreateReader(path);
    ASSERT_TRUE(reader->opened());
    const std::string got = read_all(*reader);
    EXPECT_GT(got.size(), 0U);
    EXPECT_LT(got.size(), text.size());
    EXPECT_EQ(got, text.substr(0, got.size()));
    EXPECT_NE(reader->last_error(), 0U);
    EXPECT_NE(run_program({.arguments = {"gzip", "-t", path}}).exit_code, 0);

    // Ten bytes take more than ten compressed: the recorded size cannot be true.
    const auto small = TGzipStream::CreateReader(home.write("small.gz", output_of({"gzip", "-c"}, "0123456789")));
    EXPECT_EQ(small->GetSize(), 4294967295);
    EXPECT_FALSE(TGzipStream::CreateReader(home.path("missing.gz"))->opened());
}

TEST(GzipStream, ModeTextsFollowTheOptions) {
    using enum EFileAccess;
    using enum EFileOpenMode;
    EXPECT_EQ(gzip_mode_text(write_access, fom_create_always, 9, EGZIPStrategy::gzs_filtered), "wb9f");
    EXPECT_EQ(gzip_mode_text(write_access, fom_create_always, 0, EGZIPStrategy::gzs_default), "wb");
    EXPECT_EQ(gzip_mode_text(write_access, fom_open_always, 10, EGZIPStrategy::gzs_stored), "abT");
    EXPECT_EQ(gzip_mode_text(read_access, fom_open_existing, 1, EGZIPStrategy::gzs_rle), "rb1R");
    EXPECT_EQ(gzip_mode_text(write_attr_access, fom_truncate_existing, 5, EGZIPStrategy::gzs_huffman), "wb5h");
    EXPECT_EQ(gzip_mode_text(write_access, fom_create_new, 0, EGZIPStrategy::gzs_fixed), "wbF");
    EXPECT_THROW((void)gzip_mode_text(rw_access, fom_create_always, 0, EGZIPStrategy::gzs_default), EStreamError);
    EXPECT_THROW((void)gzip_mode_text(no_access, fom_create_always, 0, EGZIPStrategy::gzs_default), EStreamError);

    const Sandbox home;
    EXPECT_THROW(TGzipStream(home.path("x.gz"), all_access, fom_create_always, 0, EGZIPStrategy::gzs_default),
                 EStreamError);
    {
        const auto appender = std::make_unique<TGzipStream>(home.path("two.gz"), write_access, fom_open_always, 1,
                                                            EGZIPStrategy::gzs_default);
        appender->Write(bytes_of("first "));
    }
    TGzipStream(home.path("two.gz"), write_access, fom_open_always, 1, EGZIPStrategy::gzs_default)
        .Write(bytes_of("second"));
    EXPECT_EQ(output_of({"gzip", "-dc", home.path("two.gz")}), "first second");
}

}  // namespace
}  // namespace zorv
