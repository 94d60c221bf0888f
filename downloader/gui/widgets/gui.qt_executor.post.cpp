#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "downloader/gui/widgets/gui.qt_executor.hpp"

// Apart from the executor, so that the static analyser takes these calls as opaque where they are used: Qt hands the
// slot object that its templates allocate to its event queue or to a timer, which the analyser cannot follow.

namespace zorv {

void post_to(QObject& context, std::function<void()> call) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the event queue owns and frees the slot
    QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
}

void post_to(QObject& context, std::chrono::milliseconds delay, std::function<void()> call) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the timer owns and frees the slot
    QTimer::singleShot(delay, &context, std::move(call));
}

}  // namespace zorv
