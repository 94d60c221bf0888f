#include <gtest/gtest.h>

#include <functional>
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

std::string written(const std::function<void(TStream&)>& write) {
    TMemoryStream stream;
    write(stream);
    return hex(stream.bytes());
}

TEST(StreamFunctions, VariableLengthIntegersHaveTheirFixedBytes) {
    const std::vector<std::pair<std::function<void(TStream&)>, std::string>> cases = {
        {[](TStream& s) { write_vint(s, 0); }, "80"},
        {[](TStream& s) { write_vint(s, 126); }, "FE"},
        {[](TStream& s) { write_vint(s, 127); }, "40 7F"},
        {[](TStream& s) { write_svint(s, -1); }, "FF"},
        {[](TStream& s) { write_svint(s, 64); }, "40 40"},
        {[](TStream& s) { write_svint(s, -65); }, "7F BF"},
        {[](TStream& s) { EXPECT_EQ(write_vint(s, (1ULL << 63) - 1), 0U); }, ""},
        {[](TStream& s) { EXPECT_EQ(write_svint(s, 1LL << 62), 0U); }, ""},
        {[](TStream& s) { EXPECT_EQ(write_sized_raw(s, ""), 1U); }, "80"},
    };
    for (const auto& [write, expected] : cases) {
        EXPECT_EQ(written(write), expected);
    }

    TMemoryStream unmarked(to_bytes(std::string("\0\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9)));
    const auto read = read_vint64(unmarked);
    EXPECT_EQ(read.value, 0U);
    EXPECT_EQ(read.length, 9U);

    TMemoryStream stream;
    for (const std::int64_t value : {0LL, 63LL, -64LL, 8191LL, -8192LL, 1LL << 40, -(1LL << 61)}) {
        write_svint(stream, value);
    }
    write_vint(stream, (1ULL << 63) - 2);
    stream.set_position(0);
    for (const std::int32_t value : {0, 63, -64, 8191, -8192}) {
        EXPECT_EQ(read_svint32(stream).value, value);
    }
    EXPECT_EQ(read_vint32(stream).value, 0U);
    EXPECT_EQ(read_vint64(stream).length, 9U);
    EXPECT_EQ(read_vint64(stream).value, (1ULL << 63) - 2);
    EXPECT_THROW((void)read_vint64(stream), EReadError);
}

TEST(StreamFunctions, SizedStringsRoundTripAndRefuseImpossibleLengths) {
    TMemoryStream stream;
    const std::string text(100, 'x');
    EXPECT_EQ(write_utf8_string(stream, text), 102U);
    EXPECT_EQ(hex(stream.bytes().first(2)), "40 64");
    write_sized_raw(stream, "\xE9t\xE9");
    stream.set_position(0);
    const auto read = read_utf8_string(stream);
    EXPECT_EQ(read.value, text);
    EXPECT_EQ(read.length, 102U);
    EXPECT_EQ(read_sized_raw(stream).value, "\xE9t\xE9");

    // A length of nearly 2^56 in front of three bytes.
    TMemoryStream hostile(
        to_bytes(std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xF0"
                             "abc",
                             11)));
    EXPECT_THROW((void)read_sized_raw(hostile), EReadError);
    TMemoryStream cut(
        to_bytes("\x84"
                 "ab"));
    EXPECT_THROW((void)read_sized_raw(cut), EReadError);

    TMemoryStream chars;
    write_wide_chars(chars, u"A\u00E9");
    write_ansi_chars(chars, "b");
    write_utf8_chars(chars, "\xC3\xA9");
    EXPECT_EQ(hex(chars.bytes()), "41 00 E9 00 62 C3 A9");
}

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
