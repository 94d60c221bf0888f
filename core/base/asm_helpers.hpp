#pragma once

// Byte-order reversal, an arithmetic shift, and variable-length integers.
//
// A variable-length integer (VINT) is big-endian and 1 to 9 bytes long. For lengths 1 to 8 the first byte carries a
// marker bit at position 8 - L (0x80 for one byte, 0x01 for eight) and the bits below it and the L - 1 bytes after it
// hold 7 * L value bits. The 9-byte form is a 0x00 byte followed by eight bytes whose first carries the marker 0x80,
// which leaves 63 value bits. Signed values are two's complement in the value bits. These bytes are stored in files
// and sent between processes, so the layout never changes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/bytes.hpp"

namespace zorv {

[[nodiscard]] constexpr std::uint16_t bswap16(std::uint16_t value) noexcept {
    return __builtin_bswap16(value);
}
[[nodiscard]] constexpr std::uint32_t bswap32(std::uint32_t value) noexcept {
    return __builtin_bswap32(value);
}
[[nodiscard]] constexpr std::uint64_t bswap64(std::uint64_t value) noexcept {
    return __builtin_bswap64(value);
}

/// Reverses each element of `source` into the same place of `destination`, which is at least as long. The two may be
/// the same memory.
constexpr void bswap16_array(std::span<const std::uint16_t> source, std::span<std::uint16_t> destination) noexcept {
    for (std::size_t i = 0; i < source.size() && i < destination.size(); ++i) {
        destination[i] = bswap16(source[i]);
    }
}
constexpr void bswap32_array(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination) noexcept {
    for (std::size_t i = 0; i < source.size() && i < destination.size(); ++i) {
        destination[i] = bswap32(source[i]);
    }
}
constexpr void bswap64_array(std::span<const std::uint64_t> source, std::span<std::uint64_t> destination) noexcept {
    for (std::size_t i = 0; i < source.size() && i < destination.size(); ++i) {
        destination[i] = bswap64(source[i]);
    }
}

/// Reads an unsigned integer of `N` bytes stored most significant byte first.
template <std::size_t N>
[[nodiscard]] constexpr std::uint64_t read_big_endian(std::span<const std::byte, N> bytes) noexcept {
    static_assert(N <= 8);
    std::uint64_t value = 0;
    for (const std::byte b : bytes) {
        value = value << 8 | std::to_integer<std::uint64_t>(b);
    }
    return value;
}

/// Reads an unsigned integer of `N` bytes stored least significant byte first.
template <std::size_t N>
[[nodiscard]] constexpr std::uint64_t read_little_endian(std::span<const std::byte, N> bytes) noexcept {
    static_assert(N <= 8);
    std::uint64_t value = 0;
    for (std::size_t i = N; i-- > 0;) {
        value = value << 8 | std::to_integer<std::uint64_t>(bytes[i]);
    }
    return value;
}

/// Writes the low `N` bytes of `value`, most significant first.
template <std::size_t N>
constexpr void write_big_endian(std::uint64_t value, std::span<std::byte, N> bytes) noexcept {
    static_assert(N <= 8);
    for (std::size_t i = N; i-- > 0;) {
        bytes[i] = static_cast<std::byte>(value & 0xFF);
        value >>= 8;
    }
}

/// Writes the low `N` bytes of `value`, least significant first.
template <std::size_t N>
constexpr void write_little_endian(std::uint64_t value, std::span<std::byte, N> bytes) noexcept {
    static_assert(N <= 8);
    for (std::size_t i = 0; i < N; ++i) {
        bytes[i] = static_cast<std::byte>(value & 0xFF);
        value >>= 8;
    }
}

/// A double stored as eight bytes, most significant first.
[[nodiscard]] constexpr double bswap_double(std::span<const std::byte, 8> bytes) noexcept {
    return std::bit_cast<double>(read_big_endian(bytes));
}

/// `value` shifted right by `count` mod 32, the sign bit filling in.
[[nodiscard]] constexpr std::int32_t sar32(std::int32_t value, unsigned count) noexcept {
    return value >> (count % 32);
}

inline constexpr std::size_t vint_max_length = 9;

/// The VINT length of `value`, 1 to 9, or 0 when it cannot be encoded (2^63 - 1 and above). A length's all-ones
/// pattern is never chosen: 126 takes one byte, 127 two.
[[nodiscard]] constexpr std::size_t vint_size_unsigned(std::uint64_t value) noexcept {
    if (value == 0) {
        return 1;
    }
    if (value == UINT64_MAX) {
        return 0;
    }
    const int bit = std::bit_width(value + 1) - 1;
    return bit < 63 ? static_cast<std::size_t>((bit + 7) / 7) : 0;
}

/// The VINT length of `value`, 1 to 9, or 0 when it needs more than 62 magnitude bits.
[[nodiscard]] constexpr std::size_t vint_size_signed(std::int64_t value) noexcept {
    if (value == 0) {
        return 1;
    }
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? ~value : value);
    const int bit = magnitude == 0 ? 1 : std::bit_width(magnitude) - 1;
    return bit < 62 ? static_cast<std::size_t>((bit + 1) / 7 + 1) : 0;
}

