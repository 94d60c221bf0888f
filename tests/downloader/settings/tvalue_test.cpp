#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {
namespace {

ZORV_ENUM(EShade, std::uint8_t, "tvalue_test", light, medium, dark);

struct TLabel {
    std::int32_t a = 0;
    std::string b;
};
ZORV_DESCRIBE_RECORD(TLabel, "tvalue_test", a, b);

[[nodiscard]] std::string json_of(const TValue& value, bool types = true) {
    return write_json(tvalue_to_json(value, types));
}

[[nodiscard]] JsonObject object_of(std::string_view text) {
    return *parse_json_object(text);
}

TEST(TValueForms, TextAndJsonByKind) {
    struct Case {
        TValue value;
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases{
        {TValue(), "", R"({"tk":0,"v":null})"},
        {TValue::from(true), "1", R"({"tk":3,"v":1})"},
        {TValue::from(EShade::dark), "2", R"({"tk":3,"v":2})"},
        {TValue::from(std::int32_t{-7}), "-7", R"({"tk":1,"v":-7})"},
        // Above 2^31 a 32-bit value is written with its bits as a signed number.
        {TValue::from(std::uint32_t{4294967295U}), "-1", R"({"tk":1,"v":-1})"},
        {TValue::from(std::int64_t{-9000000000}), "-9000000000", R"({"tk":16,"v":-9000000000})"},
        {TValue::from(0.1), "0.1", R"({"tk":4,"v":0.1})"},
        {TValue::from(std::string("text")), "text", R"({"tk":18,"v":"text"})"},
        {TValue::from(std::vector<std::string>{"a", "b\"c"}), R"(#2[@tkUString:"a","b""c"])",
         R"({"tk":17,"ni":2,"itk":18,"v":[{"v":"a"},{"v":"b\"c"}]})"},
        {TValue::from(std::vector<std::string>{}), "#0[]", R"({"tk":17,"ni":0})"},
        {TValue::from(TLabel{1, "x"}), R"(("a=1","b=x",))",
         R"({"tk":14,"qn":"tvalue_test.TLabel","nf":2,"v":{"a":{"tk":1,"v":1},"b":{"tk":18,"v":"x"}}})"},
        {TValue::from(static_cast<TLabel*>(nullptr)), "$0000000000000000", R"({"tk":7,"v":"$0000000000000000"})"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(tvalue_to_text(each.value), each.text);
        EXPECT_EQ(json_of(each.value), each.json) << each.text;
    }
    EXPECT_EQ(json_of(TValue(), false), R"({"v":null})");
    const std::vector<TLabel> labels{{1, "x"}};
    EXPECT_EQ(json_of(TValue::from(labels)),
              R"({"tk":17,"ni":1,"itk":14,"iqn":"tvalue_test.TLabel","v":[{"nf":2,"v":{"a":{"v":1},"b":{"v":"x"}}}]})");
}

TEST(TValueForms, EveryStoredValueReadsBack) {
    const std::vector<TValue> values{
        TValue::from(true),
        TValue::from(EShade::medium),
        TValue::from(std::int16_t{-1}),
        TValue::from(std::uint32_t{3000000000U}),
        TValue::from(std::int64_t{-5}),
        TValue::from(std::uint64_t{18446744073709551615ULL}),
        TValue::from(2.5),
        TValue::from(std::string("é \"q\" 🎬")),
        TValue::from(std::vector<std::string>{"a", "", "c"}),
        TValue::from(std::vector<std::int64_t>{-1, 7}),
        TValue::from(std::vector<TLabel>{{1, "x"}, {-2, "y"}}),
        TValue::from(TLabel{5, "z"}),
    };
    for (const TValue& value : values) {
        TValue target(*value.type());
        const JsonObject stored = *parse_json_object(json_of(value));
        ASSERT_TRUE(tvalue_from_json(target, stored)) << json_of(value);
        EXPECT_EQ(target.type(), value.type());
        EXPECT_EQ(json_of(target), json_of(value));
    }
}

