#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/core_interfaces.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.translation.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::FakeObject;

const std::string fixtures = test::source_dir + "/tests/downloader/localisation/fixtures";
const std::string fixture_meta = fixtures + "/Zorv Downloader 6_fr-FR_meta.json";
const std::string fixture_data = fixtures + "/Zorv Downloader 6_fr-FR_data.json";

// The program's originals, a label that carries one of them, and the key that signs sensitive texts.
struct Program {
    Program() {
        ITranslationParserRef parser = std::make_shared<test::KeyParser>("fixture-key");
        set_translation_parser(parser);
        label->properties = {{"Text", std::string("Settings")}};
        link->properties = {{"Text", std::string("Visit https://www.example.com")}};
        for (const char* text : {"Settings", "Open %s", "Downloaded %d files", "Visit https://www.example.com",
                                 "Fish & Chips", "Not translated"}) {
            auto original = TOriginalItem::CreateFromValue(std::string(text), {}, 1766000000, true);
            original->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
            provider->TryAdd(original);
        }
        provider->ByString("Settings")
            ->add_reference(TOriginalReference::CreateFromPersistent(label, "", "Form.Label", "Text", 1, false), false);
        provider->ByString("Visit https://www.example.com")
            ->add_reference(TOriginalReference::CreateFromPersistent(link, "", "Form.Link", "Text", 1, false), false);
        provider->set_lookup_folder(home.make_folder("lang"));
    }
    ~Program() {
        set_translator(nullptr);
        clear_translation_parser();
    }
    [[nodiscard]] TTranslationRef french_from_fixture() const {
        auto tx = TTranslation::Create(provider, nullptr, ETranslationSource::txsrc_local_file);
        EXPECT_EQ(tx->load_file(fixture_meta), ETranslationState::txs_meta);
        EXPECT_TRUE(tx->load_data(false));
        return tx;
    }

    test::Sandbox home{"translation"};
    std::shared_ptr<FakeObject> label = FakeObject::make("Label", "TLabel");
    std::shared_ptr<FakeObject> link = FakeObject::make("Link", "TLabel");
    TNakedOriginalProviderRef provider = std::make_shared<TNakedOriginalProvider>();
};

TEST(Translation, LoadsTheFilesAndTranslatesOnceApplied) {
    const Program program;
    const TTranslationRef french = program.french_from_fixture();
    EXPECT_EQ(french->locale()->language_code(), "fr-FR");
    EXPECT_EQ(french->soft_name(), "Zorv Downloader 6");
    EXPECT_EQ(french->translator_name(), "Zorv team");
    EXPECT_EQ(french->revision(), 1766880000);
    EXPECT_EQ(french->stats().orphan_translation, 1);  // its original left the program
    EXPECT_EQ(french->stats().available_count, 5);
    EXPECT_EQ(french->stats().need_signature_count, 0);
    EXPECT_EQ(french->stats().unavailable_count, 1);

    // Loading shows nothing yet.
    EXPECT_EQ(translate("Settings"), "Settings");
    EXPECT_EQ(std::get<std::string>(program.label->properties["Text"]), "Settings");

    french->Apply();
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    EXPECT_EQ(translate("Fish & Chips"), "Poisson & frites");
    EXPECT_EQ(translate("Not translated"), "Not translated");
    EXPECT_EQ(translate("Unknown text"), "Unknown text");
    EXPECT_EQ(translate_fmt("Open %s", "a.mp4"), "Ouvrir a.mp4");
    // A translated format that does not fit its arguments shows the original one.
    EXPECT_EQ(translate_fmt("Downloaded %d files", 3), "Downloaded 3 files");
    // An untranslated format that does not fit its arguments is formatted as far as it goes.
    EXPECT_EQ(translate_fmt("%s of %s", "one"), "one of [arg. out of range]");
    EXPECT_EQ(std::get<std::string>(program.label->properties["Text"]), "R\xc3\xa9glages");
    EXPECT_EQ(std::get<std::string>(program.link->properties["Text"]), "Visitez https://www.example.com");
    EXPECT_EQ(french->stats().applied_reference_count, 2);
    ILocaleRef locale;
    EXPECT_TRUE(translator_locale(locale));
    EXPECT_EQ(locale, french->locale());
}

