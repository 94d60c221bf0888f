#include "core/base/task_group.hpp"

#include <fmt/core.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/exception.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

struct TaskGroup::Worker {
    std::thread::id id;
    std::jthread thread;
    std::atomic<bool> finished = false;
};

bool TaskGroup::run(std::string_view name, Task task) {
    const std::scoped_lock lock(mutex_);
    if (stop_.stop_requested()) {
        return false;
    }
    std::erase_if(workers_, [](const auto& worker) { return worker->finished && (worker->thread.join(), true); });

    const auto worker = std::make_shared<Worker>();
    worker->thread =
        std::jthread([worker, name = std::string(name), task = std::move(task), stop = stop_.get_token()]() mutable {
            set_thread_name(name);
            try {
                task(stop);
            } catch (const std::exception& error) {
                fmt::print(stderr, "{}: {}: {}\n", name, exception_class_name(error), error.what());
            }
            // What the task holds may own this group, so it goes before the worker counts as finished.
            task = nullptr;
            worker->finished = true;
            worker->finished.notify_all();
        });
    worker->id = worker->thread.get_id();
    workers_.push_back(worker);
    return true;
}

void TaskGroup::wait() {
    const auto is_running_elsewhere = [](const auto& worker) {
        return !worker->finished && worker->id != std::this_thread::get_id();
    };
    std::unique_lock lock(mutex_);
    for (auto next = workers_.end(); (next = std::ranges::find_if(workers_, is_running_elsewhere)) != workers_.end();) {
        const std::shared_ptr<Worker> worker = *next;
        lock.unlock();
        worker->finished.wait(false);
        lock.lock();
    }
}

void TaskGroup::stop() {
    stop_.request_stop();
    wait();
    std::unique_lock lock(mutex_);
    const auto workers = std::exchange(workers_, {});
    lock.unlock();
    for (const auto& worker : workers) {
        join_or_hand_over(std::move(worker->thread));
    }
}

namespace {

// Never destroyed, since threads may still park themselves while the program's statics go.
std::mutex& parking_lock() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}
constinit bool parking_closed = false;

/// The last parked thread, joined when the program ends.
struct Parked {
    std::jthread thread;
    ~Parked() {
        std::jthread last;
        const std::scoped_lock lock(parking_lock());
        parking_closed = true;
        last = std::move(thread);
    }
};

}  // namespace

void join_or_hand_over(std::jthread thread) {
    if (thread.get_id() != std::this_thread::get_id()) {
        return;
    }
    // Each such thread waits here for the next one to join it, and the last one for the end of the program.
    static Parked parked;
    const std::scoped_lock lock(parking_lock());
    if (parking_closed) {
        // The program is ending and nobody is left to join it.
        thread.detach();
        return;
    }
    std::swap(parked.thread, thread);
}

bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void set_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), std::string(cut_utf8(name, 15)).c_str());
}

}  // namespace zorv
