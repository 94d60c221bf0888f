#include <gtest/gtest.h>

#include "downloader/radar/proxy.base.state_texts.hpp"
#include "downloader/radar/radar.interfaces.records.hpp"

namespace zorv {
namespace {

TEST(RadarStateTexts, NameEveryStateAndNothingBeyond) {
    const std::vector<std::pair<std::uint32_t, std::string_view>> https = {
        {0, "disabled"},
        {1, "enabled"},
        {2, "CA not trusted"},
        {3, "CA not found"},
        {4, "PK not found"},
        {5, "invalid data"},
        {6, "ssl lib unavailable"},
        {7, "incorrect PK password"},
        {8, "access denied"},
        {9, ""},
        {255, ""},
    };
    for (const auto& [value, text] : https) {
        EXPECT_EQ(https_support_state_name(value), text) << value;
    }
    EXPECT_EQ(https_support_state_name(ehttps_support_state::https_support_ca_not_trusted), "CA not trusted");
    const std::vector<std::pair<std::uint32_t, std::string_view>> system = {
        {0, "undefined or invalid"},        {1, "direct"},        {2, "proxy"}, {3, "autoconfigure (PAC file)"},
        {4, "autodetect (WPAC, with DNS)"}, {5, "initial state"}, {6, ""},      {200, ""},
    };
    for (const auto& [value, text] : system) {
        EXPECT_EQ(system_proxy_state_name(value), text) << value;
    }
}

TEST(RadarStateTexts, RemoveHeadersTakesEveryPairOfThatNameInAnyCase) {
    struct Case {
        THttpHeaders headers;
        std::string_view name;
        std::int32_t removed;
        THttpHeaders left;
    };
    const std::vector<Case> cases = {
        {{{"Range", "bytes=1-"}, {"range", "bytes=2-"}, {"Host", "h"}}, "Range", 2, {{"Host", "h"}}},
        {{{"Host", "h"}, {"RANGE", "x"}, {"Accept", "*/*"}}, "range", 1, {{"Host", "h"}, {"Accept", "*/*"}}},
        {{{"Range ", "x"}, {"Ranges", "y"}}, "Range", 0, {{"Range ", "x"}, {"Ranges", "y"}}},
        {{}, "Range", 0, {}},
    };
    for (Case c : cases) {
        EXPECT_EQ(remove_headers(c.headers, c.name), c.removed) << c.name;
        EXPECT_EQ(c.headers, c.left);
    }
}

TEST(RadarRecords, KeepEmptyValuesAndTakeHeadersAsText) {
    const TDownloaditemToParse item("https://www.twitch.tv/x", true, "", {});
    EXPECT_EQ(item.url(), "https://www.twitch.tv/x");
    EXPECT_TRUE(item.silent());
    EXPECT_EQ(item.content_type(), "");
    EXPECT_TRUE(item.headers().empty());

    TDigURLData dig;
    dig.add_headers({{"Referer", "https://a.test/"}, {"X-Bad", "\xff\xfe"}});
    ASSERT_EQ(dig.headers.size(), 2U);
    EXPECT_EQ(dig.headers[0], (std::pair<std::string, std::string>{"Referer", "https://a.test/"}));
    EXPECT_EQ(dig.headers[1].second, "\xEF\xBF\xBD\xEF\xBF\xBD");
    dig.digtype = "specificpostdata";
    EXPECT_TRUE(dig.peeks_request());
    dig.digtype = "HLS";
    EXPECT_FALSE(dig.peeks_request());
}

}  // namespace
}  // namespace zorv
