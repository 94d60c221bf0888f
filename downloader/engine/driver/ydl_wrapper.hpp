#pragma once

// The download driver: the repository of download jobs, its three run queues ("info", "download", "convert"), and
// the jobs that take an address through the engine and FFmpeg to a file.
//
// A job's files lie in the working folder and are named by its disk hash H: "H.info" (the engine's information),
// "H.progress" (the job state), "H.rawlog" (command lines and output), "H.cookies.txt", the engine's partial files
// and "H.out" (FFmpeg's result). All are private to the user. The final file goes to the final folder only once it is
// whole. Callbacks run on the runners' threads, outside every lock of the driver.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.runapp.queue.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/model/ydl_interfaces.browsers.hpp"
#include "downloader/engine/model/ydl_interfaces.hpp"

namespace zorv {

/// Hears one job's changes.
class IYdl_NotificationClient {
public:
    virtual ~IYdl_NotificationClient() = default;
    virtual void state_changed(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state) = 0;
    virtual void info_changed(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    /// At most twice a second while a run reports progress.
    virtual void progress_changed(const std::shared_ptr<Ivideo_downloader>& job) = 0;
};

/// One download job. Setters and `update_credentials` refuse (false) while the job is queued or running.
class Ivideo_downloader {
public:
    virtual ~Ivideo_downloader() = default;
    /// The disk hash H that names the job's files; fixed for the job's life.
    [[nodiscard]] virtual std::string url_hash() const = 0;
    /// The title, or the final file's name once there is one.
    [[nodiscard]] virtual std::string final_video_name() const = 0;
    [[nodiscard]] virtual bool is_playlist() const = 0;
    /// An entry of a playlist job.
    [[nodiscard]] virtual bool is_owned() const = 0;
    [[nodiscard]] virtual eydl_state state() const = 0;
    [[nodiscard]] virtual TFullRequest full_request() const = 0;
    [[nodiscard]] virtual ILogGroupRef log_group() const = 0;
    [[nodiscard]] virtual TCredential get_credential() const = 0;
    virtual bool update_credentials(const TCredential& credential) = 0;

    /// Queues an information run; false unless ready or in an error state without information.
    virtual bool fetch_info() = 0;
    /// Queues the next missing step: the download, or the conversion when the download is there already.
    virtual bool start() = 0;
    virtual eydl_stop_result stop() = 0;
    /// Moves the converted file to `path` (empty: the final folder and the title), replacing a file there only when
    /// `replace`, then deletes the job's work files. False, with the job and its work files unchanged, when the move
    /// failed; `finish_error` tells why.
    virtual bool finish(std::string_view path, bool replace) = 0;
    /// Why the last `finish` failed: `os_error::file_exists` for a file of that name at the target, else the system's
    /// error of the folder or the move. Success before any failure and after a finish that moved the file.
    [[nodiscard]] virtual OsError finish_error() const = 0;
    /// Ends a finishing job with the file already at `path` as its result, keeping those bytes and deleting the
    /// job's work files. False, with nothing deleted, unless finishing and a file is at `path`.
    virtual bool adopt_existing(std::string_view path) = 0;
    /// Leaves a finishing job stopped after its post-processing, with its converted file kept: its next start goes
    /// straight back to finishing, so only the target is asked for again.
    virtual bool cancel_finish() = 0;
    /// The path that `finish` with an empty path moves the file to.
    [[nodiscard]] virtual std::string finish_target() const = 0;

    virtual bool set_user_format(std::string_view format) = 0;
    virtual bool set_conversion(const TConvertBloc& conversion) = 0;
    virtual bool set_subtitles_wanted(std::string_view wanted) = 0;
    /// The user's tick, in any state: it chooses what Start and Stop act on and changes no run. It is kept in
    /// "H.progress" right away, on the saving thread that the repository's jobs share, also for an entry that has run
    /// nothing yet. The newest of many quick ticks is the one kept.
    virtual bool set_user_wanted(bool wanted) = 0;
    /// Engine options added to the information run ("--yes-playlist" turns a video into its playlist).
    virtual bool set_extra_params(const std::vector<std::string>& params) = 0;
    /// The final file's name without its extension; empty gives back the title. The final folder and extension stay
    /// the job's, and the name is made safe for a file name at the move, as a title is.
    virtual bool set_final_name(std::string_view name) = 0;

    [[nodiscard]] virtual Tydl_meta_information media_info() const = 0;
    [[nodiscard]] virtual TProgressBloc progress() const = 0;
    [[nodiscard]] virtual eydl_download_stop_reason stop_reason() const = 0;
    /// The translated message of the last failure and the engine's own text.
    [[nodiscard]] virtual std::string message() const = 0;
    [[nodiscard]] virtual std::vector<TrawLogEntry> raw_log() const = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<Ivideo_downloader>> children() const = 0;
    /// The job keeps a weak reference.
    virtual void register_client(const std::shared_ptr<IYdl_NotificationClient>& client) = 0;
};

/// Hears of every job that the repository creates.
class IMediaDownloaderClient {
public:
    virtual ~IMediaDownloaderClient() = default;
    virtual void OnNewDownload(const std::shared_ptr<IDownloadRepository>& repository,
                               const std::shared_ptr<Ivideo_downloader>& job) = 0;
};

/// Called from the repository's reload thread.
class IMediaDownloaderCacheClient {
public:
    virtual ~IMediaDownloaderCacheClient() = default;
    virtual void OnCachedBegin(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t entries) = 0;
    virtual void OnCachedMedia(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t loaded,
                               std::int32_t total, const std::shared_ptr<Ivideo_downloader>& download) = 0;
    virtual void OnCachedEnd(const std::shared_ptr<IDownloadRepository>& repository, std::int32_t entries) = 0;
};

/// How a job reads a browser's cookies over its debugging connection once the engine could not read them from the
/// browser's files: the cookies of the job's host go to "H.cookies.txt", which the job's later runs use instead.
struct TBrowserCookieHandling {
    /// Asked before a browser that runs without its debugging port is ended; without it such a browser stays.
    std::function<bool(const Tydl_browser_item&)> confirm_close;
    /// The browser of that name that may be used; by default a present one of the browser table with a debugging
    /// port.
    std::function<std::optional<Tydl_browser_item>(std::string_view name)> find_browser;
    /// Added to the browser's arguments when a job starts it.
    std::vector<std::string> extra_args;
};

class IDownloadRepository {
public:
    virtual ~IDownloadRepository() = default;
    [[nodiscard]] virtual std::shared_ptr<IRunQueue> getinfo_queue() const = 0;
    [[nodiscard]] virtual std::shared_ptr<IRunQueue> getdownload_queue() const = 0;
    [[nodiscard]] virtual std::shared_ptr<IRunQueue> getconvert_queue() const = 0;
    /// Each limit is clamped to 1..32.
    virtual void set_limits(std::int32_t probe_max, std::int32_t download_max, std::int32_t postprocess_max) = 0;
    /// Pauses all three queues.
    virtual void set_blocked(bool blocked) = 0;

