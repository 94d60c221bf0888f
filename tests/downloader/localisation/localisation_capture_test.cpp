#include <gtest/gtest.h>

#include "core/base/exception.hpp"
#include "downloader/localisation/localisation.capture.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"

namespace zorv {
namespace {

using test::FakeObject;
using O = EFilterOperator;

TEST(CaptureFilters, ParsesLines) {
    struct Case {
        std::string line;
        bool valid;
        bool neg;
        std::string comp, prop;
        O op;
        std::string value;
    };
    const std::vector<Case> cases{
        {".ShowHint=True", true, false, "", "ShowHint", O::op_equal, "True"},
        {"!OkButton.Tag <> 1.5", true, true, "OkButton", "Tag", O::op_different, "15"},
        {".Width >= 10", true, false, "", "Width", O::op_supequal, "10"},
        {".Name != \"a b\"", true, false, "", "Name", O::op_different, "\"a b\""},
        {"!Panel.", false, false, "", "", O::op_nop, ""},
        {".Width", false, false, "", "", O::op_nop, ""},
        {"Form.Width=?", true, false, "Form", "Width", O::op_equal, "?"},
        {"a-b.Width=1", false, false, "", "", O::op_nop, ""},
    };
    for (const Case& c : cases) {
        const auto rec = parse_filter(c.line);
        ASSERT_EQ(rec.has_value(), c.valid) << c.line;
        if (rec) {
            EXPECT_EQ(rec->neg, c.neg) << c.line;
            EXPECT_EQ(rec->comp_name, c.comp) << c.line;
            EXPECT_EQ(rec->prop_name, c.prop) << c.line;
            EXPECT_EQ(rec->comp_oper, c.op) << c.line;
            EXPECT_EQ(rec->comp_value, c.value) << c.line;
        }
    }
}

TEST(CaptureFilters, ComparesByKind) {
    const auto rec = [](O op, std::string value) { return TfilterRec{false, "", "P", op, std::move(value)}; };
    EXPECT_TRUE(match_ordinal(rec(O::op_equal, "True"), 1));
    EXPECT_FALSE(match_ordinal(rec(O::op_equal, "true"), 0));
    EXPECT_TRUE(match_ordinal(rec(O::op_equal, "15"), 7));  // a number reads as a Boolean first
    EXPECT_TRUE(match_ordinal(rec(O::op_different, "False"), 1));
    try {
        (void)match_ordinal(rec(O::op_superior, "15"), 7);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "op_superior: operateur invalide pour un booléen");
    }
    EXPECT_TRUE(match_ordinal(rec(O::op_superior, "$10"), 17));
    EXPECT_TRUE(match_ordinal(rec(O::op_in, "$21"), 2));  // bit 33 modulo 32
    EXPECT_FALSE(match_ordinal(rec(O::op_equal, "abc"), 1));
    EXPECT_THROW((void)match_ordinal(rec(O::op_startwith, "$1"), 1), Exception);
    EXPECT_TRUE(match_float(rec(O::op_inferior, "2.5"), 1.5));
    EXPECT_FALSE(match_float(rec(O::op_inferior, "x"), 1.5));
    EXPECT_TRUE(match_string(rec(O::op_equal, "\"say \"\"hi\"\"\""), "say \"hi\""));
    EXPECT_TRUE(match_string(rec(O::op_startwith, "Ok"), "OkButton"));
    EXPECT_TRUE(match_string(rec(O::op_not_in, "x"), "OkButton"));
    EXPECT_TRUE(match_string(rec(O::op_inferior, "b"), "a"));
    EXPECT_THROW((void)match_string(rec(O::op_intersect, "b"), "a"), Exception);
}

TEST(CaptureRules, TextFilters) {
    Tcaptured_properties rules;
    rules.SetDefault();
    struct Case {
        std::string text;
        bool localisable;
    };
    const std::vector<Case> cases{
        {"Settings", true}, {"A", false},  {"12", false},       {"3.5", false},     {"Label ### here", false},
        {"xxx", false},     {"##", false}, {"OkButton", false}, {"Caption", false}, {"Ok", true},
        {"1,5 mm", true},   {"…", false},  {"é", false},        {"Ça", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.IsLocalisableString(c.text, "OkButton", "Caption"), c.localisable) << c.text;
    }
    EXPECT_EQ(rules.FindByPropname("HTMLText"), &rules.rules[3]);
    EXPECT_EQ(rules.FindByPropname("htmltext"), nullptr);
    Tcaptured_properties application;
    application.SetApplication();
    EXPECT_EQ(application.rules.size(), 9U);
    EXPECT_EQ(application.rules.front().property_name, "TextPrompt");
}

TEST(CaptureRules, CapturesObjects) {
    Tcaptured_properties rules;
    rules.SetDefault();
    const Tcaptured_property& hint = *rules.FindByPropname("Hint");
    const Tcaptured_property& items = *rules.FindByPropname("Items");
    auto button = FakeObject::make("OkButton", "TButton");
    button->properties = {{"Hint", std::string("  Saves the settings\n")},
                          {"ShowHint", false},
                          {"Items", std::vector<std::string>{"ab"}}};
    TPropertyValue value;
    EXPECT_FALSE(hint.is_captured(rules, button, value));
    button->properties["ShowHint"] = true;
    EXPECT_TRUE(hint.is_captured(rules, button, value));
    EXPECT_EQ(std::get<std::string>(value), "  Saves the settings\n");
    EXPECT_FALSE(items.is_captured(rules, button, value));          // one line of 3 characters or fewer
    button->properties["Items"] = std::vector<std::string>{"été"};  // three characters in five bytes
    EXPECT_FALSE(items.is_captured(rules, button, value));
    button->properties["Items"] = std::vector<std::string>{"abcd"};
    EXPECT_TRUE(items.is_captured(rules, button, value));
    EXPECT_FALSE(rules.FindByPropname("Caption")->is_captured(rules, button, value));  // no such property

    // "!" before a name without property excludes that object; with a property it exempts it from the line.
    Tcaptured_property excluding = hint;
    excluding.filter = {"!OkButton.", ".ShowHint=True"};
    EXPECT_TRUE(excluding.is_captured(rules, button, value));  // "!OkButton." is no valid line
    excluding.filter = {"!OkButton.ShowHint=False"};
    EXPECT_TRUE(excluding.is_captured(rules, button, value));
    auto other = FakeObject::make("Other", "TButton");
    other->properties = {{"Hint", std::string("Some hint")}, {"ShowHint", true}};
    EXPECT_FALSE(excluding.is_captured(rules, other, value));

    // A filter on a property that no comparison takes raises, naming the property.
    Tcaptured_property listed = hint;
    listed.filter = {".Items=ab"};
    try {
        (void)listed.is_captured(rules, button, value);
        ADD_FAILURE() << "a list of texts was compared";
    } catch (const Exception& error) {
        EXPECT_NE(std::string_view(error.what()).find("\"Items\""), std::string_view::npos) << error.what();
    }

    // A dotted name goes through object-valued properties.
    auto font = FakeObject::make("", "TFont");
    font->properties = {{"Family", std::string("Sans")}};
    button->properties["Font"] = IReflectedObjectRef(font);
    Tcaptured_property family;
    family.property_name = "Font.Family";
    EXPECT_TRUE(family.is_captured(rules, button, value));
    Tcaptured_property whole_font;
    whole_font.property_name = "Font";
    whole_font.property_type = TPropertyType::font_property;
    EXPECT_TRUE(whole_font.is_captured(rules, button, value));
}

}  // namespace
}  // namespace zorv
