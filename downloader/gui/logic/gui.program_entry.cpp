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

/// The calls handed to the main thread share one lock; the main loop's end gives those not yet run back to their
/// threads.
struct THandOvers {
    std::mutex lock;
    std::condition_variable changed;
    bool loop_ended = false;
};

THandOvers& hand_overs() {
    static THandOvers shared;
    return shared;
}

/// One call handed to the main thread; guarded by the shared lock.
struct THandOver {
    bool started = false;
    bool over = false;
    /// The waiting thread ran the call itself: the main thread must not run it any more.
    bool abandoned = false;
};

void finish(THandOver& hand_over) {
    THandOvers& shared = hand_overs();
    const std::scoped_lock guard(shared.lock);
    hand_over.over = true;
    shared.changed.notify_all();
}

/// Tells the waiting thread when the posted call is destroyed, whether it ran or not.
class TEndSignal {
public:
    explicit TEndSignal(std::shared_ptr<THandOver> hand_over) : hand_over_(std::move(hand_over)) {}
    TEndSignal(const TEndSignal&) = delete;
    TEndSignal& operator=(const TEndSignal&) = delete;
    ~TEndSignal() { finish(*hand_over_); }

private:
    std::shared_ptr<THandOver> hand_over_;
};

void run_in_main_thread_and_wait(const std::function<void()>& call) {
    THandOvers& shared = hand_overs();
    bool loop_ended = false;
    {
        const std::scoped_lock guard(shared.lock);
        loop_ended = shared.loop_ended;
    }
    if (loop_ended || in_main_thread()) {
        call();
        return;
    }
    auto hand_over = std::make_shared<THandOver>();
    auto end = std::make_shared<TEndSignal>(hand_over);
    const bool posted = post_to_main_thread([&call, hand_over, end] {
        {
            const std::scoped_lock guard(hand_overs().lock);
            if (hand_over->abandoned) {
                return;
            }
            hand_over->started = true;
        }
        run_guarded(call);
        finish(*hand_over);
    });
    end.reset();
    std::unique_lock guard(shared.lock);
    if (posted) {
        // A call that the main thread has begun is waited for to its end; one it has not begun goes back to this
        // thread when it is dropped or once the main loop has ended.
        shared.changed.wait(guard, [&] { return hand_over->over || (shared.loop_ended && !hand_over->started); });
    }
    if (hand_over->started) {
        return;
    }
    hand_over->abandoned = true;
    guard.unlock();
    call();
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

std::string already_running_text(std::span<const std::string> parameters) {
    std::string text =
        "ZorvDownloader: Zorv Downloader 6 is already running; this start ends without doing anything.\n";
    std::size_t addresses = 0;
    bool after_options = false;
    for (const std::string& parameter : parameters) {
        if (!after_options && parameter == "--") {
            after_options = true;
            continue;
        }
        const bool option = !after_options && parameter.starts_with('-');
        if (!option && parameter.find("://") != std::string::npos) {
            text += "ZorvDownloader: not added: " + parameter + "\n";
            ++addresses;
        }
    }
    if (addresses != 0) {
        text += addresses == 1 ? "ZorvDownloader: paste the address into the running program's address field, or quit "
                                 "the program and start it again with the address.\n"
                               : "ZorvDownloader: paste the addresses into the running program (File > Paste "
                                 "addresses, Ctrl+Shift+V), or quit the program and start it again with them.\n";
    }
    return text;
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

void release_runapp_main_thread() {
    THandOvers& shared = hand_overs();
    const std::scoped_lock guard(shared.lock);
    shared.loop_ended = true;
    shared.changed.notify_all();
}

void install_gui_runapp_services() {
    TRunAppServices services;
    services.run_in_main_thread = run_in_main_thread_and_wait;
    services.report_fault = report_to_log;
    install_runapp_services(services);
}

}  // namespace zorv
