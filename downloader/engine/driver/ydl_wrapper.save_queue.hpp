#pragma once

// The saving thread that the jobs of one repository share. Not for other callers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/base/task_group.hpp"

namespace zorv {

/// Saves that jobs hand in, done one after another on one thread that runs while saves wait: a burst of any size,
/// such as ticking every entry of a long playlist, starts one thread, and the caller never waits for the disk.
///
/// A save handed in again for a job whose save still waits takes its place, so that the job is written once with
/// its newest state. A save already under way when the next one comes in is followed by that one.
class TSaveQueue : public std::enable_shared_from_this<TSaveQueue> {
public:
    using Save = std::function<void()>;

    TSaveQueue() = default;
    TSaveQueue(const TSaveQueue&) = delete;
    TSaveQueue& operator=(const TSaveQueue&) = delete;

    /// Queues `save` for `job`, a key that is never followed, and starts the thread when none runs.
    void post(const void* job, Save save);
    /// Waits until every save handed in so far is done.
    void wait_idle();
    /// The threads started so far.
    [[nodiscard]] std::uint64_t threads_started() const;

private:
    void drain();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<const void*> order_;
    std::unordered_map<const void*, Save> waiting_;
    bool running_ = false;
    std::uint64_t started_ = 0;
    /// Last, so that its thread ends before the rest goes.
    TaskGroup tasks_;
};

}  // namespace zorv
