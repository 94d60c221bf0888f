#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/utils.text.raw.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;
using Parts = std::vector<std::string>;

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(RawStrings, Comparisons) {
    struct Case {
        std::string_view a, b;
        int sensitive, insensitive;
    };
    const Case cases[] = {
        {"", "a", -1, -1},
        {"a", "", 1, 1},
        {"abc", "ABD", 1, -1},
        {"abc", "ab", 1, 1},
        {"abc", "abd", -1, -1},
        {"\xE9", "z", 1, 1},
        {"abcdefgh12", "abcdefgh13", -1, -1},
        {"ABCDEFGHi", "abcdefghI", -1, 0},
        {"a\0b"sv, "a\0c"sv, -1, -1},
        {"same", "same", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compare_str_raw(c.a, c.b)), c.sensitive) << c.a << " " << c.b;
        EXPECT_EQ(sign(compare_text_raw(c.a, c.b)), c.insensitive) << c.a << " " << c.b;
    }
    std::vector<std::string> sorted = {"abd", "", "\xE9", "abc", "Z"};
    std::ranges::sort(sorted, new_rawbytestring_comparer());
    EXPECT_EQ(sorted, (Parts{"", "Z", "abc", "abd", "\xE9"}));
}

TEST(RawStrings, OneLiners) {
    EXPECT_EQ(raw_char_at("abc", 3), '\0');
    EXPECT_EQ(raw_char_at("abc", -1), '\0');
    EXPECT_EQ(raw_char_at("abc", 1), 'b');
    EXPECT_EQ(raw_copy("abcdef", 2, 3), "cde");
    EXPECT_EQ(raw_copy("abc", 5, 1), "");
    EXPECT_EQ(raw_copy_from("abc", 1), "bc");
    EXPECT_EQ(raw_from_pchar(to_bytes("ab\0c"sv)), "ab");
    EXPECT_EQ(raw_from_pchar(nullptr), "");
    EXPECT_EQ(raw_concat_buffer("a", "bc"), "abc");
    EXPECT_EQ(raw_to_bytes("ab", ZeroTerminated::yes).size(), 3U);
    EXPECT_EQ(raw_upper("aZ\xE9"), "AZ\xE9");
    EXPECT_EQ(raw_lowercase("aZ\xC9"), "az\xC9");
    EXPECT_EQ(raw_trim(" "), "");
    EXPECT_EQ(raw_trim("\0\t x \r\n"sv), "x");
    EXPECT_TRUE(raw_equals("Host", "host", TextCase::insensitive));
    EXPECT_FALSE(raw_equals("Host", "host"));
    EXPECT_TRUE(raw_starts_with("Content-Type", "content-", TextCase::insensitive));
    EXPECT_FALSE(raw_starts_with("ab", "abc"));
    EXPECT_TRUE(raw_ends_with("file.M3U8", ".m3u8", TextCase::insensitive));
    EXPECT_FALSE(raw_ends_with("b", "ab"));
}

TEST(RawStrings, Searches) {
    EXPECT_TRUE(raw_contains("gzip, br", "BR", TextCase::insensitive));
    EXPECT_FALSE(raw_contains("abc", ""));
    EXPECT_TRUE(raw_contains("ab\0cd"sv, "cd"));
    EXPECT_FALSE(raw_contains("ab\0cd"sv, "cd", TextCase::sensitive, RawSearch::zero_terminated));
    EXPECT_EQ(raw_index_of_char("a=b=c", '=', 2), 3U);
    EXPECT_EQ(raw_index_of_char("abc", '=', 0), std::nullopt);

    EXPECT_EQ(raw_find_any("a?b#c", "?#", 0), 1U);
    EXPECT_EQ(raw_find_any("a?b#c", "?#", 2), 3U);
    EXPECT_EQ(raw_find_any("a?b#c", "?#", 4), std::nullopt);
    EXPECT_EQ(raw_find_any("a?b#c", "?#", 5), std::nullopt);
    EXPECT_EQ(raw_find_any("a\0b#"sv, "#", 0), 3U);
    EXPECT_EQ(raw_find_any("abcdefghijklmnopqrstu", "utsrqponmlkjihgfedcbZ", 0), 1U);

    const Parts list = {"GET", "post", "POST"};
    EXPECT_EQ(raw_index_in_list("POST", list), 2U);
    EXPECT_EQ(raw_index_in_list("POST", list, TextCase::insensitive), 1U);
    EXPECT_FALSE(raw_in_list("PUT", list));
    const std::vector<std::string_view> views = {"a", "b", "a"};
    EXPECT_EQ(raw_index_in_pchar_list("a", views), 2U);
    EXPECT_EQ(raw_index_in_pchar_list("", views), std::nullopt);
    EXPECT_EQ(raw_join(list, ", "), "GET, post, POST");
}

