#pragma once

// The job behind `Ivideo_downloader`, as the repository creates it. Not for other callers.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "core/base/task_group.hpp"
#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"
#include "downloader/engine/driver/ydl_wrapper.errors.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"
#include "downloader/engine/driver/ydl_wrapper.save_queue.hpp"

namespace zorv {

/// What a job needs of the repository that owns it.
class IJobOwner {
public:
    virtual ~IJobOwner() = default;
    [[nodiscard]] virtual std::string final_folder() const = 0;
    [[nodiscard]] virtual bool automatic_subtitles() const = 0;
    [[nodiscard]] virtual std::string cookie_from_browser() const = 0;
    [[nodiscard]] virtual TBrowserCookieHandling browser_cookie_handling() const = 0;
    [[nodiscard]] virtual std::shared_ptr<IRunQueue> queue(std::string_view id) const = 0;
    /// The clear text of a stored secret; nothing when it won't decipher.
    [[nodiscard]] virtual std::optional<std::string> read_secret(std::string_view stored) = 0;
    [[nodiscard]] virtual TCredential match_credential(std::string_view url) const = 0;
    /// A child job of a playlist, created (or found) like any other; a new one is announced when asked to.
    virtual std::shared_ptr<Ivideo_downloader> create_child(const TFullRequest& request, bool announce) = 0;
    /// The job of a key, when there is one.
    [[nodiscard]] virtual std::shared_ptr<Ivideo_downloader> find_job(std::string_view hash) const = 0;
};

enum class ERunKind : std::uint8_t { none, info, download, convert };

class TVideoDownloader final : public TInterfacedObjectWithLog,
                               public Ivideo_downloader,
                               public IAppStdHandleSink,
                               public IAppStartStopSink,
                               public std::enable_shared_from_this<TVideoDownloader> {
public:
    /// A new job; nothing is written until its first run or tick. `saves` writes its ticks.
    TVideoDownloader(std::weak_ptr<IJobOwner> owner, std::string folder, const TFullRequest& request,
                     std::shared_ptr<TSaveQueue> saves);
    ~TVideoDownloader() override;

    /// Restores a job from `H.info` and `H.progress`; false when the information can't be read.
    bool load_from_cache();
    /// Restores a job that has no "H.info" from "H.progress" alone: one whose information failed comes back in its
    /// failed state with its message, and a Retry asks again; any other comes back ready. True when it was waiting
    /// for its information, which the caller asks for again once clients know of the job.
    bool load_without_info();
    /// A restored playlist takes back its entries' jobs once every job of the folder is restored; an entry that had
    /// no files yet gets a new job, which is not announced. A playlist whose entries are all done is done.
    void restore_children();
    /// The restored job was under way when the earlier process ended, and the user had not stopped it.
    [[nodiscard]] bool interrupted() const {
        const Lock lock(lock_);
        return interrupted_;
    }
    void set_owned(bool owned) { owned_ = owned; }
    /// A playlist's entry tells its playlist of each change of state.
    void set_parent(const std::shared_ptr<TVideoDownloader>& parent);
    [[nodiscard]] std::shared_ptr<TVideoDownloader> parent() const;
    /// A removed entry leaves its playlist for good: it is neither started with it nor taken back on a reload, and
    /// the playlist is done when the rest are.
    void forget_child(const Ivideo_downloader& child);
    /// An entry made afresh takes the place of its former job; a done playlist has an entry to run again.
    void replace_child(const Ivideo_downloader& former, const std::shared_ptr<TVideoDownloader>& entry);
    [[nodiscard]] std::string folder() const { return folder_; }
    /// Ends a run that this job still has, then deletes every work file.
    void discard_files();
    /// Puts the job's current state in "H.progress" before it returns. A change of state is saved after the lock is
    /// let go, so a reader may see the new state while its save is still under way: whoever reads the files next (a
    /// reload, the next start of the program) calls this first. A job that was never saved stays unsaved.
    void save_now();

    // Ivideo_downloader
    [[nodiscard]] std::string url_hash() const override { return hash_; }
    [[nodiscard]] std::string final_video_name() const override;
    [[nodiscard]] bool is_playlist() const override;
    [[nodiscard]] bool is_owned() const override { return owned_; }
    [[nodiscard]] eydl_state state() const override;
    [[nodiscard]] TFullRequest full_request() const override;
    [[nodiscard]] ILogGroupRef log_group() const override { return Flog_group; }
    [[nodiscard]] TCredential get_credential() const override;
    bool update_credentials(const TCredential& credential) override;
    bool fetch_info() override;
    bool start() override;
    eydl_stop_result stop() override;
    bool finish(std::string_view path, bool replace) override;
    [[nodiscard]] OsError finish_error() const override;
    [[nodiscard]] std::string finish_target() const override;
    bool adopt_existing(std::string_view path) override;
    bool cancel_finish() override;
    bool set_user_format(std::string_view format) override;
    bool set_conversion(const TConvertBloc& conversion) override;
    bool set_subtitles_wanted(std::string_view wanted) override;
    bool set_user_wanted(bool wanted) override;
    bool set_extra_params(const std::vector<std::string>& params) override;
    bool set_final_name(std::string_view name) override;
    [[nodiscard]] Tydl_meta_information media_info() const override;
    [[nodiscard]] TProgressBloc progress() const override;
    [[nodiscard]] eydl_download_stop_reason stop_reason() const override;
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::vector<TrawLogEntry> raw_log() const override;
    [[nodiscard]] std::vector<std::shared_ptr<Ivideo_downloader>> children() const override;
    void register_client(const std::shared_ptr<IYdl_NotificationClient>& client) override;

    // Runner sinks
    void OnStdOut(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) override;
    void OnStdErr(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) override;
    void OnAppStarting(const std::shared_ptr<IRunApp>& app) override;
    void OnAppStarted(const std::shared_ptr<IRunApp>& app) override;
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override;

private:
    using Lock = std::unique_lock<std::mutex>;
    enum class ENotice : std::uint8_t { state, info, progress };

    [[nodiscard]] std::string file(std::string_view suffix) const {
        return folder_ + "/" + hash_ + std::string(suffix);
    }
    struct TNotice {
        ENotice notice = ENotice::state;
        eydl_state state = eydl_state::yst_ready;
    };
    /// Tells the clients; the lock must not be held.
    void notify(ENotice notice);
    /// Queues a notice with the lock held, so that clients hear every state in the order in which it was set.
    void queue_notice(ENotice notice);
    /// Tells the queued notices in order, unless another thread is telling them already. The lock must not be held.
    void deliver_notices();
    void set_state(Lock& lock, eydl_state state);
    void fail(Lock& lock, eydl_state state, eydl_download_stop_reason reason, const std::string& text);
    void raw_log_add(elog_source source, bool from_stderr, std::string_view text);

    bool queue_info_locked(Lock& lock, double delay_sec);
    bool queue_download_locked(Lock& lock, double delay_sec);
    bool queue_convert_locked(Lock& lock, bool retry_without_extras = false);
    bool queue_run(Lock& lock, ERunKind kind, std::vector<std::string> args, std::string stdin_text,
                   const std::vector<std::string>& stdin_names, std::string_view queue_id, double delay_sec);
    void info_ended(Lock& lock, const std::shared_ptr<IRunApp>& app);
    void download_ended(Lock& lock, const std::shared_ptr<IRunApp>& app);
    void convert_ended(Lock& lock, const std::shared_ptr<IRunApp>& app);
    /// False for a dump without media, or when the information can't be kept: `write_error` then says why.
    bool store_info(Lock& lock, std::string_view dump, OsError& write_error);
    /// The log group's text: the title once it is known, the address before; the group keeps the hash as its id.
    void name_log_group() const;
    /// One job per entry. On a restore, the jobs that the dump names are taken back with their own choices.
    void make_children(Lock& lock, bool restoring);
    bool probe_work_file(Lock& lock, const std::string& work, std::string& error);
    [[nodiscard]] std::string final_extension() const;
    /// What `finish` moves the file to when it is given no path; the caller holds the lock.
    [[nodiscard]] std::string default_target_locked() const;
    /// Removes "H.out" and the mark that it holds the whole conversion.
    void remove_conversion();
    void delete_work_files(bool keep_partial);
    /// The engine's unfinished files of this job: "H.*.part", its fragments and its ".ytdl" state files. Streams that
    /// the engine finished are not among them.
    [[nodiscard]] std::vector<std::string> partial_files() const;
    void restart_fragmented_streams(std::string_view why);
    /// The playlist's record holds its click `click` and those before: its entries' records may say it too.
    void click_recorded(std::uint64_t click);
    /// After a run that failed because the server refused to continue what an earlier run left (a range past the
    /// end of a file or fragment that was in fact whole): deletes the job's partial files and queues the download
    /// again, once per start. False when the failure was of another kind.
    bool restart_refused_resume(Lock& lock, const std::shared_ptr<IRunApp>& app);
    void end_leftover_run(std::uint32_t pid);
    /// The engine's stdin options for the job's request; the browser's cookies once they were read into the job's file.
    [[nodiscard]] TEngineStdinOptions stdin_options_locked(const std::shared_ptr<IJobOwner>& owner) const;
    /// After the engine failed on a browser's cookie files: reads the cookies over the browser's debugging connection
    /// on a thread of its own, then runs `kind` again. False when there is no such browser or it was tried already.
    bool read_browser_cookies_locked(Lock& lock, ERunKind kind);
    /// A playlist is done when all its entries are.
    void child_changed();
    /// Downloads the wanted subtitles and the cover, with the lock released meanwhile. A failure is only a warning.
    std::vector<TConversionInput> fetch_extras(Lock& lock, bool automatic_subtitles);
    /// Lists the tracks of the information and answers those that `subtitles_wanted` selects.
    std::vector<TSubtitleFile> wanted_subtitles_locked(bool automatic_subtitles);
    /// A fresh information run for its automatic captions, which replace the expired ones in memory and in "H.info";
    /// the lock is released meanwhile. A failure keeps the old captions.
    void refresh_captions(Lock& lock);

    std::weak_ptr<IJobOwner> owner_;
    const std::string folder_;
    const std::shared_ptr<TSaveQueue> saves_;
    std::string hash_;
    bool owned_ = false;

    mutable std::mutex lock_;
    eydl_state state_ = eydl_state::yst_ready;
    eydl_download_stop_reason reason_ = eydl_download_stop_reason::ydsr_not_started;
    std::string message_;
    TProgressBloc bloc_;
    Tydl_meta_information info_;
    bool have_info_ = false;
    std::vector<TrawLogEntry> raw_log_;
    std::vector<std::weak_ptr<IYdl_NotificationClient>> clients_;
    std::deque<TNotice> notices_;
    bool delivering_ = false;
    std::vector<std::shared_ptr<Ivideo_downloader>> children_;
    /// The key of each entry's job, in the order of the entries; empty for an entry without one (removed).
    std::vector<std::string> entry_keys_;
    std::weak_ptr<TVideoDownloader> parent_;
    /// An entry's tick before the playlist's clicks that its record doesn't hold yet: what the entry's own record
    /// keeps until then, so that a kill brings back the ticks as before the click or as after it, never a mix.
    struct TickOnDisk {
        bool wanted = false;
        std::int64_t at = 0;
        std::uint64_t click = 0;  ///< the newest such click of the playlist
    };
    std::optional<TickOnDisk> unrecorded_click_;
    std::uint64_t clicks_ = 0;  ///< a playlist's clicks on its own tick so far

    ERunKind run_kind_ = ERunKind::none;
    std::shared_ptr<IRunApp> app_;
    std::shared_ptr<IRunJob> run_job_;
    std::string pending_stdin_;
    bool stop_requested_ = false;
    bool download_after_info_ = false;
    bool saved_out_ = false;                 ///< "H.out" is the whole conversion: its target was not chosen yet
    bool reading_cookies_ = false;           ///< the browser's cookies are being read
    bool fetching_extras_ = false;           ///< the conversion's subtitles and cover are being fetched
    std::atomic<bool> extras_stop_ = false;  ///< ends those fetches; read without the lock
    bool browser_cookies_tried_ = false;     ///< once per job
    bool browser_cookies_ = false;           ///< runs use the cookies read from the browser
    int runs_ = 0;                           ///< runs of the current phase, retries included
    bool resumed_partial_ = false;           ///< the current download run began on partial files
    bool partial_restarted_ = false;         ///< since the last start, partial files were dropped after a refusal
    bool damaged_work_ = false;  ///< the last probe found the downloaded file shorter or longer than the media
    std::string stdout_tail_;
    std::chrono::steady_clock::time_point last_progress_{};
    std::chrono::steady_clock::time_point last_save_{};
    std::vector<TConversionInput> convert_inputs_;  ///< extra inputs of the conversion run
    bool convert_extras_ = false;                   ///< the conversion adds subtitles or a cover
    std::FILE* raw_file_ = nullptr;
    std::uint32_t run_pid_ = 0;  ///< the process of the current run, stored so that a later start can end it
    bool interrupted_ = false;   ///< restored from a state under way
    /// Where `finish` is moving "H.out", stored before the move: a reload after a crash in between knows the file
    /// found there as this job's own result.
    std::string moving_to_;
    OsError finish_error_ = os_error::success;
    /// Whether the file at `moving_to_` is the job's converted file, moved or linked there before a crash.
    [[nodiscard]] bool moved_before_crash(const std::string& target) const;

    /// "H.progress" as it was when taken, for a write after the job's lock is released. The newest one taken wins.
    struct TProgressSnapshot {
        std::uint64_t generation = 0;
        std::string text;
    };
    [[nodiscard]] TProgressSnapshot progress_snapshot_locked();
    /// Writes a snapshot unless a newer one is on disk or the job's files were discarded.
    void write_progress(const TProgressSnapshot& snapshot);
    /// Takes the current state and writes it; `always` also for a job that was never saved.
    void save_state(bool always);
    /// `discard_files` ran; the caller may hold `lock_`.
    [[nodiscard]] bool files_discarded();
    std::uint64_t save_generation_ = 0;   ///< under `lock_`
    std::mutex save_lock_;                ///< taken after `lock_` when both are held
    std::uint64_t saved_generation_ = 0;  ///< under `save_lock_`
    bool discarded_ = false;              ///< under `save_lock_`
    /// The cookie read. It holds the job, so it may drop the job's last reference on its own thread, which the group
    /// then hands over to be joined elsewhere. Last, so that its tasks end before the rest goes.
    TaskGroup tasks_;
};

}  // namespace zorv
