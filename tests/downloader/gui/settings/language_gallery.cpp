// Draws the language picker and the settings window's language rows into PNG files, for looking at them in both
// themes and at any scale:
//   language_gallery OUTPUT_FOLDER THEME SCALE
// Run it with a home folder of its own: it builds a settings store there.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include "core/locale/iso639_core.catalogue.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/settings/appsettings.gui_qt.hpp"
#include "downloader/gui/settings/frm_Settings.hpp"
#include "downloader/gui/widgets/gui.combo_lang.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/widgets/gallery.hpp"

namespace {

using namespace zorv;

/// The picker on a card with its open list painted below it.
QImage picker_picture(TComboLang& picker, QWidget& card, bool open) {
    if (open) {
        picker.DropDown();
    }
    QApplication::processEvents();
    card.repaint();
    QPixmap base = card.grab();
    if (!open) {
        return base.toImage();
    }
    QListWidget* list = picker.ListBox();
    QPixmap canvas(QSize(base.width(), base.height() + list->height()) * base.devicePixelRatio());
    canvas.setDevicePixelRatio(base.devicePixelRatio());
    canvas.fill(theme().color(EThemeColor::window));
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, base);
    painter.drawPixmap(card.mapFromGlobal(list->pos()), list->grab());
    painter.end();
    picker.CloseDropDown();
    return canvas.toImage();
}

}  // namespace

int main(int argc, char** argv) {
    const auto gallery = test::Gallery::start(argc, argv, "language_gallery OUTPUT_FOLDER THEME SCALE");
    if (!gallery) {
        return 2;
    }
    install_qt_main_thread();
    (void)iso639_core::get_international();

    for (const Eselectmethod method : {Eselectmethod::checkbox, Eselectmethod::multiselect}) {
        QWidget card;
        card.setObjectName("Card");
        auto* layout = new QVBoxLayout(&card);
        layout->setContentsMargins(px(16), px(16), px(16), px(16));
        auto* picker = new TComboLang(&card);
        picker->SetSelectMethod(method);
        picker->SetItemHeight(20);
        picker->setPlaceholderText("None");
        picker->init();
        layout->addWidget(picker);
        card.resize(px(360), card.sizeHint().height());
        card.show();
        picker->setText("fr, German.eng it");
        const std::string name = method == Eselectmethod::checkbox ? "picker_checkbox" : "picker_multiselect";
        gallery->save(picker_picture(*picker, card, false), name + "_closed");
        picker->SetItemIndex(picker->LangItems().IndexOfText("de", false));
        gallery->save(picker_picture(*picker, card, true), name + "_open");
    }

    get_argument_parser()->set_command_line({});
    const IAppSettingsRef store = get_app_settings();
    store->build_settings(known_folder_combine(Tknown_folder::KF_USER_APPDATA, "gallery/settings.json"),
                          declare_downloader_settings);
    if (!store->wait_settings_loaded(10'000)) {
        std::fprintf(stderr, "no settings\n");
        return 1;
    }
    TSettingsFormServices services;
    services.gui.flag_image = [](std::string_view code) {
        return language_flag(code, QSize(px(24), px(16)), qApp->devicePixelRatio());
    };
    TSettingsForm form(nullptr, services);
    (void)post_to_main_thread([&] {
        auto* level = form.findChild<QComboBox*>("CbSettingLevel");
        level->setCurrentIndex(3);
        emit level->activated(3);
        QApplication::processEvents();
        form.repaint();
        gallery->save(form.grab().toImage(), "settings_language_rows");
        form.reject();
    });
    (void)form.Execute(nullptr);
    return 0;
}
