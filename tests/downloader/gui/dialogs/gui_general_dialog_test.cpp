#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>

#include "core/base/core_interfaces.hpp"
#include "core/base/format.hpp"
#include "downloader/gui/dialogs/gui.general_dialog.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.setting.hpp"
#include "tests/downloader/settings/setting_fixture.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

using enum EDialogFlags;

using test::CountingStore;

class GeneralDialog : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(application);
        theme().set_animations_enabled(false);
        install_qt_main_thread();
    }
    void TearDown() override { install_main_thread(nullptr); }

    INotificationInstanceRef notification(std::string_view script, SDialogFlags flags = {dialogflag_modal}) {
        auto instance = new_notification("question", TGeneralDialog::dialog_id);
        instance->set_dialog_parameter("title", std::string("<h1 id=\"diagtitle\">Replace the file?</h1>"));
        instance->set_dialog_parameter("body", std::string("<p id=\"diagcontent\">It exists already.</p>"));
        instance->set_dialog_parameter("scale_x", std::int64_t{3});
        instance->build_buttons_from_script(script, true);
        instance->Setdialog_flags(flags);
        return instance;
    }
    bool show(const INotificationInstanceRef& instance) {
        return dialog.connector()->show_dialog(
            instance, [this](const INotificationInstanceRef& closed) { answered.push_back(closed->modal_result()); });
    }
    [[nodiscard]] std::vector<QPushButton*> buttons() const {
        std::vector<QPushButton*> shown;
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            shown.push_back(button);
        }
        return shown;
    }
    QPushButton* button(const QString& caption) const {
        for (QPushButton* each : buttons()) {
            if (each->text().startsWith(caption)) {
                return each;
            }
        }
        return nullptr;
    }

    QApplication& application = test::qt_application();  // before any widget
    TGeneralDialog dialog;
    std::vector<std::int32_t> answered;
};

TEST_F(GeneralDialog, ShowsTitleBodyAndButtonsInOrderAndAnswersTheClick) {
    const auto instance =
        notification(R"(Keep<modalresult=41 StyleLookup="ButtonStyleActionNoZorv" hint="<b>old</b> bytes stay">,)"
                     R"(Replace<MODALRESULT=44 stylelookup=ButtonStyleAction1Zorv>)");
    ASSERT_TRUE(show(instance));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Replace the file?");
    EXPECT_EQ(instance->state(), ENotificationInstanceState::notification_state_showing);
    ASSERT_NE(button("Keep"), nullptr);
    EXPECT_LT(button("Keep")->x(), button("Replace")->x());
    EXPECT_EQ(button("Replace")->property("StyleLookup").toString(), "buttonstyleaction1zorv");
    EXPECT_TRUE(button("Replace")->isDefault());
    EXPECT_EQ(button("Keep")->toolTip(), "&lt;b&gt;old&lt;/b&gt; bytes stay");
    EXPECT_FALSE(dialog.findChild<QCheckBox*>()->isVisible());
    EXPECT_FALSE(dialog.show_notification(notification("Ok<modalresult=1>"), {})) << "busy with the first";
    button("Keep")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(answered, std::vector<std::int32_t>{41});
    EXPECT_EQ(instance->modal_result(), 41);
}

TEST_F(GeneralDialog, EscapeAndClosingAnswerCloseCancelOrNo) {
    struct Case {
        std::string script;
        std::int32_t answer;
    };
    const std::vector<Case> cases = {
        {"Cancel<modalresult=2>,Close<modalresult=8>", 8},
        {"No<modalresult=7>,Cancel<modalresult=2>", 2},
        {"Yes<modalresult=6>,No<modalresult=7>", 7},
        {"Ok<modalresult=1>", 2},
        {"Plain", 2},
    };
    for (const Case& each : cases) {
        answered.clear();
        ASSERT_TRUE(show(notification(each.script)));
        dialog.reject();
        EXPECT_EQ(answered, std::vector<std::int32_t>{each.answer}) << each.script;
    }
    answered.clear();
    ASSERT_TRUE(show(notification("Yes<modalresult=6>,No<modalresult=7>")));
    dialog.close();
    EXPECT_EQ(answered, std::vector<std::int32_t>{7});
}

