#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(test::qt_application());
        theme().apply("light");
        theme().set_scale(1.0);
        theme().set_animations_enabled(true);
    }
};

TEST_F(Controls, StyleDataAndErrorGlow) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("login.edit");
    layout->addWidget(edit);
    form.resize(300, 80);
    form.show();
    EXPECT_EQ(Theme::style_data(form, "login.edit"), edit);
    EXPECT_EQ(Theme::style_data(form, "login.other"), nullptr);

    const auto edge = [&] { return edit->grab().toImage().pixelColor(0, edit->height() / 2); };
    const QColor plain = edge();
    Theme::set_error_glow(*edit, true);
    EXPECT_TRUE(Theme::has_error_glow(*edit));
    const QColor glowing = edge();
    EXPECT_NE(glowing, plain);
    EXPECT_GT(glowing.red(), glowing.blue()) << "the border is drawn in the danger colour";
    Theme::set_error_glow(*edit, false);
    EXPECT_EQ(edge(), plain);
}

TEST_F(Controls, FadesRunOnlyWithAnimations) {
    QWidget window;
    bool done = false;
    theme().set_animations_enabled(false);
    theme().fade_in(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    theme().fade_out(&window, 200, [&] { done = true; });
    EXPECT_TRUE(done) << "without animations the fade takes no time";
    EXPECT_TRUE(window.isVisible()) << "a faded window is kept";

    theme().set_animations_enabled(true);
    done = false;
    theme().fade_in(&window, 50);
    EXPECT_TRUE(test::process_events_until([&] { return window.windowOpacity() > 0.99; }, 5000));
    theme().fade_out(&window, 50, [&] { done = true; });
    EXPECT_FALSE(done);
    EXPECT_TRUE(test::process_events_until([&] { return done; }, 5000));
}

TEST_F(Controls, WindowsCentreOnTheScreen) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    Theme::center_on_cursor_screen(window);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - area.center().y()), 1);
}

TEST_F(Controls, HintMarkupFindsKeyedElementsOnly) {
    struct Case {
        QString html;
        int hints;
        EHintSide side;
        int width;
        QColor colour;
    };
    const QColor dark(0x38, 0x38, 0x38);
    const std::vector<Case> cases = {
        {R"(<span class="hint--bottom" data-hint="Below">x</span>)", 1, EHintSide::bottom, 0, dark},
        {R"(<span class="hint--rounded" data-hint="No key">x</span>)", 0, EHintSide::top, 0, dark},
        {R"(<span class="hint--left">no text</span>)", 0, EHintSide::top, 0, dark},
        {R"(<b class='hint--top-right hint--large hint--error' data-hint='A &amp; B'>x</b>)", 1, EHintSide::top_right,
         300, QColor(0xb3, 0x4e, 0x4d)},
        {R"(<span class="x hint--right hint--small hint--info" data-hint="t"><span>in</span> out</span> after)", 1,
         EHintSide::right, 80, QColor(0x39, 0x86, 0xac)},
    };
    for (const Case& each : cases) {
        const THintMarkup marked = mark_hints(each.html, Qt::black);
        ASSERT_EQ(static_cast<int>(marked.hints.size()), each.hints) << each.html.toStdString();
        if (each.hints == 0) {
            EXPECT_EQ(marked.html, each.html);
            continue;
        }
        const THintSpec& spec = marked.hints.front();
        EXPECT_EQ(spec.side, each.side) << each.html.toStdString();
        EXPECT_EQ(spec.width, each.width) << each.html.toStdString();
        EXPECT_EQ(spec.colour, each.colour) << each.html.toStdString();
        EXPECT_TRUE(marked.html.contains("zorv-hint:0")) << each.html.toStdString();
    }
    EXPECT_EQ(mark_hints(cases[3].html, Qt::black).hints.front().text, "A & B");
    const THintMarkup nested = mark_hints(cases[4].html, Qt::black);
    EXPECT_TRUE(nested.html.endsWith("out</a></span> after")) << nested.html.toStdString();
}

