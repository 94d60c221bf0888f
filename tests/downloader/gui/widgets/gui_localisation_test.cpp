#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/widgets/translation_files.hpp"
#include "tests/downloader/localisation/engine_translation.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

/// A window with every kind of fixed text, user data beside them and a label that shows a live value.
struct Window {
    Window() {
        window.setWindowTitle("Download settings");
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(target);
        save->setToolTip("Saves the settings");
        layout->addWidget(save);
        password->setText("Secret words here");
        password->setPlaceholderText("Type the password");
        layout->addWidget(password);
        history->setEditable(true);
        history->addItems({"First address", "Second address"});
        layout->addWidget(history);
        quality->addItems({"Low quality", "High quality"});
        quality->setCurrentIndex(1);
        layout->addWidget(quality);
        auto* general = new QWidget;
        (new QVBoxLayout(general))->addWidget(proxy);
        pages->addTab(general, "General");
        pages->addTab(new QWidget, "Network");
        layout->addWidget(pages);
        auto* group_layout = new QVBoxLayout(group);
        group_layout->addWidget(intro);
        intro->set_html(QStringLiteral("<b>Welcome</b> here"));
        layout->addWidget(group);
        layout->addWidget(status);
    }

    QWidget window;
    QLabel* target = named(new QLabel("Target folder"), "TargetLabel");
    QPushButton* save = named(new QPushButton("&Save"), "SaveButton");
    QLineEdit* password = named(new QLineEdit, "Password");
    QComboBox* history = named(new QComboBox, "History");
    QComboBox* quality = named(new QComboBox, "Quality");
    QTabWidget* pages = named(new QTabWidget, "Pages");
    QLabel* proxy = named(new QLabel("Proxy address"), "ProxyLabel");
    QGroupBox* group = named(new QGroupBox("Connection"), "Group");
    HtmlLabel* intro = named(new HtmlLabel, "Intro");
    QLabel* status = named(new QLabel("Ready to go"), "Status");
};

const std::vector<std::pair<std::string, std::string>> french = {
    {"Download settings", "R\xc3\xa9glages du t\xc3\xa9l\xc3\xa9\x63hargement"},
    {"Target folder", "Dossier cible"},
    {"&Save", "&Enregistrer"},
    {"Saves the settings", "Enregistre les r\xc3\xa9glages"},
    {"Type the password", "Tapez le mot de passe"},
    {"Low quality\nHigh quality", "Basse qualit\xc3\xa9\nHaute qualit\xc3\xa9"},
    {"General\nNetwork", "G\xc3\xa9n\xc3\xa9ral\nR\xc3\xa9seau"},
    {"Proxy address", "Adresse du proxy"},
    {"Connection", "Connexion"},
    {"<b>Welcome</b> here", "<b>Bienvenue</b> ici"},
    {"Ready to go", "Pr\xc3\xaat"},
};

using test::translation_of;

std::vector<std::string> items_of(const QComboBox& combo) {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(combo.count()));
    for (int i = 0; i < combo.count(); ++i) {
        items.push_back(combo.itemText(i).toStdString());
    }
    return items;
}

TEST(WindowTexts, FixedTextsAreTranslatedInPlaceAndUserDataStays) {
    (void)test::qt_application();
    const test::Sandbox home;
    const auto engine = TTranslationEngine::Create();
    engine->capture.SetApplication();
    engine->originals().folder_path = home.path("lang");
    Window form;
    named(&form.window, "TestForm");
    engine->crawl_application({reflect_qobject(&form.window)});
    const auto& provider = *engine->NakedProvider();
    for (const auto& [original, translated] : french) {
        EXPECT_TRUE(provider.ByString(original)) << original;
    }
    for (const char* user_data : {"Secret words here", "First address\nSecond address"}) {
        EXPECT_FALSE(provider.ByString(user_data)) << user_data;
    }
    EXPECT_EQ(provider.ByString("Proxy address")->references().front()->key(),
              "TestForm.Pages.@QWidget.ProxyLabel.Text");

    int quality_signals = 0;
    QObject::connect(form.quality, &QComboBox::currentTextChanged, [&quality_signals] { ++quality_signals; });
    form.status->setText("3 files left");  // the program shows a live value there now
    translation_of(*engine, "fr-FR", french)->Apply();
    EXPECT_EQ(form.window.windowTitle().toStdString(), french[0].second);
    EXPECT_EQ(form.target->text().toStdString(), "Dossier cible");
    EXPECT_EQ(form.save->text().toStdString(), "&Enregistrer");
    EXPECT_EQ(form.save->toolTip().toStdString(), "Enregistre les r\xc3\xa9glages");
    EXPECT_EQ(form.password->placeholderText().toStdString(), "Tapez le mot de passe");
    EXPECT_EQ(items_of(*form.quality), (std::vector<std::string>{"Basse qualit\xc3\xa9", "Haute qualit\xc3\xa9"}));
    EXPECT_EQ(form.quality->currentIndex(), 1);
    EXPECT_EQ(quality_signals, 0);
    EXPECT_EQ(form.pages->tabText(1).toStdString(), "R\xc3\xa9seau");
    EXPECT_EQ(form.proxy->text().toStdString(), "Adresse du proxy");
    EXPECT_EQ(form.group->title().toStdString(), "Connexion");
    EXPECT_EQ(form.intro->html().toStdString(), "<b>Bienvenue</b> ici");
    EXPECT_EQ(form.status->text().toStdString(), "3 files left");
    EXPECT_EQ(form.password->text().toStdString(), "Secret words here");
    EXPECT_EQ(items_of(*form.history), (std::vector<std::string>{"First address", "Second address"}));

    // A second crawl keeps the translated texts out of the originals; a control made later is translated at once.
    const std::size_t count = provider.original_items().size();
    engine->crawl_application({reflect_qobject(&form.window)});
    EXPECT_EQ(provider.original_items().size(), count);
    auto* later = named(new QPushButton("Connection", &form.window), "Later");
    (void)engine->localise_control(reflect_qobject(later));
    EXPECT_EQ(later->text().toStdString(), "Connexion");

    // A destroyed control is forgotten; English gives every original back.
    delete form.proxy;
    translation_of(*engine, "en-US", {})->Apply();
    EXPECT_EQ(form.window.windowTitle().toStdString(), "Download settings");
    EXPECT_EQ(form.save->text().toStdString(), "&Save");
    EXPECT_EQ(later->text().toStdString(), "Connection");
    EXPECT_EQ(items_of(*form.quality), (std::vector<std::string>{"Low quality", "High quality"}));
    EXPECT_EQ(form.pages->tabText(0).toStdString(), "General");
    set_translator(nullptr);
}

