#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace zorv {

/// Background work, one thread per task, that does not outlive its owner.
///
/// Make it the owner's last member, so that the tasks end before the other members go. A task may drop the last
/// reference to that owner: its thread is then joined by another one later, at the latest when the program ends.
class TaskGroup {
public:
    using Task = std::function<void(std::stop_token)>;

    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { stop(); }

    /// Starts `task`, or answers false after `stop`. An exception that leaves it is printed on standard error.
    bool run(std::string_view name, Task task);
    /// Waits for every task, also those started meanwhile, but for the calling one.
    void wait();
    /// Asks the tasks to end, refuses further ones, and waits.
    void stop();

private:
    struct Worker;

    std::mutex mutex_;
    std::stop_source stop_;
    std::list<std::shared_ptr<Worker>> workers_;
};

/// Ends the life of `thread` without ever joining a thread from itself, which happens when a thread drops the last
/// reference to the object that owns it.
void join_or_hand_over(std::jthread thread);

/// Sleeps for `duration`; answers false at once when a stop is requested.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration);

/// Names the calling thread for debuggers. The kernel keeps 15 bytes.
void set_thread_name(std::string_view name);

}  // namespace zorv
