#include "downloader/gui/logic/gui.program_entry.hpp"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/log_interfaces.hpp"
#include "core/os/os.runapp.services.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"

namespace zorv {

namespace {

/// The end of one call handed to the main thread: run there, or dropped with the executor's queue.
struct THandOver {
    std::mutex lock;
    std::condition_variable ended;
    bool ran = false;
    bool over = false;

    void finish(bool has_run) {
        const std::scoped_lock guard(lock);
        ran = ran || has_run;
        over = true;
        ended.notify_all();
    }
};

/// Tells the waiting thread when the posted call is destroyed, whether it ran or not.
class TEndSignal {
public:
    explicit TEndSignal(std::shared_ptr<THandOver> hand_over) : hand_over_(std::move(hand_over)) {}
    TEndSignal(const TEndSignal&) = delete;
    TEndSignal& operator=(const TEndSignal&) = delete;
    ~TEndSignal() { hand_over_->finish(false); }

private:
    std::shared_ptr<THandOver> hand_over_;
};

void run_in_main_thread_and_wait(const std::function<void()>& call) {
    if (in_main_thread()) {
        call();
        return;
    }
    auto hand_over = std::make_shared<THandOver>();
    auto end = std::make_shared<TEndSignal>(hand_over);
    const bool posted = post_to_main_thread([&call, hand_over, end] {
        run_guarded(call);
        hand_over->finish(true);
    });
    end.reset();
    std::unique_lock guard(hand_over->lock);
    if (posted) {
        hand_over->ended.wait(guard, [&] { return hand_over->over; });
    }
    const bool ran = hand_over->ran;
    guard.unlock();
    if (!ran) {
        call();
    }
}

void report_to_log(std::string_view where, std::string_view what) {
    const std::string text = std::string(where) + ": " + std::string(what);
    if (!add_global_log(Tlog_kind::LK_EXCEPTION, text)) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

}  // namespace

bool asks_for_help_or_version(std::span<const std::string> parameters) noexcept {
    static constexpr std::array<std::string_view, 4> options{"-h", "--help", "-v", "--version"};
    for (const std::string& parameter : parameters) {
        if (parameter == "--") {
            return false;
        }
        for (const std::string_view option : options) {
            if (parameter == option) {
                return true;
            }
        }
    }
    return false;
}

bool has_display_variable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

void install_gui_runapp_services() {
    TRunAppServices services;
    services.run_in_main_thread = run_in_main_thread_and_wait;
    services.report_fault = report_to_log;
    install_runapp_services(services);
}

}  // namespace zorv
