#pragma once

// The program's start, from the splash to the main window, without a toolkit: the update check, the engine check,
// the creation of the forms, the write-access check, the repository's settings, the cache reload and the hand-over.
// The splash window implements `ISplashView`; every call into it is made on the main thread.
//
// The steps move forward only: the engine check runs at most once per process, and the hand-over happens once.
// Reports that arrive on other threads (the update bundle, the cache reload) are posted to the main thread in order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/task_group.hpp"
#include "core/base/update.interfaces.hpp"
#include "core/os/os.utils.instance.hpp"
#include "core/path/path.types.touch.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"

namespace zorv {

/// The forms that the start-up creates, in the order of creation.
enum class EStartupForm : std::uint8_t {
    main_window,
    settings,
    upgrade,
    log_viewer,
    media_information,
    about,
    credentials,
    advanced_add,
    target_file_choice,
    redownload,
};

struct TStartupFormStep {
    EStartupForm form;
    /// The untranslated step text shown while the form is made.
    std::string_view step_text;
};

/// Every form in creation order.
[[nodiscard]] std::span<const TStartupFormStep> startup_form_steps() noexcept;

/// Standard dialog answers the start-up uses.
inline constexpr int mr_ok = 1;
inline constexpr int mr_close = 8;
inline constexpr int mr_yes = 6;
inline constexpr int mr_update = 32;
inline constexpr int mr_open_log = 52;

/// One dialog of the start-up, ready for the notification service. Titles and bodies are HTML in which every outside
/// value is escaped.
struct TStartupNotice {
    std::string uid;
    std::string title;
    std::string body;
    /// The first is the default answer; every button has `button_style`.
    std::vector<int> buttons;
    std::string button_style = "ButtonStyleAction1Zorv";
    bool modal = true;
    /// Closing the dialog ends the program (exit code 0).
    bool shutdown_on_close = false;
    /// Called on the main thread with the answer once the dialog is closed; may be empty.
    std::function<void(int modal_result)> on_answer;
    /// The scale of the window that asks, given to the dialog as "scale_x" and "scale_y".
    std::optional<double> scale;
};

/// The notice as a notification of the general dialog ("TGeneralDialog"), its answer wired to `on_answer`.
[[nodiscard]] std::shared_ptr<INotificationInstance> to_notification(TStartupNotice notice);

/// The update question: "update_available" with the flavour line of the first flavour offered (new version, engine
/// pack, language pack) and the buttons Update (32) and Close (8).
[[nodiscard]] TStartupNotice update_available_notice(EUpdateFlavors flavors);
/// "settings_not_saved": settings.json at `path` could not be written for `error` (a full disk said as such); the
/// program goes on with the settings as they are, and the last saved file stays. Its button is Close (8).
[[nodiscard]] TStartupNotice settings_not_saved_notice(std::string_view path, OsError error);
/// "log_not_written": the log file at `path` takes no records for `error`; the program goes on, and the log says how
/// many records it lost once it takes them again. Its button is Close (8).
[[nodiscard]] TStartupNotice log_not_written_notice(std::string_view path, OsError error);

/// OK, Yes and Update accept the update; any other answer skips it.
[[nodiscard]] bool is_update_accepted(int modal_result) noexcept;

/// What the start-up needs of its window. Called on the main thread only.
class ISplashView {
public:
    virtual ~ISplashView() = default;
    /// The step and status lines, as HTML.
    virtual void show_step(std::string_view html) = 0;
    virtual void show_status(std::string_view html) = 0;
    /// A negative `maximum` keeps the current one.
    virtual void set_progress(std::int32_t value, std::int32_t maximum) = 0;
    virtual void set_progress_visible(bool visible) = 0;
    /// Whether the form could be made; a form that the program does not have yet answers false.
    virtual bool create_form(EStartupForm form) = 0;
    /// Every form exists: their fixed texts are bound to the translations now.
    virtual void forms_created() {}
    /// Makes the general dialog and starts the notification service; once.
    virtual void start_dialogs() = 0;
    /// "dark" or "light".
    virtual void apply_theme(std::string_view theme) = 0;
    /// Within 0.5 ... 4.0.
    virtual void apply_scale(float scale) = 0;
    /// Shows the main window in place of the splash.
    virtual void hand_over() = 0;
    virtual void open_settings() = 0;
    virtual void push_notice(TStartupNotice notice) = 0;
};

/// "<div id="splash-version">" + text + "</div>" and "<div id="splash-mesg">" + text + "</div>"; the empty text stays
/// empty.
[[nodiscard]] std::string splash_step_html(std::string_view text);
[[nodiscard]] std::string splash_status_html(std::string_view text);

/// A title of more than 42 code points becomes its first 36 and " [...]".
[[nodiscard]] std::string shorten_title(std::string_view title);

/// The theme names that change the look; any other value changes nothing.
[[nodiscard]] bool is_known_theme(std::string_view theme) noexcept;
/// A scale from the settings or the command line, clamped to 0.5 ... 4.0; 1.0 for a value that is no number.
[[nodiscard]] float clamp_scale(float scale) noexcept;

/// The write-access report of one failed test: the error format (with one "%s"), the reason and the solution line.
struct TTouchReport {
    std::string_view error_format;
    std::string_view reason;
    std::string_view solution;
};
[[nodiscard]] TTouchReport touch_report(ETouchResult result) noexcept;

class TFormLanguage;

class TStartupSequence final : public IMediaDownloaderCacheClient,
                               public IOnlineBundleNotifier,
                               public ITouchResultNotify,
                               public IAppInstanceNotif,
                               public std::enable_shared_from_this<TStartupSequence> {
public:
    /// Reaches the main thread through the installed executor (`main_thread`).
    explicit TStartupSequence(ISplashView& view);
    ~TStartupSequence() override;

    /// Opens the program's text log (one file per run) with its start-up facts, applies theme and scale and sets the
    /// engines' probes going; the construction of the splash.
    void construct();
    /// After the fade-in: watches scale, theme and language and posts the update check.
    bool first_init();
    void launch_autoupdate();
    /// A new automatic check of the bundle; false without one or when it did not start.
    bool user_check_update();
    /// Both engine programs located: the forms come next; otherwise the fatal dialog is the only way on.
    void launch_engine_check();
    void load_all_forms();
    void load_cache();
    /// The settings into `repository`, with the write-access check of both folders.
    void update_repo_settings(const std::shared_ptr<IDownloadRepository>& repository);
    void switch_to_mainform();
    void apply_skin();
    void apply_skin_internal(std::string_view ui_skin);
    void apply_scale();
    void apply_scale_internal(float ui_scale);
    /// The language that follows "lang_langid"; set before `first_init`.
    void set_language(std::shared_ptr<TFormLanguage> language) { Flanguage = std::move(language); }
    /// Loads the chosen language's translation unless it is loaded (always with `force_load`); true when a load
    /// started. False without a language.
    bool start_load_translation(bool force_load);
    /// The update bundle, when there is one.
    [[nodiscard]] std::shared_ptr<IOnlineBundle> updater() const;

    /// Waits until the background work (engine check, cache reload) has ended; the program's end and tests call it
    /// before the settings, log, folders and variables that work reads go away. The work posts to the main thread but
    /// never waits for it, so the main thread may call this.
    void wait_for_workers() { Fworkers.wait(); }
    [[nodiscard]] bool init_completed() const noexcept { return Finit_completed; }
    [[nodiscard]] bool open_settings_at_hand_over() const noexcept { return Fopen_settings; }
    [[nodiscard]] std::string current_theme() const { return Fcurrent_theme; }
    [[nodiscard]] float current_scale() const noexcept { return Fcurrent_ui_scale; }

    void status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) override;
    void notify_touch_result(std::string& path, ETouchResult result, bool& retry) override;
    void notify_new_instance(IAppInstanceControl& control, const std::vector<std::string>& params,
                             std::int32_t& exit_code) override;
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t entries) override;
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t loaded, std::int32_t total,
                       const std::shared_ptr<Ivideo_downloader>& download) override;
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t entries) override;