    [[nodiscard]] virtual std::string working_folder() const = 0;
    virtual void set_working_folder(std::string_view folder) = 0;
    [[nodiscard]] virtual std::string final_folder() const = 0;
    virtual void set_final_folder(std::string_view folder) = 0;
    virtual void set_automatic_subtitles(bool value) = 0;
    virtual void set_cookie_from_browser(std::string_view browser) = 0;
    /// Whether a reload queues again the downloads that the end of an earlier process interrupted ("Start at once").
    /// Off by default: they come back stopped where they were.
    virtual void set_resume_interrupted(bool value) = 0;
    [[nodiscard]] virtual TBrowserCookieHandling browser_cookie_handling() const = 0;
    virtual void set_browser_cookie_handling(TBrowserCookieHandling handling) = 0;

    /// The first credential whose pattern matches an address applies to it. With `replace`, one of the same name is
    /// replaced; otherwise the credential is added at the end.
    virtual void add_credential(const TCredential& credential, bool replace) = 0;
    virtual void clear_credentials() = 0;
    /// The credential for `url`; `ct_noauth` when none matches.
    [[nodiscard]] virtual TCredential match_credential(std::string_view url) const = 0;
    /// The text itself when the repository has no cipher. `decrypt_str` gives the empty text for a secret that
    /// won't decipher.
    [[nodiscard]] virtual std::string encrypt_str(std::string_view text) = 0;
    [[nodiscard]] virtual std::string decrypt_str(std::string_view text) = 0;

    /// Takes back on a thread of its own every job of the working folder that has an "H.info" or an "H.progress",
    /// and tells `client`. A job comes back as done, stopped or with its information; one without information comes
    /// back failed as it was, or ready, and asks again for its information once `client` heard of it when it was
    /// waiting for it. A job that an earlier process left under way, not stopped by the user, goes on once `client`
    /// heard of it: converted, it comes back finishing (done when its file had reached its target already), and
    /// otherwise it is started again when `set_resume_interrupted` says so. False, after telling the end, when there
    /// is no working folder.
    virtual bool load_cache(const std::shared_ptr<IMediaDownloaderCacheClient>& client) = 0;
    /// Waits for a reload started by `load_cache`.
    virtual void wait_cache_loaded() = 0;
    [[nodiscard]] virtual bool probeUrlForExtractor(std::string_view url) = 0;
    [[nodiscard]] virtual bool url_is_blacklisted(std::string_view url, bool with_cred) = 0;
    virtual std::int32_t blacklist_urls(const std::vector<std::string>& urls, bool with_cred) = 0;

    /// A new job for `request`, announced to the clients; the existing job when its key is known (`created` false).
    /// Null for a radar request of a blacklisted address or a request without address.
    virtual std::shared_ptr<Ivideo_downloader> create_downloader(const TFullRequest& request, bool& created) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<Ivideo_downloader>> jobs() const = 0;
    /// Stops the job, deletes its work files and forgets its keys; the final file stays.
    virtual bool remove(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    /// The job made afresh: `remove` for it, then a new job of its request with its conversion, subtitles and engine
    /// options, announced. An entry's new job takes its place in its playlist, which is done no longer. Null when the
    /// job is not the repository's or no new one could be made.
    virtual std::shared_ptr<Ivideo_downloader> renew(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    virtual void register_client(const std::shared_ptr<IMediaDownloaderClient>& client) = 0;
};

namespace ydl_wrapper {

/// Searches the engine ("ydl64", "yt-dlp" or "youtube-dl") and FFmpeg in the engine folder, beside the program and
/// on PATH, and reads the engine's options and FFmpeg's encoders once; logs into ".engine" when asked. True when
/// both were found.
bool locate_engines(bool with_log);
bool get_download_engine(std::shared_ptr<IBinary>& executable);
bool get_conversion_engine(std::shared_ptr<IBinary>& executable);
/// The engine's help lists "--progress-delta".
[[nodiscard]] bool engine_has_progress_delta();
[[nodiscard]] TFFmpegEncoders ffmpeg_encoders();
/// With `shared`, the process-wide repository, created on first use; otherwise a fresh one.
[[nodiscard]] std::shared_ptr<IDownloadRepository> get_download_repository(bool shared);
/// 0 as listed, 1 by name, 2 by id; empty when the engine is missing or its run fails.
[[nodiscard]] std::vector<TMSO> list_mso_providers(int sort);

}  // namespace ydl_wrapper

}  // namespace zorv
