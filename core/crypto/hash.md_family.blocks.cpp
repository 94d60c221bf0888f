// The block functions of MD5 (RFC 1321), SHA-1 and SHA-256 (FIPS 180-4), RIPEMD-128 and RIPEMD-160, each written out
// step by step.

#include <algorithm>
#include <array>
#include <bit>

#include "core/crypto/hash.block.hpp"
#include "core/crypto/hash.unroll.hpp"

namespace zorv {

using block_words::load_be32;
using block_words::load_le32;
using block_words::unroll;
using std::rotl;

namespace {

constexpr std::array<std::uint32_t, 64> md5_sines = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};
constexpr std::array<int, 16> md5_shifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

constexpr std::size_t md5_word(std::size_t step) {
    switch (step / 16) {
        case 0:
            return step;
        case 1:
            return (5 * step + 1) % 16;
        case 2:
            return (3 * step + 5) % 16;
        default:
            return (7 * step) % 16;
    }
}

constexpr std::array<std::uint32_t, 64> sha256_constants = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// RIPEMD: message word order and rotation of each step, left line then right line.
constexpr std::array<std::uint8_t, 80> rmd_left_words = {
    0,  1, 2,  3,  4, 5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7, 4,  13, 1, 10, 6, 15, 3,  12, 0,  9,
    5,  2, 14, 11, 8, 3,  10, 14, 4, 9, 15, 8,  1,  2,  7,  0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,
    12, 4, 13, 3,  7, 15, 14, 5,  6, 2, 4,  0,  5,  9,  7,  12, 2, 10, 14, 1, 3,  8, 11, 6,  15, 13,
};
constexpr std::array<std::uint8_t, 80> rmd_right_words = {
    5,  14, 7, 0,  9, 2,  11, 4, 13, 6,  15, 8,  1,  10, 3, 12, 6, 11, 3, 7, 0,  13, 5, 10, 14, 15, 8,
    12, 4,  9, 1,  2, 15, 5,  1, 3,  7,  14, 6,  9,  11, 8, 12, 2, 10, 0, 4, 13, 8,  6, 4,  1,  3,  11,
    15, 0,  5, 12, 2, 13, 9,  7, 10, 14, 12, 15, 10, 4,  1, 5,  8, 7,  6, 2, 13, 14, 0, 3,  9,  11,
};
constexpr std::array<std::uint8_t, 80> rmd_left_shifts = {
    11, 14, 15, 12, 5,  8,  7,  9, 11, 13, 14, 15, 6,  7,  9, 8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15,
    9,  11, 7,  13, 12, 11, 13, 6, 7,  14, 9,  13, 15, 14, 8, 13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15,
    9,  8,  9,  14, 5,  6,  8,  6, 5,  12, 9,  15, 5,  11, 6, 8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6,
};
constexpr std::array<std::uint8_t, 80> rmd_right_shifts = {
    8, 9,  9,  11, 13, 15, 15, 5,  7,  7, 8, 11, 14, 14, 12, 6, 9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12,
    7, 6,  15, 13, 11, 9,  7,  15, 11, 8, 6, 6,  14, 12, 13, 5, 14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14,
    6, 14, 6,  9,  12, 9,  12, 5,  15, 8, 8, 5,  12, 9,  12, 5, 14, 6,  8,  13, 6,  5,  15, 13, 11, 11,
};

// The five RIPEMD functions, by number 0 to 4.
template <std::size_t F>
constexpr std::uint32_t rmd_f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if constexpr (F == 0) {
        return x ^ y ^ z;
    } else if constexpr (F == 1) {
        return (x & y) | (~x & z);
    } else if constexpr (F == 2) {
        return (x | ~y) ^ z;
    } else if constexpr (F == 3) {
        return (x & z) | (y & ~z);
    } else {
        return x ^ (y | ~z);
    }
}

struct MessageWords {
    std::array<std::uint32_t, 16> words;
};

MessageWords little_endian_words(const std::byte* block) {
    MessageWords m;
    unroll<16>([&](auto i) { m.words[i] = load_le32(block + 4 * i); });
    return m;
}

}  // namespace

void md5_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        const MessageWords m = little_endian_words(blocks);
        std::uint32_t a = current_hash[0], b = current_hash[1], c = current_hash[2], d = current_hash[3];
        unroll<64>([&](auto i) {
            constexpr std::size_t round = i / 16;
            std::uint32_t f;
            if constexpr (round == 0) {
                f = d ^ (b & (c ^ d));
            } else if constexpr (round == 1) {
                f = c ^ (d & (b ^ c));
            } else if constexpr (round == 2) {
                f = b ^ c ^ d;
            } else {
                f = c ^ (b | ~d);
            }
            const std::uint32_t t = a + f + md5_sines[i] + m.words[md5_word(i)];
            a = d;
            d = c;
            c = b;
            b += rotl(t, md5_shifts[4 * round + i % 4]);
        });
        current_hash[0] += a;
        current_hash[1] += b;
        current_hash[2] += c;
        current_hash[3] += d;
    }
}

