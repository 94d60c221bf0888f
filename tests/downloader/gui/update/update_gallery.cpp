// Draws the update windows in each state into PNG files, for looking at them in both themes and at any scale:
//   update_gallery OUTPUT_FOLDER THEME SCALE
// Without a display it draws offscreen.

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QProgressBar>

#include "downloader/gui/update/frm_Upgrade.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/downloader/gui/logic/recording_bundle.hpp"
#include "tests/downloader/gui/widgets/gallery.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    const auto gallery = test::Gallery::start(argc, argv, "update_gallery OUTPUT_FOLDER THEME SCALE");
    if (!gallery) {
        return 2;
    }
    install_qt_main_thread();

    const auto bundle = std::make_shared<test::RecordingBundle>();
    TUpgradeForm form(false);
    const auto shoot = [&](EOnlineBundleStatus status, const char* name) {
        bundle->status = status;
        form.model().status_changed(bundle, status);
        QCoreApplication::processEvents();
        form.progress_bar().setValue(40);
        form.show();
        QCoreApplication::processEvents();
        gallery->save(form.grab().toImage(), std::string("upgrade_") + name);
    };
    shoot(EOnlineBundleStatus::obs_checking_update, "checking");
    shoot(EOnlineBundleStatus::obs_downloading, "downloading");
    shoot(EOnlineBundleStatus::obs_updating_failed, "failed");
    shoot(EOnlineBundleStatus::obs_updatecheck_ignored, "skipped");
    form.hide();

    TUpdateInProgressForm progress;
    progress.set_version_name(QStringLiteral("Zorv Downloader 6.1.0"));
    progress.progress_bar().setRange(0, 100);
    progress.progress_bar().setValue(62);
    progress.show();
    QCoreApplication::processEvents();
    gallery->save(progress.grab().toImage(), "setup_download");
    return 0;
}
