#pragma once

// The one way onto the main thread, where every window lives. The program installs the Qt executor before it creates
// a window; tests of the logic below the windows install a `TManualMainThread` and drain it themselves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zorv {

using TMainThreadCall = std::function<void()>;
/// Names a delayed call; 0 is never one.
using TMainThreadTimer = std::uint64_t;

class IMainThreadExecutor {
public:
    virtual ~IMainThreadExecutor() = default;
    /// Runs `call` on the main thread after every call posted before it. Safe from any thread, the main thread
    /// included (the call then runs on a later turn, never inside `post`). What a call raises is logged and dropped.
    virtual void post(TMainThreadCall call) = 0;
    /// Runs `call` on the main thread once `delay` has passed, unless cancelled first.
    virtual TMainThreadTimer post_after(std::chrono::milliseconds delay, TMainThreadCall call) = 0;
    /// Forgets a delayed call that has not run; a timer that ran or is unknown is ignored.
    virtual void cancel(TMainThreadTimer timer) = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;
};

/// Makes `executor` the program's; null removes it, after which posted calls are dropped.
void install_main_thread(std::shared_ptr<IMainThreadExecutor> executor);
/// The installed executor, or null.
[[nodiscard]] std::shared_ptr<IMainThreadExecutor> main_thread();

/// Posts to the installed executor; false (and the call dropped) without one.
bool post_to_main_thread(TMainThreadCall call);
/// Runs `call` at once when this is the main thread, else posts it.
bool run_on_main_thread(TMainThreadCall call);
/// True on the main thread, and wherever no executor is installed (a lone thread is its own main thread).
[[nodiscard]] bool in_main_thread();

/// How the program leaves its event loop with an exit code (the windows install Qt's); empty removes it.
void set_main_loop_exit(std::function<void(int exit_code)> exit);
/// Leaves the event loop, so that the program's normal end runs; false when nothing is installed.
bool leave_main_loop(int exit_code);

/// Runs a posted call as every executor does: what it raises is reported and dropped.
void run_guarded(const TMainThreadCall& call) noexcept;
/// Reports an exception that left a posted call: the program's log when it has one, else standard error.
void report_main_thread_fault(const char* what) noexcept;

/// An executor whose main thread is the one that made it, and which runs calls only when that thread asks. For tests
/// and for programs without windows.
class TManualMainThread final : public IMainThreadExecutor {
public:
    using clock = std::chrono::steady_clock;

    TManualMainThread();
    void post(TMainThreadCall call) override;
    TMainThreadTimer post_after(std::chrono::milliseconds delay, TMainThreadCall call) override;
    void cancel(TMainThreadTimer timer) override;
    [[nodiscard]] bool is_main_thread() const override;

    /// Runs the posted calls and the due timers, in order, including those they post; returns how many ran.
    std::size_t run_pending();
    /// Runs calls as they come until `done` answers true (checked after each call) or `timeout` passes; answers
    /// `done()` at the end. Must be called on the main thread.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    [[nodiscard]] std::optional<TMainThreadCall> take_next(clock::time_point now);

    std::thread::id owner_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TMainThreadCall> calls_;
    std::multimap<clock::time_point, std::pair<TMainThreadTimer, TMainThreadCall>> timers_;
    TMainThreadTimer next_timer_ = 1;
};

}  // namespace zorv
