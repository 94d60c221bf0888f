#pragma once

// Bit fields of a byte buffer, and alignment padding.

#include <cstddef>
#include <cstdint>

#include "core/base/bytes.hpp"

namespace zorv {

/// `count` bits (1 to 32) from `bit_offset` on, where bit 0 is the lowest bit of the first byte and bits climb from
/// each byte into the next. The first bit read is the lowest of the result. Bits past the end of `buffer` read as 0.
[[nodiscard]] constexpr std::uint32_t read_bits(ByteView buffer, std::uint64_t bit_offset, unsigned count) noexcept {
    std::uint64_t value = 0;
    unsigned filled = 0;
    std::uint64_t index = bit_offset / 8;
    unsigned shift = static_cast<unsigned>(bit_offset % 8);
    while (filled < count && index < buffer.size()) {
        value |= (std::to_integer<std::uint64_t>(buffer[index]) >> shift) << filled;
        filled += 8 - shift;
        shift = 0;
        ++index;
    }
    return count >= 32 ? static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value & ((1U << count) - 1));
}

/// The bytes to add to `value` to reach the next multiple of `alignment`, a power of two; 0 when it is one.
[[nodiscard]] constexpr std::uint64_t bytes_to_alignment(std::uint64_t value, std::uint64_t alignment) noexcept {
    return (0 - value) & (alignment - 1);
}

}  // namespace zorv