TEST(Translation, TamperedSensitiveTextStaysEnglish) {
    const Program program;
    std::string data = *read_file(fixture_data);
    const std::string signed_text = "Visitez https://www.example.com";
    data.replace(data.find(signed_text), signed_text.size(), "Visitez https://www.evil.example");
    const std::string folder = program.home.make_folder("tampered");
    program.home.write("tampered/Zorv Downloader 6_fr-FR_meta.json", *read_file(fixture_meta));
    program.home.write("tampered/Zorv Downloader 6_fr-FR_data.json", data);

    auto tx = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    EXPECT_EQ(tx->load_file(folder + "/Zorv Downloader 6_fr-FR_meta.json"), ETranslationState::txs_meta);
    EXPECT_TRUE(tx->load_data(false));
    EXPECT_EQ(tx->stats().need_signature_count, 1);
    tx->Apply();
    EXPECT_EQ(translate("Visit https://www.example.com"), "Visit https://www.example.com");
    EXPECT_EQ(std::get<std::string>(program.link->properties["Text"]), "Visit https://www.example.com");
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
}

TEST(Translation, SavedFilesArePureAsciiAndReadBackEqual) {
    const Program program;
    auto original = TOriginalItem::CreateFromValue(std::string("Say \"hi\" & smile"), {}, 5, true);
    program.provider->TryAdd(original);
    auto tx = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    ILocaleRef german;
    ASSERT_TRUE(iso639_core::get_international()->find_lang("de-DE", german));
    tx->Init(german, "Zorv Downloader 6");
    const std::string translated =
        "Sag \"hallo\" & l\xc3\xa4"
        "chle \xf0\x9f\x98\x80";
    tx->translation_for(original)->set_as_string(translated);
    tx->translation_for(original)->set_revision(5);
    tx->setmeta_info("translator_name", "J\xc3\xbcrgen");
    tx->set_translation_date(46000.25);
    const std::string folder = tx->SaveToDirectory();
    const std::string meta = folder + "/Zorv Downloader 6_de-DE_meta.json";
    const std::string data = folder + "/Zorv Downloader 6_de-DE_data.json";
    for (const std::string& file : {meta, data}) {
        const std::string bytes = *read_file(file);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c < 0x7F; })) << file;
    }
    const std::string check = test::python_output(
        "import json,sys\n"
        "meta=json.load(open(sys.argv[1],encoding='ascii'))\n"
        "data=json.load(open(sys.argv[2],encoding='ascii'))\n"
        "print(meta['locale'], meta['date'], meta['infos'][1], data['tx'][0]['trad'][0], data['chan']=='')\n",
        {meta, data});
    EXPECT_EQ(check, "de-DE 46000.25 J\xc3\xbcrgen " + translated + " True\n");

    auto back = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    EXPECT_EQ(back->load_file(meta), ETranslationState::txs_meta);
    EXPECT_TRUE(back->load_data(false));
    EXPECT_EQ(back->item_of(*original)->as_string(), translated);
    EXPECT_TRUE(back->CheckPublicTranslationPresenceInLocal());
}

