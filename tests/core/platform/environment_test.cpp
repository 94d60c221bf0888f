#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/platform/os.utils.environment.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

TEST(Environment, NamesKeepTheirCaseAndLookUpsReadTheLiveEnvironment) {
    test::Sandbox sandbox;
    sandbox.set_variable("http_proxy", "http://127.0.0.1:1");
    sandbox.set_variable("ZORV_GONE", "here");
    const auto snapshot = get_environment(false);
    std::string value;
    const auto pairs = snapshot->GetEnumerator();
    EXPECT_NE(
        std::find(pairs.begin(), pairs.end(), std::pair<std::string, std::string>("http_proxy", "http://127.0.0.1:1")),
        pairs.end());
    EXPECT_TRUE(snapshot->find_var("HTTP_PROXY", value));
    EXPECT_EQ(value, "http://127.0.0.1:1");
    EXPECT_FALSE(snapshot->find_var("translations", value));

    sandbox.set_variable("ZORV_GONE", std::nullopt);
    EXPECT_FALSE(snapshot->find_var("ZORV_GONE", value));
    const auto again = snapshot->GetEnumerator();
    EXPECT_NE(std::find(again.begin(), again.end(), std::pair<std::string, std::string>("ZORV_GONE", "here")),
              again.end());

    TEnvironment block;
    block.fill_list({"=C:=C:\\", "A=1", "B=x=y", "noequals", "A=2"});
    EXPECT_EQ(block.count(), 2U);
    EXPECT_TRUE(block.add_var("c", "3"));
    EXPECT_FALSE(block.add_var("c", "4"));
    EXPECT_EQ(get_environment(true), get_environment(true));
    EXPECT_EQ(get_current_pid(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace zorv
