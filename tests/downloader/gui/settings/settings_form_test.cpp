#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/log/log_objects.hpp"
#include "core/net/network.services.hpp"
#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/settings/appsettings.gui_qt.hpp"
#include "downloader/gui/settings/frm_Settings.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/logic/recording_bundle.hpp"
#include "tests/downloader/gui/widgets/translation_files.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/marking_translator.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

template <class Widget>
Widget* element(TSettingsForm& form, std::string_view setting, const char* name) {
    QWidget* row = form.adapter()->edit_widget_of(setting);
    return row == nullptr ? nullptr : qobject_cast<Widget*>(find_style_element(*row, name));
}

/// Chooses "Expert" in the level chooser, as the user does: every row shows.
void choose_expert_level(TSettingsForm& form) {
    auto* level = form.findChild<QComboBox*>("CbSettingLevel");
    level->setCurrentIndex(3);
    emit level->activated(3);
}

int shown_setting_rows(TSettingsForm& form) {
    int shown = 0;
    for (const IAppSettingGuiAdapterRef& row : form.adapter()->gui_adapters()) {
        shown += row->visible() ? 1 : 0;
    }
    return shown;
}

class SettingsForm : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(test::qt_application());
        install_qt_main_thread();
        get_argument_parser()->set_command_line({});
        store = get_app_settings();
        store->build_settings(sandbox.path(".config/zs/settings.json"), declare_downloader_settings);
        ASSERT_TRUE(store->wait_settings_loaded(10'000));
    }
    test::Sandbox sandbox;
    IAppSettingsRef store;
};

TEST_F(SettingsForm, OpensAtASizeThatFitsTheScreenAndKeepsTheOneTheUserGives) {
    TSettingsForm form;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    form.show();
    // Taller than the few rows it opened with, and whole on the screen.
    EXPECT_GE(form.height(), screen.height() * 8 / 10);
    EXPECT_LE(form.height(), screen.height());
    EXPECT_LE(form.width(), screen.width());
    const QSize given = form.size() - QSize(px(40), px(60));
    form.resize(given);
    form.hide();
    form.show();
    EXPECT_EQ(form.size(), given);
}

TEST_F(SettingsForm, TheSearchBoxHasItsOwnMenuAndCtrlEClearsIt) {
    TSettingsForm form;
    EXPECT_EQ(form.size(),
              QSize(px(840), px(504)).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size() * 9 / 10));
    auto* menu = form.findChild<QMenu*>("DefaultEditPopupMenu");
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text() + "|" + action->shortcut().toString();
    }
    EXPECT_EQ(texts, (QStringList{"Cut|Ctrl+X", "Copy|Ctrl+C", "Paste|Ctrl+V", "Select all|Ctrl+A", "Clear|Ctrl+E"}));
    auto* search = form.findChild<QLineEdit*>("EditSearch");
    form.show();
    search->setFocus();
    QTest::keyClicks(search, "radar");
    QTest::keyClick(search, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(search->text().isEmpty());
    search->setText("proxy");
    search->selectAll();
    menu->findChild<QAction*>("MenuCut")->trigger();
    EXPECT_TRUE(search->text().isEmpty());
    menu->findChild<QAction*>("MenuPaste")->trigger();
    EXPECT_EQ(search->text(), "proxy");
    form.hide();
}

