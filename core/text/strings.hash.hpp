#pragma once

// Fast non-cryptographic hashes of byte strings, shared by all three programs. Their values are stored (binary log
// checksums) or pick buckets, so they never change. Neither resists an attacker who chooses the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv {

/// A 32-bit hash with the multiplier of MurmurHash2 but not its values: the length enters multiplied, each block
/// keeps only (k * m) >> 24, and the tail is combined after the multiplication.
[[nodiscard]] std::uint32_t murmur2_ansi(std::string_view data, std::uint32_t seed) noexcept;

/// The seed of a chain of `hash64_update` calls (the signed value -59).
[[nodiscard]] constexpr std::uint64_t hash64_default_seed() noexcept {
    return 0xFFFFFFFFFFFFFFC5;
}

/// A 64-bit hash, 32 bytes a step in four independent lanes. Chainable: the result may seed the next call, which is
/// how a seed text becomes a seed. The result ends with a byte swap, which binary logs rely on.
[[nodiscard]] std::uint64_t hash64_update(const void* data, std::uint64_t len, std::uint64_t seed) noexcept;
[[nodiscard]] inline std::uint64_t hash64_update(std::string_view data, std::uint64_t seed) noexcept {
    return hash64_update(data.data(), data.size(), seed);
}

/// The low 32 bits.
[[nodiscard]] constexpr std::uint32_t hash64_fold32(std::uint64_t value) noexcept {
    return static_cast<std::uint32_t>(value);
}

}  // namespace zorv
