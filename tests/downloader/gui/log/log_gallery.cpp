// Draws the log viewer with a log of the program's own kinds into PNG files, for looking at it in both themes and at
// any scale:
//   log_gallery OUTPUT_FOLDER THEME SCALE [LOG_FILE]
// Without a display it draws offscreen.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>

#include "core/log/log_objects.hpp"
#include "downloader/gui/log/frm_LogVis.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/downloader/gui/widgets/gallery.hpp"

namespace {

using namespace zorv;

void fill(const ILogGroupRef& root) {
    root->AddStartupInfoLog(true);
    root->AddLog(LK_INFO, "Settings loaded from settings.json");
    root->AddLog(LK_HINT, "Engine yt-dlp 2023.03.04 found on PATH");
    ILogGroupRef job;
    root->find_group(".download.3f2a9c", job, true);
    job->AddLog(LK_VERBOSE, "Fetching information for https://example.test/watch?v=42");
    job->AddLog(LK_IMPORTANT, "Format 137+140 chosen: 1920x1080, 4.2 MB");
    ILogEventRef saved;
    job->AddLog(saved, LK_INFO, "Saved clip.mp4");
    saved->set_file_uri("/tmp/clip.mp4");
    saved->commit();
    for (int i = 0; i < 3; ++i) {
        root->AddLog(LK_WARNING, "The radar's proxy did not answer; trying again");
    }
    ILogEventRef error;
    root->AddLog(error, LK_ERROR, "Download failed: HTTP Error 403: Forbidden");
    error->AddLogText("The site refused the address; it may need a login.");
    error->commit();
    root->AddLog(LK_DEBUG, "Queue step: 2 running, 0 waiting");
    root->AddLog(LK_CRITICAL, "FFmpeg ended with code 1 while merging");
    root->AddLog(LK_VERYVERBOSE, "Progress 45.2% of 12.3 MiB at 1.2 MiB/s");
}

}  // namespace

int main(int argc, char** argv) {
    const TLogEngineGuard engine;
    const auto gallery = test::Gallery::start(argc, argv, "log_gallery OUTPUT_FOLDER THEME SCALE [LOG_FILE]");
    if (!gallery) {
        return 2;
    }
    install_qt_main_thread();
    // As the program does, so that a report lies beside the text log in the home folder.
    const char* home = std::getenv("HOME");
    const ILogDispatcherRef text_log =
        new_log_file_dispatcher(std::string(home != nullptr ? home : "/tmp") + "/log_gallery.log", "{time} {type}",
                                false, std::dynamic_pointer_cast<ILogRoot>(global_log_root()));
    register_dispatcher(text_log);
    fill(global_log_root());

    TLogVisForm form;
    form.show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    const auto save = [&](std::string_view name) {
        form.repaint();
        QApplication::processEvents();
        gallery->save(form.grab().toImage(), name);
    };
    form.tree().expandAll();
    save("logview");
    // As the screen shows it, with some of the desktop around it: the frame is the window's own.
    if (QScreen* screen = form.screen()) {
        QApplication::processEvents();
        const QRect around = form.frameGeometry().adjusted(-24, -24, 24, 24);
        gallery->save(screen->grabWindow(0, around.x(), around.y(), around.width(), around.height()).toImage(),
                      "logview_screen");
    }
    form.ButtonHighlightErrorClick();
    save("logview_highlight");
    form.ButtonHighlightErrorClick();
    form.ButtonHighlightErrorClick();
    save("logview_no_error");
    form.ButtonReportClick();
    form.wait_for_work();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    save("logview_report");
    if (argc > 4) {
        form.LoadLogFile(argv[4]);
        form.wait_for_work();
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
        }
        form.tree().expandAll();
        save("logview_file");
    }
    install_main_thread(nullptr);
    return 0;
}