void sha1_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        std::array<std::uint32_t, 16> w;
        unroll<16>([&](auto i) { w[i] = load_be32(blocks + 4 * i); });
        std::uint32_t a = current_hash[0], b = current_hash[1], c = current_hash[2], d = current_hash[3],
                      e = current_hash[4];
        unroll<80>([&](auto i) {
            if constexpr (i >= 16) {
                w[i % 16] = rotl(w[(i + 13) % 16] ^ w[(i + 8) % 16] ^ w[(i + 2) % 16] ^ w[i % 16], 1);
            }
            std::uint32_t f;
            std::uint32_t k;
            if constexpr (i < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5A827999;
            } else if constexpr (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if constexpr (i < 60) {
                f = (b & c) | (d & (b | c));
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i % 16];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        });
        current_hash[0] += a;
        current_hash[1] += b;
        current_hash[2] += c;
        current_hash[3] += d;
        current_hash[4] += e;
    }
}

void sha256_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count) {
    using std::rotr;
    for (; count > 0; --count, blocks += 64) {
        std::array<std::uint32_t, 16> w;
        unroll<16>([&](auto i) { w[i] = load_be32(blocks + 4 * i); });
        std::array<std::uint32_t, 8> v;
        std::copy_n(current_hash, 8, v.begin());
        // The working variables rotate by renaming: step i finds "a" at v[(8 - i) % 8].
        unroll<64>([&](auto i) {
            if constexpr (i >= 16) {
                const std::uint32_t w15 = w[(i + 1) % 16];
                const std::uint32_t w2 = w[(i + 14) % 16];
                w[i % 16] += (rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3)) + w[(i + 9) % 16] +
                             (rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10));
            }
            std::uint32_t& a = v[(8 - i % 8) % 8];
            std::uint32_t& b = v[(9 - i % 8) % 8];
            std::uint32_t& c = v[(10 - i % 8) % 8];
            std::uint32_t& d = v[(11 - i % 8) % 8];
            std::uint32_t& e = v[(12 - i % 8) % 8];
            std::uint32_t& f = v[(13 - i % 8) % 8];
            std::uint32_t& g = v[(14 - i % 8) % 8];
            std::uint32_t& h = v[(15 - i % 8) % 8];
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + sha256_constants[i] + w[i % 16];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
            d += t1;
            h = t1 + t2;
        });
        for (std::size_t i = 0; i < 8; ++i) {
            current_hash[i] += v[i];
        }
    }
}

namespace {

// One line of RIPEMD: `Rounds` rounds of 16 steps. Five-word lines (RIPEMD-160) rotate c by 10 and add e.
template <std::size_t Words, bool Left, std::size_t Rounds>
void rmd_line(std::array<std::uint32_t, Words>& v, const MessageWords& m) {
    constexpr std::array<std::uint32_t, 5> left_constants = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
    constexpr std::array<std::uint32_t, 5> right_constants_160 = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0};
    constexpr std::array<std::uint32_t, 4> right_constants_128 = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0};
    unroll<16 * Rounds>([&](auto i) {
        constexpr std::size_t round = i / 16;
        constexpr std::size_t function = Left ? round : Rounds - 1 - round;
        constexpr std::uint32_t k =
            Left ? left_constants[round] : (Words == 5 ? right_constants_160[round] : right_constants_128[round]);
        constexpr std::size_t word = Left ? rmd_left_words[i] : rmd_right_words[i];
        constexpr int shift = Left ? rmd_left_shifts[i] : rmd_right_shifts[i];
        // Renaming in place of moving: step i finds "a" at v[(Words - i % Words) % Words].
        std::uint32_t& a = v[(Words - i % Words) % Words];
        std::uint32_t& b = v[(Words + 1 - i % Words) % Words];
        std::uint32_t& c = v[(Words + 2 - i % Words) % Words];
        std::uint32_t& d = v[(Words + 3 - i % Words) % Words];
        if constexpr (Words == 5) {
            std::uint32_t& e = v[(Words + 4 - i % Words) % Words];
            a = rotl(a + rmd_f<function>(b, c, d) + m.words[word] + k, shift) + e;
            c = rotl(c, 10);
        } else {
            a = rotl(a + rmd_f<function>(b, c, d) + m.words[word] + k, shift);
        }
        // What was "a" becomes the new "b"; the old e (or d) becomes the new "a".
    });
}

}  // namespace

void rmd128_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        const MessageWords m = little_endian_words(blocks);
        std::array<std::uint32_t, 4> left = {current_hash[0], current_hash[1], current_hash[2], current_hash[3]};
        std::array<std::uint32_t, 4> right = left;
        rmd_line<4, true, 4>(left, m);
        rmd_line<4, false, 4>(right, m);
        // 64 steps are a whole number of renamings, so both lines end with a, b, c, d in place.
        const std::uint32_t t = current_hash[1] + left[2] + right[3];
        current_hash[1] = current_hash[2] + left[3] + right[0];
        current_hash[2] = current_hash[3] + left[0] + right[1];
        current_hash[3] = current_hash[0] + left[1] + right[2];
        current_hash[0] = t;
    }
}

void rmd160_compress(std::uint32_t* current_hash, const std::byte* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        const MessageWords m = little_endian_words(blocks);
        std::array<std::uint32_t, 5> left = {current_hash[0], current_hash[1], current_hash[2], current_hash[3],
                                             current_hash[4]};
        std::array<std::uint32_t, 5> right = left;
        rmd_line<5, true, 5>(left, m);
        rmd_line<5, false, 5>(right, m);
        const std::uint32_t t = current_hash[1] + left[2] + right[3];
        current_hash[1] = current_hash[2] + left[3] + right[4];
        current_hash[2] = current_hash[3] + left[4] + right[0];
        current_hash[3] = current_hash[4] + left[0] + right[1];
        current_hash[4] = current_hash[0] + left[1] + right[2];
        current_hash[0] = t;
    }
}

}  // namespace zorv
