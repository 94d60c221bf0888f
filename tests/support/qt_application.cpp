#include "tests/support/qt_application.hpp"

#include <cstdlib>

#include <QApplication>

namespace zorv::test {

QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "zorv_test";
    static char* argv[] = {name, nullptr};
    static QApplication* const application = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
            std::getenv("WAYLAND_DISPLAY") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        return new QApplication(argc, argv);
    }();
    return *application;
}

bool process_events_for(int timeout_ms) {
    return process_events_until([] { return false; }, timeout_ms);
}

}  // namespace zorv::test
