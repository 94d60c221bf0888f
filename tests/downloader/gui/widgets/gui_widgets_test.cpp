#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        auto& application = test::qt_application();
        theme().attach(application);
        theme().apply("light");
        theme().set_scale(1.0);
    }
};

TEST_F(Widgets, ThemesDifferOnlyForTheirOwnNamesAndReachTheApplication) {
    const QColor light = QApplication::palette().color(QPalette::Window);
    EXPECT_FALSE(theme().apply(""));
    EXPECT_FALSE(theme().apply("solarized"));
    EXPECT_EQ(theme().name(), "light");
    EXPECT_TRUE(theme().apply("DARK"));
    EXPECT_TRUE(theme().is_dark());
    EXPECT_NE(QApplication::palette().color(QPalette::Window), light);
    EXPECT_TRUE(qApp->styleSheet().contains(theme().color(EThemeColor::accent).name()));
}

TEST_F(Widgets, ScaleIsClampedAndReachesLengthsFontsAndForms) {
    const struct {
        double asked, kept;
    } cases[] = {{0.0, 0.5}, {-3, 0.5}, {1.25, 1.25}, {9, 4.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}};
    for (const auto& c : cases) {
        theme().set_scale(c.asked);
        EXPECT_DOUBLE_EQ(theme().scale(), c.kept) << c.asked;
    }
    theme().set_scale(1.0);
    const qreal base_points = QApplication::font().pointSizeF();
    theme().set_scale(2.0);
    EXPECT_EQ(px(8), 16);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), base_points * 2);
    EXPECT_TRUE(qApp->styleSheet().contains("padding: 12px 32px"));  // the buttons' 6 and 16 design pixels

    QWidget form;
    form.resize(800, 600);
    Theme::scale_form(&form, 1.25);
    EXPECT_EQ(form.size(), QSize(1000, 750));
    Theme::scale_form(&form, 1.0);
    EXPECT_EQ(form.size(), QSize(800, 600));
    Theme::scale_form(nullptr, 2.0);
}

TEST_F(Widgets, AWindowTooLargeForItsScreenIsFittedInsideIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    // Larger than the screen, as a window laid out for a small scale grows at scale 2; then one that fits.
    window.resize(area.width() * 2, area.height() + 40);
    Theme::fit_on_screen(window, area.topLeft());
    EXPECT_EQ(window.size(), area.size());
    EXPECT_TRUE(area.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y();
    window.resize(area.width() / 2, area.height() / 2);
    Theme::fit_on_screen(window, area.bottomRight());
    EXPECT_EQ(window.size(), area.size() / 2);
    EXPECT_TRUE(area.contains(window.geometry()));
    Theme::fit_on_screen(window, area.center());
    EXPECT_LE((window.geometry().center() - area.center()).manhattanLength(), 2);
}

TEST_F(Widgets, StyleLookupIsLowerCasedForTheSheet) {
    QPushButton button;
    Theme::set_style_lookup(button, "ButtonStyleAction1Zorv");
    EXPECT_EQ(button.property("StyleLookup").toString(), "buttonstyleaction1zorv");
}

// A "data:" picture is carried by the text itself and reads nothing, so it is not refused here.
TEST_F(Widgets, RichTextLoadsOnlyPicturesBuiltIntoTheProgram) {
    const test::Sandbox home;
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::string file = home.path("red.png");
    ASSERT_TRUE(red.save(QString::fromStdString(file)));

    restrict_rich_text_resources();
    for (const QString& source : {QString::fromStdString("file://" + file), QString::fromStdString(file)}) {
        QTextDocument document;
        document.setHtml("<img src=\"" + source + "\">");
        const QVariant loaded = document.resource(QTextDocument::ImageResource, QUrl(source));
        EXPECT_TRUE(loaded.toByteArray().isEmpty()) << source.toStdString();
    }
    QTextDocument document;
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl("qrc:/icons/logo.svg")).toByteArray().isEmpty());
    EXPECT_FALSE(builtin_resource(QUrl(":/icons/add.svg")).toByteArray().isEmpty());
}

TEST_F(Widgets, HtmlLabelFollowsTheThemeAndHandsOwnLinksBack) {
    HtmlLabel label;
    label.set_html(QStringLiteral("<p id=\"diagtitle\">Title</p><a href=\"openlog\">Open log</a>"));
    EXPECT_TRUE(label.text().contains(theme().color(EThemeColor::accent).name()));
    theme().apply("dark");
    EXPECT_TRUE(label.text().contains(theme().color(EThemeColor::accent).name()));
    QString command;
    QObject::connect(&label, &HtmlLabel::command_link, [&](const QString& link) { command = link; });
    emit label.linkActivated("openlog");
    EXPECT_EQ(command, "openlog");
}

// Only a link answers a key; a tip's element is for the pointer.
TEST_F(Widgets, AnHtmlLabelIsAStopOfTabWhileItHoldsALink) {
    HtmlLabel label;
    const std::pair<const char*, bool> cases[] = {
        {"Plain <b>words</b>", false},
        {"See <a href=\"openlog\">the log</a>", true},
        {"<span class=\"hint--top\" data-hint=\"More\">tip</span>", false},
        {"Plain again", false},
    };
    for (const auto& [html, stop] : cases) {
        label.set_html(QString::fromUtf8(html));
        EXPECT_EQ((label.focusPolicy() & Qt::TabFocus) == Qt::TabFocus, stop) << html;
    }
}

