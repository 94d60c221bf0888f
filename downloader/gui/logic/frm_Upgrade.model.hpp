#pragma once

// The rules of the update windows without a toolkit. The update window follows a check that the user asked for:
// it becomes the bundle's notifier, shows each state as a short HTML text, follows an install with a progress bar,
// lets the user cancel it, asks before an offered update is installed, and closes itself after a countdown. The
// setup download saves the program's setup into the user's download folder; it is never run from here.
//
// Bundle reports arrive on any thread; the model hands them to the main thread, where every call into the view is
// made.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/update.interfaces.hpp"
#include "core/net/network.services.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"

namespace zorv {

/// How the update window shows one state of the bundle.
struct TUpgradeStateView {
    /// The title and paragraphs, HTML; outside texts (the log report) are escaped.
    std::string html;
    bool close_enabled = true;
    /// The install runs: the progress bar shows and the button reads "Cancel".
    bool installing = false;
    /// Seconds of the close countdown that the state starts; 0 starts none.
    int countdown = 0;
};

/// `log_report` is the bundle's plain report; `service_set` tells whether an update service and key are configured
/// (without them a skipped check says so, rather than asking the user to wait).
[[nodiscard]] TUpgradeStateView upgrade_state_view(EOnlineBundleStatus status, std::string_view log_report,
                                                   bool service_set);

/// The three states in which the bundle installs.
[[nodiscard]] bool is_install_state(EOnlineBundleStatus status) noexcept;

/// What the update window does on the main thread.
class IUpgradeView {
public:
    virtual ~IUpgradeView() = default;
    virtual void show_state(const TUpgradeStateView& view) = 0;
    /// The button's caption (translated) and whether it can be clicked.
    virtual void set_close_button(std::string_view text, bool enabled) = 0;
    virtual void set_progress(int percent) = 0;
    /// Starts or stops the 200 ms timer that drives `timer_tick`.
    virtual void set_timer(bool running) = 0;
    virtual void close_form() = 0;
    /// Shows the window modally; returns once it is closed.
    virtual void show_modal() = 0;
    virtual void push_notice(TStartupNotice notice) = 0;
    /// The window's scale factor, which its questions take over.
    [[nodiscard]] virtual double scale() const = 0;
};

class TUpgradeFormModel final : public IOnlineBundleNotifier, public std::enable_shared_from_this<TUpgradeFormModel> {
public:
    static constexpr std::chrono::milliseconds timer_interval{200};

    /// `service_set` as for `upgrade_state_view`.
    TUpgradeFormModel(IUpgradeView& view, bool service_set);

    /// The main window's "Check Update": nothing without a bundle. Otherwise becomes the bundle's notifier, resets
    /// it, starts a software search and shows the window modally.
    void TriggerUpdateCheck(const std::shared_ptr<IOnlineBundle>& bundle);
    void status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) override;
    /// Nothing while a countdown runs; otherwise the button reads "Close", enabled, and the countdown starts.
    void StartCloseCountdown(int seconds);
    /// Every 200 ms while the timer runs: the progress, the countdown's caption, and the close once it elapsed.
    void timer_tick();
    /// During an install the click cancels it (the bundle then reports the failure); otherwise it closes.
    void close_clicked();
    /// The window has closed: the timer stops and the bundle is let go, no longer notifying the window.
    void form_closed();

    [[nodiscard]] std::shared_ptr<IOnlineBundle> bundle() const { return Fbundle; }
    [[nodiscard]] bool countdown_running() const noexcept { return Fcountdown_end.has_value(); }
    /// The time source, for tests.
    void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) { Fclock = std::move(clock); }

private:
    void display(EOnlineBundleStatus status, const TUpgradeStateView& state);
    void ask_update(const std::shared_ptr<IOnlineBundle>& bundle);
    [[nodiscard]] std::chrono::steady_clock::time_point now() const {
        return Fclock ? Fclock() : std::chrono::steady_clock::now();
    }

    IUpgradeView& Fview;
    const bool Fservice_set;
    std::shared_ptr<IOnlineBundle> Fbundle;
    std::optional<std::chrono::steady_clock::time_point> Fcountdown_end;
    bool Ftimer = false;
    std::function<std::chrono::steady_clock::time_point()> Fclock;
};

/// Modal results of the setup download.
inline constexpr int mr_cancel = 2;

class IFileDownloader;

/// Downloads the program's setup into the user's download folder. The setup carries no digest to check it against,
/// so it is saved with mode 0644 and never run. A failed download leaves no file behind.
class TSetupDownload final : public std::enable_shared_from_this<TSetupDownload> {
public:
    /// Called once, on the download's thread, after the pause that follows the end: OK (1) when the setup was saved,
    /// Cancel (2) otherwise.
    using TEnd = std::function<void(int modal_result)>;

    /// "zorv_downloader_setup" in the user's download folder.
    [[nodiscard]] static std::string target_path();

    /// Starts the download of `address`; without an address, or when the download cannot start, `end` gets Cancel
    /// at once (on the calling thread) and the answer is false.
    bool start(std::string_view address, std::string_view ca_file, TEnd end,
               std::chrono::milliseconds pause = std::chrono::milliseconds(3000));
    void cancel();
    /// Bytes received and the total that the server announced (0 when none).
    [[nodiscard]] std::int64_t received() const noexcept { return Freceived; }
    [[nodiscard]] std::int64_t total() const noexcept { return Ftotal; }

private:
    void ended(bool success, std::chrono::milliseconds pause);
    /// Hands `modal_result` to the end handler unless it already had its answer.
    void answer(int modal_result);

    std::shared_ptr<IFileDownloader> Fdownloader;
    std::atomic<bool> Fstarting = false;
    std::atomic<bool> Fanswered = false;
    std::atomic<std::int64_t> Freceived = 0;
    std::atomic<std::int64_t> Ftotal = 0;
    TEnd Fend;
};

}  // namespace zorv