using test::write_translation;

TEST(WindowTexts, ATranslationPutIntoTheLanguageFolderChangesAShownWindow) {
    static const TLogEngineGuard log;
    (void)test::qt_application();
    install_qt_main_thread();
    const test::Sandbox home;
    get_argument_parser()->set_command_line({"--lang_id", "fr-FR"});
    ASSERT_TRUE(init_settings());

    // The built-in originals hold the forms' texts, those of their tables too, so a translation made from them
    // translates the windows.
    for (const char* text : {"No downloads yet", "Radar off", "Settings ..."}) {
        EXPECT_TRUE(get_window_translation_engine()->NakedProvider()->ByString(text)) << text;
    }

    // The window is shown in English, with its texts bound, before any translation exists.
    Window form;
    named(&form.window, "MainForm");
    form.window.show();
    crawl_windows({&form.window});
    EXPECT_EQ(form.target->text().toStdString(), "Target folder");

    write_translation(home, french);
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(
        TFormLanguage::TClients{{}, [&applied](const ITranslationRef& tx) { applied.push_back(tx); }});
    language->start(translation_folder(), get_window_translation_engine()->NakedProvider());
    ASSERT_TRUE(test::process_events_until([&applied] { return !applied.empty(); }, 60'000));
    EXPECT_EQ(form.window.windowTitle().toStdString(), french[0].second);
    EXPECT_EQ(form.save->text().toStdString(), "&Enregistrer");
    EXPECT_EQ(items_of(*form.quality), (std::vector<std::string>{"Basse qualit\xc3\xa9", "Haute qualit\xc3\xa9"}));
    EXPECT_EQ(form.intro->html().toStdString(), "<b>Bienvenue</b> ici");
    EXPECT_EQ(form.password->text().toStdString(), "Secret words here");

    // A window made afterwards comes up translated.
    Window second;
    named(&second.window, "OtherForm");
    localise_window(&second.window);
    EXPECT_EQ(second.proxy->text().toStdString(), "Adresse du proxy");
    // A form made while French is applied shows French texts; they are bound to their originals all the same.
    QWidget late;
    named(&late, "LateForm");
    auto* late_label = named(new QLabel(QString::fromStdString(translate("Target folder")), &late), "Target");
    auto* late_combo = named(new QComboBox(&late), "Quality");
    late_combo->addItems({"Basse qualit\xc3\xa9", "Haute qualit\xc3\xa9"});
    EXPECT_EQ(late_label->text().toStdString(), "Dossier cible");
    const std::size_t count = get_window_translation_engine()->NakedProvider()->original_items().size();
    crawl_windows({&late});
    EXPECT_EQ(get_window_translation_engine()->NakedProvider()->original_items().size(), count);

    // Choosing English gives the shown windows their own texts back, and `translate` too.
    ASSERT_TRUE(get_app_settings()->commit_value("lang_langid", TValue::from(std::string("en-US"))));
    EXPECT_FALSE(language->start_load_translation(false));
    EXPECT_EQ(form.window.windowTitle().toStdString(), "Download settings");
    EXPECT_EQ(second.proxy->text().toStdString(), "Proxy address");
    EXPECT_EQ(items_of(*form.quality), (std::vector<std::string>{"Low quality", "High quality"}));
    EXPECT_EQ(translate("Target folder"), "Target folder");
    EXPECT_EQ(late_label->text().toStdString(), "Target folder");
    EXPECT_EQ(items_of(*late_combo), (std::vector<std::string>{"Low quality", "High quality"}));
    // And French comes back without a restart.
    ASSERT_TRUE(get_app_settings()->commit_value("lang_langid", TValue::from(std::string("fr-FR"))));
    EXPECT_TRUE(language->start_load_translation(false));
    ASSERT_TRUE(test::process_events_until([&applied] { return applied.size() == 3; }, 60'000));
    EXPECT_EQ(form.target->text().toStdString(), "Dossier cible");
    EXPECT_EQ(translate("Target folder"), "Dossier cible");
    set_translator(nullptr);
    (void)clear_translation_parser();
    close_settings();
}

}  // namespace
}  // namespace zorv