TEST_F(Widgets, AHeadingGrowsWithTheScaleOfItsOpenWindow) {
    QLabel heading("Preferences");
    Theme::set_heading_font(heading, 1.5);
    EXPECT_DOUBLE_EQ(heading.font().pointSizeF(), theme().font().pointSizeF() * 1.5);
    EXPECT_EQ(heading.font().weight(), QFont::Bold);
    theme().set_scale(2.0);
    EXPECT_DOUBLE_EQ(heading.font().pointSizeF(), theme().font().pointSizeF() * 1.5);
    EXPECT_GT(heading.font().pointSizeF(), QApplication::font().pointSizeF());
    theme().set_scale(1.0);
}

TEST_F(Widgets, ALineEditsButtonsSitInsideItOnItsMiddleLine) {
    // The clear button and an added action are tool buttons; the tool buttons' own height must not push them down.
    for (const double scale : {1.0, 2.0}) {
        theme().set_scale(scale);
        QLineEdit edit;
        edit.setText("/home/user/cookies.txt");
        edit.setClearButtonEnabled(true);
        edit.addAction(themed_icon("folder"), QLineEdit::TrailingPosition);
        edit.resize(theme().px(400), edit.sizeHint().height());
        edit.show();
        QApplication::processEvents();
        int buttons = 0;
        for (const QWidget* button : edit.findChildren<QWidget*>()) {
            if (button->isVisible() && button->inherits("QToolButton")) {
                ++buttons;
                EXPECT_TRUE(edit.rect().contains(button->geometry())) << scale;
                EXPECT_LE(std::abs(button->geometry().center().y() - edit.rect().center().y()), 1) << scale;
            }
        }
        EXPECT_EQ(buttons, 2) << scale;
    }
    theme().set_scale(1.0);
}

TEST_F(Widgets, IconsTakeTheThemesColour) {
    EXPECT_TRUE(has_icon("add"));
    EXPECT_FALSE(has_icon("no-such-icon"));
    EXPECT_TRUE(themed_icon("no-such-icon").isNull());
    const auto centre_of = [](const QPixmap& pixmap) { return pixmap.toImage().pixelColor(24, 24); };
    const QColor light = centre_of(themed_pixmap("add", 48, EThemeColor::text));
    // An icon that a button took in the light theme is drawn in the dark theme's colour once that applies.
    const QIcon made_light = themed_icon("add");
    EXPECT_EQ(centre_of(made_light.pixmap(48)), light);
    theme().apply("dark");
    const QColor dark = centre_of(themed_pixmap("add", 48, EThemeColor::text));
    EXPECT_NE(light, dark);
    EXPECT_EQ(centre_of(made_light.pixmap(48)), dark);
    // Disabled, an icon stands apart from the muted colour that some enabled icons wear.
    const QColor disabled = centre_of(made_light.pixmap(QSize(48, 48), QIcon::Disabled));
    const QColor muted = centre_of(themed_pixmap("add", 48, EThemeColor::text_muted));
    EXPECT_NE(disabled, muted);
    EXPECT_EQ(disabled, centre_of(themed_icon("add", EThemeColor::text_muted).pixmap(QSize(48, 48), QIcon::Disabled)));
}

TEST_F(Widgets, QtExecutorRunsCallsFromOtherThreadsInOrderOnTheMainThread) {
    const auto executor = install_qt_main_thread();
    std::vector<int> seen;
    bool all_on_main = true;
    std::jthread poster([&] {
        for (int i = 0; i < 200; ++i) {
            post_to_main_thread([&, i] {
                all_on_main = all_on_main && executor->is_main_thread();
                seen.push_back(i);
            });
        }
    });
    poster.join();
    bool fired = false;
    bool cancelled_ran = false;
    executor->post_after(std::chrono::milliseconds(20), [&] { fired = true; });
    executor->cancel(executor->post_after(std::chrono::milliseconds(10), [&] { cancelled_ran = true; }));
    EXPECT_TRUE(test::process_events_until([&] { return seen.size() == 200 && fired; }, 5000));
    EXPECT_TRUE(all_on_main);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(cancelled_ran);
    install_main_thread(nullptr);
}

TEST_F(Widgets, ACallFromAnotherThreadForAContextThatWentFirstIsDropped) {
    install_qt_main_thread();
    auto context = std::make_unique<QObject>();
    bool dropped_ran = false;
    bool later_ran = false;
    std::jthread([&] {
        post_to(*context, [&] { dropped_ran = true; });
        post_to(*QCoreApplication::instance(), [&] { later_ran = true; });
    }).join();
    context.reset();
    EXPECT_TRUE(test::process_events_until([&] { return later_ran; }, 5000));
    EXPECT_FALSE(dropped_ran);
    install_main_thread(nullptr);
}

// The start-up opens the settings from a posted call when the folders fail their write test, and the failure's notice
// and the notices' timer may be queued behind it: those, and the calls posted while the dialog is up, run meanwhile.
TEST_F(Widgets, ACallThatOpensAModalDialogHoldsUpNoOtherCall) {
    install_qt_main_thread();
    std::vector<std::string> seen;
    bool up = false;
    bool modal_ended = false;
    QEventLoop modal;  // as a modal dialog's own loop
    const auto note = [&](const std::string& call) { seen.push_back(call + (up ? " while up" : " after")); };
    post_to_main_thread([&] {
        up = true;
        post_to(modal, std::chrono::seconds(10), [&] { modal.quit(); });
        modal.exec();
        up = false;
        modal_ended = true;
    });
    post_to_main_thread([&] {
        note("queued behind");
        std::jthread([&] {
            post_to_main_thread([&] {
                note("posted");
                modal.quit();
            });
        }).join();
    });
    EXPECT_TRUE(test::process_events_until([&] { return modal_ended && seen.size() == 2; }, 30000));
    EXPECT_THAT(seen, ::testing::ElementsAre("queued behind while up", "posted while up"));
    install_main_thread(nullptr);
}

}  // namespace
}  // namespace zorv
