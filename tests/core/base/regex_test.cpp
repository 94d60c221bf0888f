#include <gtest/gtest.h>

#include "core/base/regex.hpp"

namespace zorv {
namespace {

TEST(Regex, GroupsByNumberAndName) {
    const Regex address(R"((?<scheme>https?)://(?:(?<host>\d+)|(?<host>[a-zé]+))(:\d+)?)", {RegexOption::ignore_case});
    const RegexMatch match = address.search("\xFF see HTTP://CAFÉ/x").value();
    EXPECT_EQ(match.group(), "HTTP://CAFÉ");
    EXPECT_EQ(match.group("host"), "CAFÉ");
    EXPECT_EQ(match.begin(1), 6U);
    EXPECT_FALSE(match.has(4));
    EXPECT_FALSE(match.has("unknown"));
    EXPECT_TRUE(Regex("a|ab").match_whole("ab"));
    EXPECT_FALSE(Regex("a").match_whole("a\xFF"));
}

TEST(Regex, ReplacesEveryMatchAlsoEmptyOnes) {
    EXPECT_EQ(Regex(R"((\w+)=(\w+))").replace("a=1, b=2", "$2$$$1"), "1$a, 2$b");
    EXPECT_EQ(Regex("x*").replace("éx", "-"), "-é--");
    EXPECT_TRUE(Regex(Regex::escape("a.b\\(c) #"), {RegexOption::extended}).match_whole("a.b\\(c) #"));
}

TEST(Regex, HostileInputEndsCleanly) {
    std::string error;
    EXPECT_FALSE(Regex::compile("(", {}, &error));
    EXPECT_NE(error.find("parenthesis"), std::string::npos);
    EXPECT_FALSE(Regex("^(a+)+$").is_match(std::string(5000, 'a') + "b"));
    EXPECT_TRUE(Regex("^(?:(a)|b)*$").is_match(std::string(50'000, 'a')));
}

}  // namespace
}  // namespace zorv
