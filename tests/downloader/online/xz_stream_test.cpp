#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/exception.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "downloader/online/iostream.lzma.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;

std::string read_all(TStream& stream, std::size_t step) {
    std::string out;
    std::string buffer(step, '\0');
    for (std::size_t got; (got = stream.Read(std::as_writable_bytes(std::span(buffer)))) > 0;) {
        out.append(buffer, 0, got);
    }
    return out;
}

// The uncompressed size as xz itself reports it for the whole file.
std::int64_t xz_listed_size(const std::string& file) {
    const std::string listing = output_of({"xz", "--robot", "-l", file});
    const std::size_t totals = listing.find("\ntotals\t");
    EXPECT_NE(totals, std::string::npos) << listing;
    std::vector<std::string> fields;
    std::string field;
    for (char c : listing.substr(totals + 1)) {
        if (c == '\t' || c == '\n') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return std::stoll(fields.at(4));
}

struct XzCase {
    const char* name;
    std::vector<std::vector<std::string>> parts;  // each part is compressed by one xz run with these switches
};

TEST(XzStream, DecodesWhatXzWroteAndKnowsItsSize) {
    const test::Sandbox home;
    const std::string plain = test::random_bytes(300'000, 7) + std::string(700'000, 'a');
    const std::string plain_file = home.write("plain.bin", plain);
    const std::vector<XzCase> cases = {
        {"single", {{"-6"}}},
        {"multi-block", {{"--block-size=65536", "-T1"}}},
        {"concatenated", {{"-1"}, {"--block-size=100000", "-T1"}, {"-0", "--check=sha256"}}},
        {"empty", {}},
    };
    for (const XzCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string compressed;
        std::string expected;
        for (const std::vector<std::string>& switches : c.parts) {
            std::vector<std::string> command = {"xz", "-c"};
            command.insert(command.end(), switches.begin(), switches.end());
            command.push_back(plain_file);
            compressed += output_of(command);
            expected += plain;
        }
        if (c.parts.empty()) {
            compressed = output_of({"xz", "-c"}, "");
        }
        const std::string file = home.write(std::string(c.name) + ".xz", compressed);
        ASSERT_EQ(output_of({"xz", "-dc", file}), expected);

        auto stream = TXZFileReaderStream::CreateReader(file);
        ASSERT_TRUE(stream->opened());
        EXPECT_EQ(stream->GetSize(), xz_listed_size(file));
        EXPECT_EQ(read_all(*stream, 40'000), expected);
        EXPECT_EQ(stream->Read(std::as_writable_bytes(std::span(compressed.data(), 1))), 0U);
    }
}

TEST(XzStream, SeeksForwardAndBackwardAndKeepsThePositionAcrossGetSize) {
    const test::Sandbox home;
    const std::string plain = test::random_bytes(500'000, 3);
    const std::string file = home.write("p.xz", output_of({"xz", "-c", "--block-size=50000", "-T1"}, plain));
    auto stream = TXZFileReaderStream::CreateReader(file);
    std::string buffer(1000, '\0');
    const auto span = std::as_writable_bytes(std::span(buffer));

    EXPECT_EQ(stream->Seek(123'456, TSeekOrigin::soBeginning), 123'456);
    ASSERT_EQ(stream->Read(span), buffer.size());
    EXPECT_EQ(buffer, plain.substr(123'456, 1000));

    EXPECT_EQ(stream->GetSize(), std::ssize(plain));
    ASSERT_EQ(stream->Read(span), buffer.size());
    EXPECT_EQ(buffer, plain.substr(124'456, 1000));

    EXPECT_EQ(stream->Seek(-100'000, TSeekOrigin::soCurrent), 125'456 - 100'000);
    ASSERT_EQ(stream->Read(span), buffer.size());
    EXPECT_EQ(buffer, plain.substr(125'456 - 100'000, 1000));

    EXPECT_EQ(stream->Seek(-300, TSeekOrigin::soEnd), std::ssize(plain) - 300);
    EXPECT_EQ(stream->Read(span), 300U);
    EXPECT_EQ(buffer.substr(0, 300), plain.substr(plain.size() - 300));
    EXPECT_EQ(stream->Read(span), 0U);
}

TEST(XzStream, DamagedFilesRaiseOrEndQuietly) {
    const test::Sandbox home;
    const std::string whole = output_of({"xz", "-c"}, test::random_bytes(200'000, 5));
    const std::string truncated = home.write("cut.xz", whole.substr(0, whole.size() / 2));
    const std::string tiny = home.write("tiny.xz", "abc");
    const std::string text = home.write("text.xz", std::string(5000, 'x'));

    {
        auto stream = TXZFileReaderStream::CreateReader(truncated);
        EXPECT_THROW(read_all(*stream, 65536), EStreamError);
        EXPECT_THROW((void)stream->GetSize(), EStreamError);
    }
    {
        auto stream = TXZFileReaderStream::CreateReader(tiny);
        try {
            (void)stream->GetSize();
            ADD_FAILURE() << "no error";
        } catch (const EStreamError& error) {
            EXPECT_STREQ(error.what(), "decoder: Unable to read the stream footer (No progress is possible)");
        }
    }
    {
        auto stream = TXZFileReaderStream::CreateReader(text);
        stream->set_ignore_error(true);
        EXPECT_EQ(read_all(*stream, 4096), "");
        EXPECT_EQ(stream->last_error(), 4096U + LZMA_FORMAT_ERROR);
        EXPECT_EQ(stream->GetSize(), 0);
    }
    EXPECT_FALSE(TXZFileReaderStream::CreateReader(home.path("missing.xz"))->opened());
}

TEST(XzStream, AFooterThatClaimsMoreIndexThanTheFileHoldsIsRefusedBeforeAnyAllocation) {
    const test::Sandbox home;
    const std::string whole = home.write("whole.xz", output_of({"xz", "-c"}, test::random_bytes(20'000, 6)));
    // The largest backward size a footer can hold (16 GiB), with the footer's checksum made right again.
    const std::string claiming = home.path("claiming.xz");
    test::python_output(R"(
import sys, zlib
data = bytearray(open(sys.argv[1], 'rb').read())
footer = len(data) - 12
data[footer + 4:footer + 8] = b'\xff\xff\xff\xff'
data[footer:footer + 4] = zlib.crc32(bytes(data[footer + 4:footer + 10])).to_bytes(4, 'little')
open(sys.argv[2], 'wb').write(data)
)",
                        {whole, claiming});
    auto stream = TXZFileReaderStream::CreateReader(claiming);
    try {
        (void)stream->GetSize();
        ADD_FAILURE() << "no error";
    } catch (const EStreamError& error) {
        EXPECT_STREQ(error.what(), "decoder: Unable to read the stream index (No progress is possible)");
    }
}

}  // namespace
}  // namespace zorv
