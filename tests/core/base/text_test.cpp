#include <gtest/gtest.h>

#include "core/base/guid.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using Views = std::vector<std::string_view>;

TEST(Strings, SplittingTrimmingAndQuoting) {
    EXPECT_EQ(split("a,,b;", ",;"), (Views{"a", "", "b", ""}));
    EXPECT_EQ(split(",a,,", ",", EmptyPieces::drop), Views{"a"});
    EXPECT_EQ(split_lines("a\r\n\nb\rc\n"), (Views{"a", "", "b", "c"}));
    EXPECT_EQ(trim("\t é\n"), "é");
    EXPECT_EQ(trim("[[]]", "[]"), "");
    EXPECT_EQ(quote_text("a\"b"), R"("a""b")");
    EXPECT_EQ(unquote_text(R"("a""b")"), "a\"b");
}

TEST(Strings, SearchesFindWhatAPlainScanFinds) {
    // Short and long texts, with bytes of every kind, take different searches inside; both must agree with a scan.
    const auto scan = [](std::string_view text, std::string_view part, std::size_t from, bool fold) {
        const auto same = [&](char a, char b) { return fold ? ascii_lower(a) == ascii_lower(b) : a == b; };
        for (std::size_t i = from; i + part.size() <= text.size(); ++i) {
            if (std::equal(part.begin(), part.end(), text.begin() + static_cast<std::ptrdiff_t>(i), same)) {
                return i;
            }
        }
        return std::string_view::npos;
    };
    for (const std::size_t size : {0U, 5U, 127U, 128U, 300U, 5000U}) {
        std::string text = test::random_bytes(size, static_cast<std::uint32_t>(size));
        for (std::size_t i = 0; i < text.size(); i += 7) {
            text[i] = "aBc\0zZ"[i % 6];
        }
        for (const std::string_view part : {"aB", "AbC", "z", "Zz\0", "\xFF\xFE"}) {
            const std::size_t tail = text.size() > 3 ? text.size() - 3 : 0;
            for (const std::size_t from : {std::size_t{0}, std::size_t{1}, tail, text.size()}) {
                SCOPED_TRACE(testing::Message() << size << " " << part << " " << from);
                EXPECT_EQ(find_nocase(text, part, from), scan(text, part, from, true));
            }
            EXPECT_EQ(contains(text, part), scan(text, part, 0, false) != std::string_view::npos);
            EXPECT_EQ(contains_nocase(text, part), scan(text, part, 0, true) != std::string_view::npos);
        }
    }
    EXPECT_EQ(find_nocase("abc", "", 2), 2U);
    EXPECT_EQ(find_nocase("abc", "a", 4), std::string_view::npos);
    EXPECT_TRUE(contains(std::string(200, 'x'), ""));
}

TEST(Strings, NumbersAreReadWholeOrNotAtAll) {
    EXPECT_EQ(parse_integer("+12"), 12);
    EXPECT_EQ(parse_double("-1.5e3"), -1500);
    for (const char* text : {"", "+", "+-1", " 1", "1x", "1,5", "nan", "1e999"}) {
        EXPECT_FALSE(parse_integer(text)) << text;
        EXPECT_FALSE(parse_double(text)) << text;
    }
    EXPECT_FALSE(parse_integer<std::uint8_t>("256"));
}

TEST(Unicode, AgreesWithPythonOnDamagedText) {
    const std::string text = "aé€😀\xFF|\xE2\x82|\xED\xA0\x80|\xC0\xAF|\xF0\x9F";
    const auto recoded = [&](const std::string& encoding) {
        return test::python_output(
            "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8', 'replace')"
            ".encode(sys.argv[1], 'replace'))",
            {encoding}, text);
    };
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_EQ(to_valid_utf8(text), recoded("utf-8"));
    EXPECT_EQ(text_of(utf8_to_utf16_bytes(text, ByteOrder::big_endian)), recoded("utf-16-be"));
    EXPECT_EQ(utf16_bytes_to_utf8(bytes_of(recoded("utf-16-le"))), recoded("utf-8"));
    EXPECT_EQ(utf8_to_windows1252(text), recoded("cp1252"));
    EXPECT_EQ(windows1252_to_utf8("\x80\xE9\x9F"), "€éŸ");
}

TEST(Unicode, CaseAndCuts) {
    EXPECT_EQ(unicode_upper("été \xFF ж"), "ÉTÉ \xFF Ж");
    EXPECT_TRUE(unicode_equals_nocase("ΟΔΟΣ", "οδος"));
    EXPECT_EQ(cut_utf8("a😀b", 4), "a");
    EXPECT_EQ(cut_utf8("a😀b", 5), "a😀");
    EXPECT_EQ(first_code_points("é😀b", 2), "é😀");
    EXPECT_EQ(last_code_points("aé😀b", 3), "é😀b");
    EXPECT_EQ(last_code_points("ab", 5), "ab");
}

TEST(Guid, TextAndStoredLayout) {
    const TGUID guid = parse_guid("9e5571cd-2639-4aa5-b824-b8e3f10e86f6").value();
    EXPECT_EQ(guid_to_text(guid), "{9E5571CD-2639-4AA5-B824-B8E3F10E86F6}");
    EXPECT_EQ(text_of(std::as_bytes(std::span(&guid, 1))).substr(0, 10), "\xCD\x71\x55\x9E\x39\x26\xA5\x4A\xB8\x24");
    EXPECT_FALSE(parse_guid("{+E5571CD-2639-4AA5-B824-B8E3F10E86F6}"));
    EXPECT_NE(new_guid(), new_guid());
}

}  // namespace
}  // namespace zorv
