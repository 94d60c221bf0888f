// Draws the settings window into pictures, for looking at it: every level, the list scrolled page by page, and a
// numbered selector of a store of its own. Run it with HOME pointing to an empty folder.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/settings/appsettings.gui_qt.hpp"
#include "downloader/gui/settings/frm_Settings.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/widgets/gallery.hpp"

namespace zorv {
namespace {

void save(const test::Gallery& gallery, QWidget& window, std::string_view name) {
    window.repaint();
    QApplication::processEvents();
    gallery.save(window.grab().toImage(), name);
}

void numbered_selector(const test::Gallery& gallery) {
    const auto store = TAppSettings::create();
    store->build_settings(
        gallery.folder + "/own_settings.json", [](const IAppSettingsRef& settings, std::int32_t& revision) {
            revision = 1;
            const IAppSettingRef limits =
                settings->setting_create("limits", &type_info_of<std::vector<TSettingIdNumber>>());
            (void)limits->setting_preset()->preset_default(
                TValue::from(std::vector<TSettingIdNumber>{
                    {"English", 0, true}, {"French", 3, true}, {"German", 12, false}, {"Spanish", 5, false}}),
                "");
            const IOptionChoicesRef choices = settings->choices_create("limit_choices");
            for (const char* name : {"English", "French", "German", "Spanish"}) {
                (void)choices->new_choice_with_value(name, TValue::from(std::string(name)), name);
            }
            limits->setting_preset()->set_choicelist(choices, true);
            const IAppSettingGroupRef group = settings->group_create("Main");
            const IAppSettingGuiAdapterRef group_row = new_gui_adapter(nullptr);
            group_row->set_title("Subtitles");
            group_row->set_edit_style_lookup("SettingAppEditGroupStyle");
            group_row->set_edit_style_data("SettingIcon.StyleLookup", TValue::from(std::string("IconSubtitleLang")));
            group->set_gui_adapter(group_row);
            const IAppSettingGuiAdapterRef row = new_gui_adapter(limits);
            row->set_title("Subtitles per language");
            row->set_hint("How many subtitle tracks of each language to keep, in the order of the selected list.");
            row->set_edit_style_lookup("SettingLangSelection");
            row->set_edit_style_data("SettingIcon.StyleLookup", TValue::from(std::string("IconSubtitleLang")));
            limits->set_gui_adapter(row);
            (void)group->add_setting(limits);
        });
    (void)store->wait_settings_loaded(10'000);
    QWidget window;
    window.resize(px(720), px(420));
    auto* layout = new QVBoxLayout(&window);
    auto* search = new QLineEdit(&window);
    search->hide();
    auto* select = new QListWidget(&window);
    select->hide();
    auto* edits = new QListWidget(&window);
    edits->setObjectName("LBSettings");
    layout->addWidget(edits);
    window.show();
    TAppSettingsGUIAdapter list(store, search, select, edits, {});
    (void)list.start_edit_settings();
    list.generate_settings_gui();
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    if (auto* selected =
            qobject_cast<QListWidget*>(find_style_element(*list.edit_widget_of("limits"), "ListSelected"))) {
        selected->setCurrentRow(1);
    }
    save(gallery, window, "selector");
    (void)list.end_edit_settings(true);
}

}  // namespace
}  // namespace zorv

int main(int argc, char** argv) {
    using namespace zorv;
    const auto gallery = test::Gallery::start(argc, argv, "settings_gallery OUTPUT_FOLDER THEME SCALE");
    if (!gallery) {
        return 2;
    }
    install_qt_main_thread();

    get_argument_parser()->set_command_line({});
    const IAppSettingsRef store = get_app_settings();
    store->build_settings(gallery->folder + "/settings.json", declare_downloader_settings);
    (void)store->wait_settings_loaded(10'000);

    TSettingsForm form;
    (void)main_thread()->post_after(std::chrono::milliseconds(200), [&] {
        auto* level = form.findChild<QComboBox*>("CbSettingLevel");
        for (int i = 0; i < 4; ++i) {
            level->setCurrentIndex(i);
            emit level->activated(i);
            QApplication::processEvents();
            save(*gallery, form, "level" + std::to_string(i));
        }
        // The search box's own menu, with a word typed and selected.
        auto* search = form.findChild<QLineEdit*>("EditSearch");
        search->setText("radar");
        search->selectAll();
        emit search->customContextMenuRequested(QPoint(search->width() / 3, search->height() / 2));
        if (auto* menu = form.findChild<QMenu*>("DefaultEditPopupMenu")) {
            QApplication::processEvents();
            save(*gallery, *menu, "search_menu");
            menu->hide();
            // With nothing typed, all but Paste are off.
            search->clear();
            emit search->customContextMenuRequested(QPoint(search->width() / 3, search->height() / 2));
            QApplication::processEvents();
            save(*gallery, *menu, "search_menu_disabled");
            menu->hide();
        }
        // A search that finds nothing.
        search->setText("zzqx");
        QApplication::processEvents();
        save(*gallery, form, "no_match");
        search->clear();
        auto* rows = form.findChild<QListWidget*>("LBSettings");
        for (int page = 1; page < 40; ++page) {
            QScrollBar* bar = rows->verticalScrollBar();
            if (bar->value() >= bar->maximum()) {
                break;
            }
            bar->setValue(bar->value() + rows->viewport()->height() - 40);
            save(*gallery, form, "page" + std::to_string(page));
        }
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    (void)form.Execute(nullptr);
    numbered_selector(*gallery);
    return 0;
}