TEST_F(GeneralDialog, RememberedAnswers) {
    auto store = std::make_shared<CountingStore>();
    auto setting = TappSetting::Create(store, "remember_replace", &type_info_of<std::int32_t>());
    const auto ask = [&] {
        auto instance = notification("Keep<modalresult=41>,Replace<modalresult=44>",
                                     {dialogflag_modal, dialogflag_remember_enabled});
        instance->set_dialog_parameter("ioption", std::shared_ptr<IAppSetting>(setting));
        return instance;
    };
    ASSERT_TRUE(show(ask()));
    auto* box = dialog.findChild<QCheckBox*>();
    ASSERT_TRUE(box->isVisible());
    box->setChecked(true);
    button("Replace")->click();
    EXPECT_EQ(setting->current_value()->as_integer(), 44);

    const auto again = ask();
    ASSERT_TRUE(show(again));
    EXPECT_FALSE(dialog.isVisible()) << "a remembered answer shows nothing";
    EXPECT_EQ(again->modal_result(), 44);
    EXPECT_EQ(answered, (std::vector<std::int32_t>{44, 44}));

    const auto plain = notification("Ok<modalresult=1>", {dialogflag_remember_enabled});
    ASSERT_TRUE(show(plain));
    dialog.findChild<QCheckBox*>()->setChecked(true);
    button("Ok")->click();
    EXPECT_EQ(plain->dialog_return(), "remember");
}

// Translates one text, as a loaded translation would.
class FrenchRemember final : public ITranslator {
public:
    [[nodiscard]] std::string local_path() const override { return {}; }
    [[nodiscard]] ILocaleRef software_locale() const override { return nullptr; }
    bool have_translation(std::string& src) const override {
        if (src != "Remember my choice") {
            return false;
        }
        src = "M\xc3\xa9moriser mon choix";
        return true;
    }
    bool have_formated_translation(std::string& src, FormatArgs params) const override {
        (void)have_translation(src);
        src = vformat_text(src, params);
        return true;
    }
};

TEST_F(GeneralDialog, ATranslationLoadedAfterTheDialogWasMadeReachesItsFixedTexts) {
    set_translator(std::make_shared<FrenchRemember>());
    ASSERT_TRUE(show(notification("Ok<modalresult=1>", {dialogflag_modal, dialogflag_remember_enabled})));
    EXPECT_EQ(dialog.findChild<QCheckBox*>()->text().toStdString(), "M\xc3\xa9moriser mon choix");
    button("Ok")->click();
    set_translator(nullptr);
    ASSERT_TRUE(show(notification("Ok<modalresult=1>", {dialogflag_modal, dialogflag_remember_enabled})));
    EXPECT_EQ(dialog.findChild<QCheckBox*>()->text().toStdString(), "Remember my choice");
    button("Ok")->click();
}

TEST_F(GeneralDialog, AutomaticAnswerCountsDown) {
    const auto instance = notification("Update<modalresult=32>,Later<modalresult=2>");
    instance->set_auto_answer(32, 1);
    ASSERT_TRUE(show(instance));
    EXPECT_EQ(dialog.seconds_left(), 1);
    EXPECT_EQ(button("Update")->text(), "Update (1)");
    EXPECT_TRUE(test::process_events_until([&] { return !answered.empty(); }, 10000));
    EXPECT_EQ(answered, std::vector<std::int32_t>{32});
}

TEST_F(GeneralDialog, OpenLogStaysAndActionsGoToTheRegistry) {
    const auto instance = notification(R"(Open log<modalresult=52>,Done<action="formclose 7">)");
    ASSERT_TRUE(show(instance));
    button("Open log")->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(answered.empty());
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    button("Done")->click();
    EXPECT_EQ(answered, std::vector<std::int32_t>{7});
}

TEST_F(GeneralDialog, ANotificationArrivingMeanwhileGetsADialogOnTop) {
    ASSERT_TRUE(show(notification("Ok<modalresult=1>")));
    const auto nested = notification("Retry<modalresult=4>");
    ASSERT_TRUE(dialog.connector()->show_dialog(
        nested, [&](const INotificationInstanceRef& closed) { answered.push_back(closed->modal_result() + 100); }));
    auto* on_top = dialog.findChild<TGeneralDialog*>();
    ASSERT_NE(on_top, nullptr);
    EXPECT_EQ(on_top->current(), nested);
    on_top->answer(4);
    EXPECT_EQ(answered, std::vector<std::int32_t>{104});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.connector()->close_dialog(true));
    EXPECT_EQ(answered, (std::vector<std::int32_t>{104, 2}));
}

