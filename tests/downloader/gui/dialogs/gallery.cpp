// Draws each shared widget and dialog into PNG files (see gallery.hpp).

#include "tests/downloader/gui/widgets/gallery.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/dialogs/gui.general_dialog.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace {

using namespace zorv;

/// The window with the tip windows that lie over it painted in.
QImage picture_of(QWidget& window, const HtmlLabel* tips_of = nullptr) {
    window.repaint();
    QApplication::processEvents();
    QPixmap pixmap = window.grab();
    if (tips_of != nullptr) {
        QPainter painter(&pixmap);
        for (HintTip* tip : tips_of->visible_tips()) {
            const QPoint at = window.mapFromGlobal(tip->pos());
            painter.setClipRegion(tip->mask().translated(at));
            painter.drawPixmap(at, tip->grab());
        }
    }
    return pixmap.toImage();
}

QWidget* controls_form() {
    auto* form = new QWidget;
    form->setWindowTitle("Controls");
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(px(24), px(24), px(24), px(24));
    outer->setSpacing(px(16));
    auto* title = new QLabel("Add a download");
    Theme::set_style_lookup(*title, "title");
    outer->addWidget(title);
    auto* hint = new QLabel("Paste a link from your browser, or drop it here.");
    Theme::set_style_lookup(*hint, "muted");
    outer->addWidget(hint);

    auto* fields = new QFormLayout;
    fields->setHorizontalSpacing(px(16));
    fields->setVerticalSpacing(px(8));
    auto* link = new TEditZorv;
    link->setPlaceholderText("https://");
    fields->addRow("Link", link);
    auto* wrong = new TEditZorv;
    wrong->setText("example");
    Theme::set_error_glow(*wrong, true);
    fields->addRow("Folder", wrong);
    auto* error = new QLabel("This folder does not exist. Choose another one or create it.");
    Theme::set_style_lookup(*error, "error");
    error->setWordWrap(true);
    fields->addRow("", error);
    auto* quality = new TComboBoxZorv;
    quality->addItems({"Best available", "1080p", "720p", "Audio only"});
    fields->addRow("Quality", quality);
    auto* languages = new TMultiSelectComboBox;
    for (const char* name : {"English", "French", "German", "Japanese", "Spanish"}) {
        languages->add_item(name, name, std::string(name) == "English" || std::string(name) == "Japanese");
    }
    languages->set_placeholder("No subtitles");
    fields->addRow("Subtitles", languages);
    auto* empty = new TMultiSelectComboBox;
    empty->add_item("English");
    empty->set_placeholder("No subtitles");
    fields->addRow("Audio", empty);
    auto* check = new QCheckBox("Start the download at once");
    check->setChecked(true);
    fields->addRow("", check);
    auto* progress = new QProgressBar;
    progress->setValue(62);
    fields->addRow("Progress", progress);
    outer->addLayout(fields);

    auto* html = new HtmlLabel;
    html->setObjectName("gallery.tips");
    html->set_html(QStringLiteral(
        "<p>Links open in your browser: <a href=\"https://example.org/help\">read the help</a>. "
        "<span class=\"hint--bottom hint--rounded hint--always hint--info\" data-hint=\"A tip below, always shown\">"
        "Hover here</span> for a tip.</p>"));
    outer->addWidget(html);
    outer->addSpacing(px(24));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(8));
    auto* help = new QPushButton(themed_icon("help"), "Help");
    buttons->addWidget(help);
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel");
    Theme::set_style_lookup(*cancel, "ButtonStyleActionNoZorv");
    buttons->addWidget(cancel);
    auto* disabled = new QPushButton("Paste");
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    auto* add = new QPushButton(themed_icon("add", EThemeColor::accent_text), "Add");
    Theme::set_style_lookup(*add, "ButtonStyleAction1Zorv");
    buttons->addWidget(add);
    outer->addLayout(buttons);
    form->resize(px(560), form->sizeHint().height());
    return form;
}

