#include "downloader/gui/widgets/gui.qt_executor.hpp"

#include <exception>
#include <map>
#include <mutex>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>

#include "downloader/gui/logic/utils.actions.hpp"

namespace zorv {

namespace {

class TQtMainThread final : public IMainThreadExecutor, public std::enable_shared_from_this<TQtMainThread> {
public:
    explicit TQtMainThread(QObject* context) : context_(context) {}

    void post(TMainThreadCall call) override {
        QObject* const context = context_.data();
        if (context == nullptr) {
            return;
        }
        // Calls posted to one receiver run in the order they were posted.
        post_to(*context, [call = std::move(call)] { run_guarded(call); });
    }

    TMainThreadTimer post_after(std::chrono::milliseconds delay, TMainThreadCall call) override {
        TMainThreadTimer id = 0;
        {
            const std::scoped_lock guard(lock_);
            id = next_timer_++;
            pending_.emplace(id, std::move(call));
        }
        std::weak_ptr<TQtMainThread> self = weak_from_this();
        post([self, id, delay] {
            if (const auto executor = self.lock()) {
                executor->start_timer(id, delay);
            }
        });
        return id;
    }

    void cancel(TMainThreadTimer timer) override {
        const std::scoped_lock guard(lock_);
        pending_.erase(timer);
    }

    [[nodiscard]] bool is_main_thread() const override {
        return context_ && QThread::currentThread() == context_->thread();
    }

private:
    void start_timer(TMainThreadTimer id, std::chrono::milliseconds delay) {
        QObject* const context = context_.data();
        if (context == nullptr) {
            return;
        }
        std::weak_ptr<TQtMainThread> self = weak_from_this();
        post_to(*context, delay, [self, id] {
            if (const auto executor = self.lock()) {
                executor->fire(id);
            }
        });
    }

    void fire(TMainThreadTimer id) {
        TMainThreadCall call;
        {
            const std::scoped_lock guard(lock_);
            const auto found = pending_.find(id);
            if (found == pending_.end()) {
                return;
            }
            call = std::move(found->second);
            pending_.erase(found);
        }
        run_guarded(call);
    }

    QPointer<QObject> context_;
    std::mutex lock_;
    std::map<TMainThreadTimer, TMainThreadCall> pending_;
    TMainThreadTimer next_timer_ = 1;
};

}  // namespace

std::shared_ptr<IMainThreadExecutor> install_qt_main_thread() {
    // The application object is the context: it lives on the main thread and its end drops what is still queued.
    install_main_thread_mailbox();
    auto executor = std::make_shared<TQtMainThread>(QCoreApplication::instance());
    install_main_thread(executor);
    set_main_loop_exit([](int exit_code) { QCoreApplication::exit(exit_code); });
    set_close_active_form([](std::int32_t modal_result) -> std::optional<bool> {
        QWidget* form = QApplication::activeModalWidget();
        if (form == nullptr) {
            form = QApplication::activeWindow();
        }
        if (form == nullptr || QThread::currentThread() != form->thread()) {
            return std::nullopt;
        }
        if (modal_result == 0) {
            return form->close();
        }
        if (auto* dialog = qobject_cast<QDialog*>(form)) {
            dialog->done(modal_result);
            return true;
        }
        return false;
    });
    return executor;
}

}  // namespace zorv
