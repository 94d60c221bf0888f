#include "downloader/engine/driver/ydl_wrapper.save_queue.hpp"

#include <fmt/core.h>

#include <exception>
#include <utility>

namespace zorv {

void TSaveQueue::post(const void* job, Save save) {
    const std::scoped_lock guard(mutex_);
    const auto [where, added] = waiting_.try_emplace(job);
    where->second = std::move(save);
    if (added) {
        order_.push_back(job);
    }
    if (running_) {
        return;
    }
    // The thread holds the queue, which the jobs own: the last job may go while its save is under way.
    running_ = tasks_.run("saves", [self = shared_from_this()](const std::stop_token&) { self->drain(); });
    started_ += running_ ? 1 : 0;
}

void TSaveQueue::drain() {
    std::unique_lock lock(mutex_);
    while (!order_.empty()) {
        Save save = std::move(waiting_.at(order_.front()));
        waiting_.erase(order_.front());
        order_.pop_front();
        lock.unlock();
        try {
            save();
        } catch (const std::exception& error) {
            fmt::print(stderr, "A job's state was not saved: {}\n", error.what());
        }
        save = nullptr;
        lock.lock();
    }
    running_ = false;
    idle_.notify_all();
}

void TSaveQueue::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
}

std::uint64_t TSaveQueue::threads_started() const {
    const std::scoped_lock guard(mutex_);
    return started_;
}

}  // namespace zorv
