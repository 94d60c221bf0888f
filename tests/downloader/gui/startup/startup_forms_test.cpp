#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/startup/gui.splash_form.hpp"
#include "downloader/gui/startup/gui.startup_forms.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

TEST(StartupForms, TheSettingsCredentialListEditsInTheCredentialsFormThatTheStartMade) {
    theme().attach(test::qt_application());
    install_qt_main_thread();
    const test::Sandbox sandbox;
    const std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
    repository->set_working_folder(sandbox.make_folder("work"));
    TStartupForms& forms = TStartupForms::instance();
    std::vector<TCredentialHandler> list;

    // Before the form exists nothing opens and nothing changes.
    EXPECT_FALSE(edit_global_credentials(list, 0, ""));
    EXPECT_TRUE(list.empty());

    forms.register_factory(EStartupForm::credentials, [repository] {
        return std::unique_ptr<QWidget>(std::make_unique<TCredentialsForm>(nullptr, repository));
    });
    ASSERT_TRUE(forms.create(EStartupForm::credentials));
    QWidget* form = forms.form(EStartupForm::credentials);
    bool shown_modal = false;
    QTimer::singleShot(0, form, [&] {
        shown_modal = form->isVisible() && form->isModal();
        QTest::keyClicks(form->findChild<QLineEdit*>("EditRegEx"), "video\\.example");
        QTest::keyClicks(form->findChild<QLineEdit*>("EditFriendlyName"), "video");
        form->findChild<QPushButton*>("ButtonCredentialApply")->click();
    });
    ASSERT_TRUE(edit_global_credentials(list, 0, "https://video.example/watch"));
    EXPECT_TRUE(shown_modal);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list.front().credential.friendly_name, "video");
    EXPECT_EQ(list.front().credential.match_string, "video\\.example");

    // A download row's credential command edits its job there too.
    TFullRequest request;
    request.url = "https://video.example/watch";
    bool created = false;
    const std::shared_ptr<Ivideo_downloader> job = repository->create_downloader(request, created);
    ASSERT_TRUE(job);
    QTimer::singleShot(0, form, [&] {
        auto* kinds = form->findChild<QComboBox*>("ComboBoxCredentialType");
        const int index = kinds->findText("Video password");
        kinds->setCurrentIndex(index);
        emit kinds->activated(index);
        QTest::keyClicks(form->findChild<QLineEdit*>("EditVideoPassword"), "secret");
        form->findChild<QPushButton*>("ButtonCredentialApply")->click();
    });
    EXPECT_TRUE(edit_job_credentials(job));
    EXPECT_EQ(job->get_credential().credential_type, ECredentialType::ct_videopass);
    EXPECT_FALSE(edit_job_credentials(nullptr));
    forms.clear();
    install_main_thread(nullptr);
}

TEST(StartupForms, AnOpenFormStaysOnItsScreenWhenTheScaleGrows) {
    theme().attach(test::qt_application());
    install_qt_main_thread();
    TStartupForms& forms = TStartupForms::instance();
    forms.register_factory(EStartupForm::settings, [] { return std::make_unique<QWidget>(); });
    ASSERT_TRUE(forms.create(EStartupForm::settings));
    QWidget* open = forms.form(EStartupForm::settings);
    const QRect screen = open->screen()->availableGeometry();
    open->resize(screen.width() * 3 / 4, screen.height() * 3 / 4);
    open->show();
    {
        TSplashForm splash;
        // The window doubles, as its contents do, and is then kept within the screen with its buttons in reach.
        splash.apply_scale(2.0F);
        EXPECT_GT(open->width(), screen.width() * 3 / 4);
        EXPECT_TRUE(screen.contains(open->frameGeometry()))
            << open->frameGeometry().width() << "x" << open->frameGeometry().height();
        splash.apply_scale(1.0F);
    }
    forms.clear();
    install_main_thread(nullptr);
}

}  // namespace
}  // namespace zorv
