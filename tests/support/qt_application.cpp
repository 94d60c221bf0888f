#include "tests/support/qt_application.hpp"

#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QTimer>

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

void later(const QObject& context, std::function<void()> call) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the timer owns and frees the slot
    QTimer::singleShot(0, &context, std::move(call));
}

bool process_events_for(int timeout_ms) {
    return process_events_until([] { return false; }, timeout_ms);
}

}  // namespace zorv::test
