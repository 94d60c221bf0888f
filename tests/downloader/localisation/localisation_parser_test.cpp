#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/core_interfaces.hpp"
#include "core/base/exception.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "downloader/localisation/localisation.services.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string fixtures = test::source_dir + "/tests/downloader/localisation/fixtures";

ILocaleRef locale_of(std::string_view code) {
    ILocaleRef locale;
    EXPECT_TRUE(iso639_core::get_international()->find_lang(code, locale));
    return locale;
}

// A provider that knows one declared text.
struct KnownTexts {
    KnownTexts() {
        settings->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
        provider->TryAdd(settings);
    }
    std::shared_ptr<TNakedOriginalProvider> provider = std::make_shared<TNakedOriginalProvider>();
    TOriginalItemRef settings = TOriginalItem::CreateFromValue(std::string("Settings"), {}, 1766000000, true);
};

struct Recorder final : ITranslationParserClient {
    void parser_state_changed(TTranslationParser& parser) override { states.push_back(parser.state()); }
    void translation_loaded(TTranslationParser&, const TTranslationRef& tx) override { loaded = tx; }
    std::vector<ETranslationParserState> states;
    TTranslationRef loaded;
};

TEST(TranslationParser, ListsAndLoadsTheLocalFolder) {
    const test::Sandbox home("parser");
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("lang/") + name, *read_file(fixtures + "/" + name));
    }
    home.write("lang/Zorv Downloader 6_de-DE_meta.json", R"({"locale":"de-DE"})");  // its data file is missing
    home.write("lang/Zorv Downloader 6_xx_meta.json", "not json");
    const KnownTexts known;
    const auto& [provider, settings] = known;

    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key"));
    const auto recorder = std::make_shared<Recorder>();
    parser->register_client(recorder);
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_local_file, ""));
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_success_changed);
    const auto list = parser->availables();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].get_key(), "fr-FR|local");
    EXPECT_EQ(list[0].tx_count, 4);

    // The key that the settings store names the public translation; offline, its local copy stands for it.
    TTranslationAvailable found;
    EXPECT_TRUE(parser->is_available("fr-FR|public", found, true));
    EXPECT_EQ(found.source, ETranslationSource::txsrc_local_file);
    EXPECT_TRUE(parser->is_available("fr-FR", found, false));
    TTranslationAvailable none;
    EXPECT_FALSE(parser->is_available("de-DE|public", none, true));  // no service: nothing is prepared

    ASSERT_TRUE(parser->start_load_op(found));
    parser->wait();
    EXPECT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    ASSERT_TRUE(recorder->loaded);
    EXPECT_EQ(parser->current(), recorder->loaded);
    recorder->loaded->Apply();
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    EXPECT_TRUE(parser->mark_applied(recorder->loaded));
    EXPECT_TRUE(parser->availables()[0].loaded);
    set_translator(nullptr);

    // A file under a folder whose name holds "_data." still finds its own meta file.
    const std::string odd = home.make_folder("my_data.files");
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("my_data.files/") + name, *read_file(fixtures + "/" + name));
    }
    TTranslationAvailable elsewhere = found;
    elsewhere.path = odd + "/Zorv Downloader 6_fr-FR_data.json";
    ASSERT_TRUE(parser->start_load_op(elsewhere));
    parser->wait();
    EXPECT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
}

TEST(TranslationParser, AHandWrittenTranslationIsShownUnderItsLocalKey) {
    // Written as a translator would: no revision on its texts, and a name of its own in "sname".
    const test::Sandbox home("parser");
    home.write("lang/Zorv Downloader 6_fr-FR_meta.json",
               R"({"zorv_type": "translation_meta", "locale": "fr-FR", "revn": 1, "sname": "Mon essai"})");
    home.write("lang/Zorv Downloader 6_fr-FR_data.json",
               R"({"zorv_type": "translation_data", "tx": [{"otid": "f4f70727dc34561dfde1a3c529b6205c", )"
               R"("trad": ["R\u00e9glages"]}]})");
    const KnownTexts known;
    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(known.provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key"));
    const auto recorder = std::make_shared<Recorder>();
    parser->register_client(recorder);
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_local_file, ""));
    parser->wait();
    TTranslationAvailable found;
    ASSERT_TRUE(parser->is_available("fr-FR|local", found, false));
    ASSERT_TRUE(parser->start_load_op(found));
    parser->wait();
    ASSERT_TRUE(recorder->loaded);
    recorder->loaded->Apply();
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    set_translator(nullptr);
    // Its files keep the program's names when it is saved again.
    const auto loaded = std::dynamic_pointer_cast<TTranslation>(recorder->loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->soft_name(), "Zorv Downloader 6");
    EXPECT_EQ(loaded->data_file_name(), "Zorv Downloader 6_fr-FR_data.json");
    (void)loaded->SaveToDirectory();
    EXPECT_FALSE(file_exists(home.path("lang/Mon essai_fr-FR_data.json")));
    EXPECT_FALSE(file_exists(home.path("lang/Mon essai_fr-FR_meta.json")));
}

