#include <gtest/gtest.h>

#include <cmath>

#include "core/base/exception.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "core/text/utils.text.hpp"
#include "core/text/utils.text.stream.hpp"
#include "core/text/utils.text.versions.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;
using namespace std::string_literals;

TEST(TextEncoding, SniffsMarksUtf8AndBinary) {
    using enum ETextEncoding;
    const std::pair<std::string_view, DetectedEncoding> cases[] = {
        {"\xEF\xBB\xBF", {te_utf8, 3}},     {"\xFF\xFE\x41\0\x01"sv, {te_utf16le, 2}},
        {"\xFE\xFF", {te_utf16be, 2}},      {"", {te_ascii, 0}},
        {"A\tB\r\n", {te_ascii, 0}},        {"caf\xC3\xA9", {te_utf8, 0}},
        {"\xF0\x9F\x98\x80", {te_utf8, 0}}, {"\xE9", {te_8bit, 0}},
        {"ab\xC3", {te_8bit, 0}},           {"\xED\xA0\x80", {te_8bit, 0}},
        {"\xE0\x80\x80", {te_8bit, 0}},     {"\xF4\x90\x80\x80", {te_8bit, 0}},
        {"a\0\xC3\xA9"sv, {te_binary, 0}},  {"\xC3\xA9\xE9 \x7F"sv, {te_binary, 0}},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(detect_text_encoding(bytes), expected) << bytes;
    }
}

TEST(NumberTexts, HexadecimalAndParsing) {
    EXPECT_EQ(hex_digit_count(0), 1);
    EXPECT_EQ(hex_digit_count(UINT64_MAX), 16);
    EXPECT_EQ(int_to_hex_ansi(255, 4), "00FF");
    EXPECT_EQ(int_to_hex_ansi(255, 4, LetterCase::lower, HexFill::spaces), "  ff");
    EXPECT_EQ(int_to_hex_ansi(0, 0), "0");
    EXPECT_EQ(int_to_hex_ansi(0xABCDEF, 2), "ABCDEF");

    struct Case {
        std::string_view text;
        std::int64_t value;
        std::size_t end;
        bool overflow;
    };
    const Case cases[] = {
        {" - -12x", 12, 6, false},
        {"0x1F", 31, 4, false},
        {"$", 0, 0, false},
        {"abc", 0, 0, false},
        {"\t+-$ff;", -255, 6, false},
        {"  ", 0, 2, false},
        {"9223372036854775807", INT64_MAX, 19, false},
        {"-9223372036854775808", INT64_MIN, 20, false},
        {"9223372036854775808", INT64_MIN, 19, true},
        {"$FFFFFFFFFFFFFFFF", -1, 17, true},
        {"99999999999999999999", 0, 20, true},
        {"12\0 34"sv, 12, 2, false},
    };
    for (const Case& c : cases) {
        const ParsedInt parsed = parse_int_raw_ptr(c.text);
        if (c.value != 0 || !c.overflow) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
        }
        EXPECT_EQ(parsed.end, c.end) << c.text;
        EXPECT_EQ(parsed.overflow, c.overflow) << c.text;
    }
    EXPECT_EQ(parse_int_ptr(u"  -0x10z").value, -16);
}

TEST(Formatting, TolerantFallback) {
    const auto one = make_format_args("a");
    EXPECT_EQ(format_safe("%s and %s", one), "a and [arg. out of range]");
    const auto two = make_format_args("x", 2);
    EXPECT_EQ(format_safe("%1:s-%0:s", two), "2-x");
    EXPECT_EQ(format_tolerant("100%%", {}), "100%");
    EXPECT_EQ(format_tolerant("%:s%s", two), "x2");
    EXPECT_EQ(format_tolerant("%-8.3d|", two), "x|");
    EXPECT_EQ(format_tolerant("", two), "");
    EXPECT_EQ(format_safe("%d of %d", two), "x of 2");
    EXPECT_EQ(format_safe("%s of %d", two), "x of 2");
}

TEST(Padding, ModesAndFills) {
    EXPECT_EQ(pad_text("ab", 5, EPadMode::pad_right, "*"), "ab***");
    EXPECT_EQ(pad_text("ab", 5, EPadMode::pad_centre, "*"), "*ab**");
    EXPECT_EQ(pad_text("ab", 5, EPadMode::pad_left, "*"), "***ab");
    EXPECT_EQ(pad_text("é", 3, EPadMode::pad_left, "·"), "··é");
    EXPECT_EQ(pad_text("ab", 7, EPadMode::pad_right, "<=-"), "ab<=---");
    EXPECT_EQ(pad_text("ab", 7, EPadMode::pad_left, "-=>"), "---=>ab");
    EXPECT_EQ(pad_text("abc", 2, EPadMode::pad_left, "*"), "abc");
    EXPECT_EQ(pad_text("ab", 5, EPadMode::pad_left, ""), "ab");
}

