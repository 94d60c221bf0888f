#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/core_interfaces.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/support/marking_translator.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

/// The process-wide parser takes the declarations once, so one test drives the whole command line.
TEST(DownloaderSettings, EveryOptionReachesItsSettingOnAFirstStart) {
    Sandbox home;
    const std::string locales = home.make_folder("locales");
    test::output_of({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    home.set_variable("LOCPATH", locales);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    test::start_log_engine();
    std::vector<std::string> errors;
    const auto parser = get_argument_parser();
    parser->set_console({[](std::string_view) {}, [&](std::string_view line) { errors.emplace_back(line); }});
    const std::string target = home.make_folder("out");
    const std::string work = home.make_folder("work");
    parser->set_command_line({"-lid",
                              "fr-FR",
                              "-dm",
                              "radar",
                              "-u",
                              "auto",
                              "--allow_beta",
                              "--probe_max",
                              "7",
                              "--download_max",
                              "99",
                              "--postproc_max",
                              "2",
                              "--purge_finished",
                              "--disable_skia",
                              "-anim",
                              "false",
                              "-o",
                              target,
                              "-wf",
                              work,
                              "-a",
                              "-pp",
                              "playlist",
                              "-redo",
                              "always",
                              "-r",
                              "hd",
                              "-st",
                              "fr",
                              "de",
                              "--ai_subtitle",
                              "true",
                              "--heuristic",
                              "false",
                              "--mime_blacklist",
                              "a/b",
                              "c/d",
                              "--header_blacklist",
                              "X-One",
                              "--file_blacklist",
                              "exe",
                              "--frag_blacklist",
                              "seg",
                              "--site_blacklist",
                              "ads.example",
                              "-f",
                              "mp3",
                              "--audio_norm",
                              "true",
                              "--scale",
                              "1.25",
                              "--theme",
                              "dark",
                              "--cookies_browser",
                              "none",
                              "https://example.com/v"});
    auto store = TAppSettings::create();
    store->build_settings(home.path(".config/zs/settings.json"), declare_downloader_settings);
    ASSERT_TRUE(store->wait_settings_loaded(10'000));
    ASSERT_EQ(store->settings_state(), EAppSettingsState::ss_ready);

    EXPECT_EQ(store->setting_string_value("lang_langid", ""), "fr-FR|public");
    EXPECT_EQ(store->setting_integer_value("download_mode", -1), 2);
    EXPECT_EQ(store->setting_integer_value("update_rule", -1), 6);
    EXPECT_TRUE(store->setting_boolean_value("search_beta", false));
    EXPECT_EQ(store->setting_integer_value("probe_max", -1), 7);
    // Outside its limits the option is refused and the setting keeps its value.
    EXPECT_EQ(store->setting_integer_value("download_max", -1), 4);
    EXPECT_EQ(store->setting_integer_value("postprocess_max", -1), 2);
    EXPECT_TRUE(store->setting_boolean_value("purge_finished", false));
    EXPECT_FALSE(store->setting_boolean_value("gui_allow_skia", true));
    EXPECT_FALSE(store->setting_boolean_value("gui_enable_anim", true));
    EXPECT_EQ(store->setting_string_value("target_folder", ""), target);
    EXPECT_EQ(store->setting_string_value("working_folder", ""), work);
    EXPECT_TRUE(store->setting_boolean_value("autostart_download", false));
    EXPECT_EQ(store->setting_integer_value("prefer_playlist", -1), 1);
    EXPECT_EQ(store->setting_integer_value("redownload_policy", -1), 1);
    EXPECT_EQ(store->setting_integer_value("target_resolution", -1), 2);
    EXPECT_EQ(store->setting_stringarray_value("subtitle_languages"), (std::vector<std::string>{"fr", "de"}));
    EXPECT_TRUE(store->setting_boolean_value("automatic_subtitles", false));
    EXPECT_FALSE(store->setting_boolean_value("radar_heuristic", true));
    EXPECT_EQ(store->setting_stringarray_value("radar_mime_types_excluded"), (std::vector<std::string>{"a/b", "c/d"}));
    EXPECT_EQ(store->setting_stringarray_value("radar_headers_removed"), std::vector<std::string>{"X-One"});
    EXPECT_EQ(store->setting_stringarray_value("radar_files_excluded"), std::vector<std::string>{"exe"});
    EXPECT_EQ(store->setting_stringarray_value("fragment_blacklist"), std::vector<std::string>{"seg"});
    EXPECT_EQ(store->setting_stringarray_value("ads_blacklist"), std::vector<std::string>{"ads.example"});
    EXPECT_EQ(store->setting_integer_value("conversion_profile", -1), 4);
    EXPECT_TRUE(store->setting_boolean_value("audio_normalize", false));
    EXPECT_EQ(store->setting_single_value("gui_scale", 0), 1.25F);
    EXPECT_EQ(store->setting_string_value("gui_theme", ""), "dark");
    // "none" stores its value, the empty text, not a browser's name.
    EXPECT_EQ(store->setting_string_value("cookie_from_browser", "?"), "");
    IArgumentManagerRef urls;
    ASSERT_TRUE(parser->IsArgumentPresent("urls", urls));
    EXPECT_EQ(urls->ValueAsStringArray(), std::vector<std::string>{"https://example.com/v"});
    EXPECT_EQ(errors.size(), 1U);  // the refused "--download_max 99"
    // The browsers' option, declared once the browsers are known, stands in its place in the usage and the help.
    const std::string usage = parser->FormatUsage();
    const std::string help = parser->FormatHelp(2);
    const std::size_t options = help.find("\noptions:");
    for (const auto& [shown, from, names] :
         {std::tuple{usage, std::size_t{0}, std::array<std::string_view, 3>{"[-pp ", "[--cookies_browser ", "[-redo "}},
          std::tuple{help, options,
                     std::array<std::string_view, 3>{"-pp, --playlist_policy", "--cookies_browser",
                                                     "-redo, --redownload_policy"}}}) {
        ASSERT_NE(from, std::string::npos) << shown;
        const std::size_t playlist = shown.find(names[0], from);
        const std::size_t browser = shown.find(names[1], from);
        const std::size_t redo = shown.find(names[2], from);
        ASSERT_NE(redo, std::string::npos) << shown;
        EXPECT_LT(playlist, browser) << shown;
        EXPECT_LT(browser, redo) << shown;
    }

    // The untouched settings hold the declared defaults.
    EXPECT_EQ(store->setting_integer_value("radar_minimum_size_mb", -1), 50);
    EXPECT_EQ(store->setting_string_value("lang_translator_id", "?"), "");
    EXPECT_FALSE(store->setting_stringarray_value("radar_files_excluded").empty());
    IAppSettingRef size;
    ASSERT_TRUE(store->setting_find("radar_minimum_size_mb", size));
    EXPECT_EQ(size->setting_datatype(), &type_info_of<std::int64_t>());

    // Levels: 3 basic, 15 up to intermediate, 25 up to advanced, 33 in all.
    std::vector<int> per_level(4, 0);
    for (const IAppSettingRef& setting : store->settings_list()) {
        if (!setting->setting_group().empty()) {
            ++per_level[static_cast<std::size_t>(setting->settings_expertise())];
        }
    }
    EXPECT_EQ(per_level, (std::vector<int>{3, 12, 10, 8}));
    std::vector<std::string> groups;
    for (const IAppSettingGroupRef& group : store->group_list()) {
        groups.push_back(group->group_name());
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"General", "Download", "Source Autoselect", "Media detection",
                                                "Conversion", "Accessibility"}));
    IOptionChoicesRef languages;
    IAppSettingRef subtitles;
    ASSERT_TRUE(store->setting_find("subtitle_languages", subtitles));
    ASSERT_TRUE(subtitles->have_choices(languages));
    EXPECT_EQ(languages->getchoice(0)->choice_name(), "all");
    EXPECT_GT(languages->list().size(), 20U);

    // Rows: every declared setting and group has its adapter; choices of enumerations have theirs.
    IAppSettingRef resolution;
    ASSERT_TRUE(store->setting_find("target_resolution", resolution));
    IAppSettingGuiAdapterRef row;
    ASSERT_TRUE(resolution->have_gui_adapter(row));
    EXPECT_EQ(row->title(), "Prefered Resolution");
    EXPECT_EQ(row->edit_style_lookup(), "SettingComboChoiceStyle");
    EXPECT_EQ(tvalue_to_text(row->edit_style_data("SettingIcon.StyleLookup")), "IconTargetResolution");
    IOptionChoicesRef resolutions;
    ASSERT_TRUE(resolution->have_choices(resolutions));
    IAppSettingGuiAdapterRef choice_row;
    ASSERT_TRUE(resolutions->getchoice(1)->have_gui_adapter(choice_row));
    EXPECT_EQ(choice_row->short_title(), "FHD");
    // The rows keep the declared English texts and translate them each time they are shown.
    set_translator(std::make_shared<test::MarkingTranslator>());
    EXPECT_EQ(row->title(), "[Prefered Resolution]");
    EXPECT_EQ(choice_row->title(), "[Full HD]");
    EXPECT_EQ(choice_row->short_title(), "[FHD]");
    EXPECT_EQ(choice_row->hint(), "[Full HD (1920x1080) resolution or lower]");
    set_translator(nullptr);
    IAppSettingRef heuristic;
    ASSERT_TRUE(store->setting_find("radar_heuristic", heuristic));
    ASSERT_TRUE(heuristic->have_gui_adapter(row));
    EXPECT_EQ(row->localised_style_data("checkbox.Text"), "Heuristic analysis");
    // A 64-bit count gets the integer editor.
    ASSERT_TRUE(size->have_gui_adapter(row));
    EXPECT_EQ(row->edit_style_lookup(), "SettingIntegerEditStyle");
    IAppSettingGroupRef source;
    ASSERT_TRUE(store->group_find("Source Autoselect", source));
    ASSERT_TRUE(source->have_gui_adapter(row));
    EXPECT_EQ(row->title(), "Source Auto Selection");
    EXPECT_EQ(source->settings_list().front()->setting_name(), "automatic_subtitles");

    // Credentials are stored as records of their type, their type as a number.
    TCredential credential;
    credential.friendly_name = "site";
    credential.credential_type = ECredentialType::ct_cookies_from_file;
    credential.password = "secret";
    store->start_lazy_save();
    EXPECT_TRUE(
        store->commit_value("auth_credentials", TValue::from(std::vector<TCredential>{credential, credential})));
    EXPECT_TRUE(store->stop_lazy_save());
    const std::string summary = test::python_output(R"(
import json, sys
d = json.load(open(sys.argv[1]))["auth_credentials"]
print(d["itk"], d["iqn"], d["ni"], d["v"][0]["nf"], d["v"][0]["v"]["credential_type"]["v"])
)",
                                                    {store->settings_filepath()});
    EXPECT_EQ(summary, "14 ydl_interfaces.TCredential 2 18 2\n");
    std::setlocale(LC_ALL, "C");
}

TEST(DownloaderSettings, AStoreBuiltAgainInTheSameProcessIsReadyAsTheFirst) {
    for (int round = 0; round < 2; ++round) {
        const Sandbox home;
        const auto parser = get_argument_parser();
        parser->set_command_line({"-dm", "radar", "https://example.com/v"});
        const auto store = TAppSettings::create();
        store->build_settings(home.path(".config/zs/settings.json"), declare_downloader_settings);
        ASSERT_TRUE(store->wait_settings_loaded(10'000)) << round;
        ASSERT_EQ(store->settings_state(), EAppSettingsState::ss_ready) << round;
        EXPECT_EQ(store->setting_integer_value("download_mode", -1), 2) << round;
        EXPECT_TRUE(store->commit_value("radar_minimum_size_mb", TValue::from(std::int64_t{0}))) << round;
        // The addresses are taken once, however often the options were declared.
        IArgumentManagerRef urls;
        ASSERT_TRUE(parser->IsArgumentPresent("urls", urls)) << round;
        EXPECT_EQ(urls->ValueAsStringArray(), std::vector<std::string>{"https://example.com/v"}) << round;
    }
}

}  // namespace
}  // namespace zorv
