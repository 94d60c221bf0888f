#pragma once

// The main window: the address field, the mode choice with the radar's indicator, Start and Stop for the ticked
// rows, the quick settings, the download list, the status line and the menu. It is the address rules' host, the
// radar's window and the repository's client; the radar and the repository call it from any thread, and it moves
// every such call to the main thread itself.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/logic/main.address_rules.hpp"
#include "downloader/radar/radar.interfaces.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMimeData;
class QStackedWidget;
class QTreeView;

namespace zorv {

class TDownloadListModel;
class TDownloadListDelegate;
class TRowEditors;

/// What the window uses of the windows around it: the settings window, the splash's settings steps, updates,
/// support, translations and the radar. Each is optional; a missing one hides or
/// disables its command.
struct TMainFormServices {
    /// Shows the settings window modally; true when the user applied changes.
    std::function<bool(const std::shared_ptr<IDownloadRepository>&)> execute_settings;
    /// The splash form's steps after a settings change: the repository's settings and write test, scale, skin.
    std::function<void(const std::shared_ptr<IDownloadRepository>&)> update_repo_settings;
    std::function<void()> apply_scale;
    std::function<void()> apply_skin;
    std::function<void()> trigger_update_check;
    /// True while the bundle offers a new version; the proposal runs the three update forms.
    std::function<bool()> update_offered;
    std::function<void()> run_update_proposal;
    /// Technical support, with the first failed job or none.
    std::function<void(const std::shared_ptr<Ivideo_downloader>&)> invoke_tech_support;
    /// Reloads the user's own translations.
    std::function<void(bool)> start_load_translation;
    /// Credentials of one job; true when changed.
    std::function<bool(const std::shared_ptr<Ivideo_downloader>&)> edit_job_credential;
    /// Creates the radar client for the window; null or missing: no radar.
    std::function<std::shared_ptr<IRadarMediaClient>(const std::shared_ptr<IRadarGuiInterface>&)> create_radar;
    /// Opens the program's log.
    std::function<void()> open_log;
};

class TZorvDownloaderMainForm final : public QMainWindow, private IAddressRulesHost {
    Q_OBJECT

public:
    TZorvDownloaderMainForm(std::shared_ptr<IDownloadRepository> repository, TMainFormServices services,
                            QWidget* parent = nullptr);
    ~TZorvDownloaderMainForm() override;

    /// The start after the splash's hand-over: dialog hook, radar, download mode, reloaded jobs, then the addresses
    /// of the command line (once).
    void post_init_start();
    /// Opens the settings window; after changes, `updateAccordingSettings`.
    void SettingsButtonClicked(QObject* sender = nullptr);
    void updateAccordingSettings();
    /// Restyles after a translation was applied.
    void handle_translation_changed();

    /// Before and after a notification dialog: the window dims behind a modal one.
    void before_show_dialog(const void* notification, bool modal);
    void after_show_dialog(const void* notification);

    /// The one way in, from the main thread.
    TAddResult analyse_url(std::string_view url, erequest_origin origin, std::string_view content_type = {},
                           const THeaderPairs& headers = {}, const std::optional<TCredential>& credential = {},
                           std::string_view page_title = {}, std::string_view stream_identity = {});

    [[nodiscard]] TDownloadListModel& list_model() const { return *model_; }
    [[nodiscard]] TAddressRules& rules() { return rules_; }
    [[nodiscard]] QLineEdit& address_field() const { return *address_; }
    [[nodiscard]] QTreeView& list_view() const { return *view_; }
    [[nodiscard]] std::shared_ptr<IRadarGuiInterface> radar_interface() const;
    [[nodiscard]] EDownloadMode download_mode() const noexcept { return mode_.load(); }
    /// Adds what was dropped: the addresses of a `text/uri-list`, else those of plain text.
    void add_dropped(const QMimeData& data);
    /// Removes a download's row and job; its final file stays.
    void remove_download(const std::shared_ptr<Ivideo_downloader>& job);
    /// Selects a mode as the mode buttons do.
    void select_mode(EDownloadMode mode);
    /// Asks whether a browser that runs without its debugging port may be ended so that its cookies can be read;
    /// no while the window closes.
    bool ask_browser_close(const Tydl_browser_item& item);
    /// The close sequence has ended and the window may go.
    [[nodiscard]] bool closed_down() const noexcept { return closed_down_; }

signals:
    /// The close sequence is over; the program may leave its loop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Bridge;
    class DialogHook;
    /// Registers the window as the notification service's dialog hook, or clears the hook.
    void set_dialog_hook(bool registered);
    /// Fades the window to `opacity`, at once when animations are off.
    void fade_to(double opacity);