TEST(TValueForms, ReadingRefusesWhatDoesNotFit) {
    TValue int64 = TValue::from(std::int64_t{9});
    EXPECT_TRUE(tvalue_from_json(int64, object_of(R"({"tk":1,"v":5})")));
    EXPECT_EQ(int64.as<std::int64_t>(), 5);

    TValue int32 = TValue::from(std::int32_t{9});
    EXPECT_FALSE(tvalue_from_json(int32, object_of(R"({"tk":3,"v":1})")));
    EXPECT_EQ(int32.as<std::int32_t>(), 9);

    // A signed field keeps its sign; an unsigned one takes the bits.
    TValue signed16 = TValue::from(std::int16_t{0});
    EXPECT_TRUE(tvalue_from_json(signed16, object_of(R"({"v":-1})")));
    EXPECT_EQ(signed16.as<std::int16_t>(), -1);
    TValue unsigned16 = TValue::from(std::uint16_t{0});
    EXPECT_TRUE(tvalue_from_json(unsigned16, object_of(R"({"v":-1})")));
    EXPECT_EQ(unsigned16.as<std::uint16_t>(), 65535);

    // A list that the user emptied stays empty.
    TValue list = TValue::from(std::vector<std::string>{"default"});
    EXPECT_TRUE(tvalue_from_json(list, object_of(R"({"tk":17,"ni":0})")));
    EXPECT_TRUE(list.as<std::vector<std::string>>().empty());

    TValue pair = TValue::from(std::array<std::int32_t, 2>{1, 2});
    EXPECT_FALSE(tvalue_from_json(pair, object_of(R"({"tk":13,"ni":3,"itk":1,"v":[{"v":1},{"v":2},{"v":3}]})")));

    TValue label = TValue::from(TLabel{1, "x"});
    EXPECT_FALSE(tvalue_from_json(label, object_of(R"({"tk":14,"nf":3,"v":{"a":{"v":4},"b":{"v":"y"}}})")));
    EXPECT_EQ(label.as<TLabel>().a, 4);
    EXPECT_EQ(label.as<TLabel>().b, "y");

    TValue records = TValue::from(std::vector<TLabel>{});
    EXPECT_FALSE(tvalue_from_json(records, object_of(R"({"ni":1,"itk":14,"iqn":"nowhere.TLabel","v":[{"nf":2}]})")));
    EXPECT_FALSE(tvalue_from_json(records, object_of(R"({"ni":1,"itk":14,"iqn":"System.string","v":[{"nf":2}]})")));
    EXPECT_FALSE(tvalue_from_json(records, object_of(R"({"ni":2,"itk":14,"iqn":"tvalue_test.TLabel","v":{}})")));

    TValue pointer = TValue::from(static_cast<TLabel*>(nullptr));
    EXPECT_FALSE(tvalue_from_json(pointer, object_of(R"({"tk":7,"v":"$00000000DEADBEEF"})")));
    EXPECT_EQ(pointer.as<TLabel*>(), nullptr);

    TValue empty;
    EXPECT_TRUE(tvalue_from_json(empty, object_of(R"({"v":"free"})")));
    EXPECT_EQ(empty.as<std::string>(), "free");
}

TEST(TValueForms, AssignmentKeepsTheTargetType) {
    TValue shade = TValue::from(EShade::light);
    EXPECT_TRUE(tvalue_assign(shade, TValue::from(std::int32_t{2})));
    EXPECT_EQ(shade.as<EShade>(), EShade::dark);
    TValue number = TValue::from(1.0);
    EXPECT_TRUE(tvalue_assign(number, TValue::from(std::int64_t{3})));
    EXPECT_EQ(number.as<double>(), 3.0);
    TValue text = TValue::from(std::string());
    EXPECT_TRUE(tvalue_assign(text, TValue::from(std::int32_t{42})));
    EXPECT_EQ(text.as<std::string>(), "42");
    TValue count = TValue::from(std::int32_t{1});
    EXPECT_FALSE(tvalue_assign(count, TValue::from(std::string("5"))));
    EXPECT_EQ(count.as<std::int32_t>(), 1);
    TValue list = TValue::from(std::vector<std::string>{"x"});
    EXPECT_FALSE(tvalue_assign(list, TValue::from(std::string("y"))));
}

TEST(TValueForms, Comparison) {
    const TValue five = TValue::from(std::int32_t{5});
    EXPECT_TRUE(tvalue_compare(five, TValue::from(std::string("5")), false));
    EXPECT_FALSE(tvalue_compare(five, TValue::from(std::string("5")), true));
    EXPECT_TRUE(tvalue_compare(five, TValue::from(std::int64_t{5}), false));
    EXPECT_TRUE(tvalue_compare(TValue::from(std::int32_t{1}), TValue::from(EShade::medium), false));
    EXPECT_TRUE(tvalue_compare(TValue::from(std::string("5")), five, false));
    EXPECT_FALSE(tvalue_compare(TValue(), TValue(), false));
    const TValue pair = TValue::from(std::array<std::int32_t, 2>{1, 2});
    EXPECT_FALSE(tvalue_compare(pair, pair, false));
    const TValue list = TValue::from(std::vector<std::string>{"a", "b"});
    EXPECT_TRUE(tvalue_compare(list, TValue::from(std::vector<std::string>{"a", "b"}), true));
    EXPECT_FALSE(tvalue_compare(list, TValue::from(std::vector<std::string>{"a"}), false));
    EXPECT_TRUE(tvalue_compare(TValue::from(TLabel{1, "x"}), TValue::from(TLabel{1, "x"}), true));
    EXPECT_FALSE(tvalue_compare(TValue::from(TLabel{1, "x"}), TValue::from(TLabel{1, "y"}), true));
}

TEST(TValueForms, RawBitsAndEmptyValues) {
    TValue value = TValue::from(std::uint16_t{0});
    EXPECT_TRUE(tvalue_set_ordinal_bits(value, 0x12345));
    std::uint64_t bits = 0;
    std::int32_t size = 0;
    EXPECT_TRUE(tvalue_get_ordinal_bits(value, bits, size));
    EXPECT_EQ(bits, 0x2345U);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(tvalue_raw_bytes(value).size(), 2U);
    EXPECT_FALSE(tvalue_get_ordinal_bits(TValue(), bits, size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(tvalue_raw_bytes(TValue::from(std::string("x"))).empty());

    TValue single = TValue::from(0.0F);
    EXPECT_TRUE(tvalue_set_float(single, 0.5));
    EXPECT_EQ(single.as<float>(), 0.5F);

    TValue made;
    EXPECT_TRUE(tvalue_empty_of_kind(18, made));
    EXPECT_EQ(made.as<std::string>(), "");
    EXPECT_TRUE(tvalue_empty_of_kind(3, made));
    EXPECT_FALSE(made.as<bool>());
    EXPECT_FALSE(tvalue_empty_of_kind(17, made));
    EXPECT_FALSE(made.as<bool>());
}

}  // namespace
}  // namespace zorv
