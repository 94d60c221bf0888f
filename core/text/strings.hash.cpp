#include "core/text/strings.hash.hpp"

#include <cstring>

#include "core/base/asm_helpers.hpp"

namespace zorv {

namespace {

constexpr std::uint64_t hash64_k = 0x6EED0E9DA4D94A4F;

inline std::uint64_t mix64(std::uint64_t x) noexcept {
    std::uint64_t v = x * hash64_k;
    v ^= v >> (32 + (v >> 60));
    return v * hash64_k;
}

inline std::uint64_t load64(const unsigned char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

inline std::uint32_t load32(const char* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace

std::uint32_t murmur2_ansi(std::string_view data, std::uint32_t seed) noexcept {
    constexpr std::uint32_t m = 0x5BD1E995;
    const auto n = static_cast<std::uint32_t>(data.size());
    std::uint32_t h = seed ^ (n * m);
    std::size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        const std::uint32_t k = ((load32(data.data() + i) * m) >> 24) * m;
        h = (h * m) ^ k;
    }
    if (i < data.size()) {
        std::uint32_t t = 0;
        for (std::size_t k = i; k < data.size(); ++k) {
            t |= std::uint32_t{static_cast<unsigned char>(data[k])} << (8 * (k - i));
        }
        h = (h * m) ^ t;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

std::uint64_t hash64_update(const void* data, std::uint64_t len, std::uint64_t seed) noexcept {
    auto bytes = static_cast<const unsigned char*>(data);
    std::uint64_t a = seed ^ 0x16F11FE89B0D677C;
    std::uint64_t b = 0xB480A793D8E6C86C;
    std::uint64_t c = 0x6FE2E5AAF078EBC9;
    std::uint64_t d = 0x14F994A4C5259381;
    std::uint64_t remaining = len;
    for (; remaining >= 32; remaining -= 32, bytes += 32) {
        a = mix64(a ^ load64(bytes));
        b = mix64(b ^ load64(bytes + 8));
        c = mix64(c ^ load64(bytes + 16));
        d = mix64(d ^ load64(bytes + 24));
    }
    if (remaining > 0) {
        unsigned char tail[32] = {};
        std::memcpy(tail, bytes, remaining);
        a = mix64(a ^ load64(tail));
        if (remaining > 8) {
            b = mix64(b ^ load64(tail + 8));
        }
        if (remaining > 16) {
            c = mix64(c ^ load64(tail + 16));
        }
        if (remaining > 24) {
            d = mix64(d ^ load64(tail + 24));
        }
    }
    return bswap64(mix64(a ^ b ^ c ^ d ^ len));
}

}  // namespace zorv