    // IAddressRulesHost
    TZorvDownloaderSettings settings() override;
    void report(std::string_view text, erequest_origin origin) override;
    void select_job(const std::shared_ptr<Ivideo_downloader>& job) override;
    void job_removed(const std::shared_ptr<Ivideo_downloader>& job) override;
    std::optional<TPlaylistAnswer> ask_playlist(std::string_view url) override;
    std::optional<TRedownloadAnswer> ask_redownload(const std::shared_ptr<Ivideo_downloader>& job) override;
    void remember_playlist_policy(EPlaylistPolicy policy) override;
    void remember_redownload_policy(ERedownloadPolicy policy) override;

    void build_ui();
    void take_command_line_urls();
    void build_menu();
    void apply_own_settings();
    void add_from_field();
    void paste_addresses();
    void start_ticked();
    void stop_ticked();
    void on_job_state(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state);
    void finish_job(const std::shared_ptr<Ivideo_downloader>& job);
    /// With the radar on, the row of `job` shows that the question about `target` waits for the user's answer.
    void show_question_on_row(const std::shared_ptr<Ivideo_downloader>& job, const std::string& target);
    void run_command(const std::shared_ptr<Ivideo_downloader>& job, int command);
    /// The folder of a job's files: that of its first entry with a file, else the download folder.
    [[nodiscard]] std::string files_folder(const std::shared_ptr<Ivideo_downloader>& job) const;
    void on_mode_button(EDownloadMode mode);
    void set_radar_indicator(ERadarModeState state);
    void radar_mode_change(ERadarModeState state);
    void show_radar_install_error();
    /// Once per install that left the system's certificates without the authority while the browsers trust it.
    void show_radar_browsers_only();
    /// Shows a message of the radar with a button that opens the log.
    void run_radar_message(QMessageBox& box);
    void watch_clipboard();
    void repaint_moving_bars();
    void update_empty_state();
    void update_empty_hint();
    /// Puts the quick settings on a row of their own when the tools would be wider than the window or the screen, so
    /// that longer texts (another language, a larger scale) never widen the window by themselves.
    void arrange_tools();
    void update_counts();
    void write_quick_setting(std::string_view name, const TValue& value);
    void start_close();
    void poll_close();
    /// Runs a modal form of the window's own with the dialog hook cleared.
    int run_modal(QDialog& dialog);

    std::shared_ptr<IDownloadRepository> repository_;
    TMainFormServices services_;
    TAddressRules rules_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<DialogHook> dialog_hook_;
    std::shared_ptr<IRadarMediaClient> radar_;
    std::atomic<EDownloadMode> mode_ = EDownloadMode::Manual;
    std::atomic<ERadarModeState> radar_state_ = ERadarModeState::radar_initial_state;
    /// The round of the last install report shown.
    std::uint64_t radar_report_told_ = 0;

    TDownloadListModel* model_ = nullptr;
    TDownloadListDelegate* delegate_ = nullptr;
    QTreeView* view_ = nullptr;
    TRowEditors* editors_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    QHBoxLayout* tools_ = nullptr;
    QHBoxLayout* quick_row_ = nullptr;
    QWidget* quick_ = nullptr;
    QLineEdit* address_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QLabel* radar_light_ = nullptr;
    QLabel* counts_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QComboBox* profile_ = nullptr;
    QCheckBox* normalise_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QAction* update_action_ = nullptr;
    QTimer clipboard_timer_;
    QTimer busy_timer_;
    QTimer close_timer_;
    QString clipboard_seen_;
    std::deque<std::weak_ptr<Ivideo_downloader>> finishing_;
    /// The target question that is open, while one is.
    QPointer<QDialog> target_form_;
    QPointer<QDialog> browser_question_;
    bool asking_target_ = false;
    const void* dimmed_for_ = nullptr;
    bool urls_taken_ = false;
    /// Every row of the last run is in the list: a question about a target may stand over them.
    bool rows_restored_ = false;
    bool closing_ = false;
    bool closed_down_ = false;
    bool loading_settings_ = false;
};

/// The factory of the start-up sequence: the main window over the shared repository.
[[nodiscard]] std::unique_ptr<TZorvDownloaderMainForm> create_main_form(std::shared_ptr<IDownloadRepository> repository,
                                                                        TMainFormServices services);

}  // namespace zorv
