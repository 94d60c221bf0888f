#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "core/platform/descriptor.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"

// Apart from the executor, so that the static analyser takes these calls as opaque where they are used: Qt hands the
// slot object that its templates allocate to its event queue or to a timer, which the analyser cannot follow.

namespace zorv {

namespace {

// Qt is not built with the thread sanitizer, so a call that another thread hands over inside Qt's queue looks like a
// race to it. A call for a context of the application's thread waits in a queue of ours, under our lock, and the
// thread is woken through a descriptor: nothing of the poster's passes through Qt.
class TMailbox final : public QObject {
public:
    explicit TMailbox(QObject* parent)
        : QObject(parent),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          notifier_(wake_.get(), QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }

    [[nodiscard]] bool usable() const { return static_cast<bool>(wake_); }

    void push(QObject& context, std::function<void()> call) {
        {
            const std::scoped_lock guard(lock_);
            calls_.emplace_back(QPointer<QObject>(&context), std::move(call));
        }
        wake();
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    // What was queued when the thread woke, taken one call at a time: should a call open a modal dialog, the dialog's
    // event loop goes on with the calls behind it, in their order, rather than leaving them until it closes. Calls
    // that these post run on a later turn.
    void drain() {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
        std::size_t left = 0;
        {
            const std::scoped_lock guard(lock_);
            left = calls_.size();
        }
        if (left > 1) {
            wake();  // a dialog's loop started by one of the calls must learn of those behind it
        }
        for (; left > 0; --left) {
            std::pair<QPointer<QObject>, std::function<void()>> next;
            {
                const std::scoped_lock guard(lock_);
                if (calls_.empty()) {
                    return;
                }
                next = std::move(calls_.front());
                calls_.pop_front();
            }
            if (next.first) {
                next.second();
            }
        }
    }

    Descriptor wake_;
    QSocketNotifier notifier_;
    std::mutex lock_;
    std::deque<std::pair<QPointer<QObject>, std::function<void()>>> calls_;
};

std::mutex mailbox_lock;
QPointer<TMailbox> the_mailbox;

}  // namespace

void install_main_thread_mailbox() {
    const std::scoped_lock guard(mailbox_lock);
    if (the_mailbox.isNull()) {
        // A child of the application, on its thread: the calls still queued go with it.
        the_mailbox = new TMailbox(QCoreApplication::instance());
    }
}

void post_to(QObject& context, std::function<void()> call) {
    QPointer<TMailbox> mailbox;
    {
        const std::scoped_lock guard(mailbox_lock);
        mailbox = the_mailbox;
    }
    if (mailbox && mailbox->usable() && context.thread() == mailbox->thread()) {
        mailbox->push(context, std::move(call));
        return;
    }
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the event queue owns and frees the slot
    QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
}

void post_to(QObject& context, std::chrono::milliseconds delay, std::function<void()> call) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the timer owns and frees the slot
    QTimer::singleShot(delay, &context, std::move(call));
}

}  // namespace zorv
