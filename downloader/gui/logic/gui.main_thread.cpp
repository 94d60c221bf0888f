#include "downloader/gui/logic/gui.main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/log/log_interfaces.hpp"

namespace zorv {

namespace {

std::mutex installed_lock;
std::shared_ptr<IMainThreadExecutor> installed;

}  // namespace

void run_guarded(const TMainThreadCall& call) noexcept {
    try {
        call();
    } catch (const std::exception& error) {
        report_main_thread_fault(error.what());
    } catch (...) {
        report_main_thread_fault("unknown exception");
    }
}

void install_main_thread(std::shared_ptr<IMainThreadExecutor> executor) {
    const std::scoped_lock guard(installed_lock);
    installed = std::move(executor);
}

std::shared_ptr<IMainThreadExecutor> main_thread() {
    const std::scoped_lock guard(installed_lock);
    return installed;
}

namespace {

std::mutex loop_exit_lock;
std::function<void(int)> loop_exit;

}  // namespace

void set_main_loop_exit(std::function<void(int exit_code)> exit) {
    const std::scoped_lock guard(loop_exit_lock);
    loop_exit = std::move(exit);
}

bool leave_main_loop(int exit_code) {
    std::function<void(int)> exit;
    {
        const std::scoped_lock guard(loop_exit_lock);
        exit = loop_exit;
    }
    if (!exit) {
        return false;
    }
    exit(exit_code);
    return true;
}

bool post_to_main_thread(TMainThreadCall call) {
    const auto executor = main_thread();
    if (!executor) {
        return false;
    }
    executor->post(std::move(call));
    return true;
}

bool run_on_main_thread(TMainThreadCall call) {
    const auto executor = main_thread();
    if (!executor) {
        return false;
    }
    if (executor->is_main_thread()) {
        run_guarded(call);
    } else {
        executor->post(std::move(call));
    }
    return true;
}

bool in_main_thread() {
    const auto executor = main_thread();
    return !executor || executor->is_main_thread();
}

void report_main_thread_fault(const char* what) noexcept {
    const char* const prefix = "A call on the main thread failed: ";
    try {
        if (add_global_log(Tlog_kind::LK_EXCEPTION, std::string(prefix) + what)) {
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "%s%s\n", prefix, what);
}

TManualMainThread::TManualMainThread() : owner_(std::this_thread::get_id()) {}

void TManualMainThread::post(TMainThreadCall call) {
    {
        const std::scoped_lock guard(lock_);
        calls_.push_back(std::move(call));
    }
    wake_.notify_all();
}

TMainThreadTimer TManualMainThread::post_after(std::chrono::milliseconds delay, TMainThreadCall call) {
    TMainThreadTimer timer = 0;
    {
        const std::scoped_lock guard(lock_);
        timer = next_timer_++;
        timers_.emplace(clock::now() + delay, std::pair{timer, std::move(call)});
    }
    wake_.notify_all();
    return timer;
}

void TManualMainThread::cancel(TMainThreadTimer timer) {
    const std::scoped_lock guard(lock_);
    std::erase_if(timers_, [timer](const auto& entry) { return entry.second.first == timer; });
}

bool TManualMainThread::is_main_thread() const {
    return std::this_thread::get_id() == owner_;
}

std::optional<TMainThreadCall> TManualMainThread::take_next(clock::time_point now) {
    const std::scoped_lock guard(lock_);
    if (!calls_.empty()) {
        auto call = std::move(calls_.front());
        calls_.pop_front();
        return call;
    }
    if (!timers_.empty() && timers_.begin()->first <= now) {
        auto call = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        return call;
    }
    return std::nullopt;
}

std::size_t TManualMainThread::run_pending() {
    std::size_t ran = 0;
    while (auto call = take_next(clock::now())) {
        run_guarded(*call);
        ++ran;
    }
    return ran;
}

bool TManualMainThread::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (!done()) {
        if (auto call = take_next(clock::now())) {
            run_guarded(*call);
            continue;
        }
        std::unique_lock guard(lock_);
        auto until = deadline;
        if (!timers_.empty()) {
            until = std::min(until, timers_.begin()->first);
        }
        if (clock::now() >= deadline) {
            break;
        }
        wake_.wait_until(guard, until, [this] { return !calls_.empty(); });
    }
    return done();
}

}  // namespace zorv
