#pragma once

// Block functions of the block hashes. Each takes the chaining value, updated in place, and `count` consecutive
// blocks at any alignment, and applies the standard feed-forward after each block. They keep no state of their own,
// so any number may run at once on different chaining values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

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

/// Adds `len` input bytes to a block hash whose pending partial block, `pending` bytes long, lies in `buffer`: it
/// completes and compresses that block, hands whole blocks to `compress`(blocks, count) straight from the input, and
/// keeps what remains at the start of `buffer`, zeros after it. The caller counts the bytes.
template <std::size_t BlockSize, typename Compress>
void absorb_blocks(std::span<std::byte, BlockSize> buffer, std::size_t pending, const std::byte* input,
                   std::uint64_t len, const Compress& compress) {
    if (pending > 0) {
        const std::size_t taken = std::min<std::uint64_t>(BlockSize - pending, len);
        std::memcpy(buffer.data() + pending, input, taken);
        if (pending + taken < BlockSize) {
            return;
        }
        compress(buffer.data(), std::size_t{1});
        std::memset(buffer.data(), 0, BlockSize);
        input += taken;
        len -= taken;
    }
    if (const std::uint64_t blocks = len / BlockSize; blocks > 0) {
        compress(input, static_cast<std::size_t>(blocks));
        input += BlockSize * blocks;
        len -= BlockSize * blocks;
    }
    // Zeroed here and not only at the start: a finished variant of HAVAL leaves its last block in the buffer.
    if (len > 0) {
        std::memcpy(buffer.data(), input, len);
        std::memset(buffer.data() + len, 0, BlockSize - len);
    }
}

}  // namespace block_words
}  // namespace zorv
