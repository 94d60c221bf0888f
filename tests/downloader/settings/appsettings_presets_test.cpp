#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/settings/appsettings.presets.hpp"

namespace zorv {
namespace {

[[nodiscard]] IOptionChoiceRef choice_of(std::string_view name, TValue value, std::string_view help) {
    auto choice = std::make_shared<TOptionChoice>();
    choice->init_value(name, std::move(value), help, -1);
    return choice;
}

TEST(OptionChoicesPreset, BuiltListJoinsDefaultAndLimits) {
    TOptionChoicesPreset preset;
    EXPECT_TRUE(preset.preset(choice_of("min", TValue::from(std::string("aaa")), "lowest"),
                              choice_of("max", TValue::from(std::string("mkv")), "highest"),
                              choice_of("default", TValue::from(std::string("mp4")), "usual")));
    const IOptionChoicesRef list = preset.build_choicelist("containers", std::vector<std::string>{"mp4=MPEG-4", "mkv"},
                                                           std::vector<std::string>{"mkv=Matroska"});
    EXPECT_EQ(preset.unit_name(), "containers");
    IOptionChoiceRef def;
    ASSERT_TRUE(preset.have_def(def));
    EXPECT_EQ(def, list->getchoice(0));
    EXPECT_EQ(def->choice_help(), "usual");
    IOptionChoiceRef max;
    ASSERT_TRUE(preset.have_max(max));
    EXPECT_EQ(max, list->getchoice(1));
    EXPECT_EQ(max->choice_help(), "Matroska");
    // A limit that no choice holds is appended and, with order -1, sorts first.
    ASSERT_EQ(list->list().size(), 3U);
    list->sort(nullptr);
    EXPECT_EQ(list->getchoice(0)->choice_name(), "min");

    TOptionChoicesPreset lists;
    (void)lists.preset_default(choice_of("default", TValue::from(std::vector<std::string>{"a"}), ""));
    EXPECT_EQ(lists.build_choicelist("x", std::vector<std::string>{"a"}, {})->list().size(), 1U);
}

TEST(OptionChoicesPreset, DefaultsLimitsAndLocales) {
    TOptionChoicesPreset preset;
    (void)preset.build_choicelist("u", std::vector<std::string>{"one", "two"}, {});
    EXPECT_FALSE(preset.preset_default(TValue::from(std::string("two")), "second"));
    IOptionChoiceRef def;
    ASSERT_TRUE(preset.have_def(def));
    EXPECT_EQ(def->choice_help(), "second");
    EXPECT_TRUE(preset.preset_default(TValue::from(std::string("three")), ""));
    ASSERT_TRUE(preset.have_def(def));
    EXPECT_EQ(def->choice_name(), "default");
    EXPECT_EQ(def->choice_order(), -1);

    EXPECT_TRUE(preset.preset_limits(TValue(), TValue::from(std::int32_t{9}), std::vector<std::string>{"at most"}));
    IOptionChoiceRef limit;
    EXPECT_FALSE(preset.have_min(limit));
    ASSERT_TRUE(preset.have_max(limit));
    EXPECT_EQ(limit->choice_help(), "at most");

    std::vector<ILocaleRef> locales;
    for (std::string_view code : {"fr-FR", "de-DE", "en-US"}) {
        ILocaleRef locale;
        ASSERT_TRUE(iso639_core::get_international()->find_lang(code, locale)) << code;
        locales.push_back(locale);
    }
    TOptionChoicesPreset languages;
    const IOptionChoicesRef list = languages.build_localelist("languages", locales);
    ASSERT_EQ(list->list().size(), 3U);
    EXPECT_EQ(list->getchoice(0)->choice_id(), "fr-fr");
    EXPECT_EQ(list->getchoice(0)->choice_order(), 0);
    EXPECT_EQ(list->getchoice(0)->choice_caption(), "fr-FR - " + locales[0]->display_loc());
    EXPECT_EQ(list->getchoice(0)->value_string(), locales[0]->lang_loc());
}

TEST(OptionChoicesPreset, JsonFormAndOwnership) {
    auto shared = new_option_choices("shared");
    (void)shared->new_choice_with_value("a", TValue(), "");
    {
        TOptionChoicesPreset borrowing;
        borrowing.set_choicelist(shared, false);
        (void)borrowing.preset_limits(TValue(), TValue(), {});
        JsonObject stored;
        borrowing.SaveToJson(stored);
        EXPECT_EQ(write_json(stored), "{}");
    }
    EXPECT_EQ(shared->list().size(), 1U);
    {
        TOptionChoicesPreset owning;
        owning.set_choicelist(shared, true);
        auto low = std::make_shared<TOptionChoice>();
        low->set_choice_name("min");
        auto high = std::make_shared<TOptionChoice>();
        high->set_choice_name("max");
        (void)owning.preset(low, high, nullptr);
        JsonObject stored;
        owning.SaveToJson(stored);
        EXPECT_TRUE(stored.contains("own_choices"));
        EXPECT_EQ(JsonView(stored)["unit_name"].text(), "shared");
        EXPECT_EQ(JsonView(stored)["min"]["choice_name"].text(), "min");
        EXPECT_EQ(JsonView(stored)["max"]["choice_name"].text(), "max");

        TOptionChoicesPreset loaded;
        loaded.LoadFromJson(stored, nullptr);
        IOptionChoicesRef list;
        ASSERT_TRUE(loaded.have_choicelist(list));
        EXPECT_EQ(list->getchoice(0)->choice_name(), "a");
        IOptionChoiceRef min;
        ASSERT_TRUE(loaded.have_min(min));
        EXPECT_EQ(min->choice_name(), "min");
    }
    // The owner clears its list when it goes, also for other holders.
    EXPECT_TRUE(shared->list().empty());
    EXPECT_EQ(shared->unit_name(), "");
}

}  // namespace
}  // namespace zorv
