#include "core/platform/threading.utils.hpp"

#include <vector>

#include "core/base/utils.highres_time.hpp"

namespace zorv {
namespace {

constexpr std::chrono::milliseconds no_wait{0};

std::chrono::milliseconds left(const THRTimeOut& record) {
    return std::chrono::milliseconds(timeout_remaining_ms(record));
}

}  // namespace

TMultipleWait wait_for_multiple(std::span<TEvent* const> events, std::uint32_t timeout_ms, bool wait_all) {
    if (events.empty()) {
        return {};
    }
    THRTimeOut record;
    timeout_start(record, timeout_ms);
    std::vector<pollfd> descriptors;
    std::vector<TEvent*> watched;
    for (;;) {
        descriptors.clear();
        watched.clear();
        for (TEvent* event : events) {
            if (!wait_all || !event->is_set()) {
                descriptors.push_back({event->handle(), POLLIN, 0});
                watched.push_back(event);
            }
        }
        if (descriptors.empty()) {
            bool taken = true;
            for (TEvent* event : events) {
                taken = event->wait(no_wait) && taken;
            }
            if (taken) {
                return {EWaitResult::wr_signaled, nullptr};
            }
            continue;  // another thread took one of them between the look and the take
        }
        const int ready = poll_descriptors(descriptors, left(record));
        if (ready < 0) {
            return {EWaitResult::wr_error, nullptr};
        }
        if (ready == 0 && timeout_expired(record)) {
            return {EWaitResult::wr_timeout, nullptr};
        }
        if (!wait_all) {
            for (std::size_t index = 0; index < descriptors.size(); ++index) {
                if (descriptors[index].revents != 0 && watched[index]->wait(no_wait)) {
                    return {EWaitResult::wr_signaled, watched[index]};
                }
            }
        }
    }
}

}  // namespace zorv
