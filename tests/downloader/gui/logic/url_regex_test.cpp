#include <gtest/gtest.h>

#include "downloader/gui/logic/url_regex.hpp"

namespace zorv {
namespace {

TEST(UrlRegex, WholeAddressesGiveTheirParts) {
    struct Case {
        std::string_view text;
        std::optional<url_regex::TUrlParts> parts;
    };
    using P = url_regex::TUrlParts;
    const Case cases[] = {
        {"https://a.example/v?x=1#t", P{"https", "a.example", "", "/v", "x=1", "t"}},
        {"HTTP://A.Example:8080", P{"HTTP", "A.Example", "8080", "", "", ""}},
        {"http://user:pw@host.example:81/p/q.mp4", P{"http", "host.example", "81", "/p/q.mp4", "", ""}},
        {"http://[::1]:9/x", P{"http", "[::1]", "9", "/x", "", ""}},
        {"https://a.example?only=query", P{"https", "a.example", "", "", "only=query", ""}},
        {"ftp://a.example/x", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"https://a.example:123456/", std::nullopt},
        {"https://a.example/with space", std::nullopt},
        {"https://a.example/\"quoted\"", std::nullopt},
        {"see https://a.example/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parts = url_regex::match_url(c.text);
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (parts) {
            EXPECT_EQ(parts->scheme, c.parts->scheme);
            EXPECT_EQ(parts->hostname, c.parts->hostname);
            EXPECT_EQ(parts->port, c.parts->port);
            EXPECT_EQ(parts->path, c.parts->path);
            EXPECT_EQ(parts->query, c.parts->query);
            EXPECT_EQ(parts->fragment, c.parts->fragment);
        }
    }
}

TEST(UrlRegex, AddressesInsideATextEndAtBlanksQuotesAndAngles) {
    const std::string text =
        "Look: https://a.example/v?x=1\nand <http://b.example:8080/p#f> or "
        "href=\"https://c.example/x\" but not xhttps://d.example nor mailto:e@f.example";
    EXPECT_EQ(
        url_regex::find_urls(text),
        (std::vector<std::string>{"https://a.example/v?x=1", "http://b.example:8080/p#f", "https://c.example/x"}));
    EXPECT_TRUE(url_regex::find_urls("no address here").empty());
}

TEST(UrlRegex, StripQueryKeepsATextThatBeginsWithTheMark) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://a.example/v?x=1?y", "https://a.example/v"},
        {"https://a.example/v", "https://a.example/v"},
        {"?x=1", "?x=1"},
        {"", ""},
    };
    for (const auto& [text, stripped] : cases) {
        EXPECT_EQ(url_regex::strip_query(text), stripped) << text;
    }
}

}  // namespace
}  // namespace zorv