namespace detail {

constexpr std::size_t vint_write(std::uint64_t bits, std::size_t length, std::span<std::byte> buffer) noexcept {
    if (buffer.empty()) {
        return length;
    }
    if (buffer.size() < length) {
        return 0;
    }
    if (length == vint_max_length) {
        buffer[0] = std::byte{0};
        write_big_endian<8>(bits & (UINT64_MAX >> 1), buffer.subspan<1, 8>());
        buffer[1] |= std::byte{0x80};
        return length;
    }
    const std::uint64_t value_mask = (std::uint64_t{1} << (7 * length)) - 1;
    const std::uint64_t marker = std::uint64_t{1} << (7 * length);
    std::uint64_t coded = (bits & value_mask) | marker;
    for (std::size_t i = length; i-- > 0;) {
        buffer[i] = static_cast<std::byte>(coded & 0xFF);
        coded >>= 8;
    }
    return length;
}

}  // namespace detail

/// Writes `value` into `buffer` in at least `min_length` bytes and returns the length. An empty `buffer` only returns
/// the length needed. 0 when the value cannot be encoded, `min_length` is above 9, or `buffer` is too short.
constexpr std::size_t vint_encode_unsigned(std::uint64_t value, std::span<std::byte> buffer,
                                           std::size_t min_length = 0) noexcept {
    const std::size_t size = vint_size_unsigned(value);
    if (size == 0 || min_length > vint_max_length) {
        return 0;
    }
    return detail::vint_write(value, size > min_length ? size : min_length, buffer);
}

/// As `vint_encode_unsigned`; a raised length keeps the sign.
constexpr std::size_t vint_encode_signed(std::int64_t value, std::span<std::byte> buffer,
                                         std::size_t min_length = 0) noexcept {
    const std::size_t size = vint_size_signed(value);
    if (size == 0 || min_length > vint_max_length) {
        return 0;
    }
    return detail::vint_write(static_cast<std::uint64_t>(value), size > min_length ? size : min_length, buffer);
}

/// The length of the VINT that begins with `first`, 1 to 9.
[[nodiscard]] constexpr std::size_t vint_length(std::byte first) noexcept {
    const auto value = std::to_integer<unsigned>(first);
    return value == 0 ? vint_max_length : static_cast<std::size_t>(9 - std::bit_width(value));
}

template <class Integer>
struct VintDecoded {
    Integer value;
    std::size_t length;
    friend bool operator==(const VintDecoded&, const VintDecoded&) = default;
};

/// The VINT at the start of `data`, or nothing when `data` ends before it does. A 9-byte form without its marker
/// decodes as 0.
[[nodiscard]] constexpr std::optional<VintDecoded<std::uint64_t>> vint_decode_unsigned(ByteView data) noexcept {
    if (data.empty() || data.size() < vint_length(data[0])) {
        return std::nullopt;
    }
    const std::size_t length = vint_length(data[0]);
    if (length == vint_max_length) {
        if ((data[1] & std::byte{0x80}) == std::byte{0}) {
            return VintDecoded<std::uint64_t>{0, length};
        }
        return VintDecoded<std::uint64_t>{read_big_endian(data.subspan<1, 8>()) & (UINT64_MAX >> 1), length};
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        value = value << 8 | std::to_integer<std::uint64_t>(data[i]);
    }
    return VintDecoded<std::uint64_t>{value & ((std::uint64_t{1} << (7 * length)) - 1), length};
}

/// As `vint_decode_unsigned`, extending the sign from the top value bit.
[[nodiscard]] constexpr std::optional<VintDecoded<std::int64_t>> vint_decode_signed(ByteView data) noexcept {
    const auto decoded = vint_decode_unsigned(data);
    if (!decoded) {
        return std::nullopt;
    }
    const unsigned value_bits = decoded->length == vint_max_length ? 63 : 7 * static_cast<unsigned>(decoded->length);
    std::uint64_t value = decoded->value;
    if ((value >> (value_bits - 1) & 1) != 0) {
        value |= UINT64_MAX << value_bits;
    }
    return VintDecoded<std::int64_t>{static_cast<std::int64_t>(value), decoded->length};
}

}  // namespace zorv
