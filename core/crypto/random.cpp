#include "core/crypto/random.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/cpu_info.hpp"
#include "core/base/system_random.hpp"
#include "core/base/unicode.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

namespace {

constexpr std::size_t words_512 = 16;
constexpr std::size_t words_19937 = 624;
constexpr std::size_t words_44497 = 1391;

// Fixed words mixed into every initial state, one per position: a run of xorshift32 from a fixed start.
constexpr std::array<std::uint32_t, words_44497> mixing_words = [] {
    std::array<std::uint32_t, words_44497> words{};
    std::uint32_t x = 0x6A09E667;
    for (std::uint32_t& word : words) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        word = x;
    }
    return words;
}();

constexpr double two_to_minus_32 = 1.0 / 4294967296.0;

bool acceptable_code_point(std::uint32_t value) {
    return value != 0 &&
           (value < 256 || (value <= 0x10FFFF && u_charType(static_cast<UChar32>(value)) != U_UNASSIGNED));
}

template <typename Value>
Value secure_value() {
    std::array<std::byte, sizeof(Value)> bytes;
    fill_system_random(bytes);
    Value value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        value |= static_cast<Value>(std::to_integer<Value>(bytes[i]) << (8 * i));
    }
    return value;
}

}  // namespace

void TRng::seed_text(std::string_view utf8) {
    seed(utf8_to_windows1252(utf8));
}

char TRng::get_ansichar() {
    std::uint8_t value = 0;
    while (value == 0) {
        value = get_byte() & 0x7F;
    }
    return static_cast<char>(value);
}

char16_t TRng::get_widechar() {
    std::uint16_t value = get_word();
    while (!acceptable_code_point(value)) {
        value = get_word();
    }
    return static_cast<char16_t>(value);
}

char32_t TRng::get_ucs4char() {
    std::uint32_t value = get_cardinal();
    while (!acceptable_code_point(value)) {
        value = get_cardinal();
    }
    return static_cast<char32_t>(value);
}

TWELL_Rng::TWELL_Rng(std::size_t words) : STATE(words, 0) {
    TWELL_Rng::init();
}

TWELL_Rng::~TWELL_Rng() {
    TWELL_Rng::burn();
}

void TWELL_Rng::init() {
    for (std::size_t i = 0; i < STATE.size(); ++i) {
        const std::uint64_t t = cpu_info::read_tsc();
        STATE[i] ^= mixing_words[i] ^ static_cast<std::uint32_t>(t) ^ static_cast<std::uint32_t>(t >> 32);
    }
}

void TWELL_Rng::seed(const void* data, std::int32_t size) {
    if (size <= 0) {
        return;
    }
    auto bytes = static_cast<const std::uint8_t*>(data);
    const auto count = static_cast<std::size_t>(size);
    const std::size_t positions = std::max(count, STATE.size());
    for (std::size_t i = 0; i < positions; ++i) {
        STATE[i % STATE.size()] ^= bytes[i % count];
    }
}

void TWELL_Rng::burn() {
    burn_memory(STATE.data(), STATE.size() * sizeof(std::uint32_t));
}

void TWELL_Rng::eat(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        (void)step();
    }
}

std::uint64_t TWELL_Rng::get_uint64() {
    const std::uint64_t low = step();
    return low + (std::uint64_t{step()} << 32);
}

double TWELL_Rng::get_double() {
    return step() * two_to_minus_32;
}

void TWELL_Rng::get_buffer(void* data, std::int32_t size, ZeroBytes zeros) {
    auto bytes = static_cast<std::uint8_t*>(data);
    const auto count = static_cast<std::size_t>(std::max(size, 0));
    (void)step();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t word = step();
        std::memcpy(bytes + i, &word, 4);
    }
    if (i < count) {
        const std::uint32_t word = step();
        std::memcpy(bytes + i, &word, count - i);
    }
    if (zeros == ZeroBytes::refused) {
        for (std::size_t k = 0; k < count; ++k) {
            while (bytes[k] == 0) {
                bytes[k] = static_cast<std::uint8_t>(step());
            }
        }
    }
    (void)step();
}

