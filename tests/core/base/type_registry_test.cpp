#include <gtest/gtest.h>

#include "core/base/exception.hpp"
#include "core/base/type_registry.hpp"

namespace zorv {
namespace {

ZORV_ENUM(EColour, std::uint8_t, "paint.box", red, green, blue);

struct TTube {
    std::string label;
    EColour colour = EColour::red;
    std::int16_t weight = 0;
};
ZORV_DESCRIBE_RECORD(TTube, "paint.box", label, colour, weight);

struct TBox {
    std::vector<TTube> tubes;
    EnumSet<EColour, std::uint8_t> wanted;
    std::array<double, 2> size{};
    std::vector<std::pair<std::string, std::string>> notes;
};
ZORV_DESCRIBE_RECORD(TBox, "paint.box", tubes, wanted, size, notes);

class TPainter {
public:
    [[nodiscard]] TTube favourite() const { return {"sky", EColour::blue}; }
};
ZORV_DESCRIBE_CLASS(TPainter, "paint.box", favourite);

TEST(TypeRegistry, DescribesNestedTypes) {
    const TTypeInfo& box = type_info_of<TBox>();
    std::vector<std::pair<std::string_view, int>> fields;
    for (const TFieldInfo& field : box.fields) {
        fields.emplace_back(field.name, static_cast<int>(field.type->kind));
    }
    EXPECT_EQ(fields, (decltype(fields){{"tubes", 17}, {"wanted", 6}, {"size", 13}, {"notes", 17}}));
    EXPECT_EQ(box.fields[0].type->element, find_type("paint.box.TTube"));
    EXPECT_EQ(box.fields[0].type->name(), "TArray<paint.box.TTube>");
    EXPECT_EQ(box.fields[1].type->element->members.back(), (TEnumValue{"blue", 2}));
    EXPECT_TRUE(box.managed);
    EXPECT_FALSE(box.fields[2].type->managed);
    EXPECT_EQ(find_type("System.Integer"), &type_info_of<int>());
    EXPECT_EQ(find_type("paint.box.TNothing"), nullptr);
    EXPECT_EQ(enum_from_name<EColour>(enum_name(EColour::green)), EColour::green);
    EXPECT_FALSE(enum_from_ordinal<EColour>(256));
}

TEST(TypeRegistry, ValuesAreEditedWithoutKnowingTheirType) {
    TValue value(type_info_of<TBox>());
    const TValue untouched = value;
    const TFieldInfo& tubes = *value.type()->find_field("tubes");
    tubes.type->resize(tubes.address(value.data()), 1);
    void* tube = tubes.type->at(tubes.address(value.data()), 0);
    const TFieldInfo& weight = *tubes.type->element->find_field("weight");
    weight.type->set_ordinal(weight.address(tube), -1);
    tubes.type->element->find_field("label")->set(tube, TValue::from(std::string("ochre")));

    EXPECT_EQ(value.as<TBox>().tubes.at(0).weight, -1);
    EXPECT_EQ(value.as<TBox>().tubes.at(0).label, "ochre");
    EXPECT_TRUE(untouched.as<TBox>().tubes.empty());
    EXPECT_THROW(weight.set(tube, TValue::from(1.5)), EInvalidCast);
}

TEST(TypeRegistry, PropertiesAreReachedThroughReferences) {
    const TValue painter = TValue::from(std::make_shared<TPainter>());
    const TPropertyInfo& favourite = *painter.type()->element->find_property("favourite");
    EXPECT_EQ(favourite.get(painter.type()->target(painter.data())).as<TTube>().label, "sky");
}

}  // namespace
}  // namespace zorv
