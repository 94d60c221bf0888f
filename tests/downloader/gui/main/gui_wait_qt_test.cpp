#include <gtest/gtest.h>

#include <thread>

#include <QTimer>

#include "downloader/gui/main/utils.gui_wait.qt.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

// The default processor lasts for the test only.
struct InstalledPump {
    InstalledPump() { install_qt_message_pump(); }
    ~InstalledPump() { set_gui_message_processor_factory({}); }
};

// The completion of a wait on the main thread often comes through the main thread's own events (a question that a
// window answers): a GUI-reactive wait must run them, or it waits for itself.
TEST(QtMessagePump, AReactiveWaitRunsTheEventsThatCompleteIt) {
    (void)test::qt_application();
    const InstalledPump pump;
    const auto by_event = utils::gui_wait::new_wait();
    QTimer::singleShot(0, [by_event] { by_event->complete(true); });
    EXPECT_EQ(by_event->GuiReactiveWait(nullptr, 10'000), EWaitResult::wr_signaled);

    // Completed from another thread while the main thread sleeps in the event loop.
    const auto by_thread = utils::gui_wait::new_wait_with_result();
    std::jthread worker([by_thread] { by_thread->complete(true, 7); });
    EXPECT_EQ(by_thread->GuiReactiveWait(nullptr, 10'000), EWaitResult::wr_signaled);
    EXPECT_EQ(by_thread->return_value(), 7);
}

}  // namespace
}  // namespace zorv