TEST(Lists, EntropyAndKeyValues) {
    const std::vector<std::string> list = {"Alpha", "beta", "alpha"};
    EXPECT_EQ(find_in_list(list, "alpha"), 2U);
    EXPECT_EQ(find_in_list(list, "ALPHA", TextCase::insensitive), 0U);
    EXPECT_EQ(find_in_list(list, "gamma"), std::nullopt);
    const std::vector<std::string_view> views = {"x", "y"};
    EXPECT_EQ(find_in_pchar_list(views, "y"), 1U);

    EXPECT_DOUBLE_EQ(shannon_entropy("aabb"), 1.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("abcd"), 2.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("aaaa"), 0.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("éèéè"), 1.0);
    EXPECT_DOUBLE_EQ(shannon_entropy(""), 0.0);

    const KeyValueSplit quoted = split_key_value(R"( name = "x""y" )", '=', Unquote::yes);
    EXPECT_TRUE(quoted.found);
    EXPECT_EQ(quoted.key, "name");
    EXPECT_EQ(quoted.value, "x\"y");
    const KeyValueSplit raw = split_key_value("k= v ", '=');
    EXPECT_EQ(raw.value, " v ");
    const KeyValueSplit leading = split_key_value("=v", '=');
    EXPECT_FALSE(leading.found);
    EXPECT_EQ(leading.value, "=v");
    EXPECT_EQ(split_key_value("k=\"", '=', Unquote::yes).value, "\"");
}

TEST(Utf8StringStream, ReadsWritesAndSeeksInsideItsBytes) {
    TUtf8StringStream stream;
    EXPECT_EQ(stream.Seek(10, TSeekOrigin::soBeginning), 0);
    stream.Write(bytes_of("abc"));
    EXPECT_EQ(stream.DataString(), "abc");
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 2);
    stream.Write(bytes_of("de"));
    EXPECT_EQ(stream.DataString(), "abde");
    std::array<std::byte, 8> buffer{};
    stream.set_position(1);
    EXPECT_EQ(stream.Read(buffer), 3U);
    EXPECT_EQ(stream.Read(buffer), 0U);
    stream.SetSize(1);
    EXPECT_EQ(stream.Read(buffer), 0U);
    EXPECT_EQ(stream.position(), 1);  // a seek brings the position back inside

    stream.SetString(TUTF8NameValueList{{"a", "1 é"}, {"b", "&"}}, url_encode_ansi);
    EXPECT_EQ(stream.DataString(), "a=1+%c3%a9&b=%26");
    stream.SetString(TUTF8NameValueList{{"a", "1"}, {"b", "é"}});
    EXPECT_EQ(stream.DataString(), "a=1\nb=é\n");
    stream.SetString(std::vector<std::string>{"x", "", "y"});
    EXPECT_EQ(stream.DataString(), "x\n\ny\n");
    stream.AddString("z");
    EXPECT_EQ(stream.DataString(), "x\n\ny\nz");
    stream.Clear();
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST(Utf8StringStream, FilesRoundTrip) {
    const test::Sandbox home;
    const std::string path = home.path("new folder/é.txt");
    TUtf8StringStream out("body\0bytes"s);
    ASSERT_TRUE(out.SaveToFile(path));
    ASSERT_TRUE(out.SaveToFile(path));
    TUtf8StringStream in;
    in.Write(bytes_of("old"));
    ASSERT_TRUE(in.LoadFromFile(path));
    EXPECT_EQ(in.DataString(), "body\0bytes"s);
    EXPECT_EQ(in.position(), 0);
    EXPECT_FALSE(in.LoadFromFile(home.path("missing")));
    EXPECT_THROW((void)in.LoadFromFile(home.path("new folder")), EReadError);
    EXPECT_FALSE(out.SaveToFile(path + "/below a file"));
}

TEST(Versions, OrderAsPeopleRead) {
    const std::pair<std::string_view, std::string_view> newer[] = {
        {"1.10", "1.9"},
        {"10", "9"},
        {"1.0-release", "1.0"},
        {"1.0", "1.0-beta"},
        {"1.0-beta", "1.0-alpha"},
        {"1.0-alpha", "1.0-private"},
        {"1.0-beta2", "1.0"},
        {"1.0-beta2", "1.0-beta10"},
        {"ver1.2", "1.3"},
        {"0.1", ""},
        {"2024.03.10", "2024.3.9"},
    };
    for (const auto& [a, b] : newer) {
        EXPECT_GT(compare_versions(a, b), 0) << a << " > " << b;
        EXPECT_LT(compare_versions(b, a), 0) << b << " < " << a;
    }
    const std::pair<std::string_view, std::string_view> equal[] = {
        {"1.0", "1.0.0"}, {"1.0", "1 0"},        {"1.0", "1_0"},  {"1.0-rc", "1.0"}, {"Beta", "BETA"},  {"", ""},
        {"", "0.0.0"},    {"1.0-b", "1.0-beta"}, {"1..2", "1.2"}, {"-1-", "1"},      {"6.2", "6.2 rc"},
    };
    for (const auto& [a, b] : equal) {
        EXPECT_EQ(compare_versions(a, b), 0) << a << " = " << b;
    }
}

}  // namespace
}  // namespace zorv
