#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.engine.hpp"
#include "tests/downloader/localisation/engine_translation.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::FakeObject;

struct Window {
    Window() {
        form->properties = {{"Caption", std::string("Settings")}};
        save->properties = {
            {"Caption", std::string("Save")}, {"Hint", std::string("Saves the settings")}, {"ShowHint", true}};
        quality->properties = {{"Items", std::vector<std::string>{"Low quality", "High quality"}}};
        live->properties = {{"Caption", std::string("00:42 left")}};
        hidden->properties = {{"Caption", std::string("Inside a hidden panel")}};
    }
    std::shared_ptr<FakeObject> form = FakeObject::make("SettingsForm", "TForm");
    std::shared_ptr<FakeObject> panel = FakeObject::make("Panel", "TPanel", form);
    std::shared_ptr<FakeObject> save = FakeObject::make("SaveButton", "TButton", panel);
    std::shared_ptr<FakeObject> quality = FakeObject::make("Quality", "TComboBox", panel);
    std::shared_ptr<FakeObject> live = FakeObject::make("CountDown", "TLabel", panel);
    std::shared_ptr<FakeObject> hidden_panel = FakeObject::make("Status", "TPanel", form);
    std::shared_ptr<FakeObject> hidden = FakeObject::make("Line", "TLabel", hidden_panel);

    [[nodiscard]] std::string caption(const std::shared_ptr<FakeObject>& object) const {
        return std::get<std::string>(object->properties["Caption"]);
    }
};

using test::translation_of;

TEST(TranslationEngine, CrawlsAppliesAndSwitchesBack) {
    const test::Sandbox home("engine");
    std::vector<std::function<void()>> queued;
    const auto engine =
        TTranslationEngine::Create([&queued](std::function<void()> work) { queued.push_back(std::move(work)); });
    engine->capture.SetApplication();
    engine->originals().folder_path = home.path("lang");
    engine->not_localised = {"settingsform.panel.countdown", "SettingsForm.Status"};
    std::vector<std::string> after;
    engine->OnTranslationAfterApply = [&after](const ITranslationRef& tx, bool) {
        after.push_back(tx ? tx->locale()->language_code() : "none");
    };
    Window window;
    engine->crawl_application({window.form});
    const auto& provider = *engine->NakedProvider();
    EXPECT_TRUE(provider.ByString("Settings"));
    EXPECT_TRUE(provider.ByString("Saves the settings"));
    EXPECT_TRUE(provider.ByString("Low quality\nHigh quality"));
    EXPECT_FALSE(provider.ByString("00:42 left"));
    EXPECT_FALSE(provider.ByString("Inside a hidden panel"));
    EXPECT_EQ(provider.ByString("Save")->references().front()->key(), "SettingsForm.Panel.SaveButton.Caption");
    // New texts were found, so the originals file was written.
    TOriginalsFile saved(std::make_shared<TNakedOriginalProvider>());
    ASSERT_TRUE(saved.load_originals(engine->build_originals_qpath()));
    EXPECT_EQ(saved.provider()->original_items().size(), provider.original_items().size());

    const auto french = translation_of(*engine, "fr-FR",
                                       {{"Settings", "R\xc3\xa9glages"},
                                        {"Save", "Enregistrer"},
                                        {"Low quality\nHigh quality", "Basse qualit\xc3\xa9\nHaute qualit\xc3\xa9"}});
    french->Start_Apply();
    EXPECT_EQ(window.caption(window.form), "Settings");  // queued to the main thread
    ASSERT_EQ(queued.size(), 1U);
    queued.front()();
    EXPECT_EQ(window.caption(window.form), "R\xc3\xa9glages");
    EXPECT_EQ(window.caption(window.save), "Enregistrer");
    EXPECT_EQ(std::get<std::vector<std::string>>(window.quality->properties["Items"]),
              (std::vector<std::string>{"Basse qualit\xc3\xa9", "Haute qualit\xc3\xa9"}));
    EXPECT_EQ(translate("Save"), "Enregistrer");

    // A second crawl leaves the translated texts alone instead of taking them for originals.
    const std::size_t count = provider.original_items().size();
    engine->crawl_application({window.form});
    EXPECT_EQ(provider.original_items().size(), count);
    EXPECT_FALSE(provider.ByString("Enregistrer"));

    // A control made later is bound and translated at once.
    auto later = FakeObject::make("Later", "TButton", window.panel);
    later->properties = {{"Caption", std::string("Save")}};
    engine->localise_control(later);
    EXPECT_EQ(std::get<std::string>(later->properties["Caption"]), "Enregistrer");

    // An empty translation gives the original texts back, the late control included.
    translation_of(*engine, "en-US", {})->Apply();
    EXPECT_EQ(window.caption(window.form), "Settings");
    EXPECT_EQ(std::get<std::string>(later->properties["Caption"]), "Save");
    EXPECT_EQ(after, (std::vector<std::string>{"fr-FR", "en-US"}));
    EXPECT_EQ(engine->apply_connected_string("Unknown"), -1);
    set_translator(nullptr);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(TranslationEngine, ListsCapturableRulesAndKeepsADroppedReferenceOut) {
    const test::Sandbox home("engine-drop");
    const auto engine = TTranslationEngine::Create();
    engine->capture.SetApplication();
    engine->originals().folder_path = home.path("lang");
    Window window;
    std::vector<std::string> rules;
    for (const Tcaptured_property& rule : engine->list_capturable_properties(window.save)) {
        rules.push_back(rule.property_name);
    }
    EXPECT_EQ(rules, (std::vector<std::string>{"Caption", "Hint"}));
    EXPECT_TRUE(engine->list_capturable_properties(nullptr).empty());

    engine->crawl_application({window.form});
    const TOriginalItemRef save = engine->NakedProvider()->ByString("Save");
    ASSERT_TRUE(save);
    const TOriginalReferenceRef reference = save->references().front();
    ASSERT_TRUE(engine->dont_localise(*reference));
    EXPECT_TRUE(engine->not_localised.contains("SettingsForm.Panel.SaveButton.Caption"));
    EXPECT_FALSE(engine->dont_localise(*reference));
    // The next crawl leaves that caption alone but still takes the button's hint.
    engine->crawl_application({window.form});
    const TOriginalItemRef again = engine->NakedProvider()->ByString("Save");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->references().empty());
    EXPECT_FALSE(engine->NakedProvider()->ByString("Saves the settings")->references().empty());

    // A folder that cannot be made does not stop a crawl that finds new texts.
    engine->originals().folder_path = home.write("file", "x") + "/lang";
    auto late = FakeObject::make("Late", "TButton", window.panel);
    late->properties = {{"Caption", std::string("Brand new text")}};
    EXPECT_NO_THROW(engine->crawl_application({window.form}));
    EXPECT_TRUE(engine->NakedProvider()->ByString("Brand new text"));
}