INotificationInstanceRef replace_question() {
    auto question = new_notification("target_exists", TGeneralDialog::dialog_id);
    question->build_message_dialog("<h1 id=\"diagtitle\">The file exists already</h1>",
                                   "<p id=\"diagcontent\">A file named <b>Tom &amp; Jerry - the chase.mp4</b> is in "
                                   "the target folder. Keep it, save the new one beside it, or replace it.</p>",
                                   TMsgDlgType::mtWarning, {}, nullptr);
    question->build_buttons_from_script(
        "Keep<modalresult=41 StyleLookup=ButtonStyleActionNoZorv>,Rename<modalresult=44>,"
        "Replace<modalresult=46 StyleLookup=ButtonStyleAction1Zorv>",
        true);
    question->Setdialog_flags({EDialogFlags::dialogflag_modal, EDialogFlags::dialogflag_remember_enabled});
    question->set_auto_answer(41, 30);
    return question;
}

INotificationInstanceRef engine_error() {
    auto error = new_notification("engine_error", TGeneralDialog::dialog_id);
    error->build_message_dialog("<h1 id=\"diagtitle\">The download engine is missing</h1>",
                                "<p id=\"diagcontent\">Zorv Downloader needs yt-dlp to read web pages. Install it "
                                "with your package manager (<code>apt install yt-dlp</code>), then start the "
                                "program again.</p><p class=\"muted\">The log tells what was searched.</p>",
                                TMsgDlgType::mtError, {TMsgDlgBtn::mbClose}, nullptr);
    error->add_standard_button(52);
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    const auto gallery = test::Gallery::start(argc, argv, "gallery OUTPUT_FOLDER THEME SCALE");
    if (!gallery) {
        return 2;
    }

    QWidget* controls = controls_form();
    controls->show();
    QApplication::processEvents();
    auto* tips = controls->findChild<HtmlLabel*>("gallery.tips");
    gallery->save(picture_of(*controls, tips), "controls");

    auto* languages = controls->findChildren<TMultiSelectComboBox*>().value(0);
    if (languages != nullptr) {
        languages->showPopup();
        QApplication::processEvents();
        gallery->save(picture_of(*languages->getPopUp()), "popup");
        languages->hidePopup();
    }

    for (const auto& [name, notification] :
         {std::pair{"dialog_question", replace_question()}, std::pair{"dialog_error", engine_error()},
          std::pair{"dialog_update",
                    to_notification(update_available_notice(EUpdateFlavors{EUpdateFlavor::update_new_version}))}}) {
        TGeneralDialog dialog;
        dialog.connector()->show_dialog(notification, {});
        QApplication::processEvents();
        gallery->save(picture_of(dialog), name);
        dialog.answer(2);
    }
    delete controls;

    // The credential editor with the file dialogs that its file buttons open: the cookies file's, then the netRC
    // folder's, which starts clean whatever the first one was left with.
    {
        TCredentialsForm credentials(nullptr, ydl_wrapper::get_download_repository(false));
        std::vector<TCredentialHandler> list;
        test::later(credentials, [&] {
            for (const auto& [input, name] : {std::pair{"EditCookiesFilePath", "credential_file_dialog"},
                                              std::pair{"EditNetRcLocation", "credential_folder_dialog"}}) {
                auto* edit = credentials.findChild<QLineEdit*>(input);
                if (edit == nullptr) {
                    continue;
                }
                edit->findChild<QAction*>("folderbutton")->trigger();
                QApplication::processEvents();
                for (auto* dialog : credentials.findChildren<TFileSelectDialog*>("LoadDialog")) {
                    if (dialog->isVisible()) {
                        dialog->resize(px(720), px(440));
                        // A name typed into the first, which the second must not show.
                        if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
                            typed != nullptr && dialog->fileMode() != QFileDialog::Directory) {
                            typed->setText("cookies.txt");
                        }
                        QApplication::processEvents();
                        gallery->save(picture_of(*dialog), name);
                        dialog->reject();
                    }
                }
            }
            credentials.reject();
        });
        (void)credentials.edit_global(list, 0, "");
    }
    return 0;
}
