#include <gtest/gtest.h>

#include "core/base/unicode.hpp"
#include "core/locale/iso639_core.unit_texts.hpp"

namespace zorv {
namespace {

TEST(UnitTexts, Durations) {
    const TLocaleDataStrings english = TLocaleDataStrings::invariant();
    const std::pair<double, std::string_view> cases[] = {
        {0, "0s"},
        {42.5, "42s"},
        {60.4, "60s"},
        {60.6, "61s"},
        {61, "1m 1s"},
        {3599, "59m 59s"},
        {3659, "60m 59s"},
        {3660, "1h 1m"},
        {89999, "25h 0m"},
        {90000, "1d 1h"},
        {31622399, "366d 0h"},
        {31622400, "1y 1d"},
        {86400 * 770.0, "2y 40d"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(build_duration_string(english, seconds), text) << seconds;
    }
    EXPECT_EQ(build_duration_string(find_locale_data(1049).value(), 330), "5м 30с");
}

TEST(UnitTexts, SizesAndSpeeds) {
    const TLocaleDataStrings english = TLocaleDataStrings::invariant();
    const std::tuple<std::uint64_t, bool, std::string_view> cases[] = {
        {1023, false, "1023B"},
        {1024, false, "1.00kB"},
        {1536, false, "1.50kB"},
        {1048576, false, "1.00mB"},
        {1ull << 40, false, "1.00tB"},
        {1ull << 50, false, "1024.00tB"},
        {999, true, "999b"},
        {1000, true, "1.00kb"},
        {1500000, true, "1.50mb"},
        {2'500'000'000, true, "2.50gb"},
        {~0ull, false, "16777216.00tB"},
    };
    for (const auto& [size, is_bit, text] : cases) {
        EXPECT_EQ(build_size_string(english, size, is_bit, "."), text) << size;
    }
    EXPECT_EQ(build_speed_string(english, 1536, false, ","), "1,50kB/s");
    EXPECT_EQ(build_speed_string(find_locale_data(1049).value(), 1500, true, ","), "1,50кбит/с");
    EXPECT_EQ(build_size_string(find_locale_data(1036).value(), 3 << 20, false, ","), "3,00Mo");
}

TEST(UnitTexts, RowsByLcidThenByPrimaryLanguage) {
    EXPECT_EQ(find_locale_data(0x0C0C)->durations_one[0], "seconde");  // French of Canada
    EXPECT_EQ(find_locale_data(0x0C07)->lcid, 1031);
    EXPECT_FALSE(find_locale_data(0x0807));  // German of Switzerland
    EXPECT_FALSE(find_locale_data(0x0809));
    EXPECT_EQ(find_locale_data(1033)->size_bytes, TLocaleDataStrings::invariant().size_bytes);
    EXPECT_EQ(find_locale_data(1033)->durations_many, TLocaleDataStrings::invariant().durations_many);
    for (const TLocaleDataStrings& row : locale_data_table()) {
        for (const auto* texts : {&row.durations_chars, &row.durations_one, &row.durations_many, &row.size_bits,
                                  &row.size_bytes, &row.bits_per_sec, &row.bytes_per_sec}) {
            for (const std::string& text : *texts) {
                EXPECT_FALSE(text.empty()) << row.lcid;
            }
        }
        for (const std::string& letter : row.durations_chars) {
            EXPECT_EQ(count_code_points(letter), 1u) << row.lcid;
        }
        EXPECT_EQ(row.bytes_per_sec[1], row.size_bytes[1] + (row.lcid == 1049 ? "/с" : "/s"));
    }
    EXPECT_EQ(locale_data_table().size(), 17u);
}

}  // namespace
}  // namespace zorv