TEST(TranslationParser, MergesByLocaleSourceAndChannel) {
    TTranslationParser parser;
    const ILocaleRef french = locale_of("fr-FR");
    const auto online = [&french](std::string channel, TDateTime when) {
        return TTranslationAvailable{.source = ETranslationSource::txsrc_online,
                                     .lang = french,
                                     .channel = std::move(channel),
                                     .timestamp = when};
    };
    EXPECT_EQ(parser.merge_availables({online("public", 100), online("anna", 90)}), 2);
    // An older public entry changes nothing; a newer one replaces it in place, and counts.
    EXPECT_EQ(parser.merge_availables({online("public", 50)}), 0);
    EXPECT_EQ(parser.merge_availables({online("public", 120)}), 1);
    const auto list = parser.availables();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].timestamp, 120);
    EXPECT_EQ(list[1].channel, "anna");  // the translator's entry stays beside the public one
    TTranslationAvailable latest;
    EXPECT_TRUE(parser.is_available(french, latest));
    EXPECT_EQ(latest.timestamp, 120);
    EXPECT_TRUE(parser.is_available("fr-FR|anna", latest, false));
    EXPECT_EQ(latest.channel, "anna");
}

TEST(TranslationParser, ListsAndLoadsTranslationsCarriedInside) {
    register_translation_resource("carried_list", R"({"list":[{"locale":"fr-FR","channel":"","revn":1798453800,)"
                                                  R"("url":"carried_fr","tx_count":4,"or_count":6}]})");
    register_translation_resource("carried_fr_meta", *read_file(fixtures + "/Zorv Downloader 6_fr-FR_meta.json"));
    register_translation_resource("carried_fr_data", *read_file(fixtures + "/Zorv Downloader 6_fr-FR_data.json"));
    const KnownTexts known;
    const auto& [provider, settings] = known;

    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", "", "carried", "fixture-key"));
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_resource, ""));
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_success_changed);
    TTranslationAvailable found;
    ASSERT_TRUE(parser->is_available(ETranslationSource::txsrc_resource, locale_of("fr-FR"), "", found));
    EXPECT_EQ(found.get_key(), "fr-FR|resource");
    ASSERT_TRUE(parser->start_load_op(found.index));
    parser->wait();
    ASSERT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    const auto tx = std::dynamic_pointer_cast<TTranslation>(parser->current());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->item_of(*settings)->as_string(), "R\xc3\xa9glages");

    // A prefix without resources fails; none at all lists nothing.
    for (const auto& [prefix, state] : {std::pair{"absent", ETranslationParserState::tps_error},
                                        std::pair{"", ETranslationParserState::tps_success_nochange}}) {
        ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", "", prefix, "fixture-key"));
        ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_resource, ""));
        parser->wait();
        EXPECT_EQ(parser->state(), state);
    }
}

TEST(TranslationParser, ScanWritesComputedFieldsBackIntoTheMetaFile) {
    const test::Sandbox home("scan");
    home.write("lang/Zorv Downloader 6_fr-FR_data.json", *read_file(fixtures + "/Zorv Downloader 6_fr-FR_data.json"));
    const std::string meta = home.write("lang/Zorv Downloader 6_fr-FR_meta.json", R"({"locale":"fr-FR","revn":0})");
    // Of the data file's items only this one names a known text, with one line.
    const KnownTexts known;
    const auto& provider = known.provider;

    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key"));
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_local_file, ""));
    parser->wait();
    const auto list = parser->availables();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].tx_count, 1);
    EXPECT_EQ(list[0].or_count, 1);
    EXPECT_NE(list[0].timestamp, 0);

    const std::string written = *read_file(meta);
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char c) { return (c & 0x80) == 0; }));
    const auto stored = parse_json_object(written);
    ASSERT_TRUE(stored);
    const JsonView js(*stored);
    EXPECT_EQ(js["tx_count"].int32(), 1);
    EXPECT_EQ(js["or_count"].int32(), 1);
    EXPECT_DOUBLE_EQ(js["date"].number(), list[0].timestamp);
    // The language's flag comes from the flag package and is kept with the meta.
    EXPECT_EQ(js["flag_svg"].text(), *read_file(std::string(system_flags_folder) + "/fr.svg"));
    EXPECT_EQ(list[0].flag_svg, js["flag_svg"].text());
}

