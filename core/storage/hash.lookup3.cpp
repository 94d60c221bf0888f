#include "core/storage/hash.lookup3.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zorv {
namespace {

constexpr std::uint32_t rotate(std::uint32_t x, int k) {
    return std::rotl(x, k);
}

void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c, a ^= rotate(c, 4), c += b;
    b -= a, b ^= rotate(a, 6), a += c;
    c -= b, c ^= rotate(b, 8), b += a;
    a -= c, a ^= rotate(c, 16), c += b;
    b -= a, b ^= rotate(a, 19), a += c;
    c -= b, c ^= rotate(b, 4), b += a;
}

void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b, c -= rotate(b, 14);
    a ^= c, a -= rotate(c, 11);
    b ^= a, b -= rotate(a, 25);
    c ^= b, c -= rotate(b, 16);
    a ^= c, a -= rotate(c, 4);
    b ^= a, b -= rotate(a, 14);
    c ^= b, c -= rotate(b, 24);
}

std::uint32_t word_at(const std::byte* data) {
    std::uint32_t word = 0;
    std::memcpy(&word, data, 4);
    return word;  // little-endian host
}

}  // namespace

std::uint32_t lookup3_hashlittle(ByteView key, std::uint32_t initial) {
    std::uint32_t a = 0xdeadbeef + static_cast<std::uint32_t>(key.size()) + initial;
    std::uint32_t b = a;
    std::uint32_t c = a;
    while (key.size() > 12) {
        a += word_at(key.data());
        b += word_at(key.data() + 4);
        c += word_at(key.data() + 8);
        mix(a, b, c);
        key = key.subspan(12);
    }
    if (key.empty()) {
        return c;
    }
    std::array<std::byte, 12> tail{};
    std::copy(key.begin(), key.end(), tail.begin());
    a += word_at(tail.data());
    b += word_at(tail.data() + 4);
    c += word_at(tail.data() + 8);
    final_mix(a, b, c);
    return c;
}

}  // namespace zorv
