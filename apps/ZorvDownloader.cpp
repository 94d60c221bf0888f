#include <QApplication>
#include <QMainWindow>

#include "core/log/log_objects.hpp"
#include "core/os/os.utils.processes.hpp"

int main(int /*argc*/, char** argv) {
    // First of all, and ended last: everything after it may log.
    const zorv::TLogEngineGuard log_engine;
    // The process runner finds processes, windows and recorded versions through these.
    zorv::install_os_runapp_services();
    // Qt would take options that it knows out of the command line.
    int qt_argc = 1;
    const QApplication application(qt_argc, argv);
    QMainWindow window;
    window.setWindowTitle("Zorv Downloader 6");
    window.show();
    return QApplication::exec();
}