TEST(Translation, FailedOrRefusedLoadsChangeNothing) {
    const Program program;
    const TTranslationRef french = program.french_from_fixture();
    french->Apply();
    const std::string broken = program.home.write("broken_data.json", "{ not json");
    EXPECT_FALSE(french->LoadFromFile(broken, french->revision() + 10));
    EXPECT_EQ(french->revision(), 1766880000);
    EXPECT_EQ(french->state(), ETranslationState::txs_meta);  // the data file answers loaded, the state stays
    EXPECT_EQ(french->stats().available_count, 5);
    EXPECT_FALSE(french->LoadFromFile(fixture_data, french->revision() - 1));
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");

    EXPECT_TRUE(french->LoadFromFile(fixture_data, french->revision() + 10));
    EXPECT_EQ(french->revision(), 1766880010);

    // A locale that is no language code, or a name that leads out of the folder, is not taken.
    const std::string odd = program.home.write(
        "odd_meta.json", R"({"zorv_type":"translation_meta","locale":"../fr-FR","sname":"../../x"})");
    auto tx = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    EXPECT_EQ(tx->load_file(odd), ETranslationState::txs_empty);
    const std::string named = program.home.write("named_meta.json", R"({"locale":"fr_XX","sname":"../../x"})");
    EXPECT_EQ(tx->load_file(named), ETranslationState::txs_meta);
    EXPECT_EQ(tx->locale()->language_code().substr(0, 2), "fr");
    EXPECT_NE(tx->soft_name(), "../../x");
    EXPECT_THROW(tx->load_file(broken), Exception);
    // A translation made for the program keeps the program's name, whatever a delivered file calls it.
    const std::string foreign = program.home.write("foreign_meta.json", R"({"locale":"fr-FR","sname":"Other"})");
    auto own = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_online);
    own->Init(nullptr, "Zorv Downloader 6");
    EXPECT_TRUE(own->LoadFromFile(foreign, 1));
    EXPECT_EQ(own->soft_name(), "Zorv Downloader 6");
    EXPECT_EQ(own->data_file_name(), "Zorv Downloader 6_fr-FR_data.json");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(LegacyIniTranslation, ReadsEntriesByTextAndByComponentPath) {
    const Program program;
    auto list = std::make_shared<TOriginalItem>(true);
    list->set_flags({ETranslationFlag::tf_array});
    list->set_as_array({"Low", "High"});
    list->add_reference(
        TOriginalReference::CreateFromPersistent(nullptr, "", "Settings.Panel.Quality", "Items", 1, false), false);
    program.provider->TryAdd(list);
    // Windows-1252 bytes ("é" is 0xE9) in a file that names its code page.
    const std::string ini =
        "[Locale]\r\nlang_code=1036\r\ntranslation_date=12/28/2026 10:30:00\r\ntranslator_name='Ren\xe9 ''R'''\r\n"
        "code_page=1252\r\n[Global]\r\nTin_code_string_count=3\r\nTin_comp_string_count=2\r\n"
        "[0000_INCODE]\r\noriginal=Settings\r\nlocale=R\xe9glages\r\n"
        "[0001_INCODE]\r\noriginal=Same\r\nlocale=Same\r\n"
        "[0002_INCODE]\r\noriginal=Gone text\r\nlocale=Texte disparu\r\n"
        "[0000_INCOMP]\r\noriginal=Low\r\nlocale=Bas\r\ncontrol=Settings.Quality.Items.0\r\n"
        "[0001_INCOMP]\r\noriginal=High\r\nlocale=Haut\r\ncontrol=Settings.Quality.Items.1\r\n";
    const std::string file = program.home.write("old_fr.ini", ini);
    auto tx = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    EXPECT_EQ(tx->load_ini(file, "Zorv Downloader 6"), ETranslationState::txs_loaded);
    EXPECT_EQ(tx->locale()->language_code(), "fr-FR");
    EXPECT_EQ(tx->translator_name(), "Ren\xc3\xa9 'R'");
    EXPECT_EQ(tx->getmeta_info("code_page"), "1252");
    EXPECT_EQ(tx->revision(), 1798453800);
    EXPECT_EQ(tx->item_of(*program.provider->ByString("Settings"))->as_string(), "R\xc3\xa9glages");
    EXPECT_EQ(tx->item_of(*list)->as_array(), (std::vector<std::string>{"Bas", "Haut"}));
    EXPECT_EQ(tx->stats().available_count, 4);

    // A date without its time is still the translation's date, not the file's.
    const std::string dated =
        program.home.write("dated.ini", "[Locale]\nlang_code=1036\ntranslation_date=12/28/2026\n");
    auto day_only = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    (void)day_only->load_ini(dated, "x");
    EXPECT_EQ(day_only->revision(), 1798416000);

    const std::string unknown = program.home.write("bad.ini", "[Locale]\nlang_code=0\n");
    auto refused = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    EXPECT_EQ(refused->load_ini(unknown, "x"), ETranslationState::txs_empty);
    EXPECT_EQ(refused->locale(), nullptr);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(Translation, ThreadsTranslateWhileLanguagesLoadAndApply) {
    const Program program;
    const TTranslationRef french = program.french_from_fixture();
    auto german = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
    ILocaleRef de;
    ASSERT_TRUE(iso639_core::get_international()->find_lang("de-DE", de));
    german->Init(de, "Zorv Downloader 6");
    german->translation_for(program.provider->ByString("Settings"))->set_as_string("Einstellungen");
    german->translation_for(program.provider->ByString("Settings"))->set_revision(1766000000);
    const std::string corrupt = program.home.write("corrupt_data.json", "{\"tx\": [");

    std::atomic<bool> done = false;
    std::atomic<int> wrong = 0;
    std::vector<std::jthread> readers;
    readers.reserve(4);
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const std::string text = translate("Settings");
                if (text != "Settings" && text != "R\xc3\xa9glages" && text != "Einstellungen") {
                    ++wrong;
                }
                const std::string opened = translate_fmt("Open %s", "x");
                if (opened != "Open x" && opened != "Ouvrir x") {
                    ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        // A worker loads while the others translate; applying happens on this thread.
        std::jthread loader([&] {
            auto tx = TTranslation::Create(program.provider, nullptr, ETranslationSource::txsrc_local_file);
            EXPECT_EQ(tx->load_file(fixture_meta), ETranslationState::txs_meta);
            EXPECT_FALSE(tx->LoadFromFile(corrupt, 0));
        });
        (round % 2 == 0 ? french : german)->Apply();
    }
    german->Apply();
    done = true;
    readers.clear();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(translate("Settings"), "Einstellungen");
}

}  // namespace
}  // namespace zorv
