#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/crypto/random.hpp"

namespace zorv {
namespace {

// The published vectors' start: STATE[i] = (i + 1) * 0x9E3779B9 mod 2^32, index 0.
template <class Rng>
std::unique_ptr<Rng> started(bool tempering = false) {
    auto rng = std::make_unique<Rng>();
    std::vector<std::uint32_t> words(rng->state().size());
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        words[i] = (i + 1) * 0x9E3779B9U;
    }
    rng->set_state(words, 0);
    if constexpr (std::is_base_of_v<TWELL19337_Rng, Rng>) {
        rng->set_Tempering(tempering);
    }
    return rng;
}

std::pair<std::uint32_t, std::uint32_t> outputs_1_and_5000(TWELL_Rng& rng) {
    const std::uint32_t first = rng.get_cardinal();
    rng.eat(4998);
    return {first, rng.get_cardinal()};
}

TEST(Random, WellGeneratorsReproduceThePublishedOutputs) {
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(outputs_1_and_5000(*started<TWELL512_Rng>()), Pair(0x765AD992, 0xAEBF70E8));
    EXPECT_EQ(outputs_1_and_5000(*started<TWELL19337_Rng>()), Pair(0xAE76EDC7, 0xAF04A438));
    EXPECT_EQ(outputs_1_and_5000(*started<TWELL19337_Rng>(true)), Pair(0x9D126EC7, 0x3742B038));
    EXPECT_EQ(outputs_1_and_5000(*started<TWELL44497_Rng>()), Pair(0x78415A01, 0x157C7E37));
    EXPECT_EQ(outputs_1_and_5000(*started<TWELL44497_Rng>(true)), Pair(0x50CCDA01, 0x3570EE37));
    EXPECT_EQ(TWELL19337_Rng().state().size(), 624U);
    EXPECT_EQ(TWELL44497_Rng().state().size(), 1391U);
}

TEST(Random, OutputsAreCutFromTheSameSteps) {
    auto a = started<TWELL44497_Rng>();
    auto b = started<TWELL44497_Rng>();
    const std::uint64_t low = b->get_cardinal();
    EXPECT_EQ(a->get_uint64(), low + (std::uint64_t{b->get_cardinal()} << 32));
    EXPECT_EQ(a->get_byte(), b->get_cardinal() & 0xFF);
    EXPECT_EQ(a->get_double(), b->get_cardinal() / 4294967296.0);
    EXPECT_EQ(a->get_range(std::uint32_t{0}), 0U);  // consumes nothing
    EXPECT_EQ(a->get_range(std::uint32_t{1}), 0U);  // consumes one
    (void)b->get_cardinal();
    EXPECT_EQ(a->get_cardinal(), b->get_cardinal());

    // get_buffer: one output skipped before and after, whole words least significant byte first.
    std::array<std::uint8_t, 6> buffer{};
    a->get_buffer(buffer.data(), 6, ZeroBytes::allowed);
    (void)b->get_cardinal();
    const std::uint32_t w0 = b->get_cardinal(), w1 = b->get_cardinal();
    EXPECT_EQ(buffer[0], w0 & 0xFF);
    EXPECT_EQ(buffer[3], w0 >> 24);
    EXPECT_EQ(buffer[5], (w1 >> 8) & 0xFF);
    (void)b->get_cardinal();
    EXPECT_EQ(a->get_cardinal(), b->get_cardinal());
}

TEST(Random, BuffersWithoutZerosAndDoublesBelowOne) {
    TWELL44497_Rng well;
    TSecure_Rng secure;
    for (TRng* rng : std::initializer_list<TRng*>{&well, &secure}) {
        for (const std::int32_t size : {1, 3, 4, 7, 1000}) {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
            rng->get_buffer(buffer.data(), size, ZeroBytes::refused);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 0) << size;
        }
        for (int i = 0; i < 1000; ++i) {
            const double value = rng->get_double();
            ASSERT_GE(value, 0.0);
            ASSERT_LT(value, 1.0);
            ASSERT_NE(rng->get_widechar(), u'\0');
            const char c = rng->get_ansichar();
            ASSERT_TRUE(c >= 1 && c <= 127);
        }
        // About one 32-bit value in 3900 is a code point, so each of these takes thousands of draws.
        for (int i = 0; i < 5; ++i) {
            ASSERT_LE(static_cast<std::uint32_t>(rng->get_ucs4char()), 0x10FFFFU);
        }
    }
}

TEST(Random, BurnedWellAnswersZero) {
    TWELL19337_Rng rng;
    rng.burn();
    EXPECT_EQ(rng.get_cardinal(), 0U);
    EXPECT_EQ(rng.get_uint64(), 0U);
    EXPECT_EQ(rng.get_double(), 0.0);
    rng.seed("");
    EXPECT_EQ(rng.get_cardinal(), 0U);
    rng.seed("k");
    EXPECT_NE(std::count(rng.state().begin(), rng.state().end(), 0U), 624);
}

TEST(Random, SecureOutputsDoNotFollowTheWellState) {
    // Two secure generators with the same WELL state still give different outputs: nothing comes from that state.
    TSecure_Rng a;
    TSecure_Rng b;
    const std::vector<std::uint32_t> same(1391, 7);
    a.set_state(same, 0);
    b.set_state(same, 0);
    std::array<std::uint64_t, 4> from_a{}, from_b{};
    for (std::size_t i = 0; i < from_a.size(); ++i) {
        from_a[i] = a.get_uint64();
        from_b[i] = b.get_uint64();
    }
    EXPECT_NE(from_a, from_b);
    std::array<std::uint8_t, 16> zeros{};
    a.xor_buffer(zeros.data(), 16);
    EXPECT_NE(zeros, (std::array<std::uint8_t, 16>{}));
}

TEST(Random, RandomStrings) {
    const std::u16string letters = random_string(10, u'A', u'Z');
    ASSERT_EQ(letters.size(), 10U);
    EXPECT_TRUE(std::all_of(letters.begin(), letters.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; }));
    // A range wider than 256 yields only its first 256 characters.
    const std::u16string wide = random_string(500, u'\u0100', u'\u0FFF');
    EXPECT_TRUE(std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c >= 0x100 && c < 0x200; }));
    const std::u16string whole = random_string(500, u'\0', u'\uFFFF');
    EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](char16_t c) { return c >= 0x100; }));
    EXPECT_TRUE(random_string(0, u'a', u'b').empty());
}

}  // namespace
}  // namespace zorv
