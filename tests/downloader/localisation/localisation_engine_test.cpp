#include <gtest/gtest.h>

#include "core/base/core_interfaces.hpp"
#include "downloader/localisation/localisation.engine.hpp"
#include "tests/downloader/localisation/engine_translation.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/sandbox.hpp"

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

    engine->RegisterParserAvailableNotify(listener);
    EXPECT_FALSE(listener->told);  // no parser yet
    ITranslationParserRef parser = std::make_shared<test::KeyParser>("key");
    set_translation_parser(parser);
    engine->RegisterParserAvailableNotify(listener);
    EXPECT_EQ(listener->told, parser);
    clear_translation_parser();
}

}  // namespace
}  // namespace zorv