// One process-wide store: the whole round of the form in one test.
TEST_F(SettingsForm, LevelsSearchCancelAndOk) {
    TSettingsForm form;
    std::vector<int> counts;
    bool found_hidden = false;
    std::pair<QString, QString> suffixes;
    test::later(form, [&] {
        auto* level = form.findChild<QComboBox*>("CbSettingLevel");
        for (int i = 0; i < 4; ++i) {
            level->setCurrentIndex(i);
            emit level->activated(i);
            counts.push_back(shown_setting_rows(form));
        }
        level->setCurrentIndex(0);
        emit level->activated(0);
        // A search finds a row that the level hides.
        QTest::keyClicks(form.findChild<QLineEdit*>("EditSearch"), "authentication");
        IAppSettingRef setting;
        IAppSettingGuiAdapterRef row;
        found_hidden =
            store->setting_find("auth_credentials", setting) && setting->have_gui_adapter(row) && row->visible();
        form.findChild<QLineEdit*>("EditSearch")->clear();
        level->setCurrentIndex(3);
        emit level->activated(3);
        // Edit, then Cancel.
        element<QCheckBox>(form, "autostart_download", "checkbox")->click();
        element<QSpinBox>(form, "probe_max", "spinbox")->setValue(9);
        // The radar's minimum size is in megabytes; a count has no unit.
        suffixes = {element<QSpinBox>(form, "radar_minimum_size_mb", "spinbox")->suffix(),
                    element<QSpinBox>(form, "probe_max", "spinbox")->suffix()};
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    const bool before = store->setting_boolean_value("autostart_download", false);
    const auto probes = store->setting_integer_value("probe_max", 0);
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_EQ(suffixes, std::make_pair(QString(" MB"), QString()));
    EXPECT_EQ(counts, (std::vector<int>{3, 15, 25, 33}));
    EXPECT_TRUE(found_hidden);
    EXPECT_EQ(store->setting_boolean_value("autostart_download", false), before);
    EXPECT_EQ(store->setting_integer_value("probe_max", 0), probes);

    // Reopened: the old values show; edit and Ok keeps them.
    bool shown_old = false;
    bool size_is_integer = false;
    std::string profile;
    test::later(form, [&] {
        shown_old = element<QCheckBox>(form, "autostart_download", "checkbox")->isChecked() == before &&
                    element<QSpinBox>(form, "probe_max", "spinbox")->value() == probes;
        element<QCheckBox>(form, "autostart_download", "checkbox")->click();
        element<QSpinBox>(form, "probe_max", "spinbox")->setValue(9);
        // Every other kind of single-value editor; the size in megabytes is a 64-bit integer.
        size_is_integer = element<QSpinBox>(form, "radar_minimum_size_mb", "spinbox") != nullptr;
        if (size_is_integer) {
            element<QSpinBox>(form, "radar_minimum_size_mb", "spinbox")->setValue(75);
        }
        element<QDoubleSpinBox>(form, "gui_scale", "spinbox")->setValue(1.5);
        element<QComboBox>(form, "conversion_profile", "choice")->setCurrentIndex(2);
        profile = element<QComboBox>(form, "conversion_profile", "choice")->currentText().toStdString();
        QTest::keyClicks(element<QLineEdit>(form, "lang_translator_id", "edit"), "team");
        form.findChild<QPushButton*>("BtOk")->click();
    });
    EXPECT_TRUE(form.Execute(nullptr));
    EXPECT_TRUE(shown_old);
    EXPECT_TRUE(size_is_integer);
    EXPECT_EQ(store->setting_integer_value("radar_minimum_size_mb", 0), 75);
    EXPECT_FLOAT_EQ(store->setting_single_value("gui_scale", 0), 1.5F);
    EXPECT_FALSE(profile.empty());
    EXPECT_EQ(store->setting_integer_value("conversion_profile", -1), 2);
    EXPECT_EQ(store->setting_string_value("lang_translator_id", ""), "team");
    // What the next start reads, one setting of each editor kind; the size is saved as a 64-bit integer.
    store->start_lazy_save();
    ASSERT_TRUE(store->stop_lazy_save());
    EXPECT_EQ(test::python_output("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                                  "print(d['radar_minimum_size_mb']['tk'])\n"
                                  "for name in sys.argv[2:]:\n    print(name, d[name]['v'])",
                                  {sandbox.path(".config/zs/settings.json"), "radar_minimum_size_mb", "probe_max",
                                   "gui_scale", "conversion_profile", "lang_translator_id", "autostart_download"}),
              "16\nradar_minimum_size_mb 75\nprobe_max 9\ngui_scale 1.5\nconversion_profile 2\n"
              "lang_translator_id team\nautostart_download " +
                  std::string(before ? "0" : "1") + "\n");
    EXPECT_EQ(store->setting_boolean_value("autostart_download", false), !before);
    EXPECT_EQ(store->setting_integer_value("probe_max", 0), 9);
}

// A search that finds nothing says so, in the translated words; a word that matches takes the notice away.
TEST_F(SettingsForm, ASearchThatFindsNothingSaysSo) {
    TSettingsForm form;
    bool shown_for_nothing = false;
    bool shown_for_match = true;
    QString text;
    QString advice;
    const QString long_term = QString("begin") + QString(300, QChar('x')) + QString("end");
    QString long_text;
    QString long_heard;
    bool long_fits = false;
    test::later(form, [&] {
        auto* search = form.findChild<QLineEdit*>("EditSearch");
        set_translator(std::make_shared<test::MarkingTranslator>());
        QTest::keyClicks(search, "zzqx");
        set_translator(nullptr);
        auto* notice = form.findChild<QWidget*>("NoMatch");
        if (notice != nullptr) {
            shown_for_nothing = notice->isVisibleTo(&form);
            text = notice->findChild<QLabel*>("NoMatchText")->text();
            advice = notice->findChild<QLabel*>("NoMatchAdvice")->text();
        }
        // A term longer than the line loses its middle; its ends and the closing quote stay, and it is heard whole.
        search->clear();
        QTest::keyClicks(search, long_term);
        if (notice != nullptr) {
            auto* line = notice->findChild<QLabel*>("NoMatchText");
            long_text = line->text();
            // The quoted term is the one piece that the line cannot break.
            long_fits = line->fontMetrics().horizontalAdvance(long_text.section(' ', -1)) <= line->width();
            long_heard = notice->accessibleName();
        }
        search->clear();
        QTest::keyClicks(search, "folder");
        shown_for_match = notice != nullptr && notice->isVisibleTo(&form);
        search->clear();
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_TRUE(shown_for_nothing);
    EXPECT_TRUE(long_text.startsWith("No setting matches \"beginxx")) << long_text.toStdString();
    EXPECT_TRUE(long_text.endsWith("xxend\".")) << long_text.toStdString();
    EXPECT_TRUE(long_text.contains(QChar(0x2026)));
    EXPECT_TRUE(long_fits);
    EXPECT_EQ(long_heard.toStdString(), "No setting matches \"" + long_term.toStdString() + "\".");
    EXPECT_EQ(text.toStdString(), "[No setting matches \"zzqx\".]");
    EXPECT_EQ(advice.toStdString(), "[Check the spelling, or try a shorter or another word.]");
    EXPECT_FALSE(shown_for_match);
}

// The rows get their controls as they come near the view: scrolled page by page to the end, every row shown on
// the way has them, at the height it measured.
TEST_F(SettingsForm, ScrollingThroughTheListShowsEveryRowWithItsControls) {
    TSettingsForm form;
    std::vector<std::string> bare;
    int pages = 0;
    test::later(form, [&] {
        choose_expert_level(form);
        auto* rows = form.findChild<QListWidget*>("LBSettings");
        QScrollBar* bar = rows->verticalScrollBar();
        const auto look = [&] {
            QCoreApplication::processEvents();
            const QRect view = rows->viewport()->rect();
            for (int i = 0; i < rows->count(); ++i) {
                QListWidgetItem* item = rows->item(i);
                QWidget* controls = rows->itemWidget(item);
                if (!item->isHidden() && rows->visualItemRect(item).intersects(view) &&
                    (controls == nullptr || controls->height() != rows->visualItemRect(item).height())) {
                    bare.push_back(item->data(Qt::AccessibleTextRole).toString().toStdString());
                }
            }
        };
        look();
        while (bar->value() < bar->maximum() && pages < 100) {
            bar->setValue(bar->value() + rows->viewport()->height());
            ++pages;
            look();
        }
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_GT(pages, 3);
    EXPECT_TRUE(bare.empty()) << bare.front();
}

// The folder button of a folder row chooses through the program's file dialog, in folder mode.
TEST_F(SettingsForm, TheFolderButtonChoosesAFolder) {
    const QString chosen = QString::fromStdString(sandbox.make_folder("clips"));
    TSettingsForm form;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QString shown;
    test::later(form, [&] {
        test::later(form, [&] {
            if (auto* dialog = form.findChild<TFileSelectDialog*>(); dialog != nullptr && dialog->isVisible()) {
                mode = dialog->fileMode();
                dialog->setDirectory(chosen);
                static_cast<QDialog*>(dialog)->accept();
            } else if (QWidget* other = QApplication::activeModalWidget(); other != nullptr && other != &form) {
                other->close();
            }
        });
        element<QAbstractButton>(form, "working_folder", "popButton")->click();
        test::later(form, [&] {
            shown = element<QLineEdit>(form, "working_folder", "edit")->text();
            form.findChild<QPushButton*>("BtCancel")->click();
        });
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_EQ(QDir(shown).canonicalPath().toStdString(), QDir(chosen).canonicalPath().toStdString());
}

// From the keyboard alone: Tab goes from control to control down to the last row, which comes into view.
TEST_F(SettingsForm, TabReachesTheLastRow) {
    TSettingsForm form;
    bool reached_last = false;
    bool last_in_view = false;
    test::later(form, [&] {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        choose_expert_level(form);
        auto* rows = form.findChild<QListWidget*>("LBSettings");
        QListWidgetItem* last = nullptr;
        for (int i = 0; i < rows->count(); ++i) {
            last = rows->item(i)->isHidden() ? last : rows->item(i);
        }
        form.findChild<QLineEdit*>("EditSearch")->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 400 && !reached_last; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            QWidget* controls = last != nullptr ? rows->itemWidget(last) : nullptr;
            reached_last = controls != nullptr && controls->isAncestorOf(QApplication::focusWidget());
        }
        last_in_view = last != nullptr && rows->viewport()->rect().intersects(rows->visualItemRect(last));
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_TRUE(reached_last);
    EXPECT_TRUE(last_in_view);
}

// A list that Tab reaches shows its focus on a row that is shown, also when the search has hidden its current row.
TEST_F(SettingsForm, AListThatTabReachesHasAShownCurrentRow) {
    TSettingsForm form;
    std::vector<std::pair<std::string, bool>> reached;
    test::later(form, [&] {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* search = form.findChild<QLineEdit*>("EditSearch");
        for (const char* term : {"", "folder"}) {
            search->setText(QString::fromUtf8(term));
            search->setFocus(Qt::TabFocusReason);
            for (int step = 0; step < 2; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCoreApplication::processEvents();
                const auto* list = qobject_cast<QListWidget*>(QApplication::focusWidget());
                const QListWidgetItem* current = list != nullptr ? list->currentItem() : nullptr;
                reached.emplace_back(list != nullptr ? list->objectName().toStdString() : std::string(),
                                     current != nullptr && !current->isHidden());
            }
        }
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_EQ(reached, (std::vector<std::pair<std::string, bool>>{
                           {"LBSearch", true}, {"LBSettings", true}, {"LBSearch", true}, {"LBSettings", true}}));
}

// A row's title stays level with its icon when the row has room to spare: its description emptied while the choice
// has the focus, or the other theme applied.
TEST_F(SettingsForm, TheTitleStaysLevelWithTheIcon) {
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        theme().set_scale(scale);
        TSettingsForm form;
        std::vector<int> offsets;
        test::later(form, [&] {
            choose_expert_level(form);
            const auto offset = [&] {
                QCoreApplication::processEvents();
                QWidget* row = form.adapter()->edit_widget_of("gui_theme");
                auto* title = row != nullptr ? qobject_cast<QLabel*>(find_style_element(*row, "text")) : nullptr;
                QWidget* icon = row != nullptr ? find_style_element(*row, "SettingIcon") : nullptr;
                if (title != nullptr && icon != nullptr) {
                    const QPoint title_middle = title->mapTo(row, title->rect().center());
                    const QPoint icon_middle = icon->mapTo(row, icon->rect().center());
                    offsets.push_back(std::abs(title_middle.y() - icon_middle.y()));
                }
            };
            offset();
            element<QComboBox>(form, "gui_theme", "choice")->setFocus();
            offset();
            theme().apply("dark");
            offset();
            theme().apply("light");
            offset();
            form.findChild<QPushButton*>("BtCancel")->click();
        });
        EXPECT_FALSE(form.Execute(nullptr));
        ASSERT_EQ(offsets.size(), 4U);
        for (const int off : offsets) {
            EXPECT_LE(off, px(2));
        }
    }
    theme().set_scale(1.0);
}

// A choice row is as tall after the user chose in it and pressed Apply as it was before: the explanation that the
// box showed while it had the focus takes its room along when it goes.
TEST_F(SettingsForm, AChoiceRowKeepsItsHeightAfterApply) {
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        theme().set_scale(scale);
        TSettingsForm form;
        // Before, while the box has the focus, after Apply, after the theme that Apply chose is drawn.
        std::vector<int> heights;
        test::later(form, [&] {
            form.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
            auto* rows = form.findChild<QListWidget*>("LBSettings");
            rows->scrollToItem(form.adapter()->edit_item_of("gui_theme"));
            const auto measure = [&] {
                QCoreApplication::processEvents();
                QListWidgetItem* item = form.adapter()->edit_item_of("gui_theme");
                QWidget* row = form.adapter()->edit_widget_of("gui_theme");
                heights.push_back(row != nullptr && row->height() == rows->visualItemRect(item).height() ? row->height()
                                                                                                         : -1);
            };
            measure();
            auto* box = element<QComboBox>(form, "gui_theme", "choice");
            box->setFocus(Qt::TabFocusReason);
            box->setCurrentIndex(box->findText("dark"));
            measure();
            auto* apply = form.findChild<QPushButton*>("BtApply");
            apply->setFocus(Qt::MouseFocusReason);
            apply->click();
            measure();
            theme().apply("dark");
            measure();
            theme().apply("light");
            form.findChild<QPushButton*>("BtCancel")->click();
        });
        EXPECT_FALSE(form.Execute(nullptr));
        ASSERT_EQ(heights.size(), 4U);
        EXPECT_GT(heights[0], 0);
        // The explanation shows while the box has the focus.
        EXPECT_GT(heights[1], heights[0]);
        EXPECT_EQ(heights[2], heights[0]);
        EXPECT_EQ(heights[3], heights[0]);
    }
    theme().set_scale(1.0);
    ASSERT_TRUE(store->commit_value("gui_theme", TValue::from(std::string("light"))));
}

// Each single-value editor tells its setting when the user enters and leaves it; a choice box explains its choice
// while it has the focus.
TEST_F(SettingsForm, EditorsTellTheirSettingWhenTheUserEntersAndLeavesThem) {
    std::vector<std::string> steps;
    std::vector<IAppSettingRef> watched;
    for (const char* name : {"probe_max", "target_folder", "conversion_profile"}) {
        IAppSettingRef setting;
        ASSERT_TRUE(store->setting_find(name, setting));
        const std::string shown(name);
        setting->set_on_enter_value_editor(
            [&steps, shown](const IAppSettingRef&, const IAppSettingGuiAdapterRef&, const IAppSettingValueReadWriteRef&,
                            EAppSettingAcceptState&) { steps.push_back("enter " + shown); });
        setting->set_on_exit_value_editor(
            [&steps, shown](const IAppSettingRef&, const IAppSettingGuiAdapterRef&, const IAppSettingValueReadWriteRef&,
                            EAppSettingAcceptState&) { steps.push_back("exit " + shown); });
        watched.push_back(setting);
    }
    TSettingsForm form;
    std::string inside;
    std::string outside;
    test::later(form, [&] {
        // Focus events reach only the active window.
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        choose_expert_level(form);
        element<QSpinBox>(form, "probe_max", "spinbox")->setFocus(Qt::TabFocusReason);
        auto* edit = element<QLineEdit>(form, "target_folder", "edit");
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(edit, "/x");
        auto* box = element<QComboBox>(form, "conversion_profile", "choice");
        box->setFocus(Qt::TabFocusReason);
        inside = element<HtmlLabel>(form, "conversion_profile", "description")->html().toStdString();
        form.findChild<QLineEdit*>("EditSearch")->setFocus(Qt::TabFocusReason);
        outside = element<HtmlLabel>(form, "conversion_profile", "description")->html().toStdString();
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    for (const IAppSettingRef& setting : watched) {
        setting->set_on_enter_value_editor({});
        setting->set_on_exit_value_editor({});
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"enter probe_max", "exit probe_max", "enter target_folder",
                                        "exit target_folder", "enter conversion_profile", "exit conversion_profile"}));
    IAppSettingRef profile;
    IAppSettingGuiAdapterRef row;
    ASSERT_TRUE(store->setting_find("conversion_profile", profile) && profile->have_gui_adapter(row));
    IOptionChoicesRef choices;
    ASSERT_TRUE(profile->have_choices(choices));
    IOptionChoiceRef current;
    ASSERT_TRUE(choices->find_choice_by_value(profile->current_value()->as_tvalue(), current));
    IAppSettingGuiAdapterRef choice_row;
    const std::string explained =
        current->have_gui_adapter(choice_row) ? choice_row->hint() : translate(current->choice_help());
    EXPECT_NE(explained, row->hint());
    EXPECT_NE(inside.find(explained), std::string::npos) << inside;
    EXPECT_NE(outside.find(row->hint()), std::string::npos) << outside;
}

// As the program makes it, with no services given: the credential row opens the credentials window.
TEST_F(SettingsForm, TheCredentialRowOpensTheCredentialsWindow) {
    TSettingsForm form;
    std::string opened;
    test::later(form, [&] {
        choose_expert_level(form);
        test::later(form, [&] {
            if (auto* credentials = qobject_cast<TCredentialsForm*>(QApplication::activeModalWidget())) {
                opened = credentials->objectName().toStdString();
                credentials->reject();
            }
        });
        element<QAbstractButton>(form, "auth_credentials", "CredentialAdd")->click();
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_EQ(opened, "TCredentialsForm");
}

// The list editors and the folder row, each with its real neighbour.
TEST_F(SettingsForm, ListEditorsAndTheFolderRowStoreWhatTheUserDid) {
    auto repository = ydl_wrapper::get_download_repository(false);
    TCredentialsForm credentials(nullptr, repository);
    TSettingsFormServices services;
    services.gui.edit_global = [&credentials](std::vector<TCredentialHandler>& list, std::int32_t index,
                                              std::string_view match) {
        return credentials.edit_global(list, index, match);
    };
    TSettingsForm form(nullptr, services);
    std::string folder_description;
    std::string folder_frame;
    bool folder_warns = false;
    bool wrapped = false;
    bool empty_hint_before = false;
    bool empty_hint_after = true;
    std::vector<std::pair<bool, bool>> buttons;
    test::later(form, [&] {
        choose_expert_level(form);

        // A string list entry, added and typed in place.
        element<QAbstractButton>(form, "fragment_blacklist", "StringAdd")->click();
        auto* fragments = element<QListWidget>(form, "fragment_blacklist", "ListStringEdit");
        fragments->item(fragments->count() - 1)->setText("segment-[0-9]+");

        // The arrows go round the list.
        fragments->setCurrentRow(fragments->count() - 1);
        QTest::keyClick(fragments, Qt::Key_Down);
        wrapped = fragments->currentRow() == 0;
        QTest::keyClick(fragments, Qt::Key_Up);
        wrapped = wrapped && fragments->currentRow() == fragments->count() - 1;

        // A credential through the credentials form; the empty list said what to do.
        QWidget* credential_row = form.adapter()->edit_widget_of("auth_credentials");
        empty_hint_before = find_style_element(*credential_row, "EmptyHint")->isVisibleTo(credential_row);
        // Edit and Remove, which would do nothing, are off: Edit while no credential is chosen, Remove while the
        // list is empty (with entries and none chosen it takes the last one).
        const auto buttons_on = [&] {
            return std::pair{element<QAbstractButton>(form, "auth_credentials", "ButtonEdit")->isEnabled(),
                             element<QAbstractButton>(form, "auth_credentials", "CredentialRemove")->isEnabled()};
        };
        buttons.push_back(buttons_on());
        test::later(credentials, [&] {
            QTest::keyClicks(credentials.findChild<QLineEdit*>("EditRegEx"), "video\\.example");
            QTest::keyClicks(credentials.findChild<QLineEdit*>("EditFriendlyName"), "video");
            credentials.findChild<QPushButton*>("ButtonCredentialApply")->click();
        });
        element<QAbstractButton>(form, "auth_credentials", "CredentialAdd")->click();
        empty_hint_after = find_style_element(*form.adapter()->edit_widget_of("auth_credentials"), "EmptyHint")
                               ->isVisibleTo(form.adapter()->edit_widget_of("auth_credentials"));
        buttons.push_back(buttons_on());
        element<QListWidget>(form, "auth_credentials", "ListCredentialEdit")->clearSelection();
        buttons.push_back(buttons_on());

        // A language moved from the available list to the selected one.
        auto* available = element<QListWidget>(form, "subtitle_languages", "ListAvailable");
        for (int i = 0; i < available->count(); ++i) {
            available->item(i)->setSelected(available->item(i)->data(Qt::UserRole).toString() == "fr");
        }
        element<QAbstractButton>(form, "subtitle_languages", "BtAdd")->click();

        // A folder that does not exist yet, with markup in its name.
        auto* folder = element<QLineEdit>(form, "working_folder", "edit");
        folder->setText(QString::fromStdString(sandbox.path("<b>new</b>")));
        test::process_events_until(
            [&] {
                auto* description = element<HtmlLabel>(form, "working_folder", "description");
                return description != nullptr && description->html().contains("don't exist");
            },
            10'000);
        folder_description = element<HtmlLabel>(form, "working_folder", "description")->html().toStdString();
        // The card wears the warning's orange border.
        folder_frame = element<QWidget>(form, "working_folder", "ErrorFrame")->styleSheet().toStdString();
        IAppSettingRef setting;
        IAppSettingGuiAdapterRef row;
        folder_warns = store->setting_find("working_folder", setting) && setting->have_gui_adapter(row) &&
                       row->accept() == EAppSettingAcceptState::acceptstate_warn;
        form.findChild<QPushButton*>("BtOk")->click();
    });
    ASSERT_TRUE(form.Execute(repository));
    const auto fragments = store->setting_stringarray_value("fragment_blacklist");
    ASSERT_FALSE(fragments.empty());
    EXPECT_EQ(fragments.back(), "segment-[0-9]+");
    const TValue stored = store->setting_tvalue_value("auth_credentials", TValue());
    const auto* list = stored.get_if<std::vector<TCredential>>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().friendly_name, "video");
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}, {false, true}}));
    EXPECT_EQ(store->setting_stringarray_value("subtitle_languages"), std::vector<std::string>{"fr"});
    EXPECT_NE(folder_description.find("&lt;b&gt;new&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(folder_description.find("<b>new"), std::string::npos);
    EXPECT_TRUE(folder_warns);
    EXPECT_NE(folder_frame.find("solid #ffa500"), std::string::npos) << folder_frame;
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(empty_hint_before);
    EXPECT_FALSE(empty_hint_after);
    EXPECT_EQ(store->setting_string_value("working_folder", ""), sandbox.path("<b>new</b>"));
}

TEST_F(SettingsForm, TheLevelsFollowTheTranslationThatTheWindowsCaptureLeavesOut) {
    TSettingsForm form;
    auto* level = form.findChild<QComboBox*>("CbSettingLevel");
    ASSERT_EQ(level->itemText(0), "Basic");
    set_translator(std::make_shared<test::MarkingTranslator>());
    form.handle_translation_changed();
    set_translator(nullptr);
    EXPECT_EQ(level->itemText(0), "[Basic]");
    EXPECT_EQ(level->itemText(3), "[Expert]");
}

TEST_F(SettingsForm, ApplyStartsTheUpdateCheckWhenTheRuleAdvisesOne) {
    auto bundle = std::make_shared<test::RecordingBundle>();
    TSettingsFormServices services;
    services.updater_bundle = [bundle] { return bundle; };
    TSettingsForm form(nullptr, services);
    int checks_after_apply = -1;
    test::later(form, [&] {
        form.findChild<QPushButton*>("BtApply")->click();
        checks_after_apply = bundle->checks;
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    // Once for Apply, once more as the window closes.
    EXPECT_EQ(checks_after_apply, 1);
    EXPECT_EQ(bundle->checks, 2);
    EXPECT_EQ(bundle->checked_flavor, EUpdateCheckFlavor::updatecheck_software);
    EXPECT_EQ(bundle->resets, 2);
}

TEST_F(SettingsForm, ApplyAndResetSurviveCancel) {
    TSettingsForm form;
    const bool initial = store->setting_boolean_value("autostart_download", false);
    std::pair<bool, bool> defaults_after_focus;
    test::later(form, [&] {
        element<QCheckBox>(form, "autostart_download", "checkbox")->click();
        // Clicking Apply focuses it; Ok stays the default button that Enter presses.
        auto* apply = form.findChild<QPushButton*>("BtApply");
        QApplication::setActiveWindow(&form);
        apply->setFocus();
        defaults_after_focus = {apply->isDefault(), form.findChild<QPushButton*>("BtOk")->isDefault()};
        apply->click();
        element<QSpinBox>(form, "probe_max", "spinbox")->setValue(11);
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_EQ(defaults_after_focus, std::make_pair(false, true));
    // The caller learns that the applied change is current, so that the program follows it.
    EXPECT_TRUE(form.applied_before_cancel());
    EXPECT_EQ(store->setting_boolean_value("autostart_download", initial), !initial);
    EXPECT_NE(store->setting_integer_value("probe_max", 0), 11);

    test::later(form, [&] {
        form.findChild<QPushButton*>("BtReset")->click();
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_TRUE(form.applied_before_cancel());
    EXPECT_EQ(store->setting_boolean_value("autostart_download", !initial), initial);

    test::later(form, [&] { form.findChild<QPushButton*>("BtCancel")->click(); });
    EXPECT_FALSE(form.Execute(nullptr));
    EXPECT_FALSE(form.applied_before_cancel());
}

// A store of its own with a numbered selector and a string list, driven through the settings list alone.
class OwnSettingsList : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(test::qt_application());
        install_qt_main_thread();
        store = TAppSettings::create();
        store->build_settings(sandbox.path(".config/own/settings.json"), [](const IAppSettingsRef& settings,
                                                                            std::int32_t& revision) {
            revision = 1;
            const IAppSettingRef limits =
                settings->setting_create("limits", &type_info_of<std::vector<TSettingIdNumber>>());
            (void)limits->setting_preset()->preset_default(
                TValue::from(std::vector<TSettingIdNumber>{
                    {"en", 0, true}, {"fr", 3, true}, {"de", 99, false}, {"es", 5, false}, {"gone", 1, true}}),
                "");
            const IOptionChoicesRef choices = settings->choices_create("limit_choices");
            for (const char* name : {"en", "fr", "de", "es", "it"}) {
                (void)choices->new_choice_with_value(name, TValue::from(std::string(name)), name);
            }
            limits->setting_preset()->set_choicelist(choices, true);
            const IAppSettingRef hosts = settings->setting_create("hosts", &type_info_of<std::vector<std::string>>());
            (void)hosts->setting_preset()->preset_default(TValue::from(std::vector<std::string>{"a.example"}), "");
            const IAppSettingGroupRef group = settings->group_create("Main");
            const IAppSettingGuiAdapterRef group_row = new_gui_adapter(nullptr);
            group_row->set_title("Main");
            group_row->set_edit_style_lookup("SettingAppEditGroupStyle");
            group->set_gui_adapter(group_row);
            for (const auto& [setting, style] :
                 {std::pair(limits, "SettingLangSelection"), std::pair(hosts, "SettingStringArrayEditStyle")}) {
                const IAppSettingGuiAdapterRef row = new_gui_adapter(setting);
                row->set_title(setting->setting_name());
                row->set_edit_style_lookup(style);
                setting->set_gui_adapter(row);
                (void)group->add_setting(setting);
            }
        });
        ASSERT_TRUE(store->wait_settings_loaded(10'000));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto* layout = new QVBoxLayout(window.get());
        search = new QLineEdit(window.get());
        select = new QListWidget(window.get());
        edits = new QListWidget(window.get());
        layout->addWidget(search);
        layout->addWidget(select);
        layout->addWidget(edits);
        window->show();
        list = std::make_unique<TAppSettingsGUIAdapter>(store, search, select, edits, TSettingsGuiServices{});
        ASSERT_TRUE(list->start_edit_settings());
        list->generate_settings_gui();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <class Widget>
    Widget* in_row(std::string_view setting, const char* name) {
        QWidget* row = list->edit_widget_of(setting);
        return row == nullptr ? nullptr : qobject_cast<Widget*>(find_style_element(*row, name));
    }
    /// An element of the entry at `row` of a selector list.
    template <class Widget>
    static Widget* in_entry(QListWidget& entries, int row, const char* name) {
        QWidget* controls = entries.itemWidget(entries.item(row));
        return controls == nullptr ? nullptr : controls->findChild<Widget*>(name);
    }
    static std::vector<std::string> shown(QListWidget& entries) {
        std::vector<std::string> texts;
        for (int i = 0; i < entries.count(); ++i) {
            const QString number = in_entry<QLineEdit>(entries, i, "number")->text();
            const QLabel* nb = in_entry<QLabel>(entries, i, "Nb");
            texts.push_back(entries.item(i)->data(Qt::UserRole).toString().toStdString() + " " + number.toStdString() +
                            (nb->isVisibleTo(nb->parentWidget()) ? " " + nb->text().toStdString() : ""));
        }
        return texts;
    }

    test::Sandbox sandbox;
    std::shared_ptr<TAppSettings> store;
    std::unique_ptr<QWidget> window;
    QLineEdit* search = nullptr;
    QListWidget* select = nullptr;
    QListWidget* edits = nullptr;
    std::unique_ptr<TAppSettingsGUIAdapter> list;
};

TEST_F(OwnSettingsList, TheNumberedSelectorKeepsOrderNumbersAndSides) {
    auto* selected = in_row<QListWidget>("limits", "ListSelected");
    auto* available = in_row<QListWidget>("limits", "ListAvailable");
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(available, nullptr);
    // A record without a choice is left out; a choice without a record is not offered.
    EXPECT_EQ(shown(*selected), (std::vector<std::string>{"en \u221E #1", "fr 3 #2"}));
    EXPECT_EQ(shown(*available), (std::vector<std::string>{"de 99", "es 5"}));

    const auto click = [](QListWidget& entries, int row, const char* name) {
        in_entry<QAbstractButton>(entries, row, name)->click();
        settle();
    };
    const auto wheel = [](QListWidget& entries, int row, int delta) {
        QLineEdit* number = in_entry<QLineEdit>(entries, row, "number");
        QWheelEvent event(QPointF(4, 4), number->mapToGlobal(QPointF(4, 4)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(number, &event);
        EXPECT_TRUE(event.isAccepted());
    };
    click(*selected, 0, "ButtonLeft");    // ∞ stays ∞
    click(*selected, 0, "ButtonRight");   // ∞ gives 1
    click(*available, 0, "ButtonRight");  // 99 stays 99
    click(*selected, 1, "ButtonLeft");    // 3 gives 2
    wheel(*selected, 1, 120);             // up acts as "-": 1
    wheel(*selected, 1, 120);             // below 2: ∞
    wheel(*selected, 1, -120);            // down acts as "+": 1
    EXPECT_EQ(shown(*selected), (std::vector<std::string>{"en 1 #1", "fr 1 #2"}));
    EXPECT_EQ(shown(*available), (std::vector<std::string>{"de 99", "es 5"}));

    // The first goes up to the end, and the numbering follows the order.
    click(*selected, 0, "ButtonUp");
    EXPECT_EQ(shown(*selected), (std::vector<std::string>{"fr 1 #1", "en 1 #2"}));
    click(*available, 1, "ButtonDown");  // the last goes to the top
    EXPECT_EQ(shown(*available), (std::vector<std::string>{"es 5", "de 99"}));

    // A typed number, then one entry chosen from the available list.
    QLineEdit* typed = in_entry<QLineEdit>(*selected, 1, "number");
    typed->selectAll();
    QTest::keyClicks(typed, "12x");  // the letter is refused
    available->clearSelection();
    available->item(1)->setSelected(true);
    in_row<QAbstractButton>("limits", "BtAdd")->click();
    settle();
    EXPECT_EQ(shown(*selected), (std::vector<std::string>{"fr 1 #1", "en 12 #2", "de 99 #3"}));

    ASSERT_TRUE(list->end_edit_settings(false));
    const TValue stored = store->setting_tvalue_value("limits", TValue());
    const auto* records = stored.get_if<std::vector<TSettingIdNumber>>();
    ASSERT_NE(records, nullptr);
    std::vector<std::string> texts;
    for (const TSettingIdNumber& record : *records) {
        texts.push_back(record.id + " " + std::to_string(record.number) + (record.enabled ? " on" : " off"));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"fr 1 on", "en 12 on", "de 99 on", "es 5 off"}));
}

/// Whether `target` takes a drag of `data` that enters it over its first entry.
bool takes_drag(QListWidget& target, const QMimeData& data) {
    const QPoint at = target.visualItemRect(target.item(0)).center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target.viewport(), &enter);
    return enter.isAccepted();
}

TEST_F(OwnSettingsList, SelectorDragsStartWithEitherButtonAndTheAvailableListTakesOnlyTheSelectedOnes) {
    auto* selected = in_row<QListWidget>("limits", "ListSelected");
    auto* available = in_row<QListWidget>("limits", "ListAvailable");
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(available, nullptr);
    for (QListWidget* list : {selected, available}) {
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            SCOPED_TRACE(list->objectName().toStdString() + (button == Qt::LeftButton ? " left" : " right"));
            // Each drag leaves its drag object with the list.
            const auto drags_before = list->findChildren<QDrag*>().size();
            list->clearSelection();
            const QPoint at = list->visualItemRect(list->item(0)).center();
            QTest::mousePress(list->viewport(), button, Qt::NoModifier, at);
            const QPoint away = at + QPoint(QApplication::startDragDistance() * 3, 0);
            // The first move makes the list ready to drag, the next one far enough away starts it.
            for (const QPoint& to : {at + QPoint(1, 0), away}) {
                QMouseEvent move(QEvent::MouseMove, to, list->viewport()->mapToGlobal(to), Qt::NoButton, button,
                                 Qt::NoModifier);
                QCoreApplication::sendEvent(list->viewport(), &move);
            }
            QTest::mouseRelease(list->viewport(), button, Qt::NoModifier, away);
            EXPECT_EQ(list->findChildren<QDrag*>().size(), drags_before + 1);
        }
    }
    settle();

    const auto data_of = [](QListWidget& list, int row) {
        return std::unique_ptr<QMimeData>(list.model()->mimeData({list.model()->index(row, 0)}));
    };
    // The selected list reorders its own entries and takes the available ones; the available list takes the
    // selected ones only.
    EXPECT_TRUE(takes_drag(*selected, *data_of(*selected, 1)));
    EXPECT_TRUE(takes_drag(*selected, *data_of(*available, 0)));
    EXPECT_TRUE(takes_drag(*available, *data_of(*selected, 0)));
    EXPECT_FALSE(takes_drag(*available, *data_of(*available, 1)));

    // A drop of a selected entry puts it at the end of the available list, whatever the place it was dropped at.
    selected->clearSelection();
    selected->item(0)->setSelected(true);
    const auto dragged = data_of(*selected, 0);
    QDropEvent drop(available->visualItemRect(available->item(0)).center(), Qt::CopyAction | Qt::MoveAction,
                    dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(available->viewport(), &drop);
    settle();
    EXPECT_EQ(shown(*selected), (std::vector<std::string>{"fr 3 #1"}));
    EXPECT_EQ(shown(*available), (std::vector<std::string>{"de 99", "es 5", "en \u221E"}));
}

TEST_F(OwnSettingsList, StringEntriesFadeOnlyWithAnimations) {
    auto* hosts = in_row<QListWidget>("hosts", "ListStringEdit");
    ASSERT_NE(hosts, nullptr);
    const auto open_entry = [&] {
        hosts->setFocus();
        hosts->setCurrentRow(0);
        hosts->editItem(hosts->item(0));
        settle();
        return hosts->viewport()->findChild<QLineEdit*>("Edit");
    };
    theme().set_animations_enabled(true);
    QLineEdit* entry = open_entry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->placeholderText(), "match string");
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(entry->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(test::process_events_until([&] { return fade->opacity() == 1.0; }, 5'000));
    // Leaving the entry fades the edit box out before it goes; what was typed is kept.
    entry->selectAll();
    QTest::keyClicks(entry, "b.example");
    const QPointer<QLineEdit> leaving = entry;
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(test::process_events_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return leaving.isNull();
        },
        5'000));
    EXPECT_EQ(hosts->item(0)->text(), "b.example");
    EXPECT_EQ(store->setting_stringarray_value("hosts"), std::vector<std::string>{"a.example"});

    theme().set_animations_enabled(false);
    entry = open_entry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->graphicsEffect(), nullptr);
    const QPointer<QLineEdit> closing = entry;
    QTest::keyClick(entry, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(closing.isNull());
}

// The translator's rows with and without an online translation service.
class TranslatorRows : public SettingsForm {
protected:
    /// The process's parser, over the service at `update_url` (none when empty).
    std::shared_ptr<TTranslationParser> publish_parser(const std::string& update_url, const std::string& ca_file) {
        auto parser = std::make_shared<TTranslationParser>();
        EXPECT_TRUE(parser->init(nullptr, "Zorv Downloader 6", update_url, sandbox.path("lang"), "", "key"));
        parser->set_ca_file(ca_file);
        ITranslationParserRef slot = parser;
        set_translation_parser(slot);
        return parser;
    }
    /// Opens the window, types the translator's id, presses the language row's refresh; the translator's
    /// description as it was shown.
    std::string refresh_with(std::string_view translator_id) {
        TSettingsForm form;
        std::string description;
        test::later(form, [&form, &description, translator_id] {
            auto* level = form.findChild<QComboBox*>("CbSettingLevel");
            level->setCurrentIndex(3);
            emit level->activated(3);
            description = element<HtmlLabel>(form, "lang_translator_id", "description")->html().toStdString();
            QTest::keyClicks(element<QLineEdit>(form, "lang_translator_id", "edit"), QString::fromUtf8(translator_id));
            element<QAbstractButton>(form, "lang_langid", "BtRefresh")->click();
            form.findChild<QPushButton*>("BtCancel")->click();
        });
        EXPECT_FALSE(form.Execute(nullptr));
        return description;
    }
};

TEST_F(TranslatorRows, WithoutAServiceTheDescriptionHasNoLinkAndNothingIsAsked) {
    const auto parser = publish_parser("", "");
    EXPECT_EQ(refresh_with("anna"), "Set your Translator ID to load your own software translation.");
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_success_nochange);
    EXPECT_TRUE(parser->availables().empty());
    (void)clear_translation_parser();
}

class TranslatorRowsWithService : public TranslatorRows {
protected:
    void SetUp() override {
        certificate = test::make_test_certificate(sandbox.root());
        service.emplace(std::vector<std::string>{
            "python3", test::source_dir + "/tests/downloader/localisation/translation_service.py",
            test::source_dir + "/tests/downloader/localisation/fixtures/Zorv Downloader 6_fr-FR_data.json",
            test::source_dir + "/tests/downloader/localisation/fixtures/Zorv Downloader 6_fr-FR_meta.json",
            certificate.certificate, certificate.key});
        sandbox.write(".config/Zorv/Online/services.json",
                      "{\"translation_server\": \"https://127.0.0.1:" + std::to_string(service->port()) +
                          "/\", \"ca_file\": \"" + certificate.certificate + "\"}");
        TranslatorRows::SetUp();
    }
    test::TestCertificate certificate;
    std::optional<test::LocalServer> service;
};

TEST_F(TranslatorRowsWithService, TheDescriptionLinksTheTranslatorsPageAndRefreshAsksTheService) {
    const TServiceConfig config = load_service_config();
    ASSERT_TRUE(config.has_translation_server());
    const auto parser =
        publish_parser("https://127.0.0.1:" + std::to_string(service->port()) + "/get_translation.php", config.ca_file);
    EXPECT_EQ(refresh_with("anna"),
              "Set your <a href=\"translator\">Translator ID</a> to load your own software translation.");
    parser->wait();
    EXPECT_EQ(parser->state(), ETranslationParserState::tps_success_changed);
    TTranslationAvailable entry;
    ASSERT_TRUE(parser->is_available("fr-FR|public", entry, false));
    EXPECT_EQ(entry.source, ETranslationSource::txsrc_online);
    (void)clear_translation_parser();
}

QString caption_of(TSettingsForm& form, std::string_view setting) {
    const auto* label = element<QLabel>(form, setting, "text");
    return label == nullptr ? QString() : label->text();
}

// The rows' texts are the declaration's own: the built-in originals carry them, so a translator's file translates
// the open window as soon as it is applied, and English brings them back.
TEST_F(SettingsForm, ATranslationPutIntoTheLanguageFolderTranslatesTheOpenWindow) {
    static const TLogEngineGuard log;
    const std::vector<std::pair<std::string, std::string>> french = {
        {"Working folder", "Dossier de travail"},
        {"Heuristic analysis", "Analyse heuristique"},
        {"mkv (recent players)", "mkv (lecteurs r\xc3\xa9\x63\x65nts)"},
        {"Convert the media to MKV or WEBM format if needed and possible", "Convertir en MKV ou WEBM"},
    };
    TSettingsForm form;
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(TFormLanguage::TClients{{}, [&](const ITranslationRef& tx) {
                                                                                      applied.push_back(tx);
                                                                                      form.handle_translation_changed();
                                                                                  }});
    struct Shown {
        QString caption, checkbox, choice, tip;
    };
    const auto shown = [&form] {
        auto* profile = element<QComboBox>(form, "conversion_profile", "choice");
        auto* check = element<QCheckBox>(form, "radar_heuristic", "checkbox");
        return Shown{caption_of(form, "working_folder"), check == nullptr ? QString() : check->text(),
                     profile == nullptr ? QString() : profile->itemText(2),
                     profile == nullptr ? QString() : profile->itemData(2, Qt::ToolTipRole).toString()};
    };
    Shown english;
    Shown translated;
    Shown restored;
    ASSERT_TRUE(store->commit_value("lang_langid", TValue::from(std::string("fr-FR"))));
    test::later(form, [&] {
        english = shown();
        test::write_translation(sandbox, french);
        language->start(translation_folder(), get_window_translation_engine()->NakedProvider());
        if (test::process_events_until([&applied] { return !applied.empty(); }, 60'000)) {
            translated = shown();
        }
        form.findChild<QPushButton*>("BtCancel")->click();
    });
    EXPECT_FALSE(form.Execute(nullptr));
    // Choosing English, once the window is closed.
    ASSERT_TRUE(store->commit_value("lang_langid", TValue::from(std::string("en-US"))));
    EXPECT_FALSE(language->start_load_translation(false));
    restored = shown();
    EXPECT_EQ(english.caption.toStdString(), "Working folder");
    EXPECT_EQ(english.checkbox.toStdString(), "Heuristic analysis");
    EXPECT_EQ(english.choice.toStdString(), "mkv (recent players)");
    EXPECT_EQ(translated.caption.toStdString(), "Dossier de travail");
    EXPECT_EQ(translated.checkbox.toStdString(), "Analyse heuristique");
    EXPECT_EQ(translated.choice.toStdString(), french[2].second);
    EXPECT_EQ(translated.tip.toStdString(), "Convertir en MKV ou WEBM");
    EXPECT_EQ(restored.caption.toStdString(), "Working folder");
    EXPECT_EQ(restored.choice.toStdString(), "mkv (recent players)");
    set_translator(nullptr);
    (void)clear_translation_parser();
}

TEST(SettingsBubble, CountsTheTranslatorsOwnTranslations) {
    std::vector<TTranslationAvailable> list(5);
    list[1].channel = "team";
    list[3].channel = "team";
    list[4].channel = "other";
    EXPECT_EQ(TSettingsForm::translation_list_message(list, " team "),
              "5 translation(s) available.\nFound 2 from \"team\"");
    EXPECT_EQ(TSettingsForm::translation_list_message(list, ""), "5 translation(s) available.");
}

TEST(SettingsBubble, StaysLongerForLongerTexts) {
    EXPECT_EQ(TSettingsForm::bubble_duration(QString(12, 'x')), 4.0);
    EXPECT_EQ(TSettingsForm::bubble_duration(QString(60, 'x')), 10.0);
    EXPECT_EQ(TSettingsForm::bubble_duration(QString(300, 'x')), 20.0);
}

}  // namespace
}  // namespace zorv