TEST_F(Controls, HtmlLabelShowsTipsBesideTheirElements) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* label = new HtmlLabel(&form);
    label->set_html(QStringLiteral(
        R"(<p>Before <span class="hint--bottom hint--rounded" data-hint="&lt;b&gt;plain&lt;/b&gt;">target</span> after.</p>)"
        R"(<p><span class="hint--right hint--always hint--success" data-hint="Always">always</span></p>)"));
    layout->addWidget(label);
    form.resize(420, 160);
    form.show();
    ASSERT_TRUE(test::process_events_until([&] { return !label->visible_tips().empty(); }, 5000));
    ASSERT_EQ(label->hints().size(), 2U);
    ASSERT_EQ(label->visible_tips().size(), 1U) << "only the always tip shows before any hover";
    EXPECT_EQ(label->visible_tips().front()->text(), "Always");

    const QRect element = label->hint_rect(0);
    ASSERT_FALSE(element.isEmpty());
    EXPECT_GT(element.left(), 0) << "the element lies after the word before it";
    theme().set_animations_enabled(false);
    label->show_hint(0);
    ASSERT_EQ(label->visible_tips().size(), 2U);
    HintTip* tip = label->visible_tips().front()->text() == "Always" ? label->visible_tips().back()
                                                                     : label->visible_tips().front();
    EXPECT_EQ(tip->text(), "<b>plain</b>") << "tip texts are plain text";
    const QPoint element_bottom = label->mapToGlobal(QPoint(element.center().x(), element.bottom()));
    EXPECT_GE(tip->geometry().top(), element_bottom.y());
    EXPECT_LE(std::abs(tip->geometry().center().x() - element_bottom.x()), 2);
    label->hide_hints();
    EXPECT_EQ(label->visible_tips().size(), 1U);
    emit label->linkHovered("zorv-hint:0");
    EXPECT_TRUE(test::process_events_until([&] { return label->visible_tips().size() == 2; }, 5000))
        << "the pointer over the element shows its tip";
    emit label->linkHovered("");
    EXPECT_EQ(label->visible_tips().size(), 1U);
    QString command;
    QObject::connect(label, &HtmlLabel::command_link, [&](const QString& link) { command = link; });
    emit label->linkActivated("zorv-hint:0");
    EXPECT_TRUE(command.isEmpty()) << "a tip element is no command";
}

TEST_F(Controls, ComboStylesSwitchWithTheList) {
    TComboBoxZorv combo;
    combo.addItems({"a", "b"});
    EXPECT_EQ(combo.view()->property("StyleLookup").toString(), "listboxstylecomboboxzorv");
    Theme::set_style_lookup(combo, "RowCombo");
    combo.setDropdownstylelookup("ComboBoxDropDownZorv");
    EXPECT_EQ(combo.dropupstylelookup(), "rowcombo");
    combo.show();
    combo.showPopup();
    EXPECT_EQ(combo.style_name(), "comboboxdropdownzorv");
    combo.hidePopup();
    EXPECT_EQ(combo.style_name(), "rowcombo");
    combo.setDropdownstylelookup("");
    combo.showPopup();
    EXPECT_EQ(combo.style_name(), "rowcombo") << "switching stopped";
    combo.hidePopup();
    EXPECT_NE(combo.getPopUp(), nullptr);
}

TEST_F(Controls, MultiSelectRowsAndListHeight) {
    TMultiSelectComboBox combo;
    for (int i = 0; i < 20; ++i) {
        combo.add_item(QString("lang %1").arg(i), i, i == 3 || i == 5);
    }
    combo.setMaxVisibleItems(8);
    combo.set_list_item_height(19);
    EXPECT_EQ(combo.list_height(), 152);
    EXPECT_EQ(combo.checked_texts(), (QStringList{"lang 3", "lang 5"}));
    int changes = 0;
    QObject::connect(&combo, &TMultiSelectComboBox::checked_changed, [&] { ++changes; });
    combo.set_checked(5, false);
    combo.set_checked(7, true);
    EXPECT_EQ(combo.checked_data(), (QVariantList{3, 7}));
    EXPECT_EQ(changes, 2);

    TMultiSelectBoxItem row;
    QCheckBox* first = row.CheckBox();
    auto* second = new QCheckBox;
    row.setCheckBox(second);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(second->parent(), &row);
    delete first;
}

