#include <gtest/gtest.h>

#include <random>

#include "core/base/json.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(Json, ReadsLeniently) {
    const JsonValue document = parse_json(
                                   "\xEF\xBB\xBF"
                                   R"({ // a comment
        "half": 2.5, "digits": "12", "word": "x", "yes": true, "none": null, "huge": 1e308,
        "list": [1, "two",], "lone": "\ud800|\ud83d\ude00|\\ud800", })")
                                   .value();
    const JsonView view(document);
    EXPECT_EQ(view["half"].integer(), 2);
    EXPECT_EQ(view["digits"].integer(), 12);
    EXPECT_EQ(view["word"].integer(7), 7);
    EXPECT_EQ(view["yes"].number(), 1);
    EXPECT_EQ(view["huge"].int32(), INT32_MAX);
    EXPECT_EQ(view["none"].text("fallback"), "fallback");
    EXPECT_EQ(view["list"].text(), R"([1,"two"])");
    EXPECT_EQ(view["list"].texts(), (std::vector<std::string>{"1", "two"}));
    EXPECT_EQ(view["lone"].text(), "\uFFFD|😀|\\ud800");
    EXPECT_TRUE(view["list"].boolean());
    EXPECT_TRUE(view["none"].exists());
    EXPECT_FALSE(view["word"]["deeper"][3].exists());
}

TEST(Json, RefusesWhatIsNoDocument) {
    for (const std::string& text : {std::string(), std::string("{"), std::string("{} x"), std::string(100'000, '[')}) {
        std::string error;
        EXPECT_FALSE(parse_json(text, &error));
        EXPECT_FALSE(error.empty());
    }
    std::string_view several = R"({"a":1}{"b":2} rest)";
    EXPECT_EQ(take_json(several), JsonValue(JsonObject{{"a", 1}}));
    EXPECT_EQ(take_json(several), JsonValue(JsonObject{{"b", 2}}));
    EXPECT_FALSE(take_json(several));
    EXPECT_EQ(several, "rest");
}

TEST(Json, WritesWhatPythonWrites) {
    const JsonObject object{
        {"text", std::string("é😀\"\\\n\x01\xFF\0", 12)}, {"list", JsonArray{1, 2.0, nullptr}}, {"empty", JsonObject()}};
    const std::string ascii = write_json(object, {.ascii = true, .indent = 2});
    EXPECT_EQ(
        test::python_output("import json,sys; print(json.dumps(json.load(sys.stdin), indent=2), end='')", {}, ascii),
        ascii);
    EXPECT_EQ(parse_json(write_json(object)), parse_json(ascii));
}

TEST(Json, FractionsComeBackExactly) {
    std::mt19937_64 random(1);
    for (int i = 0; i < 2000; ++i) {
        const double value = std::uniform_real_distribution(0.0, 50'000.0)(random);
        ASSERT_EQ(parse_json(write_json(JsonArray{value}))->at(0).as_double(), value);
        ASSERT_EQ(parse_json(write_json(value))->as_double(), value);
    }
}

}  // namespace
}  // namespace zorv
