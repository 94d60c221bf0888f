#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "downloader/gui/update/frm_Upgrade.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/downloader/gui/logic/recording_bundle.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

using S = EOnlineBundleStatus;

class UpgradeForm : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(test::qt_application());
        theme().set_animations_enabled(false);
        install_qt_main_thread();
        owned = std::make_unique<TUpgradeForm>(true);
    }
    void report(S status) {
        bundle->status = status;
        form().model().status_changed(bundle, status);
        (void)test::process_events_for(20);
    }

    std::shared_ptr<test::RecordingBundle> bundle = std::make_shared<test::RecordingBundle>();
    std::unique_ptr<TUpgradeForm> owned;
    TUpgradeForm& form() { return *owned; }
};

TEST_F(UpgradeForm, AnInstallShowsItsBarAndIsCancelledBeforeTheWindowCloses) {
    bool checked = false;
    test::later(form(), [&] {
        EXPECT_TRUE(form().isVisible());
        report(S::obs_downloading);
        EXPECT_NE(form().content().html().indexOf("Donwloading updates ..."), -1);
        EXPECT_TRUE(form().progress_bar().isVisible());
        EXPECT_TRUE(form().timer_running()) << "the bar follows the install";
        EXPECT_TRUE(test::process_events_until([&] { return form().progress_bar().value() == 40; }, 5000));
        EXPECT_EQ(form().close_button().text(), "Cancel");
        // Escape acts as the button: the install is cancelled and the window stays.
        QTest::keyClick(&form(), Qt::Key_Escape);
        EXPECT_EQ(bundle->cancels, 1);
        EXPECT_TRUE(form().isVisible());
        EXPECT_FALSE(form().close_button().isEnabled());
        report(S::obs_updating_failed);
        EXPECT_FALSE(form().progress_bar().isVisible());
        EXPECT_EQ(form().close_button().text(), "Close");
        QTest::mouseClick(&form().close_button(), Qt::LeftButton);
        checked = true;
    });
    form().TriggerUpdateCheck(bundle);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(bundle->notifier, nullptr);
    EXPECT_FALSE(form().timer_running());
}

TEST_F(UpgradeForm, WithoutBundleNothingOpens) {
    form().TriggerUpdateCheck(nullptr);
    EXPECT_FALSE(form().isVisible());
}

}  // namespace
}  // namespace zorv
