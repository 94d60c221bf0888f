#include <gtest/gtest.h>

#include <map>
#include <string>

#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {
namespace {

/// A row item that remembers what the adapter showed on it.
class RecordedItem final : public IAppSettingRowItem {
public:
    [[nodiscard]] bool visible() const override { return shown; }
    void set_visible(bool value) override { shown = value; }
    [[nodiscard]] bool enabled() const override { return active; }
    void set_enabled(bool value) override { active = value; }
    void set_text(std::string_view title, std::string_view hint) override {
        text = title;
        tip = hint;
    }
    void set_style_lookup(std::string_view value) override { style = value; }
    void set_style_data(std::string_view path, const TValue& value) override {
        data[std::string(path)] = tvalue_to_text(value);
        ++writes;
    }
    void request_style_lookup() override { ++lookups; }

    bool shown = true;
    bool active = true;
    std::string text, tip, style;
    std::map<std::string, std::string> data;
    int writes = 0;
    int lookups = 0;
};

TEST(SettingGuiAdapter, TextsSearchAndStyleData) {
    TAppSettingGuiAdapter adapter(nullptr);
    adapter.set_title("Visual");
    EXPECT_EQ(adapter.short_title(), "Visual");
    adapter.set_title("Téléchargement");
    EXPECT_EQ(adapter.short_title(), "Téléch");
    adapter.set_short_title("DL");
    EXPECT_EQ(adapter.short_title(), "DL");
    adapter.set_search_tags("folder directory");
    EXPECT_TRUE(adapter.search_match("  TÉLÉ "));
    EXPECT_TRUE(adapter.search_match("direct"));
    EXPECT_FALSE(adapter.search_match("   "));
    EXPECT_FALSE(adapter.search_match("radar"));

    adapter.set_edit_style_data("SettingIcon.StyleLookup", TValue::from(std::string("IconLang")));
    adapter.set_localised_style_data("checkbox.Text", "Enable it");
    adapter.set_localised_style_data("gone", "x");
    adapter.set_localised_style_data("gone", "");
    EXPECT_EQ(adapter.localised_style_data("gone"), "");
    adapter.set_hint("The hint");
    auto edit = std::make_shared<RecordedItem>();
    auto select = std::make_shared<RecordedItem>();
    adapter.set_edit_style_lookup("SettingCheckboxStyle");
    adapter.set_select_style_lookup("SettingSelectSettingStyle");
    ASSERT_TRUE(adapter.set_gui_objects(edit, select));
    EXPECT_EQ(edit->style, "SettingCheckboxStyle");
    EXPECT_EQ(select->style, "SettingSelectSettingStyle");
    EXPECT_EQ(edit->data["SettingIcon.StyleLookup"], "IconLang");
    EXPECT_EQ(edit->data["checkbox.Text"], "Enable it");
    EXPECT_EQ(edit->data["description.Text"], "The hint");
    EXPECT_FALSE(edit->data.contains("gone"));

    adapter.set_visibility(false, true);
    EXPECT_TRUE(adapter.visible());
    EXPECT_FALSE(select->shown);
    adapter.refresh_gui(false);
    EXPECT_EQ(edit->lookups, 1);
    EXPECT_EQ(select->lookups, 0);
}

TEST(SettingGuiAdapter, AcceptStateAndStoreVisibility) {
    auto store = TAppSettings::create();
    const IAppSettingRef folder = store->setting_create("folder", &type_info_of<std::string>());
    folder->set_settings_expertise(EAppSettingExpertise::settingexpertise_expert);
    const IAppSettingGuiAdapterRef adapter = new_gui_adapter(folder);
    folder->set_gui_adapter(adapter);
    const IAppSettingGroupRef group = store->group_create("Download");
    (void)group->add_setting(folder);
    const IAppSettingGuiAdapterRef group_row = new_gui_adapter(nullptr);
    group->set_gui_adapter(group_row);
    auto edit = std::make_shared<RecordedItem>();
    auto group_edit = std::make_shared<RecordedItem>();
    (void)adapter->set_gui_objects(edit, nullptr);
    (void)group_row->set_gui_objects(group_edit, nullptr);

    (void)folder->edit_value();
    adapter->set_accept(EAppSettingAcceptState::acceptstate_error);
    EXPECT_EQ(folder->edit_value()->accept_state(), EAppSettingAcceptState::acceptstate_error);
    EXPECT_EQ(edit->data["ErrorFrame.Visible"], "1");
    EXPECT_EQ(edit->data["ErrorFrame.Stroke.Color"], "-65536");
    const int writes = edit->writes;
    adapter->set_accept(EAppSettingAcceptState::acceptstate_error);
    EXPECT_EQ(edit->writes, writes);

    // Intermediate users do not see an expert setting, nor its group; a search finds it.
    store->refresh_visibility();
    EXPECT_FALSE(edit->shown);
    EXPECT_FALSE(group_edit->shown);
    adapter->set_title("Working folder");
    store->set_search_term("work");
    EXPECT_TRUE(edit->shown);
    EXPECT_TRUE(group_edit->shown);
    store->clear();
}

// A translation writes the descriptions: only web and mail addresses go to the desktop to open.
TEST(SettingGuiAdapter, OnlyWebAndMailLinksOfADescriptionAreOpened) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://example.test/help", true},
        {"HTTP://example.test/", true},
        {"mailto:help@example.test", true},
        {"file:///usr/bin/xterm", false},
        {"/usr/bin/xterm", false},
        {"xterm.desktop", false},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/", false},
        {"https://a.test/ -e x", false},
        {"", false},
    };
    for (const auto& [target, opens] : cases) {
        EXPECT_EQ(description_link_opens(target), opens) << target;
    }
}

}  // namespace
}  // namespace zorv
