// The HAVAL block functions of 3, 4 and 5 passes (version 1 of the 1992 design), over 128-byte blocks of 32
// little-endian words.

#include <algorithm>
#include <array>
#include <bit>

#include "core/crypto/hash.block.hpp"
#include "core/crypto/hash.haval.constants.hpp"
#include "core/crypto/hash.unroll.hpp"

namespace zorv {

namespace {

using Word = std::uint32_t;

// The five Boolean functions, arguments x6 down to x0.
template <int F>
constexpr Word haval_f(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    if constexpr (F == 1) {
        return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
    } else if constexpr (F == 2) {
        return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
    } else if constexpr (F == 3) {
        return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
    } else if constexpr (F == 4) {
        return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
    } else {
        return (x0 & ~((x1 & x2 & x3) ^ x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
    }
}

// Pass P of a Passes-pass HAVAL: its function with the permutation of its inputs.
template <int Passes, int P>
constexpr Word haval_phi(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    if constexpr (P == 1) {
        if constexpr (Passes == 3) {
            return haval_f<1>(x1, x0, x3, x5, x6, x2, x4);
        } else if constexpr (Passes == 4) {
            return haval_f<1>(x2, x6, x1, x4, x5, x3, x0);
        } else {
            return haval_f<1>(x3, x4, x1, x0, x5, x2, x6);
        }
    } else if constexpr (P == 2) {
        if constexpr (Passes == 3) {
            return haval_f<2>(x4, x2, x1, x0, x5, x3, x6);
        } else if constexpr (Passes == 4) {
            return haval_f<2>(x3, x5, x2, x0, x1, x6, x4);
        } else {
            return haval_f<2>(x6, x2, x1, x0, x3, x4, x5);
        }
    } else if constexpr (P == 3) {
        if constexpr (Passes == 3) {
            return haval_f<3>(x6, x1, x2, x3, x4, x5, x0);
        } else if constexpr (Passes == 4) {
            return haval_f<3>(x1, x4, x3, x6, x0, x2, x5);
        } else {
            return haval_f<3>(x2, x6, x0, x4, x3, x1, x5);
        }
    } else if constexpr (P == 4) {
        if constexpr (Passes == 4) {
            return haval_f<4>(x6, x4, x0, x5, x2, x1, x3);
        } else {
            return haval_f<4>(x1, x5, x3, x2, x0, x4, x6);
        }
    } else {
        return haval_f<5>(x2, x5, x0, x6, x4, x3, x1);
    }
}

constexpr std::array<std::array<std::uint8_t, 32>, 5> haval_word_orders = {{
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
}};

template <int Passes>
void haval_compress(Word* current_hash, const std::byte* blocks, std::size_t count) {
    using block_words::unroll;
    for (; count > 0; --count, blocks += 128) {
        std::array<Word, 32> w;
        unroll<32>([&](auto i) { w[i] = block_words::load_le32(blocks + 4 * i); });
        std::array<Word, 8> t;
        std::copy_n(current_hash, 8, t.begin());
        unroll<32 * Passes>([&](auto step) {
            constexpr int pass = static_cast<int>(step / 32) + 1;
            constexpr std::size_t j = step % 32;
            // Step j writes t[7 - j mod 8]; its other inputs follow it downwards.
            constexpr auto at = [](std::size_t k) { return (k + 8 - j % 8) % 8; };
            const Word f =
                haval_phi<Passes, pass>(t[at(6)], t[at(5)], t[at(4)], t[at(3)], t[at(2)], t[at(1)], t[at(0)]);
            Word& x7 = t[at(7)];
            x7 = std::rotr(f, 7) + std::rotr(x7, 11) + w[haval_word_orders[pass - 1][j]];
            if constexpr (pass > 1) {
                x7 += haval_pi_words[8 + 32 * (pass - 2) + j];
            }
        });
        for (std::size_t i = 0; i < 8; ++i) {
            current_hash[i] += t[i];
        }
    }
}

}  // namespace

void haval_compress3(Word* current_hash, const std::byte* blocks, std::size_t count) {
    haval_compress<3>(current_hash, blocks, count);
}
void haval_compress4(Word* current_hash, const std::byte* blocks, std::size_t count) {
    haval_compress<4>(current_hash, blocks, count);
}
void haval_compress5(Word* current_hash, const std::byte* blocks, std::size_t count) {
    haval_compress<5>(current_hash, blocks, count);
}

}  // namespace zorv
