#pragma once

// Block functions of the block hashes. Each takes the chaining value, updated in place, and `count` consecutive
// blocks at any alignment, and applies the standard feed-forward after each block. They keep no state of their own,
// so any number may run at once on different chaining values.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/base/asm_helpers.hpp"

namespace zorv {

using TCompressProc = void (*)(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
using TCompressProc64 = void (*)(std::uint64_t* current_hash, const std::byte* blocks, std::size_t count);

/// 64-byte blocks.
void md5_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void sha1_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void sha256_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void rmd128_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void rmd160_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
/// 128-byte blocks.
void sha512_compress(std::uint64_t* current_hash, const std::byte* blocks, std::size_t count);
void haval_compress3(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void haval_compress4(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);
void haval_compress5(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count);

namespace block_words {

[[nodiscard]] inline std::uint32_t load_le32(const std::byte* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
[[nodiscard]] inline std::uint32_t load_be32(const std::byte* at) noexcept {
    return bswap32(load_le32(at));
}
[[nodiscard]] inline std::uint64_t load_le64(const std::byte* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
[[nodiscard]] inline std::uint64_t load_be64(const std::byte* at) noexcept {
    return bswap64(load_le64(at));
}
inline void store_le32(std::byte* at, std::uint32_t word) noexcept {
    std::memcpy(at, &word, sizeof word);
}
inline void store_be32(std::byte* at, std::uint32_t word) noexcept {
    store_le32(at, bswap32(word));
}
inline void store_le64(std::byte* at, std::uint64_t word) noexcept {
    std::memcpy(at, &word, sizeof word);
}
inline void store_be64(std::byte* at, std::uint64_t word) noexcept {
    store_le64(at, bswap64(word));
}

}  // namespace block_words
}  // namespace zorv
