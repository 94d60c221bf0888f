#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log_objects.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/logic/french_translation.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string fixtures = test::source_dir + "/tests/downloader/localisation/fixtures";

/// The test's thread is the main thread; posted work waits until the test runs it.
class MainQueue {
public:
    MainQueue() { install_main_thread(executor_); }
    ~MainQueue() { install_main_thread(nullptr); }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return executor_->run_until(done, limit);
    }

private:
    std::shared_ptr<TManualMainThread> executor_ = std::make_shared<TManualMainThread>();
};

/// A windows' engine over `folder`, whose posted work the test's main thread runs.
std::shared_ptr<TTranslationEngine> windows_engine(const std::string& folder) {
    auto engine =
        TTranslationEngine::Create([](std::function<void()> work) { (void)post_to_main_thread(std::move(work)); });
    engine->originals().folder_path = folder;
    engine->originals().soft_name = std::string(default_soft_name);
    return engine;
}

/// Texts of the program's code that the engine's originals hold.
void add_code_texts(TTranslationEngine& engine, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        auto original = TOriginalItem::CreateFromValue(std::string(text), {}, 1766000000, true);
        original->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
        engine.NakedProvider()->TryAdd(original);
    }
}

/// A translation service on a closed loopback port: asking it fails at once.
TServiceConfig closed_service() {
    TServiceConfig services;
    services.translation_server = "http://127.0.0.1:9/";
    return services;
}

TEST(FormLanguage, TheChosenLanguageLoadsWhenItsListArrivesAndOnlyOnce) {
    static const TLogEngineGuard engine;
    const test::Sandbox home;
    test::put_french_translation(home);
    get_argument_parser()->set_command_line({"--lang_id", "fr-FR"});
    ASSERT_TRUE(init_settings());

    // A parser registered before, over originals that the fixture translates, is the one used.
    ASSERT_TRUE(test::register_french_parser(home));

    MainQueue queue;
    std::vector<std::size_t> lists;
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(
        TFormLanguage::TClients{[&](const std::vector<TTranslationAvailable>& list) {
                                    lists.push_back(list.size());
                                    return true;
                                },
                                [&](const ITranslationRef& tx) { applied.push_back(tx); }});
    // The settings form exists already when the list comes: the language is loaded all the same.
    language->start(home.path("lang"));
    ASSERT_TRUE(queue.run_until([&] { return !applied.empty(); }));
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back(), 1U);
    EXPECT_EQ(applied.front()->locale()->language_code(), "fr-FR");
    EXPECT_EQ(language->loaded_translation(), applied.front());
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");

    // Loaded already: only a forced request loads again.
    EXPECT_FALSE(language->start_load_translation(false));
    EXPECT_TRUE(language->start_load_translation(true));
    // Refused while that load runs and repeated when it ends, or started at once when it has ended already: either
    // way a third load is applied (which of the two happens depends on the loader's thread).
    (void)language->start_load_translation(true);
    ASSERT_TRUE(queue.run_until([&] { return applied.size() == 3; }));
    set_translator(nullptr);
    (void)clear_translation_parser();
    close_settings();
}

TEST(FormLanguage, TheWindowsEngineTakesItsAddressesAndKeyFromTheConfigurationAndAppliesOnce) {
    static const TLogEngineGuard log;
    const test::Sandbox home;
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("lang/") + name, *read_file(fixtures + "/" + name));
    }
    MainQueue queue;
    const auto engine = windows_engine(home.path("lang"));
    add_code_texts(*engine, {"Settings"});
    int engine_applies = 0;
    engine->OnTranslationAfterApply = [&engine_applies](const ITranslationRef&, bool) { ++engine_applies; };
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(
        TFormLanguage::TClients{{}, [&](const ITranslationRef& tx) { applied.push_back(tx); }});

    // A closed loopback port stands for the service; the folder's translation loads all the same.
    language->start(engine, closed_service());
    const auto parser = engine->parser();
    ASSERT_TRUE(parser);
    // Only the folder is listed: it holds a translation, so the service is not asked.
    parser->wait();
    language->list_online_when_none_available();
    (void)queue.run_until([] { return false; }, std::chrono::milliseconds(300));
    parser->wait();
    EXPECT_EQ(language->autoload_sources(), ETranslationSources{ETranslationSource::txsrc_local_file});
    EXPECT_NE(parser->state(), ETranslationParserState::tps_error) << "the service was asked for its list";
    EXPECT_EQ(parser->update_url(), "http://127.0.0.1:9/get_translation.php");
    EXPECT_EQ(parser->editor_url(), "http://127.0.0.1:9/translation%20editor/retrieve_translation.php");
    // Without a settings store the key is the setting's default, the one the originals file carries.
    EXPECT_EQ(parser->sensitive_key(), default_downloader_settings().lang_sensitive_key);
    EXPECT_EQ(parser->sensitive_key(), default_sensitive_key);
    parser->wait();
    ASSERT_TRUE(engine->start_load_translation("fr-FR|public"));
    ASSERT_TRUE(queue.run_until([&] { return !applied.empty(); }));
    EXPECT_EQ(engine_applies, 1);
    EXPECT_EQ(applied.front()->locale()->language_code(), "fr-FR");
    EXPECT_EQ(parser->current(), applied.front());
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    parser->wait();
    set_translator(nullptr);
    (void)clear_translation_parser();
}

TEST(FormLanguage, ALegacyTranslationInTheFolderIsChosenAndAppliedAsItStands) {
    static const TLogEngineGuard log;
    const test::Sandbox home;
    // A translation of an earlier generation: Windows-1252, CR LF, quoted values.
    const std::string name = "Zorv Downloader 6_de.ini";
    const std::string legacy = home.write("lang/" + name, *read_file(fixtures + "/" + name));
    MainQueue queue;
    const auto engine = windows_engine(home.path("lang"));
    add_code_texts(*engine, {"Settings", "Best quality"});
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(
        TFormLanguage::TClients{{}, [&](const ITranslationRef& tx) { applied.push_back(tx); }});
    language->start(engine, closed_service());
    const auto parser = engine->parser();
    ASSERT_TRUE(parser);
    parser->wait();
    ASSERT_TRUE(engine->start_load_translation("de-DE|local"));
    ASSERT_TRUE(queue.run_until([&] { return !applied.empty(); }));
    EXPECT_EQ(applied.front()->locale()->language_code(), "de-DE");
    EXPECT_EQ(translate("Settings"), "Einstellungen");
    EXPECT_EQ(translate("Best quality"), "Beste Qualit\xc3\xa4t");
    parser->wait();
    // Read, never written.
    EXPECT_EQ(read_file(legacy), read_file(fixtures + "/" + name));
    set_translator(nullptr);
    (void)clear_translation_parser();
}

TEST(FormLanguage, WithNothingTranslatedHereTheServiceIsListed) {
    static const TLogEngineGuard log;
    const test::Sandbox home;
    MainQueue queue;
    const auto engine = windows_engine(home.path("lang"));
    const auto language = std::make_shared<TFormLanguage>(TFormLanguage::TClients{});
    language->start(engine, closed_service());
    const auto parser = engine->parser();
    ASSERT_TRUE(parser);
    // Asked while the folder may still be listed: decided once that list has reported.
    language->list_online_when_none_available();
    ASSERT_TRUE(
        queue.run_until([&] { return language->autoload_sources().contains(ETranslationSource::txsrc_online); }));
    (void)queue.run_until([] { return false; }, std::chrono::milliseconds(300));
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_error)
        << "the closed port's failure shows the service asked";
    (void)clear_translation_parser();
}

}  // namespace
}  // namespace zorv
