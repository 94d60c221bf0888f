#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/text/strings.hash.hpp"

namespace zorv {
namespace {

std::string counting_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::iota(bytes.begin(), bytes.end(), '\0');
    return bytes;
}

TEST(StringHash, Hash64GivesItsStoredValues) {
    const std::uint64_t seed = hash64_default_seed();
    EXPECT_EQ(seed, static_cast<std::uint64_t>(-59));
    const struct {
        std::string data;
        std::uint64_t seed, expected;
    } cases[] = {
        {"abc", seed, 0x715305160AA75AA8},
        {"", seed, 0xE12238D3C778A3D1},
        {"a", seed, 0xBE78EDFCAF52F79A},
        {"abcdefgh", seed, 0x40A79D8A002D1885},
        {"abcdefghijklmnopqrstuvwxyz", seed, 0xFA25DC86A6BABFE6},
        {counting_bytes(32), seed, 0xD1A0039695628700},
        {counting_bytes(64), seed, 0x2992EE18689125F2},
        {"abc", 0, 0x86ED32C2636D7980},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash64_update(c.data, c.seed), c.expected) << c.data.size() << " bytes";
    }
    EXPECT_EQ(hash64_fold32(hash64_update("abc", seed)), 0x0AA75AA8U);
}

TEST(StringHash, Hash64TailsReachTheirLanesOnly) {
    // A changed byte in tail word k must change the result; the bytes after the tail never count.
    const std::string base = counting_bytes(31);
    for (const std::size_t length : {7, 8, 9, 16, 17, 24, 25, 31, 32}) {
        const std::string data = base.substr(0, std::min<std::size_t>(length, 31)) + (length == 32 ? "x" : "");
        const std::uint64_t h = hash64_update(data, 0);
        EXPECT_EQ(hash64_update((data + "tail").data(), data.size(), 0), h) << length;
        std::string last_changed = data;
        last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
        EXPECT_NE(hash64_update(last_changed, 0), h) << length;
    }
}

TEST(StringHash, Murmur2AnsiGivesItsStoredValues) {
    EXPECT_EQ(murmur2_ansi("", 0), 0U);
    EXPECT_EQ(murmur2_ansi("a", 0), 0x2398CB4DU);
    EXPECT_EQ(murmur2_ansi("abc", 0), 0x1E0D2E06U);
    EXPECT_EQ(murmur2_ansi("abcdefgh", 0), 0x9AE5B513U);
}

}  // namespace
}  // namespace zorv