TEST(TranslationParser, AnswersByIndexSourceAndChannel) {
    TTranslationParser parser;
    const ILocaleRef french = locale_of("fr-FR");
    const ILocaleRef own = iso639_core::get_international()->user_default();
    ASSERT_TRUE(own);
    const auto entry = [](ETranslationSource source, const ILocaleRef& locale, std::string channel, TDateTime when) {
        return TTranslationAvailable{.source = source,
                                     .lang = locale,
                                     .channel = std::move(channel),
                                     .timestamp = when,
                                     .tx_count = 1,
                                     .or_count = 2};
    };
    using enum ETranslationSource;
    ASSERT_EQ(
        parser.merge_availables({entry(txsrc_online, french, "public", 100), entry(txsrc_online, french, "anna", 300),
                                 entry(txsrc_local_file, french, "local", 200), entry(txsrc_online, own, "", 50)}),
        4);
    TTranslationAvailable found;
    EXPECT_TRUE(parser.is_available(2, found));
    EXPECT_EQ(found.channel, "local");
    EXPECT_FALSE(parser.is_available(4, found));
    EXPECT_TRUE(parser.is_available(-1, found));  // the best entry of the user's own language
    EXPECT_EQ(found.lang, own);

    const struct {
        ETranslationSource source;
        std::string_view channel;
        bool present;
        TDateTime timestamp;
    } cases[] = {
        {txsrc_online, "", true, 300},     {txsrc_online, "public", true, 100}, {txsrc_online, "bob", false, 0},
        {txsrc_local_file, "", true, 200}, {txsrc_resource, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel));
        EXPECT_EQ(parser.is_available(c.source, french, c.channel, found), c.present);
        EXPECT_EQ(found.timestamp, c.timestamp);
    }
    std::vector<TTranslationAvailable> online;
    EXPECT_TRUE(parser.get_online_available(online));
    EXPECT_EQ(online.size(), 3U);
    EXPECT_FALSE(parser.start_load_op(4));
}

TEST(TranslationParser, TheLocalScanOffersLegacyFilesForLanguagesThatNothingNewerTranslates) {
    const test::Sandbox home("legacy");
    const std::string ini =
        "[Locale]\r\nlang_code=%d\r\ntranslation_date=12/28/2026 10:30:00\r\n[Global]\r\n"
        "Tin_code_string_count=1\r\n[0000_INCODE]\r\noriginal=Settings\r\nlocale=%s\r\n";
    const std::string german =
        home.write("lang/Zorv Downloader 6_de.ini", format_text(ini, 1031, std::string("Einstellungen")));
    home.write("lang/Zorv Downloader 6_fr.ini", format_text(ini, 1036, std::string("Vieux r\xe9glages")));
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("lang/") + name, *read_file(fixtures + "/" + name));
    }
    const KnownTexts known;
    const auto& [provider, settings] = known;
    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key"));
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_local_file, ""));
    parser->wait();
    TTranslationAvailable found;
    ASSERT_TRUE(parser->is_available("de-DE|local", found, false));
    EXPECT_EQ(found.path, german);
    ASSERT_TRUE(parser->is_available("fr-FR|local", found, false));
    EXPECT_TRUE(found.path.ends_with("_data.json")) << "the newer file stands for French";

    ASSERT_TRUE(parser->is_available("de-DE|local", found, false));
    ASSERT_TRUE(parser->start_load_op(found));
    parser->wait();
    ASSERT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    const auto tx = std::dynamic_pointer_cast<TTranslation>(parser->current());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->item_of(*settings)->as_string(), "Einstellungen");
}