TEST(TranslationEngine, KeepsBoundObjectsUntilTheyAreDestroyed) {
    const test::Sandbox home("engine-dict");
    const auto engine = TTranslationEngine::Create();
    engine->capture.SetApplication();
    engine->originals().folder_path = home.path("lang");
    auto window = std::make_unique<Window>();
    engine->crawl_application({window->form});
    TComponentRec rec;
    ASSERT_TRUE(engine->find_component(window->save, rec, false));
    EXPECT_EQ(rec.path, "SettingsForm.Panel.SaveButton");
    EXPECT_EQ(rec.props.size(), 2U);  // caption and hint
    EXPECT_FALSE(engine->find_component(window->panel, rec, false));
    EXPECT_FALSE(engine->components().empty());

    // Destroyed objects leave the dictionary, and their texts no longer point at them.
    const IReflectedObject* gone = window->save.get();
    const TOriginalItemRef save = engine->NakedProvider()->ByString("Save");
    ASSERT_TRUE(save);
    window.reset();
    EXPECT_TRUE(engine->components().empty());
    EXPECT_FALSE(save->find_reference(gone, "Caption"));

    // An object made later is glued to the references of its path.
    Window again;
    auto quit = FakeObject::make("Quit", "TButton", again.panel);
    quit->properties = {{"Caption", std::string("Quit")}};
    auto original = TOriginalItem::CreateFromValue(std::string("Quit"), {}, 1, true);
    original->add_reference(
        TOriginalReference::CreateFromPersistent(nullptr, "", "SettingsForm.Panel.Quit", "Caption", 1, false), false);
    engine->NakedProvider()->TryAdd(original);
    EXPECT_FALSE(engine->find_component(quit, rec, false));
    ASSERT_TRUE(engine->find_component(quit, rec, true));
    ASSERT_EQ(rec.props.size(), 1U);
    EXPECT_EQ(rec.props[0].prop->property_name, "Caption");
    EXPECT_EQ(rec.props[0].orig, original);
    EXPECT_TRUE(original->find_reference(quit.get(), "Caption"));
    EXPECT_FALSE(engine->find_component(again.panel, rec, true));  // nothing refers to the panel
}

