#include "downloader/gui/main/utils.gui_wait.qt.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace zorv {

namespace {

class TQtMessagePump final : public IGuiMessagePump {
public:
    explicit TQtMessagePump(QAbstractEventDispatcher* dispatcher) : dispatcher_(dispatcher) {}

    bool HandleMessage() override {
        QCoreApplication::sendPostedEvents();
        return dispatcher_->processEvents(QEventLoop::AllEvents);
    }
    void WaitMessage() override { dispatcher_->processEvents(QEventLoop::WaitForMoreEvents); }
    void wait_message_for(std::chrono::milliseconds limit) override {
        // A single-shot timer bounds the blocking wait; `wake` from another thread ends it early.
        QTimer bound;
        bound.setSingleShot(true);
        const auto capped = std::min<std::chrono::milliseconds::rep>(limit.count(), 24L * 3600 * 1000);
        bound.start(static_cast<int>(capped));
        dispatcher_->processEvents(QEventLoop::WaitForMoreEvents);
    }
    void wake() override { dispatcher_->wakeUp(); }
    [[nodiscard]] bool is_terminated() const override { return QCoreApplication::closingDown(); }

private:
    QAbstractEventDispatcher* dispatcher_;
};

}  // namespace

std::shared_ptr<IGuiMessagePump> new_qt_message_pump() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher == nullptr) {
        return nullptr;
    }
    return std::make_shared<TQtMessagePump>(dispatcher);
}

void install_qt_message_pump() {
    set_gui_message_processor_factory([]() -> std::shared_ptr<IGuiMessageProcessor> { return new_qt_message_pump(); });
}

}  // namespace zorv