/// A key event at `at` milliseconds (a repeat when `repeat`) on the default button of what the dialog shows.
void key_on_default(TGeneralDialog& dialog, QEvent::Type type, bool repeat, quint64 at) {
    QPushButton* target = nullptr;
    for (QPushButton* each : dialog.findChildren<QPushButton*>()) {
        if (each->isVisibleTo(&dialog) && each->isDefault()) {
            target = each;
        }
    }
    ASSERT_NE(target, nullptr);
    QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
    event.setTimestamp(at);
    QApplication::sendEvent(target, &event);
}

TEST_F(GeneralDialog, AKeyHeldDownFromOneNotificationDoesNotAnswerTheNext) {
    const auto next = notification("Retry<modalresult=4 StyleLookup=ButtonStyleAction1Zorv>,Close<modalresult=8>");
    const auto first = notification("Update<modalresult=32 StyleLookup=ButtonStyleAction1Zorv>,Close<modalresult=8>");
    // The next notification comes up inside the answer to the first, on the same dialog.
    ASSERT_TRUE(dialog.connector()->show_dialog(first, [&](const INotificationInstanceRef& closed) {
        answered.push_back(closed->modal_result());
        ASSERT_TRUE(show(next));
    }));
    key_on_default(dialog, QEvent::KeyPress, false, 1000);
    QApplication::processEvents();
    ASSERT_EQ(answered, std::vector<std::int32_t>{32});
    ASSERT_EQ(dialog.current(), next);
    EXPECT_EQ(buttons().size(), 2U) << "the first notification's buttons are gone";
    // Held down: repeats as presses, or as a release and a press of the same moment.
    key_on_default(dialog, QEvent::KeyPress, true, 1600);
    key_on_default(dialog, QEvent::KeyPress, true, 1640);
    key_on_default(dialog, QEvent::KeyRelease, false, 1680);
    key_on_default(dialog, QEvent::KeyPress, false, 1680);
    EXPECT_EQ(dialog.current(), next) << "the key that answered the first is still down";
    // Let go, then pressed anew.
    key_on_default(dialog, QEvent::KeyRelease, false, 1900);
    key_on_default(dialog, QEvent::KeyPress, false, 2300);
    EXPECT_EQ(answered, (std::vector<std::int32_t>{32, 4}));
    EXPECT_FALSE(dialog.current());
}

TEST_F(GeneralDialog, QueuedThroughTheServiceOneAtATime) {
    auto service = std::make_shared<TnotificationService>(main_thread_notification_platform());
    service->RegisterGuiConnector(dialog.connector());
    std::vector<INotificationInstanceRef> pushed;
    for (int i = 0; i < 3; ++i) {
        pushed.push_back(notification("Ok<modalresult=1>"));
        ASSERT_TRUE(service->PushNotification(pushed.back()));
    }
    for (int i = 0; i < 3; ++i) {
        service->queue_step();
        ASSERT_EQ(dialog.current(), pushed[static_cast<std::size_t>(i)]);
        service->queue_step();
        EXPECT_EQ(dialog.current(), pushed[static_cast<std::size_t>(i)]) << "one dialog at a time";
        button("Ok")->click();
        EXPECT_EQ(pushed[static_cast<std::size_t>(i)]->state(),
                  ENotificationInstanceState::notification_state_presented);
    }
    EXPECT_FALSE(service->active_connector());
}

TEST_F(GeneralDialog, RegisteredDialogsLeaveTheServiceWhenDestroyed) {
    TGeneralDialog* registered = TGeneralDialog::create_registered();
    const InotificationServiceRef service = get_notification_service();
    EXPECT_TRUE(service->have_connector(TGeneralDialog::dialog_id));
    delete registered;
    EXPECT_FALSE(service->have_connector(TGeneralDialog::dialog_id));
    set_notification_service(nullptr);
}

}  // namespace
}  // namespace zorv