struct Listener final : IOriginalLoadedNotificationClient, ITranslationParserInitializedNotificationClient {
    void originals_loaded(TTranslationEngine&) override { ++originals; }
    void parser_initialized(const ITranslationParserRef& parser) override { told = parser; }
    int originals = 0;
    ITranslationParserRef told;
};

TEST(TranslationEngine, ListenersAreToldAtOnceWhenTheyRegister) {
    const auto engine = TTranslationEngine::Create();
    const auto listener = std::make_shared<Listener>();
    engine->RegisterOriginalNotif(listener);
    EXPECT_EQ(listener->originals, 1);
    engine->BeginUpdate();
    engine->EndUpdate();
    engine->EndUpdate();  // never below nothing
    EXPECT_EQ(listener->originals, 1);

    // New texts found inside an update are told once the update ends; a crawl that finds nothing new is not told.
    Window window;
    engine->BeginUpdate();
    engine->crawl_application({window.form});
    EXPECT_EQ(listener->originals, 1);
    engine->EndUpdate();
    EXPECT_EQ(listener->originals, 2);
    engine->crawl_application({window.form});
    EXPECT_EQ(listener->originals, 2);

    engine->RegisterParserAvailableNotify(listener);
    EXPECT_FALSE(listener->told);  // no parser yet
    ITranslationParserRef parser = std::make_shared<test::KeyParser>("key");
    set_translation_parser(parser);
    engine->RegisterParserAvailableNotify(listener);
    EXPECT_EQ(listener->told, parser);
    clear_translation_parser();
}

const std::string fixtures = test::source_dir + "/tests/downloader/localisation/fixtures";

// A queue standing for the main thread: work posted by the parser's workers, run when the test says.
struct MainQueue {
    void post(std::function<void()> work) {
        const std::lock_guard guard(lock);
        pending.push_back(std::move(work));
    }
    std::size_t run() {
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard guard(lock);
            now.swap(pending);
        }
        for (auto& work : now) {
            work();
        }
        return now.size();
    }
    std::mutex lock;
    std::vector<std::function<void()>> pending;
};

std::shared_ptr<TTranslationEngine> started_engine(MainQueue& queue, const std::string& folder) {
    auto engine = TTranslationEngine::Create([&queue](std::function<void()> work) { queue.post(std::move(work)); });
    auto settings = TOriginalItem::CreateFromValue(std::string("Settings"), {}, 1766000000, true);
    settings->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
    engine->NakedProvider()->TryAdd(settings);
    engine->originals().folder_path = folder;
    engine->originals().soft_name = "Zorv Downloader 6";
    engine->originals().sensitive_key = "fixture-key";
    return engine;
}

