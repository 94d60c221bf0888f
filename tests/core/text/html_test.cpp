#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/text/html.utils.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;
using enum EHtmlDecodeMode;

std::string decoded(std::string_view text, EHtmlDecodeMode mode) {
    const Decoded<std::string> result = decode_entities(text, mode);
    return result.value + (result.valid ? "" : "|false");
}

TEST(HtmlEntities, AllNamedReferencesAgreeWithPython) {
    const std::string listing = test::python_output(
        "import html.entities\n"
        "for name, code in html.entities.name2codepoint.items(): print(name, code)");
    const std::vector<std::string> lines = split_copy(listing, "\n", EmptyPieces::drop);
    ASSERT_EQ(lines.size(), 252U);
    std::string text;
    std::string expected;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = split_copy(line, " ");
        text += "&" + fields[0] + ";";
        append_utf8(expected, static_cast<char32_t>(*parse_integer(fields[1])));
    }
    for (const EHtmlDecodeMode mode : {hdm_stop, hdm_keep, hdm_raise}) {
        EXPECT_EQ(decoded(text, mode), expected);
    }
    EXPECT_EQ(html_entities.size(), 254U);
    EXPECT_EQ(decoded("&apos;&vellip;", hdm_raise), "'\u22EE");
    EXPECT_EQ(html_entities[0].Standard, EXHTMLStandard::HTML_2_0);
}

TEST(HtmlEntities, ModesDifferOnlyOnBrokenReferences) {
    struct Case {
        std::string_view text;
        std::string_view stop, keep, raise;
    };
    const Case cases[] = {
        {"a&amp;b&lt;c", "a&b<c", "a&b<c", "a&b<c"},
        {"&#65;&#x42;&#X43;", "ABC", "ABC", "ABC"},
        {"Tom & Jerry", "Tom |false", "Tom & Jerry", "unterminated entity. \";\" expected"},
        {"&foo;", "|false", "&foo;", "unknown entity"},
        {"&AMP;", "|false", "&AMP;", "unknown entity"},
        {"&#6x;", "\x06", "&#6x;", "invalid character in decimal entity"},
        {"&#xZ;", std::string_view("\0", 1), "&#xZ;", "invalid character in hex entity"},
        {"&#x1F600;", "😀", "😀", "😀"},
        {"&#128512;", "😀", "😀", "😀"},
        {"&#xD83D;&#xDE00;", "😀", "😀", "😀"},
        {"&#xD83D;x", "\uFFFDx", "\uFFFDx", "\uFFFDx"},
        {"&#x110000;", "\uFFFD", "&#x110000;", "unreachable codepoint in hex entity"},
        {"a\r\nb\n\rc\rd\ne", "a\nb\nc\nd\ne", "a\nb\nc\nd\ne", "a\nb\nc\nd\ne"},
        {"\\u00e9\\u0041", "éA", "éA", "éA"},
        {"\\ud83d\\ude00", "😀", "😀", "😀"},
        {"C:\\users\\x", "C:|false", "C:\\users\\x", "C:|false"},
        {"\\n\\u00", "\\n|false", "\\n\\u00", "\\n|false"},
        {"a\0&foo;"sv, "a", "a", "a"},
        {"x&", "x|false", "x&", "unterminated entity. \";\" expected"},
        {"&verylongname;", "|false", "&verylongname;", "unterminated entity. \";\" expected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded(c.text, hdm_stop), c.stop) << c.text;
        EXPECT_EQ(decoded(c.text, hdm_keep), c.keep) << c.text;
        try {
            EXPECT_EQ(decoded(c.text, hdm_raise), c.raise) << c.text;
        } catch (const EHtmlException& error) {
            EXPECT_EQ(error.what(), c.raise) << c.text;
        }
    }
}

TEST(HtmlEntities, SingleReferenceMovesThePosition) {
    std::size_t position = 1;
    const auto entity = decode_entity("x&#x41;y", position, hdm_stop);
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->name, "hex");
    EXPECT_EQ(entity->value, U'A');
    EXPECT_EQ(position, 7U);
    position = 0;
    EXPECT_FALSE(decode_entity("x", position, hdm_keep));
}

TEST(HtmlEntities, UnescapesInPlace) {
    std::string text = "\\u0048i \\ud83d\\ude00 \\uZZ \\u00";
    const std::size_t length = unescape_u_sequences(text);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(text, "Hi 😀 \\uZZ \\u00");
}

TEST(HtmlToText, LinksTagsAndBreaks) {
    EXPECT_EQ(html_to_text(R"(<a href="x">A</a>)"), "A(x)");
    EXPECT_EQ(html_to_text("<a href=x>A</a>"), "A(x)");
    EXPECT_EQ(html_to_text(R"(<a href="x"></a>)"), "x");
    EXPECT_EQ(html_to_text(R"(see <a href="x">A</a> and <a href="y">B</a>.)"), "see A(x) and B(y).");
    EXPECT_EQ(html_to_text("<script type=x>alert(1)</script>ok"), "ok");
    EXPECT_EQ(html_to_text("<script>kept</script>"), "<script>kept</script>");
    EXPECT_EQ(html_to_text("<title lang=en>T</title> Tom & Jerry &amp; co<br>next<br />end \n"),
              "T Tom & Jerry & co\nnext\nend");
    EXPECT_EQ(html_to_text("a<br>b", "\r\n"), "a\r\nb");
    EXPECT_EQ(replace_links(R"(<a href="x">A</a>)", false), (std::pair<std::string, int>{"x", 1}));
    EXPECT_EQ(replace_tags("<b x>1</b><b y>2</b>", "b", true), (std::pair<std::string, int>{"12", 2}));
}

TEST(HtmlWrapping, TagsAndDivs) {
    const TKeyValue attributes[] = {{"id", "b"}, {"title", "say \"hi\""}};
    EXPECT_EQ(wrap_in_tag("hello", "span class=a", attributes),
              R"(<span class=a id="b" title="say ""hi""">hello</span>)");
    EXPECT_EQ(wrap_in_tag("hello", ""), "hello");
    EXPECT_EQ(wrap_in_div("x", "diagtitle"), R"(<div id="diagtitle">x</div>)");
    EXPECT_EQ(wrap_in_div("x"), "<div>x</div>");
}

}  // namespace
}  // namespace zorv