private:
    void on_main(std::function<void()> work);
    void show_step(std::string_view text);
    void show_status(std::string_view text);
    void push(TStartupNotice notice);
    void update_question(const std::shared_ptr<IOnlineBundle>& bundle);
    void update_answered(int modal_result);
    /// Pushes the failure dialog with the bundle's report and gives its message, which the step line shows too;
    /// `continues` tells whether the start goes on at once.
    std::string update_failed(const std::shared_ptr<IOnlineBundle>& bundle, bool& continues);
    void start_progress_timer();
    void watch_settings();

    ISplashView& Fview;
    std::shared_ptr<IOnlineBundle> FUpdaterBundle;
    std::shared_ptr<TFormLanguage> Flanguage;
    std::atomic<bool> Fmandatory_update = false;
    std::atomic<bool> Finit_completed = false;
    std::atomic<bool> Fengine_checked = false;
    std::atomic<bool> Fprogress_running = false;
    std::atomic<bool> Flog_opened = false;
    std::atomic<bool> Fopen_settings = false;
    std::atomic<TAutoUpdateRules> Frules = TAutoUpdateRules::UpdateRule_Daily;
    bool Fgeneral_dialog_ready = false;
    std::string Fcurrent_theme;
    float Fcurrent_ui_scale = 1.0F;
    TaskGroup Fworkers;
};

}  // namespace zorv