TEST(TranslationEngine, WithoutAServiceListsOnlyTheFolder) {
    const test::Sandbox home("engine-local");
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("lang/") + name, *read_file(fixtures + "/" + name));
    }
    MainQueue queue;
    const auto engine = started_engine(queue, home.path("lang"));
    std::vector<std::size_t> lists;
    engine->OnTranslationListChanged = [&lists](const std::vector<TTranslationAvailable>& list) {
        lists.push_back(list.size());
    };
    bool before_parser = false;
    engine->OnInitializeTranslationLoader = [&before_parser] { before_parser = !get_translation_parser(); };
    engine->Loaded();
    EXPECT_TRUE(before_parser);
    const auto parser = engine->parser();
    ASSERT_TRUE(parser);
    EXPECT_EQ(get_translation_parser(), parser);
    EXPECT_EQ(parser->sensitive_key(), "fixture-key");
    parser->wait();
    EXPECT_EQ(lists, std::vector<std::size_t>{1});
    // The online source is wanted but has no address: nothing more is listed.
    EXPECT_EQ(queue.run(), 0U);

    ASSERT_TRUE(engine->start_load_translation("fr-FR|public"));  // offline, the local copy
    parser->wait();
    EXPECT_EQ(queue.run(), 1U);
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    EXPECT_EQ(parser->current(), get_translation_parser()->current());

    // The other ways to name the entry load it too; a locale or channel without an entry starts nothing.
    TTranslationAvailable first;
    const auto loads = [&](bool started) {
        parser->wait();
        (void)queue.run();
        return started;
    };
    EXPECT_TRUE(loads(engine->start_load_translation(0, first)));
    ASSERT_TRUE(first.lang);
    EXPECT_EQ(first.lang->iso639_1_lang_code(), "fr");
    EXPECT_TRUE(loads(engine->start_load_translation(test::locale_of("fr-FR"), "anyone")));
    EXPECT_TRUE(
        loads(engine->start_load_translation(ETranslationSource::txsrc_local_file, test::locale_of("fr-FR"), "")));
    EXPECT_FALSE(engine->start_load_translation(test::locale_of("de-DE"), ""));
    EXPECT_FALSE(engine->start_load_translation(ETranslationSource::txsrc_online, test::locale_of("fr-FR"), ""));
    EXPECT_FALSE(engine->start_load_translation(5, first));
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");
    set_translator(nullptr);
    clear_translation_parser();
}

TEST(TranslationEngine, ListsTheServiceAfterTheFolderAndTakesItsTranslation) {
    const test::Sandbox home("engine-online");
    const test::TestCertificate certificate = test::make_test_certificate(home.root());
    const test::LocalServer service(
        {"python3", test::source_dir + "/tests/downloader/localisation/translation_service.py",
         fixtures + "/Zorv Downloader 6_fr-FR_data.json", fixtures + "/Zorv Downloader 6_fr-FR_meta.json",
         certificate.certificate, certificate.key});
    const auto https = [&service](std::string_view path) { return "https" + service.url(path).substr(4); };
    MainQueue queue;
    const auto engine = started_engine(queue, home.path("lang"));
    engine->originals().update_url = https("get_translation.php");
    engine->editor_url = https("translation%20editor/retrieve_translation.php");
    engine->ca_file = certificate.certificate;
    std::vector<std::vector<std::string>> lists;
    engine->OnTranslationListChanged = [&lists](const std::vector<TTranslationAvailable>& list) {
        std::vector<std::string> keys;
        keys.reserve(list.size());
        for (const TTranslationAvailable& entry : list) {
            keys.push_back(entry.get_key());
        }
        lists.push_back(keys);
    };
    engine->Loaded();
    const auto parser = engine->parser();
    ASSERT_TRUE(parser);
    parser->wait();
    EXPECT_TRUE(lists.empty());  // an empty folder changes nothing
    EXPECT_EQ(queue.run(), 1U);  // the main thread starts the service's list
    parser->wait();
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"fr-FR|public"}}));
    EXPECT_EQ(queue.run(), 0U);  // every source has reported

    ASSERT_TRUE(engine->start_load_translation("fr-FR|public"));
    parser->wait();
    ASSERT_EQ(parser->load_state(), ETranslationParserState::tps_success_loaded);
    EXPECT_EQ(queue.run(), 1U);
    EXPECT_EQ(translate("Settings"), "R\xc3\xa9glages");

    // A translator's work comes from the editor through the parser's address and trust; a forced reload asks again.
    const TTranslationRef work = parser->new_translation(test::locale_of("fr-FR"), ETranslationSource::txsrc_online);
    ASSERT_TRUE(work->load_online(test::locale_of("fr-FR"), "Zorv Downloader 6", "anna"));
    EXPECT_EQ(work->translator_name(), "anna");
    work->setmeta_info("translator_name", "changed here");
    EXPECT_TRUE(work->load_data(true));
    EXPECT_EQ(work->translator_name(), "anna");
    work->set_channel("stranger");  // the editor answers another language: the items stay
    EXPECT_FALSE(work->load_data(true));
    EXPECT_EQ(work->state(), ETranslationState::txs_loaded);
    EXPECT_TRUE(work->load_data(false));
    set_translator(nullptr);
    clear_translation_parser();
}

// Told of every object that a crawl visits.
struct CrawlRecorder final : IComponentCrawlNotifClient {
    void component_crawled(const IReflectedObjectRef& object, const std::vector<TOriginalItemRef>& items) override {
        names.push_back(object->name());
        for (const TOriginalItemRef& item : items) {
            texts[object->name()].push_back(item->as_string());
        }
    }
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> texts;
};