TEST(TranslationParser, ConvertsLegacyIniFilesAndDeletesOnlyTheConvertedOnes) {
    const test::Sandbox home("convert");
    // The count is only the file's word: the sections that it holds are read, at once.
    const std::string good = home.write(
        "old/zorv_fr.ini",
        "[Locale]\r\nlang_code=1036\r\ntranslation_date=12/28/2026 10:30:00\r\ncode_page=1252\r\n[Global]\r\n"
        "Tin_code_string_count=2000000000\r\nTin_comp_string_count=0\r\n[0000_INCODE]\r\noriginal=Settings\r\n"
        "locale=R\xe9glages\r\n");
    const std::string bad = home.write("old/zorv_xx.ini", "[Locale]\nlang_code=0\n");
    const KnownTexts known;
    const auto& [provider, settings] = known;

    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key"));
    EXPECT_EQ(parser->convert_old_translation("zorv_", home.path("old"), true), 1);
    EXPECT_FALSE(file_exists(good));
    EXPECT_TRUE(file_exists(bad));  // not converted, so kept

    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_local_file, ""));
    parser->wait();
    TTranslationAvailable found;
    ASSERT_TRUE(parser->is_available("fr-FR|local", found, false));
    ASSERT_TRUE(parser->start_load_op(found.index));
    parser->wait();
    ASSERT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    const auto tx = std::dynamic_pointer_cast<TTranslation>(parser->current());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->item_of(*settings)->as_string(), "R\xc3\xa9glages");
    EXPECT_EQ(tx->flag_svg(), *read_file(std::string(system_flags_folder) + "/fr.svg"));
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(TranslationParser, ListsDownloadsAndKeepsTheServiceTranslation) {
    const test::Sandbox home("service");
    const test::LocalServer service(
        {"python3", test::source_dir + "/tests/downloader/localisation/translation_service.py",
         fixtures + "/Zorv Downloader 6_fr-FR_data.json", fixtures + "/Zorv Downloader 6_fr-FR_meta.json"});
    const KnownTexts known;
    const auto& [provider, settings] = known;
    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", service.url("get_translation.php"), home.path("lang"), "",
                             "fixture-key"));
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_online, ""));
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_success_changed);
    TTranslationAvailable entry;
    ASSERT_TRUE(parser->is_available("fr-FR|public", entry, false));
    EXPECT_EQ(entry.source, ETranslationSource::txsrc_online);
    EXPECT_EQ(parser->soft_name(), "Zorv Downloader 6");

    ASSERT_TRUE(parser->start_load_op(entry));
    parser->wait();
    ASSERT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    // The list counts more translated texts than the download holds: the translation takes the list's count.
    ASSERT_TRUE(parser->current());
    EXPECT_EQ(std::dynamic_pointer_cast<TTranslation>(parser->current())->stats().available_count, 5);
    // The stored copy carries the program's own name, inside the folder, whatever the service named.
    EXPECT_TRUE(read_file(home.path("lang/Zorv Downloader 6_fr-FR_data.json")));
    EXPECT_TRUE(read_file(home.path("lang/Zorv Downloader 6_fr-FR_meta.json")));
    EXPECT_FALSE(read_file(home.path("x_fr-FR_data.json")));
    EXPECT_FALSE(read_file(home.root() + "/x_fr-FR_data.json"));
    TTranslationAvailable local;
    ASSERT_TRUE(parser->is_available("fr-FR|local", local, false));

    // A download address elsewhere than the service's own host over https is never followed.
    for (const std::string& elsewhere : {service.url("download.php"), std::string("file:///etc/hostname"),
                                         std::string("https://tx.example.invalid/x")}) {
        TTranslationAvailable moved = entry;
        moved.path = elsewhere;
        ASSERT_TRUE(parser->start_load_op(moved));
        parser->wait();
        EXPECT_EQ(parser->load_state(), ETranslationParserState::tps_error) << elsewhere;
    }

    // Later, with the service gone: the stored copy is still there.
    const auto offline = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(offline->init(provider, "Zorv Downloader 6", "http://127.0.0.1:1/get_translation.php",
                              home.path("lang"), "", "fixture-key"));
    ASSERT_TRUE(offline->start_list_op(ETranslationSource::txsrc_online, ""));
    offline->wait();
    EXPECT_EQ(offline->state(), ETranslationParserState::tps_error);
    ASSERT_TRUE(offline->start_list_op(ETranslationSource::txsrc_local_file, ""));
    offline->wait();
    TTranslationAvailable copy;
    ASSERT_TRUE(offline->is_available("fr-FR|public", copy, true));
    ASSERT_TRUE(offline->start_load_op(copy));
    offline->wait();
    ASSERT_TRUE(offline->current());
    std::dynamic_pointer_cast<TTranslation>(offline->current())->Apply();
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    set_translator(nullptr);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(TranslationParser, ADownloadAddressOnTheServicesOwnHostOverHttpsIsFollowed) {
    const test::Sandbox home("tls-service");
    const test::TestCertificate certificate = test::make_test_certificate(home.make_folder("tls"));
    const test::LocalServer service(
        {"python3", test::source_dir + "/tests/downloader/localisation/translation_service.py",
         fixtures + "/Zorv Downloader 6_fr-FR_data.json", fixtures + "/Zorv Downloader 6_fr-FR_meta.json",
         certificate.certificate, certificate.key});
    const std::string origin = "https://127.0.0.1:" + std::to_string(service.port());
    const KnownTexts known;
    const auto& [provider, settings] = known;
    const auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(provider, "Zorv Downloader 6", origin + "/get_translation.php", home.path("lang"), "",
                             "fixture-key"));
    parser->set_ca_file(certificate.certificate);
    ASSERT_TRUE(parser->start_list_op(ETranslationSource::txsrc_online, ""));
    parser->wait();
    TTranslationAvailable entry;
    ASSERT_TRUE(parser->is_available("fr-FR|public", entry, false));
    // The same service under another name is another host.
    for (const auto& [address, followed] :
         {std::pair{origin + "/download.php", true},
          std::pair{"https://localhost:" + std::to_string(service.port()) + "/download.php", false}}) {
        SCOPED_TRACE(address);
        TTranslationAvailable moved = entry;
        moved.path = address;
        ASSERT_TRUE(parser->start_load_op(moved));
        parser->wait();
        EXPECT_EQ(parser->load_state(),
                  followed ? ETranslationParserState::tps_success_loaded : ETranslationParserState::tps_error);
    }
}

