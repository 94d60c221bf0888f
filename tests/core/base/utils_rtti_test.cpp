#include <gtest/gtest.h>

#include "core/base/exception.hpp"
#include "core/base/utils.rtti.hpp"

namespace zorv {
namespace {

ZORV_ENUM(ENumber, std::uint8_t, "rtti.test", one, two, three, four);
ZORV_ENUM(EPrefix, std::uint8_t, "rtti.test", ab, a);
using TNumbers = EnumSet<ENumber, std::uint8_t>;

struct TInner {
    std::string b;
    std::int64_t count = 0;
};
ZORV_DESCRIBE_RECORD(TInner, "rtti.test", b, count);

struct TOuter {
    TInner a;
    std::vector<std::int32_t> values;
    std::vector<TInner> items;
    TNumbers numbers;
    double ratio = 0;
};
ZORV_DESCRIBE_RECORD(TOuter, "rtti.test", a, values, items, numbers, ratio);

class TPeer {
public:
    [[nodiscard]] TInner state() const { return {"running", 3}; }
};
ZORV_DESCRIBE_CLASS(TPeer, "rtti.test", state);

class TServer {
public:
    [[nodiscard]] std::string name() const { return "proxy"; }
    [[nodiscard]] std::shared_ptr<TPeer> peer() const { return peer_; }
    std::shared_ptr<TPeer> peer_;
};
ZORV_DESCRIBE_CLASS(TServer, "rtti.test", name, peer);

TEST(Rtti, TypeQueries) {
    EXPECT_TRUE(enum_values(type_info_of<int>()).empty());
    EXPECT_EQ(enum_values(type_info_of<ENumber>()),
              (std::vector<TEnumValue>{{"one", 0}, {"two", 1}, {"three", 2}, {"four", 3}}));
    EXPECT_EQ(array_element_type(type_info_of<std::vector<int>>()), &type_info_of<int>());
    EXPECT_EQ(array_element_type(type_info_of<std::array<double, 3>>()), &type_info_of<double>());
    EXPECT_EQ(array_element_type(type_info_of<TOuter>()), nullptr);
    (void)type_info_of<TOuter>();
    EXPECT_EQ(find_type("rtti.test.TInner"), &type_info_of<TInner>());
    EXPECT_EQ(find_type("rtti.test.TNothing"), nullptr);
}

TEST(Rtti, MembersByDottedPath) {
    TOuter outer;
    outer.a = {"bee", -4};
    outer.values = {1, 2};
    outer.numbers = {ENumber::two};
    outer.ratio = 0.5;
    const TTypeInfo& type = type_info_of<TOuter>();
    EXPECT_EQ(get_member_text(&outer, type, "a.b"), "bee");
    EXPECT_EQ(get_member_text(&outer, type, "a.count"), "-4");
    EXPECT_EQ(get_member_text(&outer, type, "values"), "[1,2]");
    EXPECT_EQ(get_member_text(&outer, type, "numbers"), "[two]");
    EXPECT_EQ(get_member_text(&outer, type, "ratio"), "0.5");
    EXPECT_EQ(get_member_text(&outer, type, "A.b"), std::nullopt);  // names are exact
    EXPECT_EQ(get_member_text(&outer, type, "a.c"), std::nullopt);
    EXPECT_EQ(get_member_text(&outer, type, "ratio.x"), std::nullopt);

    auto server = std::make_shared<TServer>();
    const TTypeInfo& reference = type_info_of<std::shared_ptr<TServer>>();
    EXPECT_EQ(get_member_text(&server, reference, "name"), "proxy");
    EXPECT_EQ(get_member_text(&server, reference, "peer"), "nil");
    EXPECT_EQ(get_member_text(&server, reference, "peer.state"), std::nullopt);  // no object there
    server->peer_ = std::make_shared<TPeer>();
    EXPECT_EQ(get_member_text(&server, reference, "peer.state.count"), "3");
    EXPECT_EQ(get_member_text(server.get(), type_info_of<TServer>(), "peer.state.b"), "running");
    EXPECT_EQ(get_member_text(server.get(), type_info_of<TServer>(), "peer"), "(TPeer)");
}

TEST(Rtti, RecordsComparedFieldByField) {
    const TTypeInfo& type = type_info_of<TOuter>();
    TOuter left;
    left.items = {{"x", 1}, {"y", 2}};
    TOuter right = left;
    EXPECT_TRUE(records_equal(&left, &right, type));

    right.a.b = "changed";
    EXPECT_FALSE(records_equal(&left, &right, type));
    right = left;
    right.values = {7};  // arrays count element by element
    EXPECT_FALSE(records_equal(&left, &right, type));
    right = left;
    right.items[1].count = 5;
    EXPECT_FALSE(records_equal(&left, &right, type));

    right.a.count = 9;
    right.ratio = 2;
    std::vector<TRttiDifference> differences;
    EXPECT_FALSE(compare_records(&left, &right, type, differences, 10));
    std::vector<std::tuple<std::string, int, std::string, std::string>> seen;
    seen.reserve(differences.size());
    for (const TRttiDifference& d : differences) {
        seen.emplace_back(d.field_name, d.index, value_to_text(*d.left.type(), d.left.data()),
                          value_to_text(*d.right.type(), d.right.data()));
    }
    EXPECT_EQ(seen, (decltype(seen){{"a.count", -1, "0", "9"}, {"items.count", 1, "2", "5"}, {"ratio", -1, "0", "2"}}));

    differences.clear();
    EXPECT_FALSE(compare_records(&left, &right, type, differences, 1));
    EXPECT_EQ(differences.size(), 1U);
    try {
        (void)records_equal(&left.values, &right.values, type_info_of<std::vector<std::int32_t>>());
        ADD_FAILURE();
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "instance is not a record type");
    }
}

TEST(Rtti, SetsAndEnumerationsAsText) {
    const TTypeInfo& type = type_info_of<TNumbers>();
    TNumbers numbers;
    EXPECT_EQ(set_to_text(&numbers, type), "[]");
    EXPECT_EQ(set_to_text(&numbers, type, true), "");
    numbers = {ENumber::one, ENumber::three};
    EXPECT_EQ(set_to_text(&numbers, type), "[one,three]");
    EXPECT_EQ(set_to_text(&numbers, type_info_of<int>()), "");

    TNumbers parsed;
    EXPECT_TRUE(text_to_set(&parsed, type, " [one, three]\n"));
    EXPECT_EQ(parsed, numbers);
    parsed = {ENumber::four};
    EXPECT_FALSE(text_to_set(&parsed, type, "one,nothing"));
    EXPECT_EQ(parsed, (TNumbers{ENumber::one, ENumber::four}));  // the other names still count
    parsed = {};
    EXPECT_TRUE(text_to_set(&parsed, type, "THR"));
    EXPECT_EQ(parsed, TNumbers{ENumber::three});

    EnumSet<EPrefix, std::uint8_t> prefixes;
    EXPECT_TRUE(text_to_set(&prefixes, type_info_of<decltype(prefixes)>(), "a"));
    EXPECT_EQ(prefixes, decltype(prefixes){EPrefix::a});  // the exact name before a fragment of "ab"

    const ENumber two = ENumber::two;
    EXPECT_EQ(enum_to_text(&two, type_info_of<ENumber>()), "two");
    const auto stray = static_cast<ENumber>(9);
    EXPECT_EQ(enum_to_text(&stray, type_info_of<ENumber>()), "");
    EXPECT_EQ(enum_to_text(&two, type_info_of<int>()), "");

    std::vector<std::string_view> walked;
    EXPECT_EQ(enumerate_enum_values(type_info_of<ENumber>(),
                                    [&](const TEnumValue& value, bool& stop) {
                                        walked.push_back(value.name);
                                        stop = value.ord_value == 1;
                                    }),
              2);
    EXPECT_EQ(walked, (std::vector<std::string_view>{"one", "two"}));
    EXPECT_EQ(enumerate_enum_values(type_info_of<ENumber>(), {}), -1);
    EXPECT_EQ(enumerate_enum_values(type_info_of<double>(), [](const TEnumValue&, bool&) {}), -1);

    const std::string_view list[] = {"Alpha", "beta", "alphabet"};
    EXPECT_EQ(find_in_list("ALPHA", list, EListMatch::lm_exact), 0);
    EXPECT_EQ(find_in_list("bet", list, EListMatch::lm_fragment), 1);
    EXPECT_EQ(find_in_list("bet", list, EListMatch::lm_exact), -1);
}

}  // namespace
}  // namespace zorv