TEST(TranslationEngine, ItsProviderForwardsCrawlsAndListsTheTranslatedItems) {
    const test::Sandbox home("provider");
    auto engine = TTranslationEngine::Create([](std::function<void()> work) { work(); });
    engine->capture.SetApplication();
    const TNakedOriginalProviderRef provider = engine->NakedProvider();
    Window window;
    const auto book = FakeObject::make("StyleBook", "TStyleBook");
    const auto tip = FakeObject::make("tip", "TLayout", book);
    tip->properties = {{"StyleName", std::string("tipstyle")}};
    const auto tip_text = FakeObject::make("text", "TText", tip);
    tip_text->properties = {{"StyleName", std::string("caption")}, {"Text", std::string("Click to copy")}};

    CrawlRecorder recorder;
    provider->begin_crawl(&recorder);
    provider->crawl_comps(window.form, false, "");
    provider->crawl_styles("Dark.", tip, false, "");
    provider->end_crawl();
    EXPECT_TRUE(provider->ByString("Settings"));
    EXPECT_TRUE(provider->ByString("Saves the settings"));
    const TOriginalItemRef styled = provider->ByString("Click to copy");
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->references().front()->comp_path(), "Dark.tipstyle.caption");
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"SettingsForm", "Panel", "SaveButton", "Quality", "CountDown",
                                                        "Status", "Line", "tip", "text"}));
    EXPECT_EQ(recorder.texts["SaveButton"], (std::vector<std::string>{"Save", "Saves the settings"}));
    EXPECT_EQ(recorder.texts["Quality"], std::vector<std::string>{"Low quality\nHigh quality"});
    EXPECT_EQ(recorder.texts["text"], std::vector<std::string>{"Click to copy"});
    EXPECT_FALSE(recorder.texts.contains("Panel"));
    // The listener is the crawl's only: a later crawl does not tell it.
    provider->crawl_comps(window.form, true, "");
    EXPECT_EQ(recorder.names.size(), 9U);
    EXPECT_FALSE(provider->ByArray({"Settings"}));

    // Nothing is attached before a translation applies: the listing holds each original's own empty item.
    EXPECT_TRUE(provider->translations(true).empty());
    const std::vector<TlocalisedItemRef> untranslated = provider->translations(false);
    ASSERT_EQ(untranslated.size(), provider->original_items().size());
    EXPECT_EQ(untranslated.front()->original(), provider->original_items().front());
    EXPECT_TRUE(provider->translations(true).empty());

    const auto french = translation_of(*engine, "fr-FR", {{"Settings", "R\xc3\xa9glages"}});
    french->Apply();
    const std::vector<TlocalisedItemRef> attached = provider->translations(true);
    ASSERT_EQ(attached.size(), provider->original_items().size());  // Init gave every original an item
    EXPECT_EQ(attached.front()->as_string(), "R\xc3\xa9glages");
    EXPECT_EQ(attached.front()->original(), provider->ByString("Settings"));

    // An original added after the translation applied gets the active translation's own item, attached.
    const auto found_later = std::make_shared<TOriginalItem>(true);
    found_later->set_as_string("Found later");
    ASSERT_TRUE(provider->TryAdd(found_later));
    EXPECT_FALSE(french->item_of(*found_later));
    const std::vector<TlocalisedItemRef> all = provider->translations(false);
    ASSERT_EQ(all.size(), provider->original_items().size());
    EXPECT_EQ(all.back(), found_later->tx_avail());
    EXPECT_EQ(all.back(), french->item_of(*found_later));
    EXPECT_EQ(all.front(), attached.front());
    EXPECT_EQ(provider->translations(true).size(), all.size());

    // Without its engine, the provider does nothing.
    engine.reset();
    const std::size_t count = provider->original_items().size();
    provider->begin_crawl(&recorder);
    provider->crawl_comps(FakeObject::make("Other", "TForm"), false, "");
    provider->end_crawl();
    EXPECT_EQ(provider->original_items().size(), count);
    EXPECT_EQ(provider->build_originals_qpath(), "");
    EXPECT_EQ(recorder.names.size(), 9U);
}

}  // namespace
}  // namespace zorv