void TWELL_Rng::xor_buffer(void* data, std::int32_t size) {
    auto bytes = static_cast<std::uint8_t*>(data);
    const auto count = static_cast<std::size_t>(std::max(size, 0));
    (void)step();
    std::size_t i = 0;
    for (; i < count; i += 4) {
        const std::uint32_t word = step();
        for (std::size_t k = 0; k < 4 && i + k < count; ++k) {
            bytes[i + k] ^= static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    (void)step();
}

void TWELL_Rng::set_state(std::span<const std::uint32_t> words, std::uint32_t index) {
    std::copy_n(words.begin(), std::min(words.size(), STATE.size()), STATE.begin());
    state_i = index % static_cast<std::uint32_t>(STATE.size());
}

TWELL512_Rng::TWELL512_Rng() : TWELL_Rng(words_512) {}

std::uint32_t TWELL512_Rng::step() {
    std::uint32_t* s = STATE.data();
    const std::uint32_t i = state_i;
    z0 = s[(i + 15) & 15];
    z1 = s[i] ^ (s[i] << 16) ^ s[(i + 13) & 15] ^ (s[(i + 13) & 15] << 15);
    z2 = s[(i + 9) & 15] ^ (s[(i + 9) & 15] >> 11);
    const std::uint32_t v = z1 ^ z2;
    s[i] = v;
    s[(i + 15) & 15] = z0 ^ (z0 << 2) ^ z1 ^ (z1 << 18) ^ (z2 << 28) ^ v ^ ((v << 5) & 0xDA442D24);
    state_i = (i + 15) & 15;
    return s[state_i];
}

namespace {

// The indices that one step of a WELL of R words reads around i, wrapped without a division.
template <std::uint32_t R, std::uint32_t M1, std::uint32_t M2, std::uint32_t M3>
struct Around {
    explicit Around(std::uint32_t i)
        : rm1(i == 0 ? R - 1 : i - 1),
          rm2(i >= 2 ? i - 2 : i + R - 2),
          m1(wrap(i + M1)),
          m2(wrap(i + M2)),
          m3(wrap(i + M3)) {}
    static std::uint32_t wrap(std::uint32_t index) { return index >= R ? index - R : index; }
    std::uint32_t rm1, rm2, m1, m2, m3;
};

}  // namespace

TWELL19337_Rng::TWELL19337_Rng() : TWELL512_Rng(words_512) {
    STATE.resize(words_19937, 0);
    TWELL_Rng::init();
}

std::uint32_t TWELL19337_Rng::step() {
    std::uint32_t* s = STATE.data();
    const std::uint32_t i = state_i;
    const Around<624, 70, 179, 449> at(i);
    z0 = (s[at.rm1] & 0x80000000) | (s[at.rm2] & 0x7FFFFFFF);
    z1 = s[i] ^ (s[i] << 25) ^ s[at.m1] ^ (s[at.m1] >> 27);
    z2 = (s[at.m2] >> 9) ^ s[at.m3] ^ (s[at.m3] >> 1);
    const std::uint32_t v = z1 ^ z2;
    s[i] = v;
    s[at.rm1] = z0 ^ z1 ^ (z1 << 9) ^ z2 ^ (z2 << 21) ^ v ^ (v >> 21);
    state_i = at.rm1;
    std::uint32_t y = s[state_i];
    if (FTempering) {
        y ^= (y << 7) & 0xE46E1700;
        y ^= (y << 15) & 0x9B868000;
    }
    return y;
}

TWELL44497_Rng::TWELL44497_Rng() : TWELL19337_Rng(words_44497) {}

std::uint32_t TWELL44497_Rng::step() {
    std::uint32_t* s = STATE.data();
    const std::uint32_t i = state_i;
    const Around<1391, 23, 481, 229> at(i);
    z0 = (s[at.rm1] & 0xFFFF8000) | (s[at.rm2] & 0x00007FFF);
    z1 = s[i] ^ (s[i] << 24) ^ s[at.m1] ^ (s[at.m1] >> 30);
    z2 = s[at.m2] ^ (s[at.m2] << 10) ^ (s[at.m3] << 26);
    const std::uint32_t v = z1 ^ z2;
    // MAT5(9, 0xB729FCEC, 0xFBFFFFFF, 0x00020000, z2)
    std::uint32_t mat5 = ((z2 << 9) ^ (z2 >> 23)) & 0xFBFFFFFF;
    if ((z2 & 0x00020000) != 0) {
        mat5 ^= 0xB729FCEC;
    }
    s[i] = v;
    s[at.rm1] = z0 ^ z1 ^ (z1 >> 20) ^ mat5 ^ v;
    state_i = at.rm1;
    std::uint32_t y = s[state_i];
    if (FTempering) {
        y ^= (y << 7) & 0x93DD1400;
        y ^= (y << 15) & 0xFA118000;
    }
    return y;
}

void TSecure_Rng::eat(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        (void)secure_value<std::uint32_t>();
    }
}

std::uint8_t TSecure_Rng::get_byte() {
    return secure_value<std::uint8_t>();
}

std::uint16_t TSecure_Rng::get_word() {
    return secure_value<std::uint16_t>();
}

std::uint32_t TSecure_Rng::get_cardinal() {
    return secure_value<std::uint32_t>();
}

std::uint64_t TSecure_Rng::get_uint64() {
    return secure_value<std::uint64_t>();
}

double TSecure_Rng::get_double() {
    return secure_value<std::uint32_t>() * two_to_minus_32;
}

void TSecure_Rng::get_buffer(void* data, std::int32_t size, ZeroBytes zeros) {
    if (size <= 0) {
        return;
    }
    const std::span bytes(static_cast<std::byte*>(data), static_cast<std::size_t>(size));
    fill_system_random(bytes);
    if (zeros == ZeroBytes::refused) {
        for (std::byte& b : bytes) {
            while (b == std::byte{0}) {
                b = static_cast<std::byte>(get_byte());
            }
        }
    }
}

void TSecure_Rng::xor_buffer(void* data, std::int32_t size) {
    if (size <= 0) {
        return;
    }
    std::vector<std::byte> fresh(static_cast<std::size_t>(size));
    fill_system_random(fresh);
    auto bytes = static_cast<std::byte*>(data);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        bytes[i] ^= fresh[i];
    }
    burn_memory(fresh.data(), fresh.size());
}

std::u16string random_string(std::int32_t length, char16_t first, char16_t last) {
    TWELL512_Rng rng;
    std::u16string text(static_cast<std::size_t>(std::max(length, 0)), u'\0');
    const std::uint32_t range = std::uint32_t{last} - first + 1;
    for (char16_t& c : text) {
        c = range == 65536 ? static_cast<char16_t>(rng.get_word())
                           : static_cast<char16_t>(first + rng.get_byte() % range);
    }
    return text;
}

}  // namespace zorv
