#include <gtest/gtest.h>

#include <string>

#include "core/base/exception.hpp"
#include "core/path/utils.streams.hpp"

namespace zorv {
namespace {

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::byte byte : bytes) {
        text += digits[std::to_integer<int>(byte) >> 4];
        text += digits[std::to_integer<int>(byte) & 15];
        text += ' ';
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

/// A memory stream that takes at most `room` bytes in all, as a full disk does.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(std::size_t room) : room_(room) {}
    std::size_t Write(ByteView bytes) override {
        const std::size_t taken = TMemoryStream::Write(bytes.first(std::min(bytes.size(), room_)));
        room_ -= taken;
        return taken;
    }

private:
    std::size_t room_;
};

TEST(StreamFunctions, ShortTransfersRaise) {
    FullStream full(3);
    EXPECT_THROW(write_exact(full, bytes_of("abcd")), EWriteError);
    EXPECT_THROW(write_u32_checked(full, 1), EWriteError);
    EXPECT_FALSE(write_zeros(full, 10));

    TMemoryStream source(bytes_of("abc"));
    std::array<std::byte, 4> buffer{};
    try {
        read_exact(source, buffer);
        FAIL();
    } catch (const EReadError& error) {
        EXPECT_STREQ(error.what(), "Read error at offset 3. Expected size 4, got 3");
    }
    source.set_position(1);
    EXPECT_FALSE(read_u32(source));
    source.set_position(1);
    EXPECT_THROW(read_u32_checked(source), EReadError);
    source.set_position(0);
    EXPECT_EQ(read_be16(source), 0x6162);
    EXPECT_EQ(read_u8_checked(source), 'c');
}

TEST(StreamFunctions, PlaceholdersAndPaddingPlaceTheirBytes) {
    TMemoryStream stream;
    const std::int64_t mark = reserve_u32(stream);
    EXPECT_EQ(mark, 4);
    ASSERT_TRUE(write_zeros(stream, 10));
    patch_u32_distance(stream, mark);
    EXPECT_EQ(stream.position(), 14);
    EXPECT_EQ(hex(stream.bytes().first(4)), "0A 00 00 00");
    stream.set_position(0);
    EXPECT_EQ(read_u32_end_offset(stream), 14);

    stream.set_position(13);
    EXPECT_EQ(write_align_padding(stream, 8), 3);
    EXPECT_EQ(stream.position(), 16);
    EXPECT_EQ(write_align_padding(stream, 8), 0);

    EXPECT_TRUE(skip(stream, 0));
    EXPECT_TRUE(skip(stream, 4));
    EXPECT_FALSE(seek_to(stream, 20));
    EXPECT_TRUE(seek_to(stream, 2));
}

TEST(StreamFunctions, WholeStreamReadsAndComparisons) {
    TMemoryStream stream(bytes_of("0123456789abcdefghij"));
    stream.set_position(7);
    EXPECT_EQ(read_raw_string(stream, true, -10), "");
    EXPECT_EQ(read_raw_string(stream, true, 5), "01234");
    EXPECT_EQ(stream.position(), 7);
    EXPECT_EQ(read_raw_string(stream, false, -20), "0123456789abcdefghij");
    EXPECT_EQ(stream.position(), 20);

    EXPECT_TRUE(matches_bytes(stream, bytes_of("0123456789abcdefghij"), true));
    EXPECT_FALSE(matches_bytes(stream, bytes_of("0123456789abcdefghi"), true));
    stream.set_position(10);
    EXPECT_TRUE(matches_bytes(stream, bytes_of("abc"), false));
    EXPECT_FALSE(matches_bytes(stream, bytes_of("abd"), false));
    stream.set_position(18);
    EXPECT_FALSE(matches_bytes(stream, bytes_of("ijk"), false));
    EXPECT_TRUE(matches_bytes(stream, {}, false));

    TMemoryStream big(TBytes(300'000, std::byte{7}));
    TBytes expected(300'000, std::byte{7});
    EXPECT_TRUE(matches_bytes(big, expected, true));
    expected.back() = std::byte{8};
    EXPECT_FALSE(matches_bytes(big, expected, true));
}

TEST(StreamFunctions, CopyReportsProgressAndStopsQuietlyOnAbort) {
    TMemoryStream source(TBytes(10'000, std::byte{1}));
    TMemoryStream target;
    std::vector<std::int64_t> seen;
    const auto copied =
        copy_with_progress(target, source, [&](TStream&, TStream&, std::int64_t done, std::int64_t total) {
            EXPECT_EQ(total, 10'000);
            seen.push_back(done);
            if (done >= 8192) {
                throw EAbort("enough");
            }
        });
    EXPECT_EQ(copied, 8192);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 4096, 8192}));
    EXPECT_EQ(target.GetSize(), 8192);

    TMemoryStream other;
    EXPECT_EQ(copy_with_progress(other, source,
                                 [](TStream&, TStream&, std::int64_t, std::int64_t) { throw EAbort("at once"); }),
              0);
    EXPECT_EQ(other.GetSize(), 0);
    source.set_position(9'000);
    EXPECT_EQ(copy_with_progress(other, source, {}, 1000, 300), 1000);
    FullStream full(10);
    EXPECT_THROW(copy_with_progress(full, source), EWriteError);
}

}  // namespace
}  // namespace zorv