TEST_F(Controls, FileDialogChoosesAFolder) {
    const test::Sandbox home;
    const QString folder = QString::fromStdString(home.path("clips"));
    ASSERT_TRUE(QDir().mkpath(folder));
    TFileSelectDialog dialog;
    dialog.setDialogType(TFileSelectDialog::TDialogType::Directory);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog.Files().isEmpty());
    dialog.setDirectory(folder);
    test::later(dialog, [&] { static_cast<QDialog&>(dialog).done(QDialog::Accepted); });
    ASSERT_TRUE(dialog.DoExecute());
    ASSERT_EQ(dialog.Files().size(), 1);
    EXPECT_EQ(QDir(dialog.FileName()).canonicalPath(), QDir(folder).canonicalPath());
    bool answered = false;
    dialog.execute_async([&](bool confirmed) { answered = !confirmed; });
    dialog.reject();
    EXPECT_TRUE(answered);
}

TEST_F(Controls, FileDialogSavesUnderANewNameAndOpensAgainAfterwards) {
    const test::Sandbox home;
    const QString folder = QString::fromStdString(home.path("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    TFileSelectDialog dialog;
    dialog.setDialogType(TFileSelectDialog::TDialogType::Save);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.setDirectory(folder);
    dialog.selectFile("new.log");
    test::later(dialog, [&] { static_cast<QDialog&>(dialog).accept(); });
    ASSERT_TRUE(dialog.DoExecute());
    EXPECT_EQ(dialog.FileName(), folder + "/new.log");
    // An open after a save asks for a file that is there again.
    dialog.setDialogType(TFileSelectDialog::TDialogType::Standard);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// The style sheet's pictures carry the colours of their theme; a change of palette must reach them too.
TEST_F(Controls, ThemePicturesMatchThePalette) {
    for (const char* name : {"light", "dark"}) {
        theme().apply(name);
        const auto file_holds = [&](const QString& picture, EThemeColor role) {
            QFile file(QStringLiteral(":/theme/%1-%2.svg").arg(picture, QString::fromLatin1(name)));
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(theme().color(role).name().toLatin1());
        };
        EXPECT_TRUE(file_holds("check", EThemeColor::accent_text)) << name;
        EXPECT_TRUE(file_holds("chevron-down", EThemeColor::text_muted)) << name;
        EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral(":/theme/check-%1.svg").arg(name)));
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// Qt drops a whole application style sheet that it cannot parse; the style names must reach what is painted.
TEST_F(Controls, StyleNamesReachThePaint) {
    for (const char* name : {"light", "dark"}) {
        theme().apply(name);
        QPushButton action("Add");
        Theme::set_style_lookup(action, "ButtonStyleAction1Zorv");
        QPushButton negative("Cancel");
        Theme::set_style_lookup(negative, "ButtonStyleActionNoZorv");
        for (QPushButton* button : {&action, &negative}) {
            button->resize(120, 40);
            button->show();
        }
        const auto inside = [](QPushButton& button) { return button.grab().toImage().pixelColor(8, 20); };
        EXPECT_EQ(inside(action), theme().color(EThemeColor::accent)) << name;
        EXPECT_EQ(inside(negative), theme().color(EThemeColor::surface)) << name;
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

/// How far the most contrasting pixel of `area` stands from the pixel at its left edge, the entry's background.
int text_contrast(const QImage& image, const QRect& area) {
    const int background = qGray(image.pixel(area.left() + 1, area.center().y()));
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            most = std::max(most, std::abs(qGray(image.pixel(x, y)) - background));
        }
    }
    return most;
}

// A menu entry that cannot be chosen now is drawn fainter than one that can, in both themes.
TEST_F(Controls, DisabledMenuEntriesAreDrawnFainter) {
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        theme().apply(name);
        QMenu menu;
        QAction* on = menu.addAction(QStringLiteral("Paste"));
        QAction* off = menu.addAction(QStringLiteral("Paste"));
        off->setEnabled(false);
        menu.ensurePolished();
        menu.adjustSize();
        const QImage image = menu.grab().toImage().scaled(menu.size());
        const int enabled = text_contrast(image, menu.actionGeometry(on));
        const int disabled = text_contrast(image, menu.actionGeometry(off));
        EXPECT_GT(enabled, 100);
        EXPECT_LT(disabled * 3, enabled * 2) << enabled << " " << disabled;
    }
}

}  // namespace
}  // namespace zorv