TEST(RawStrings, Splitting) {
    using enum RawSplitFlag;
    EXPECT_EQ(raw_split("a,b,,c", ","), (Parts{"a", "b", "c"}));
    EXPECT_EQ(raw_split("a,b,,c", ",", {keep_empty}), (Parts{"a", "b", "", "c"}));
    EXPECT_EQ(raw_split("a,b,,c", ",", {keep_separator}), (Parts{"a,", "b,", ",", "c"}));
    EXPECT_EQ(raw_split("a,b,,c", ",", {}, 1), (Parts{"a", "b,,c"}));
    EXPECT_EQ(raw_split("a;b,c", ";,"), (Parts{"a", "b", "c"}));
    EXPECT_EQ(raw_split(" a , b ,", ",", {trim}), (Parts{"a", "b"}));
    EXPECT_EQ(raw_split("a, ", ",", {trim}), (Parts{"a", ""}));
    EXPECT_EQ(raw_split("a,b", ",", {}, 0), (Parts{"a,b"}));
    EXPECT_EQ(raw_split("a\0b<c"sv, "<"), (Parts{std::string("a\0b", 3), "c"}));
    EXPECT_EQ(raw_split("", ","), Parts{});
    EXPECT_EQ(raw_split("abc", ""), Parts{});
    EXPECT_EQ(raw_split("a,b", ",", RawSplitFlags::from_bits(1 | 2)), (Parts{"a,", "b"}));

    EXPECT_EQ(raw_split_at("key: value", 3, 1, Trim::yes), (std::pair<std::string, std::string>{"key", "value"}));
    EXPECT_EQ(raw_split_at("ab", 5, 1), (std::pair<std::string, std::string>{"ab", ""}));

    const RawKeyValue subject = raw_split_key_value("CN = example", '=', Trim::yes);
    EXPECT_TRUE(subject.found);
    EXPECT_EQ(subject.left, "CN");
    EXPECT_EQ(subject.right, "example");
    const RawKeyValue plain = raw_split_key_value(" plain ", '=', Trim::yes);
    EXPECT_FALSE(plain.found);
    EXPECT_EQ(plain.left, "");
    EXPECT_EQ(plain.right, "plain");
    EXPECT_EQ(raw_split_at_char("/path?query", '?'), "/path");
    EXPECT_EQ(raw_split_at_char("/path?query", '?', 1), "/path?");
    EXPECT_EQ(raw_split_at_char("/path", '?'), "/path");
}

TEST(RawStrings, NumbersStayInRange) {
    EXPECT_EQ(raw_to_int_def("1F", 7, RawNumber::hexadecimal), 31);
    EXPECT_EQ(raw_to_int_def("0X1F", 7, RawNumber::hexadecimal), 31);
    EXPECT_EQ(raw_to_int_def("$1f", 7, RawNumber::hexadecimal), 31);
    EXPECT_EQ(raw_to_int_def("12ab", 7), 7);
    EXPECT_EQ(raw_to_int_def("12 more", 7), 12);
    EXPECT_EQ(raw_to_int_def("12\r\n", 7), 12);
    EXPECT_EQ(raw_to_int_def("", 7), 0);
    EXPECT_EQ(raw_to_int_def("  ", 7), 0);
    EXPECT_EQ(raw_to_int_def("-", 7), 7);
    EXPECT_EQ(raw_to_int_def("9223372036854775807", 7), INT64_MAX);
    EXPECT_EQ(raw_to_int_def("9223372036854775808", 7), 7);
    EXPECT_EQ(raw_to_int_def("18446744073709551621", 7), 7);
    EXPECT_EQ(raw_to_int_def("FFFFFFFFFFFFFFFFF", 7, RawNumber::hexadecimal), 7);
    EXPECT_EQ(raw_to_int("123abc"), 123);
    EXPECT_EQ(raw_to_int("ff", RawNumber::hexadecimal), 255);
    EXPECT_EQ(raw_to_int("x"), 0);

    EXPECT_EQ(raw_try_to_int("2147483647"), INT32_MAX);
    EXPECT_EQ(raw_try_to_int("-2147483648 "), INT32_MIN);
    EXPECT_EQ(raw_try_to_int("2147483648"), std::nullopt);
    EXPECT_EQ(raw_try_to_int("4294967297"), std::nullopt);
    EXPECT_EQ(raw_try_to_int("12x"), std::nullopt);
    EXPECT_EQ(raw_try_to_int(""), std::nullopt);

    EXPECT_EQ(int_to_rawstr(0), "0");
    EXPECT_EQ(int_to_rawstr(-5), "-5");
    EXPECT_EQ(int_to_rawstr(INT32_MAX), "2147483647");
    EXPECT_EQ(int_to_rawstr(INT32_MIN), "-2147483648");
    EXPECT_EQ(uint_to_rawstr(UINT32_MAX, true), "-4294967295");
}

}  // namespace
}  // namespace zorv
