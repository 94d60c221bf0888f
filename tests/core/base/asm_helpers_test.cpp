#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "core/base/asm_helpers.hpp"
#include "core/base/utils.bitstream.hpp"

namespace zorv {
namespace {

using Vint = std::array<std::byte, vint_max_length>;

std::string encoded_unsigned(std::uint64_t value, std::size_t min_length = 0) {
    Vint buffer{};
    return std::string(text_of(std::span(buffer).first(vint_encode_unsigned(value, buffer, min_length))));
}

std::string encoded_signed(std::int64_t value, std::size_t min_length = 0) {
    Vint buffer{};
    return std::string(text_of(std::span(buffer).first(vint_encode_signed(value, buffer, min_length))));
}

TEST(ByteOrder, SwapsAndReads) {
    static_assert(bswap16(0x1234) == 0x3412);
    static_assert(bswap32(0x12345678) == 0x78563412);
    static_assert(bswap64(0x0102030405060708) == 0x0807060504030201);
    std::array<std::uint32_t, 3> values{1, 2, 0xAABBCCDD};
    bswap32_array(values, values);
    EXPECT_EQ(values, (std::array<std::uint32_t, 3>{0x01000000, 0x02000000, 0xDDCCBBAA}));

    const TBytes one = to_bytes(std::string_view("\x3F\xF0\0\0\0\0\0\0", 8));
    EXPECT_EQ(bswap_double(std::span(one).first<8>()), 1.0);
    EXPECT_EQ(read_little_endian(std::span(one).first<2>()), 0xF03FU);
    static_assert(sar32(-8, 33) == -4);
    static_assert(sar32(-1, 31) == -1);
}

TEST(Vint, SizesFollowTheLengthBoundaries) {
    const std::pair<std::uint64_t, std::size_t> unsigned_cases[] = {{0, 1},
                                                                    {126, 1},
                                                                    {127, 2},
                                                                    {16382, 2},
                                                                    {16383, 3},
                                                                    {(1ULL << 56) - 2, 8},
                                                                    {1ULL << 56, 9},
                                                                    {(1ULL << 63) - 2, 9},
                                                                    {(1ULL << 63) - 1, 0},
                                                                    {UINT64_MAX, 0}};
    for (const auto& [value, size] : unsigned_cases) {
        EXPECT_EQ(vint_size_unsigned(value), size) << value;
    }
    const std::pair<std::int64_t, std::size_t> signed_cases[] = {{0, 1},
                                                                 {-1, 1},
                                                                 {63, 1},
                                                                 {-64, 1},
                                                                 {64, 2},
                                                                 {-65, 2},
                                                                 {(1LL << 61), 9},
                                                                 {(1LL << 62) - 1, 9},
                                                                 {-(1LL << 62), 9},
                                                                 {1LL << 62, 0},
                                                                 {INT64_MIN, 0}};
    for (const auto& [value, size] : signed_cases) {
        EXPECT_EQ(vint_size_signed(value), size) << value;
    }
}

TEST(Vint, KnownEncodings) {
    EXPECT_EQ(encoded_unsigned(1), "\x81");
    EXPECT_EQ(encoded_unsigned(500), "\x41\xF4");
    EXPECT_EQ(encoded_unsigned(1, 2), std::string("\x40\x01", 2));
    EXPECT_EQ(encoded_unsigned(1, 9), std::string("\0\x80\0\0\0\0\0\0\x01", 9));
    EXPECT_EQ(encoded_signed(-1), "\xFF");
    EXPECT_EQ(encoded_signed(63), "\xBF");
    EXPECT_EQ(encoded_signed(-1, 2), "\x7F\xFF");
    EXPECT_EQ(encoded_unsigned(UINT64_MAX), "");
    EXPECT_EQ(encoded_unsigned(1, 10), "");
    EXPECT_EQ(vint_encode_unsigned(500, {}), 2U);
    std::array<std::byte, 1> small{};
    EXPECT_EQ(vint_encode_unsigned(500, small), 0U);

    const TBytes empty_nine = to_bytes(std::string_view("\0\x80\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(vint_decode_unsigned(empty_nine), (VintDecoded<std::uint64_t>{0, 9}));
    EXPECT_EQ(vint_decode_unsigned(to_bytes(std::string_view("\x40\x01", 2))), (VintDecoded<std::uint64_t>{1, 2}));
    EXPECT_FALSE(vint_decode_unsigned(to_bytes("\x40")));
    EXPECT_FALSE(vint_decode_unsigned({}));
}

TEST(Vint, EveryLengthRoundTrips) {
    for (unsigned bits = 0; bits < 64; ++bits) {
        for (const std::int64_t delta : {-1, 0, 1}) {
            const std::uint64_t u = (std::uint64_t{1} << bits) + static_cast<std::uint64_t>(delta);
            for (std::size_t min_length = 0; min_length <= 9; min_length += 3) {
                Vint buffer{};
                if (const std::size_t length = vint_encode_unsigned(u, buffer, min_length)) {
                    EXPECT_EQ(vint_length(buffer[0]), length);
                    EXPECT_EQ(vint_decode_unsigned(buffer), (VintDecoded<std::uint64_t>{u, length})) << u;
                }
                for (const std::int64_t s : {static_cast<std::int64_t>(u), static_cast<std::int64_t>(0 - u)}) {
                    if (const std::size_t length = vint_encode_signed(s, buffer, min_length)) {
                        EXPECT_GE(length, min_length);
                        EXPECT_EQ(vint_decode_signed(buffer), (VintDecoded<std::int64_t>{s, length})) << s;
                    } else {
                        EXPECT_TRUE(s >= (1LL << 62) || s < -(1LL << 62)) << s;
                    }
                }
            }
        }
    }
}

TEST(BitStream, ReadsAcrossBytes) {
    const TBytes bytes = to_bytes("\xB4\x01\xFF\xFF\xFF\xFF");
    EXPECT_EQ(read_bits(bytes, 2, 5), 13U);
    EXPECT_EQ(read_bits(bytes, 2, 9), 109U);
    EXPECT_EQ(read_bits(bytes, 16, 32), 0xFFFFFFFFU);
    EXPECT_EQ(read_bits(bytes, 7, 32), 0xFFFFFE03U);
    EXPECT_EQ(read_bits(bytes, 44, 8), 0xFU);
    static_assert(bytes_to_alignment(13, 8) == 3);
    static_assert(bytes_to_alignment(16, 8) == 0);
}

}  // namespace
}  // namespace zorv
