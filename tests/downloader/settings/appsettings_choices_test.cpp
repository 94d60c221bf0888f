#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/exception.hpp"
#include "downloader/settings/appsettings.choices.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "tests/downloader/settings/setting_fixture.hpp"

namespace zorv {
namespace {

ZORV_ENUM(EWeather, std::uint8_t, "choices_test", sunny, cloudy, rainy);

using test::raised;

TEST(OptionChoice, NamesIdsAndTypedReads) {
    TOptionChoice choice;
    choice.set_choice_name("Auto");
    EXPECT_EQ(choice.choice_caption(), "Auto");
    choice.set_choice_caption("Automatic");
    EXPECT_EQ(choice.choice_caption(), "Automatic");
    choice.set_choice_caption("");
    EXPECT_EQ(choice.choice_caption(), "Auto");
    EXPECT_EQ(choice.choice_id(), "auto");
    choice.set_choice_locale("de-DE");
    EXPECT_EQ(choice.choice_id(), "auto@de-de");
    choice.set_choice_locale("Auto");
    EXPECT_EQ(choice.choice_id(), "auto");

    choice.set_value_string("yes");
    EXPECT_EQ(raised([&] { return choice.value_boolean(); }), "Value incompatible with the requested output type");
    choice.set_value_string(" TRUE ");
    EXPECT_TRUE(choice.value_boolean());
    choice.set_value_string("-12");
    EXPECT_EQ(choice.value_int64(), -12);
    EXPECT_EQ(choice.value_double(), -12.0);
    choice.set_value(TValue::from(EWeather::rainy));
    EXPECT_EQ(choice.value_int64(), 2);
    EXPECT_EQ(choice.value_string(), "2");
    EXPECT_EQ(raised([&] { return choice.value_uint64(); }), "Value incompatible with the requested output type");
    choice.set_value(TValue::from(std::int32_t{-1}));
    EXPECT_EQ(choice.value_uint64(), 18446744073709551615ULL);
    choice.set_value_double(-2.7);
    EXPECT_EQ(choice.value_int64(), -2);
    choice.set_value_double(1e30);
    EXPECT_EQ(raised([&] { return choice.value_int64(); }), "Value incompatible with the requested output type");
    choice.set_value_string("12/31/2020 13:45:00");
    EXPECT_NEAR(choice.value_datetime(), 44196.0 + 13.75 / 24, 1e-6);
    choice.set_value_string("ab");
    EXPECT_EQ(choice.value_binary(), to_bytes("ab"));
}

TEST(OptionChoices, BuildersAndLookups) {
    ToptionChoices weather("unused");
    EXPECT_EQ(weather.init_enum(type_info_of<EWeather>(), std::vector<std::string>{"warm", "grey"}), 3);
    EXPECT_EQ(weather.unit_name(), "EWeather");
    EXPECT_EQ(weather.getchoice(1)->choice_help(), "grey");
    EXPECT_EQ(weather.getchoice(2)->choice_help(), "");
    IOptionChoiceRef found;
    EXPECT_TRUE(weather.find_choice_by_value(TValue::from(std::int32_t{1}), found));
    EXPECT_EQ(found->choice_name(), "cloudy");
    EXPECT_TRUE(weather.find_choice_by_id("RAINY", found));
    EXPECT_FALSE(weather.find_choice_by_name("Sunny", found, false));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(weather.find_choice_by_name("Sunny", found, true));
    EXPECT_EQ(weather.init_enum(type_info_of<std::int32_t>(), {}), -1);
    EXPECT_TRUE(weather.list().empty());
    EXPECT_EQ(weather.unit_name(), "");

    ToptionChoices formats("containers");
    EXPECT_EQ(formats.init_namevalue(std::vector<std::string>{"mp4=MPEG-4", "mkv"},
                                     std::vector<std::string>{"mkv=Matroska", "Copy streams"}),
              2);
    EXPECT_EQ(formats.getchoice(0)->choice_caption(), "MPEG-4");
    EXPECT_EQ(formats.getchoice(0)->value_string(), "mp4");
    EXPECT_EQ(formats.getchoice(0)->choice_help(), "");
    EXPECT_EQ(formats.getchoice(1)->choice_caption(), "mkv");
    EXPECT_EQ(formats.getchoice(1)->choice_help(), "Matroska");
    EXPECT_EQ(raised([&] {
                  return formats.init_namevalue(std::vector<std::string>{"a"}, std::vector<std::string>{"b=help"});
              }),
              "unable to map \"b=help\" to existing value name");

    ToptionChoices three("x");
    (void)three.init_namevalue(std::vector<std::string>{"a", "b", "a"}, {});
    EXPECT_EQ(three.choice_name_index("a"), 2);
    EXPECT_EQ(three.choice_value_index("zz"), -1);
    const IOptionChoiceRef fourth = three.new_choice("d", "help");
    EXPECT_EQ(fourth->choice_order(), 3);
    EXPECT_EQ(fourth->value_string(), "d");
    fourth->set_choice_order(-1);
    three.sort(nullptr);
    EXPECT_EQ(three.getchoice(0), fourth);
    three.reset_available();
    EXPECT_FALSE(three.getchoice(1)->available());
}

TEST(OptionChoices, JsonRoundTripAndEvents) {
    auto source = new_option_choices("names");
    source->new_choice_with_value("first", TValue(), "one")->set_choice_locale("fr");
    source->new_choice_with_value("second", TValue(), "two");
    JsonObject stored;
    source->SaveToJson(stored);
    EXPECT_EQ(write_json(stored),
              R"({"list":[{"choice_name":"first","choice_help":"one","choice_order":0,"choice_locale":"fr",)"
              R"("value":{"tk":0,"v":null}},{"choice_name":"second","choice_help":"two","choice_order":1,)"
              R"("choice_locale":"","value":{"tk":0,"v":null}}],"unit_name":"names"})");
    auto loaded = new_option_choices("");
    loaded->LoadFromJson(stored);
    ASSERT_EQ(loaded->list().size(), 2U);
    EXPECT_EQ(loaded->unit_name(), "names");
    EXPECT_EQ(loaded->getchoice(0)->choice_locale(), "fr");
    EXPECT_EQ(loaded->getchoice(1)->choice_help(), "two");

    source->getchoice(0)->set_value_string("typed");
    source->SaveToJson(stored);
    EXPECT_EQ(raised([&] {
                  loaded->LoadFromJson(stored);
                  return 0;
              }),
              "Invalid TValue storage");

    IOptionChoicesRef told;
    EXPECT_FALSE(source->update_choices());
    source->set_on_choices_update([&](const IOptionChoicesRef& sender) { told = sender; });
    EXPECT_TRUE(source->update_choices());
    EXPECT_EQ(told, source);
}

}  // namespace
}  // namespace zorv