TEST(Translation, LoadsATranslatorsWorkFromTheEditor) {
    const test::Sandbox home("editor");
    const test::LocalServer service(
        {"python3", test::source_dir + "/tests/downloader/localisation/translation_service.py",
         fixtures + "/Zorv Downloader 6_fr-FR_data.json", fixtures + "/Zorv Downloader 6_fr-FR_meta.json"});
    const KnownTexts known;
    const auto& [provider, settings] = known;
    const ILocaleRef french = locale_of("fr-FR");

    // Without the editor's address nothing is asked and nothing changes.
    auto tx = TTranslation::Create(provider, nullptr, ETranslationSource::txsrc_online);
    EXPECT_FALSE(tx->load_online(french, "Zorv Downloader 6", "anna"));
    EXPECT_FALSE(tx->get_online_json());
    EXPECT_EQ(tx->state(), ETranslationState::txs_empty);

    tx->set_editor_url(service.url("translation%20editor/retrieve_translation.php"));
    ASSERT_TRUE(tx->load_online(french, "Zorv Downloader 6", "anna"));
    EXPECT_EQ(tx->state(), ETranslationState::txs_loaded);
    EXPECT_EQ(tx->channel(), "anna");
    EXPECT_EQ(tx->translator_name(), "anna");
    EXPECT_EQ(tx->revision(), 1766880000);  // the greatest item revision
    TlocalisedItemRef item;
    ASSERT_TRUE(tx->FindTranslation("Settings", item));
    EXPECT_EQ(item->as_string(), "R\xc3\xa9glages");
    EXPECT_TRUE(tx->FindTranslation(settings->id(), item));
    EXPECT_FALSE(tx->FindTranslation("Never declared", item));
    EXPECT_FALSE(item);

    // A request that fails keeps the loaded work; an answer for another language is refused.
    tx->set_editor_url("http://127.0.0.1:1/retrieve_translation.php");
    EXPECT_FALSE(tx->load_online(french, "Zorv Downloader 6", "anna"));
    EXPECT_EQ(tx->item_of(*settings)->as_string(), "R\xc3\xa9glages");
    auto stranger = TTranslation::Create(provider, nullptr, ETranslationSource::txsrc_online);
    stranger->set_editor_url(service.url("translation%20editor/retrieve_translation.php"));
    EXPECT_THROW(stranger->load_online(french, "Zorv Downloader 6", "stranger"), Exception);
}

TEST(TranslationServices, AddressesAndLanguageKeys) {
    TServiceConfig config;
    EXPECT_EQ(translation_services(config).update_url, "");
    EXPECT_EQ(translation_services(config).flags_url, "");
    config.translation_server = "https://tx.example.test/";
    const TTranslationServices services = translation_services(config);
    EXPECT_EQ(services.update_url, "https://tx.example.test/get_translation.php");
    EXPECT_EQ(services.editor_url, "https://tx.example.test/translation%20editor/retrieve_translation.php");
    EXPECT_EQ(services.flags_url, "https://tx.example.test/i/flags");
    EXPECT_EQ(services.translator_url, "https://tx.example.test/translation%20editor/");
    for (const char* good : {"fr-FR", "fr-FR|local", "de-DE|public", "fr-FR|anna"}) {
        EXPECT_TRUE(valid_language_key(good)) << good;
    }
    for (const char* bad : {"", "|local", "zz-ZZ|local", "Estonian"}) {
        EXPECT_FALSE(valid_language_key(bad)) << bad;
    }
}

}  // namespace
}  // namespace zorv
