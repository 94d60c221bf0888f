#include <gtest/gtest.h>

#include "core/locale/iso639_core.catalogue.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.originals.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(OriginalsFile, SavesAsciiAndLoadsBack) {
    const test::Sandbox home("originals");
    TOriginalsFile file(std::make_shared<TNakedOriginalProvider>());
    file.soft_name = "Zorv Downloader 6";
    file.folder_path = home.path("lang/deeper");
    file.sensitive_key = "{2C6A4F0E-1B7D-4E58-9B3A-6D0F5C2E8A71}";
    file.revision = 7;
    const std::string text = "Say \"hi\" & \xf0\x9f\x98\x80 caf\xc3\xa9";
    file.add_source_original({text, 0, 0, 4, 2}, {"flags=important"}, "src/main.cpp");
    ASSERT_TRUE(file.save_originals(""));
    const std::string path = file.build_originals_qpath();
    EXPECT_EQ(path, home.path("lang/deeper/Zorv Downloader 6_originals.json"));
    const std::string bytes = *read_file(path);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c < 0x7F; }));
    EXPECT_EQ(test::python_output("import json,sys\n"
                                  "js=json.load(open(sys.argv[1],encoding='ascii'))\n"
                                  "print(js['originals'][0]['text'][0], js['revision'], js['revision_update'],"
                                  " js['originals'][0]['refs'][0]['uname'])",
                                  {path}),
              text + " 7 txrev_unixtime main.cpp\n");

    TOriginalsFile back(std::make_shared<TNakedOriginalProvider>());
    ASSERT_TRUE(back.load_originals(path));
    EXPECT_EQ(back.soft_name, "Zorv Downloader 6");
    EXPECT_EQ(back.sensitive_key, file.sensitive_key);
    EXPECT_EQ(back.revision, 7);
    EXPECT_EQ(back.provider()->lookup_folder(), home.path("lang/deeper"));
    const auto original = back.provider()->ByString(text);
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->flags().contains(ETranslationFlag::tf_important));
    ILocaleRef french;
    ASSERT_TRUE(iso639_core::get_international()->find_lang("fr-FR", french));
    EXPECT_EQ(back.build_localisation_qpath(*french, true, ""),
              home.path("lang/deeper/Zorv Downloader 6_fr-FR_meta.json"));

    const std::string json = file.save_originals_json(false);
    EXPECT_TRUE(json.starts_with(R"({"zorv_type":"translation_originals","originals":[)"));
    EXPECT_EQ(json.find("sensitive_key"), std::string::npos);
    TOriginalsFile from_text(std::make_shared<TNakedOriginalProvider>());
    EXPECT_TRUE(from_text.load_originals_json(file.save_originals_json(true), true));
    EXPECT_EQ(from_text.provider()->original_items().size(), 1U);
    EXPECT_EQ(from_text.soft_name, "Zorv Downloader 6");

    const std::string nameless = home.write("nameless.json", R"({"originals":[],"software_name":""})");
    TOriginalsFile refused(std::make_shared<TNakedOriginalProvider>());
    refused.soft_name = "";
    EXPECT_FALSE(refused.load_originals(nameless));
    EXPECT_EQ(refused.soft_name, "");
    EXPECT_FALSE(refused.load_originals(home.path("missing.json")));
    const std::string odd = home.write("odd.json", R"({"software_name":"x","revision_update":"sometimes"})");
    EXPECT_THROW(refused.load_originals(odd), EConvertError);
}

TEST(OriginalsFile, RevisionUpdates) {
    TOriginalsFile file(std::make_shared<TNakedOriginalProvider>());
    file.revision_update = ETxRevision::txrev_manual;
    EXPECT_TRUE(file.start_revision_update());
    EXPECT_FALSE(file.start_revision_update());
    EXPECT_FALSE(file.end_revision_update());  // nothing was referenced at revision 0
    EXPECT_EQ(file.revision, 1);
    EXPECT_FALSE(file.end_revision_update());

    file.revision_update = ETxRevision::txrev_autoinc;
    EXPECT_TRUE(file.start_revision_update());
    EXPECT_EQ(file.new_revision(), 2);
    file.add_source_original({"New text", 0, 0, 1, 1}, {}, "a.cpp");
    EXPECT_TRUE(file.end_revision_update());
    EXPECT_EQ(file.revision, 2);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(OriginalsFile, TheProgramCarriesItsOwnTexts) {
    TOriginalsFile file(std::make_shared<TNakedOriginalProvider>());
    ASSERT_TRUE(file.load_originals_json(embedded_originals_json, true));
    EXPECT_EQ(file.soft_name, default_soft_name);
    EXPECT_EQ(file.sensitive_key, default_sensitive_key);
    EXPECT_EQ(file.revision, 1);
    // A text that the core library translates, found in the source with its place.
    const auto size_unit = file.provider()->ByString("MB.");
    ASSERT_TRUE(size_unit);
    EXPECT_EQ(size_unit->references().front()->unit_name(), "core_interfaces.cpp");
    EXPECT_GT(file.provider()->original_count(), 10);
}

// The settings' captions, descriptions, choice texts and option helps are kept in tables and translated where they
// are shown; the program carries them all the same.
TEST(OriginalsFile, TheProgramCarriesTheTextsOfItsTables) {
    TOriginalsFile file(std::make_shared<TNakedOriginalProvider>());
    ASSERT_TRUE(file.load_originals_json(embedded_originals_json, true));
    const struct {
        const char* text;
        const char* unit;
    } carried[] = {
        {"Working folder", "zorv_settings.declaration.cpp"},
        {"Set the directory where to store the temporary data and files.", "zorv_settings.declaration.cpp"},
        {"Convert the media to MKV format if needed and possible", "zorv_settings.declaration.cpp"},
        {"mkv (recent players)", "zorv_settings.declaration.cpp"},
        {"Heuristic analysis", "zorv_settings.declaration.cpp"},
        {"Maximum of 32 download running simultaneously", "zorv_settings.declaration.cpp"},
        {"set the working folder to receive temporary data and files", "zorv_settings.declaration.cpp"},
        {"Search for update once per day", "update.interfaces.cpp"},
        {"Use cookie data from firefox browser (Snap)", "ydl_interfaces.browsers.cpp"},
        {"Cookies from browser (recommended)", "frame_credential_editor.model.cpp"},
        {"Expert", "frm_Settings.cpp"},
    };
    for (const auto& [text, unit] : carried) {
        const auto original = file.provider()->ByString(text);
        ASSERT_TRUE(original) << text;
        ASSERT_FALSE(original->references().empty()) << text;
        EXPECT_EQ(original->references().front()->unit_name(), unit) << text;
    }
    // Names of settings, styles and icons stay out.
    for (const char* name : {"working_folder", "SettingRWDirectoryEditStyle", "IconWorkingFolder"}) {
        EXPECT_FALSE(file.provider()->ByString(name)) << name;
    }
}

}  // namespace
}  // namespace zorv
