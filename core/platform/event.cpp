#include "core/platform/event.hpp"

#include <sys/eventfd.h>

#include "core/base/exception.hpp"

namespace zorv {

TEvent::TEvent(Reset mode, bool initially_set)
    : mode_(mode), descriptor_(::eventfd(initially_set ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!descriptor_) {
        throw Exception("Cannot create an event: " + os_error_message(os_error_from_errno()));
    }
}

void TEvent::set() noexcept {
    // The woken thread may destroy the event at once, so no member is read after the release.
    const int descriptor = handle();
    sets_.fetch_add(1, std::memory_order_release);
    ::eventfd_write(descriptor, 1);
}

void TEvent::reset() noexcept {
    take();
}

bool TEvent::take() noexcept {
    eventfd_t count = 0;
    return ::eventfd_read(handle(), &count) == 0;
}

bool TEvent::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (auto left = timeout; wait_readable(handle(), left);) {
        if (mode_ == Reset::manual || take()) {
            sets_.load(std::memory_order_acquire);
            return true;
        }
        // Another waiter was quicker.
        if (timeout < no_timeout) {
            left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
    }
    return false;
}

bool TEvent::is_set() const {
    const bool set = wait_readable(handle(), std::chrono::milliseconds(0));
    sets_.load(std::memory_order_acquire);
    return set;
}

}  // namespace zorv
