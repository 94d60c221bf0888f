#include "downloader/engine/driver/ydl_wrapper.job.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/base/date_time.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/cookies_dict.browser.hpp"
#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"
#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

namespace {

using S = eydl_state;
using R = eydl_download_stop_reason;

constexpr int max_runs = 3;
constexpr double one_second = 1.0 / 86400.0;
constexpr std::uint32_t kill_delay_ms = 5000;
constexpr mode_t private_mode = 0600;

// A hard link fails on an existing name in one step, where a test before the move would leave a gap. Across file
// systems the move copies anyway, and the test is the best there is.
OsError move_without_replacing(const std::string& source, const std::string& target) {
    if (::link(source.c_str(), target.c_str()) == 0) {
        static_cast<void>(delete_file_error(source));
        return os_error::success;
    }
    if (errno == EEXIST) {
        return os_error::file_exists;
    }
    if (file_exists(target, false)) {
        return os_error::file_exists;
    }
    return move_file(source, target);
}

// A work file that is already gone is no failure.
void remove_file(const std::string& path) {
    static_cast<void>(delete_file_error(path));
}

bool write_private(const std::string& path, std::string_view text) {
    return replace_file(path, bytes_of(text), private_mode) == os_error::success;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : std::string(separator)) + part;
    }
    return text;
}

// The engine prints post-processing lines without a line end, so several records may share one chunk line.
std::vector<std::string_view> split_before_prefixes(std::string_view chunk) {
    std::vector<std::string_view> records;
    std::size_t start = 0;
    for (std::size_t i = 1; i + 4 <= chunk.size(); ++i) {
        const std::string_view head = chunk.substr(i, 4);
        if (head == "DLP|" || head == "PPP|") {
            records.push_back(chunk.substr(start, i - start));
            start = i;
        }
    }
    records.push_back(chunk.substr(start));
    return records;
}

// The last line of the dump is the JSON object: the engine prints nothing else on standard output then.
std::string last_json_line(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view line = trim(*it);
        if (line.starts_with("{")) {
            return std::string(line);
        }
    }
    return {};
}

bool same_content(const std::string& first, const std::string& second) {
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    std::vector<char> block_a(1 << 16);
    std::vector<char> block_b(1 << 16);
    while (a && b) {
        a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (a.gcount() != b.gcount() || !std::equal(block_a.begin(), block_a.begin() + a.gcount(), block_b.begin())) {
            return false;
        }
    }
    return a.eof() && b.eof();
}

std::string merged_extension(const std::vector<TStreamState>& streams) {
    if (streams.size() == 1) {
        return streams.front().ext;
    }
    bool all_mp4 = !streams.empty();
    bool all_webm = !streams.empty();
    for (const TStreamState& stream : streams) {
        all_mp4 = all_mp4 && (stream.ext == "mp4" || stream.ext == "m4a");
        all_webm = all_webm && stream.ext == "webm";
    }
    return all_mp4 ? "mp4" : all_webm ? "webm" : "mkv";
}

}  // namespace

namespace {

// Strictly increasing, so that jobs made within one clock tick keep their order too.
std::int64_t next_found_time() {
    static std::mutex lock;
    static std::int64_t last = 0;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::lock_guard guard(lock);
    last = std::max(now, last + 1);
    return last;
}

}  // namespace

TVideoDownloader::TVideoDownloader(std::weak_ptr<IJobOwner> owner, std::string folder, const TFullRequest& request,
                                   std::shared_ptr<TSaveQueue> saves)
    : owner_(std::move(owner)), folder_(std::move(folder)), saves_(std::move(saves)) {
    bloc_.init(true);
    bloc_.found_time = next_found_time();
    bloc_.request = request;
    hash_ = request.build_url_hash();
    owned_ = request.playlist_index > 0;
    log_group_init(hash_, nullptr);
    name_log_group();
}

void TVideoDownloader::name_log_group() const {
    if (const ILogGroupRef group = log_group()) {
        group->set_text(!info_.title.empty() ? info_.title : bloc_.request.url);
        group->commit();
    }
}

TVideoDownloader::~TVideoDownloader() {
    if (raw_file_ != nullptr) {
        std::fclose(raw_file_);
    }
}

// ----- reading -----

std::string TVideoDownloader::final_video_name() const {
    const Lock lock(lock_);
    if (!bloc_.final_fqpath.empty()) {
        return std::filesystem::path(bloc_.final_fqpath).filename().string();
    }
    return !info_.title.empty() ? info_.title : bloc_.request.url;
}

bool TVideoDownloader::is_playlist() const {
    const Lock lock(lock_);
    return info_.is_playlist();
}

eydl_state TVideoDownloader::state() const {
    const Lock lock(lock_);
    return state_;
}

TFullRequest TVideoDownloader::full_request() const {
    const Lock lock(lock_);
    return bloc_.request;
}

TCredential TVideoDownloader::get_credential() const {
    const Lock lock(lock_);
    return bloc_.request.credential;
}

Tydl_meta_information TVideoDownloader::media_info() const {
    const Lock lock(lock_);
    return info_;
}

TProgressBloc TVideoDownloader::progress() const {
    const Lock lock(lock_);
    return bloc_;
}

eydl_download_stop_reason TVideoDownloader::stop_reason() const {
    const Lock lock(lock_);
    return reason_;
}

std::string TVideoDownloader::message() const {
    const Lock lock(lock_);
    return message_;
}

std::vector<TrawLogEntry> TVideoDownloader::raw_log() const {
    const Lock lock(lock_);
    return raw_log_;
}

std::vector<std::shared_ptr<Ivideo_downloader>> TVideoDownloader::children() const {
    const Lock lock(lock_);
    return children_;
}

void TVideoDownloader::register_client(const std::shared_ptr<IYdl_NotificationClient>& client) {
    const Lock lock(lock_);
    clients_.push_back(client);
}

// ----- setters -----

namespace {
bool changeable(eydl_state state) {
    return !is_active_state(state) && !is_queued_state(state) && state != S::yst_finishing;
}
}  // namespace

bool TVideoDownloader::update_credentials(const TCredential& credential) {
    std::optional<TProgressSnapshot> snapshot;
    {
        Lock lock(lock_);
        if (!changeable(state_)) {
            return false;
        }
        bloc_.request.credential = credential;
        if (state_ != S::yst_ready) {
            snapshot = progress_snapshot_locked();
        }
    }
    if (snapshot) {
        write_progress(*snapshot);
    }
    return true;
}

bool TVideoDownloader::set_user_format(std::string_view format) {
    Lock lock(lock_);
    if (!changeable(state_)) {
        return false;
    }
    bloc_.user_format = std::string(format);
    return true;
}

bool TVideoDownloader::set_conversion(const TConvertBloc& conversion) {
    Lock lock(lock_);
    if (!changeable(state_)) {
        return false;
    }
    bloc_.conversion = conversion;
    return true;
}

bool TVideoDownloader::set_subtitles_wanted(std::string_view wanted) {
    Lock lock(lock_);
    if (!changeable(state_)) {
        return false;
    }
    bloc_.subtitles_wanted = std::string(wanted);
    return true;
}

bool TVideoDownloader::set_user_wanted(bool wanted) {
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    std::uint64_t click = 0;
    std::int64_t now = 0;
    {
        const Lock lock(lock_);
        children = children_;
        if (bloc_.user_wanted == wanted && save_generation_ != 0 && children.empty()) {
            return true;
        }
        now = next_found_time();
        bloc_.user_wanted = wanted;
        bloc_.wanted_at = now;
        // Its own tick is newer than any click of its playlist's: its record alone says it from now on.
        unrecorded_click_.reset();
        if (!children.empty()) {
            bloc_.entries_wanted_at = now;
            click = ++clicks_;
        }
    }
    // A playlist's tick is that of all its entries, written once in the playlist's record. Until that record is on
    // disk the entries' own records keep their earlier ticks.
    for (const auto& child : children) {
        if (const auto entry = std::dynamic_pointer_cast<TVideoDownloader>(child)) {
            const Lock lock(entry->lock_);
            if (!entry->unrecorded_click_) {
                entry->unrecorded_click_ = TickOnDisk{entry->bloc_.user_wanted, entry->bloc_.wanted_at, click};
            }
            entry->unrecorded_click_->click = click;
            entry->bloc_.user_wanted = wanted;
            entry->bloc_.wanted_at = now;
        }
    }
    // The window ticks from the main thread, which never waits for the disk. The state is taken when the save's
    // turn comes, so the ticks of a burst cost one write, and the newest tick is the one written.
    saves_->post(this, [self = weak_from_this(), click] {
        if (const auto job = self.lock()) {
            job->save_state(true);
            if (click != 0) {
                job->click_recorded(click);
            }
        }
    });
    return true;
}

void TVideoDownloader::click_recorded(std::uint64_t click) {
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    {
        const Lock lock(lock_);
        children = children_;
    }
    for (const auto& child : children) {
        if (const auto entry = std::dynamic_pointer_cast<TVideoDownloader>(child)) {
            const Lock lock(entry->lock_);
            if (entry->unrecorded_click_ && entry->unrecorded_click_->click <= click) {
                entry->unrecorded_click_.reset();
            }
        }
    }
}

bool TVideoDownloader::set_extra_params(const std::vector<std::string>& params) {
    Lock lock(lock_);
    if (!changeable(state_)) {
        return false;
    }
    bloc_.extra_params = params;
    return true;
}

bool TVideoDownloader::set_final_name(std::string_view name) {
    std::optional<TProgressSnapshot> snapshot;
    {
        Lock lock(lock_);
        if (!changeable(state_)) {
            return false;
        }
        bloc_.final_name = trim(name).empty() ? info_.title : std::string(trim(name));
        if (state_ != S::yst_ready) {
            snapshot = progress_snapshot_locked();
        }
    }
    if (snapshot) {
        write_progress(*snapshot);
    }
    return true;
}

// ----- notifications and files -----

void TVideoDownloader::notify(ENotice notice) {
    {
        const Lock lock(lock_);
        queue_notice(notice);
    }
    deliver_notices();
}

void TVideoDownloader::queue_notice(ENotice notice) {
    notices_.push_back({notice, state_});
}

void TVideoDownloader::deliver_notices() {
    const std::shared_ptr<Ivideo_downloader> self = shared_from_this();
    {
        const Lock lock(lock_);
        // One thread tells the notices at a time, so that they arrive in the order in which they were queued; the
        // others leave theirs to it.
        if (delivering_) {
            return;
        }
        delivering_ = true;
    }
    for (;;) {
        TNotice next;
        std::vector<std::shared_ptr<IYdl_NotificationClient>> clients;
        {
            const Lock lock(lock_);
            if (notices_.empty()) {
                delivering_ = false;
                return;
            }
            next = notices_.front();
            notices_.pop_front();
            for (const auto& weak : clients_) {
                if (auto client = weak.lock()) {
                    clients.push_back(std::move(client));
                }
            }
        }
        for (const auto& client : clients) {
            try {
                switch (next.notice) {
                    case ENotice::state:
                        client->state_changed(self, next.state);
                        break;
                    case ENotice::info:
                        client->info_changed(self);
                        break;
                    case ENotice::progress:
                        client->progress_changed(self);
                        break;
                }
            } catch (...) {
                AddLog(LK_ERROR, "A download client failed on a notification");
            }
        }
    }
}

// Called with the lock held; the lock is released for the notification and taken again.
void TVideoDownloader::set_state(Lock& lock, eydl_state state) {
    state_ = state;
    // The state is saved before anyone hears of it, but outside the lock: a window reading the job must never wait
    // for the disk. A newer save made meanwhile wins (see write_progress).
    const TProgressSnapshot snapshot = progress_snapshot_locked();
    auto parent = parent_.lock();
    queue_notice(ENotice::state);
    lock.unlock();
    write_progress(snapshot);
    deliver_notices();
    if (parent) {
        parent->child_changed();
    }
    lock.lock();
}

void TVideoDownloader::set_parent(const std::shared_ptr<TVideoDownloader>& parent) {
    const Lock lock(lock_);
    parent_ = parent;
}

void TVideoDownloader::child_changed() {
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    {
        const Lock lock(lock_);
        if (state_ == S::yst_done || children_.empty()) {
            return;
        }
        children = children_;
    }
    for (const auto& child : children) {
        if (child->state() != S::yst_done) {
            return;
        }
    }
    Lock lock(lock_);
    if (state_ != S::yst_done) {
        bloc_.SetCompleted(true);
        set_state(lock, S::yst_done);
    }
}

void TVideoDownloader::fail(Lock& lock, eydl_state state, eydl_download_stop_reason reason, const std::string& text) {
    reason_ = reason;
    message_ = failure_message(reason, text) + (text.empty() ? "" : "\n" + text);
    bloc_.engine_comment = message_;
    AddLog(LK_ERROR, message_);
    set_state(lock, state);
}

TVideoDownloader::TProgressSnapshot TVideoDownloader::progress_snapshot_locked() {
    JsonObject object;
    bloc_.json_write(object);
    if (unrecorded_click_) {
        object["user_wanted"] = unrecorded_click_->wanted;
        object["wanted_at"] = unrecorded_click_->at;
    }
    object["state"] = std::string(enum_name(state_));
    object["stop_reason"] = std::string(enum_name(reason_));
    object["run_pid"] = run_pid_;
    if (!moving_to_.empty()) {
        object["moving_to"] = moving_to_;
    }
    // A job that failed before its information exists has no other record of why.
    object["message"] = message_;
    last_save_ = std::chrono::steady_clock::now();
    return {++save_generation_, write_json(object, {.ascii = false, .indent = 1})};
}

void TVideoDownloader::write_progress(const TProgressSnapshot& snapshot) {
    const std::scoped_lock guard(save_lock_);
    if (discarded_ || snapshot.generation <= saved_generation_) {
        return;
    }
    saved_generation_ = snapshot.generation;
    if (const OsError error = replace_file(file(".progress"), bytes_of(snapshot.text), private_mode);
        error != os_error::success) {
        AddLog(LK_WARNING,
               fmt::format("The job state could not be saved: {} ({})", os_error_message(error), file(".progress")));
    }
}

void TVideoDownloader::save_now() {
    save_state(false);
}

void TVideoDownloader::save_state(bool always) {
    std::optional<TProgressSnapshot> snapshot;
    {
        const Lock lock(lock_);
        if (always || save_generation_ != 0) {
            snapshot = progress_snapshot_locked();
        }
    }
    // Waits for a save under way, then writes the newest state; an older save that comes later is dropped.
    if (snapshot) {
        write_progress(*snapshot);
    }
}

void TVideoDownloader::raw_log_add(elog_source source, bool from_stderr, std::string_view text) {
    TrawLogEntry entry;
    entry.source = source;
    entry.from_stderr = from_stderr;
    entry.state = state_;
    entry.level = from_stderr ? elog_level::log_level_warning : elog_level::log_level_info;
    entry.timestamp = static_cast<std::int64_t>(THRTimeStamp::GetTimeStamp());
    entry.txt = mask_url_user(text);
    if (raw_file_ == nullptr) {
        const int fd = ::open(file(".rawlog").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, private_mode);
        raw_file_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    }
    if (raw_file_ != nullptr) {
        const std::string line = raw_log_file_line(entry) + "\n";
        std::fwrite(line.data(), 1, line.size(), raw_file_);
        std::fflush(raw_file_);
    }
    raw_log_.push_back(std::move(entry));
}

// ----- runs -----

bool TVideoDownloader::queue_run(Lock& lock, ERunKind kind, std::vector<std::string> args, std::string stdin_text,
                                 const std::vector<std::string>& stdin_names, std::string_view queue_id,
                                 double delay_sec) {
    auto owner = owner_.lock();
    auto queue = owner ? owner->queue(queue_id) : nullptr;
    if (!queue) {
        return false;
    }
    auto app = new_run_app_argv(args, {}, folder_);
    app->set_stderr_to_stdout(false);
    app->set_line_split(true);
    app->set_record_stdout(kind == ERunKind::info);
    app->set_record_stderr(true);
    // A run whose job is gone would only leave cut files behind.
    app->set_end_with_owner(true);
    app->register_sink(TRunAppSinks{shared_from_this(), shared_from_this(), nullptr});
    run_kind_ = kind;
    app_ = app;
    saved_out_ = false;
    pending_stdin_ = std::move(stdin_text);
    stop_requested_ = false;
    stdout_tail_.clear();
    std::string line = args_to_command_line(args);
    if (!stdin_names.empty()) {
        line += "  < " + join(stdin_names, " ");
    }
    raw_log_add(kind == ERunKind::convert ? elog_source::source_ffmpeg : elog_source::source_ydl, false, line);
    lock.unlock();
    auto run_job = queue->queue_job(app, this, hash_, -delay_sec * one_second, true);
    lock.lock();
    run_job_ = run_job;
    return run_job != nullptr;
}

TEngineStdinOptions TVideoDownloader::stdin_options_locked(const std::shared_ptr<IJobOwner>& owner) const {
    TFullRequest request = bloc_.request;
    std::string browser = owner ? owner->cookie_from_browser() : std::string();
    if (browser_cookies_) {
        request.credential.credential_type = ECredentialType::ct_cookies_from_file;
        browser.clear();
    }
    return engine_stdin_options(request, hash_ + ".cookies.txt", browser, [&](std::string_view stored) {
        return owner ? owner->read_secret(stored) : std::nullopt;
    });
}

bool TVideoDownloader::read_browser_cookies_locked(Lock& lock, ERunKind kind) {
    auto owner = owner_.lock();
    if (!owner || browser_cookies_tried_) {
        return false;
    }
    const TCredential& c = bloc_.request.credential;
    const bool named = c.credential_type == ECredentialType::ct_cookies_from_browser;
    const std::string name = named                                             ? c.cookies_browser
                             : c.credential_type == ECredentialType::ct_noauth ? owner->cookie_from_browser()
                                                                               : std::string();
    if (trim(name).empty()) {
        return false;
    }
    TBrowserCookieHandling handling = owner->browser_cookie_handling();
    std::optional<Tydl_browser_item> item;
    if (handling.find_browser) {
        item = handling.find_browser(name);
    } else if (Tydl_browser_item found; ydl_interfaces::find_browser_item(name, found) && found.use_remote) {
        item = found;
    }
    if (!item || !item->use_remote) {
        return false;
    }
    if (named && !c.browser_data_dir.empty()) {
        item->user_data_dir = c.browser_data_dir;  // the profile whose cookies the credential names
    }
    browser_cookies_tried_ = true;
    reading_cookies_ = true;
    AddLog(LK_INFO, fmt::format("Reading the cookies of {} over its debugging connection", item->browser_name));
    TBrowserCookieRequest request;
    request.request_url = bloc_.request.url;
    request.cookie_file = file(".cookies.txt");
    request.extra_args = std::move(handling.extra_args);
    request.confirm_close = std::move(handling.confirm_close);
    auto self = shared_from_this();
    lock.unlock();
    (void)tasks_.run("cookies", [self, item = *item, request = std::move(request), kind](const std::stop_token&) {
        const TBrowserCookieResult result = read_browser_cookies(item, request);
        Lock relock(self->lock_);
        self->reading_cookies_ = false;
        if (self->files_discarded()) {
            // Removed meanwhile: the login cookies that the read wrote after the job's files went go too.
            remove_file(request.cookie_file);
        }
        if (self->stop_requested_) {
            self->stop_requested_ = false;
            self->reason_ = R::ydsr_user_stopped;
            self->set_state(relock, kind == ERunKind::info ? (self->have_info_ ? S::yst_info_avail : S::yst_ready)
                                                           : S::yst_download_stopped);
        } else if (!result.ok) {
            self->fail(relock, kind == ERunKind::info ? S::yst_info_failed : S::yst_download_failed,
                       R::ydsr_cookies_error, result.error);
        } else {
            self->browser_cookies_ = true;
            self->reason_ = R::ydsr_retry_after_fix;
            if (kind == ERunKind::info) {
                self->queue_info_locked(relock, 0);
            } else {
                self->queue_download_locked(relock, 0);
            }
        }
    });
    lock.lock();
    return true;
}

bool TVideoDownloader::queue_info_locked(Lock& lock, double delay_sec) {
    std::shared_ptr<IBinary> engine;
    if (!ydl_wrapper::get_download_engine(engine)) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("The download engine was not found."));
        return false;
    }
    auto owner = owner_.lock();
    const TEngineStdinOptions options = stdin_options_locked(owner);
    if (!options.error.empty()) {
        fail(lock, options.auth_failure ? S::yst_info_failed : S::yst_engine_error,
             options.auth_failure ? R::ydsr_auth_error : R::ydsr_generic_error, options.error);
        return false;
    }
    if (!bloc_.request.credential.cookies_file.empty() &&
        bloc_.request.credential.credential_type == ECredentialType::ct_cookies_from_file) {
        // The engine rewrites its cookie file: it gets a copy.
        if (auto cookies = read_file(bloc_.request.credential.cookies_file_path())) {
            write_private(file(".cookies.txt"), *cookies);
        }
    }
    set_state(lock, S::yst_info_queue);
    return queue_run(lock, ERunKind::info, engine_info_args(engine->fq_path(), bloc_.extra_params, bloc_.request.url),
                     options.text, options.names, "info", delay_sec);
}

bool TVideoDownloader::fetch_info() {
    Lock lock(lock_);
    if (!(state_ == S::yst_ready || (is_error_state(state_) && !have_info_))) {
        return false;
    }
    runs_ = 0;
    download_after_info_ = false;
    reason_ = R::ydsr_not_started;
    message_.clear();
    return queue_info_locked(lock, 0);
}

bool TVideoDownloader::queue_download_locked(Lock& lock, double delay_sec) {
    std::shared_ptr<IBinary> engine;
    std::shared_ptr<IBinary> ffmpeg;
    if (!ydl_wrapper::get_download_engine(engine)) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("The download engine was not found."));
        return false;
    }
    ydl_wrapper::get_conversion_engine(ffmpeg);
    auto owner = owner_.lock();
    const TEngineStdinOptions options = stdin_options_locked(owner);
    if (!options.error.empty()) {
        fail(lock, options.auth_failure ? S::yst_download_failed : S::yst_engine_error,
             options.auth_failure ? R::ydsr_auth_error : R::ydsr_generic_error, options.error);
        return false;
    }
    bloc_.init(false);
    bloc_.streams.clear();
    std::vector<std::string> ids;
    for (const Tydl_stream_spec& spec : info_.GetSelectedStreams(bloc_.user_format)) {
        TStreamState stream;
        stream.init(file(""), spec);
        bloc_.streams.push_back(std::move(stream));
        ids.push_back(spec.format_id);
    }
    bloc_.workfile_path = file("." + (bloc_.streams.empty() ? info_.ext : merged_extension(bloc_.streams)));
    bloc_.live_stream = info_.is_live;
    if (bloc_.final_name.empty()) {
        bloc_.final_name = info_.title;
    }
    resumed_partial_ = !partial_files().empty();
    set_state(lock, S::yst_download_queue);
    return queue_run(lock, ERunKind::download,
                     engine_download_args(engine->fq_path(), hash_, join(ids, "+"),
                                          ffmpeg && ffmpeg->available() ? ffmpeg->fq_path() : std::string(),
                                          ydl_wrapper::engine_has_progress_delta()),
                     options.text, options.names, "download", delay_sec);
}

bool TVideoDownloader::start() {
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    {
        Lock lock(lock_);
        if (info_.is_playlist()) {
            children = children_;
        } else {
            runs_ = 0;
            partial_restarted_ = false;
            reason_ = R::ydsr_not_started;
            switch (state_) {
                case S::yst_ready:
                case S::yst_info_failed:
                case S::yst_info_none:
                case S::yst_engine_error:
                    if (have_info_ && state_ == S::yst_engine_error) {
                        return queue_download_locked(lock, 1);
                    }
                    // Without information the start fetches it first.
                    download_after_info_ = true;
                    return queue_info_locked(lock, 0);
                case S::yst_info_avail:
                case S::yst_download_stopped:
                case S::yst_download_failed:
                    if (info_.maybe_obsolete()) {
                        download_after_info_ = true;
                        return queue_info_locked(lock, 0);
                    }
                    return queue_download_locked(lock, 1);
                case S::yst_postprocess_stopped:
                case S::yst_postprocess_failed:
                case S::yst_access_error: {
                    if (saved_out_ && try_get_file_size(file(".out")).value_or(0) > 0) {
                        set_state(lock, S::yst_finishing);
                        return true;
                    }
                    std::string work;
                    bool changed = false;
                    if (bloc_.obtain_temp(work, changed) && !work.ends_with(".part")) {
                        return queue_convert_locked(lock);
                    }
                    return have_info_ && queue_download_locked(lock, 1);
                }
                case S::yst_download_success:
                case S::yst_postprocess_success:
                    return queue_convert_locked(lock);
                default:
                    return false;
            }
        }
    }
    bool any = false;
    for (const auto& child : children) {
        any = child->start() || any;
    }
    return any;
}

eydl_stop_result TVideoDownloader::stop() {
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    std::shared_ptr<IRunApp> app;
    std::shared_ptr<IRunJob> job;
    ERunKind kind;
    {
        Lock lock(lock_);
        children = children_;
        app = app_;
        job = run_job_;
        kind = run_kind_;
        if ((app || reading_cookies_ || fetching_extras_) && stop_requested_) {
            return eydl_stop_result::ysr_already_stopping;
        }
        if (reading_cookies_ || fetching_extras_) {
            // The browser's answer, or the subtitles and the cover, are awaited; the job stops when they have come.
            stop_requested_ = true;
            extras_stop_ = fetching_extras_;
            return eydl_stop_result::ysr_stop_cooperative;
        }
        if (app) {
            stop_requested_ = true;
        }
    }
    eydl_stop_result result = eydl_stop_result::ysr_nothing_to_stop;
    for (const auto& child : children) {
        if (child->stop() != eydl_stop_result::ysr_nothing_to_stop) {
            result = eydl_stop_result::ysr_stop_cooperative;
        }
    }
    if (!app) {
        return result;
    }
    // Not started yet: the run ends unstarted. When it started meanwhile, it is interrupted below.
    if (job && job->run_state() == ERunJobState::rjs_scheduled && job->cancel(false)) {
        Lock lock(lock_);
        if (app_ == app) {
            app_.reset();
            run_job_.reset();
            run_kind_ = ERunKind::none;
            reason_ = R::ydsr_user_stopped;
            set_state(lock, kind == ERunKind::info       ? (have_info_ ? S::yst_info_avail : S::yst_ready)
                            : kind == ERunKind::download ? S::yst_download_stopped
                                                         : S::yst_postprocess_stopped);
        }
        return eydl_stop_result::ysr_stop_cooperative;
    }
    if (kind == ERunKind::convert) {
        app->write_stdin(bytes_of("q"));
    } else {
        app->GenerateCtrlC();
    }
    app->schedule_kill(kill_delay_ms, nullptr, 1);
    return eydl_stop_result::ysr_stop_cooperative;
}

void TVideoDownloader::OnAppStarting(const std::shared_ptr<IRunApp>&) {}

void TVideoDownloader::OnAppStarted(const std::shared_ptr<IRunApp>& app) {
    std::string text;
    ERunKind kind;
    {
        Lock lock(lock_);
        if (app != app_) {
            return;
        }
        text = std::move(pending_stdin_);
        pending_stdin_.clear();
        kind = run_kind_;
        bloc_.creatorPID = static_cast<std::int32_t>(::getpid());
        bloc_.start_time = now_local();
        run_pid_ = app->process_id();
        set_state(lock, kind == ERunKind::info       ? S::yst_info_fetching
                        : kind == ERunKind::download ? S::yst_downloading
                                                     : S::yst_postprocessing);
    }
    if (kind != ERunKind::convert) {
        app->write_stdin(bytes_of(text));
        app->close_stdin();
    }
}

void TVideoDownloader::OnStdOut(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) {
    bool progressed = false;
    std::optional<TProgressSnapshot> snapshot;
    {
        Lock lock(lock_);
        if (app != app_) {
            return;
        }
        for (const std::string& chunk : lines) {
            if (run_kind_ == ERunKind::info) {
                continue;  // the dump holds cookies and headers: it stays out of the raw log
            }
            for (std::string_view record : split_before_prefixes(chunk)) {
                const std::string_view line = trim(record, "\r\n");
                if (line.empty()) {
                    continue;
                }
                raw_log_add(run_kind_ == ERunKind::convert ? elog_source::source_ffmpeg : elog_source::source_ydl,
                            false, line);
                if (run_kind_ == ERunKind::download && bloc_.ydl_progress.parse(line)) {
                    if (bloc_.ydl_progress.is_download) {
                        bloc_.compute_global_progress();
                    }
                    progressed = true;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (progressed && now - last_progress_ >= std::chrono::milliseconds(500)) {
            last_progress_ = now;
            if (now - last_save_ >= std::chrono::seconds(1)) {
                snapshot = progress_snapshot_locked();
            }
        } else {
            progressed = false;
        }
    }
    // The state of a running download is saved every second: outside the lock, so that the windows reading the job
    // never wait for the disk.
    if (snapshot) {
        write_progress(*snapshot);
    }
    if (progressed) {
        notify(ENotice::progress);
    }
}

void TVideoDownloader::OnStdErr(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) {
    bool progressed = false;
    {
        Lock lock(lock_);
        if (app != app_) {
            return;
        }
        for (const std::string& chunk : lines) {
            const std::string_view line = trim(chunk, "\r\n");
            if (line.empty()) {
                continue;
            }
            raw_log_add(run_kind_ == ERunKind::convert ? elog_source::source_ffmpeg : elog_source::source_ydl, true,
                        line);
            if (run_kind_ == ERunKind::convert || bloc_.live_stream) {
                Tffmpeg_conversion_progress status;
                if (parse_progress_line(line, status, info_.duration) && status.have_time) {
                    status.time_seconds(bloc_.global_progress);
                    bloc_.global_total = info_.duration;
                    progressed = true;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        progressed = progressed && now - last_progress_ >= std::chrono::milliseconds(500);
        if (progressed) {
            last_progress_ = now;
        }
    }
    if (progressed) {
        notify(ENotice::progress);
    }
}

void TVideoDownloader::OnAppStopped(const std::shared_ptr<IRunApp>& app) {
    Lock lock(lock_);
    if (app != app_) {
        return;
    }
    const ERunKind kind = run_kind_;
    // An unstarted run cancelled without a stop by the user was let go by its queue, as its repository ends. The job
    // stays queued, so that the next start of the program takes it up.
    const bool dropped_unstarted = !stop_requested_ && run_job_ && run_job_->canceled() && app->process_id() == 0;
    app_.reset();
    run_job_.reset();
    run_kind_ = ERunKind::none;
    run_pid_ = 0;
    if (dropped_unstarted) {
        return;
    }
    ++runs_;
    switch (kind) {
        case ERunKind::info:
            info_ended(lock, app);
            break;
        case ERunKind::download:
            download_ended(lock, app);
            break;
        case ERunKind::convert:
            convert_ended(lock, app);
            break;
        case ERunKind::none:
            break;
    }
}

// ----- ends of runs -----

namespace {

bool start_failed(const std::shared_ptr<IRunApp>& app) {
    // Exit 2 is the engine's refusal of its command line.
    return app->process_id() == 0 || app->exit_code() == 2;
}

}  // namespace

bool TVideoDownloader::store_info(Lock& lock, std::string_view dump, OsError& write_error) {
    write_error = os_error::success;
    auto parsed = parse_json(dump);
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    JsonObject document = std::move(parsed->as_object());
    // A page wrapper around a single media: the engine would fetch the page again and might pick another video.
    if (const JsonValue* entries = document.if_contains("entries");
        entries != nullptr && entries->is_array() && entries->as_array().size() == 1) {
        const JsonValue& only = entries->as_array().front();
        if (only.is_object() && only.as_object().contains("formats")) {
            document = only.as_object();
        }
    }
    document["creation_timestamp"] = ydl::unix_now();
    Tydl_meta_information info;
    info.json_read(JsonView(document));
    if (info.id.empty()) {
        return false;
    }
    info.delete_playlist_duplicates();
    if (info.is_playlist()) {
        // The children's jobs are made from the entries; their hashes come with the dump.
        info_ = std::move(info);
        have_info_ = true;
        name_log_group();
        make_children(lock, false);
        JsonArray hashes;
        for (const std::string& key : entry_keys_) {
            hashes.emplace_back(key);
        }
        document["children"] = std::move(hashes);
    } else {
        std::int32_t audio_only = 0;
        std::int32_t video_only = 0;
        std::int32_t muxed = 0;
        std::int32_t storyboards = 0;
        const std::int32_t count = info.count_streams(audio_only, video_only, muxed, storyboards);
        AddLog(LK_INFO, fmt::format("Number of streams: {} - {} Audio, {} Video, {} AV, {} Storyboard", count,
                                    audio_only, video_only, muxed, storyboards));
        info_ = std::move(info);
        have_info_ = true;
        name_log_group();
    }
    write_error = replace_file(file(".info"), bytes_of(write_json(document)), private_mode);
    return write_error == os_error::success;
}

void TVideoDownloader::make_children(Lock& lock, bool restoring) {
    auto owner = owner_.lock();
    if (!owner) {
        return;
    }
    const std::string parent_host = url_host(bloc_.request.url);
    std::vector<TFullRequest> requests;
    for (const Tydl_playlist_entry& entry : info_.entries) {
        TFullRequest request;
        const bool by_url = entry._type.starts_with("url") && !entry.url.empty();
        request.url = by_url ? entry.url : bloc_.request.url;
        request.playlist_index = entry.index + 1;
        request.origin = bloc_.request.origin;
        // Headers may hold cookies of the parent's site: they go to the same host only ("site.example.other.net"
        // is another host than "site.example").
        if (!parent_host.empty() && url_host(request.url) == parent_host) {
            request.headers = bloc_.request.headers;
        }
        request.credential = owner->match_credential(request.url);
        requests.push_back(std::move(request));
    }
    const std::vector<std::string> cached = restoring ? entry_keys_ : std::vector<std::string>();
    const TConvertBloc conversion = bloc_.conversion;
    const std::string format = bloc_.user_format;
    const std::string subtitles = bloc_.subtitles_wanted;
    const bool wanted = bloc_.user_wanted;
    const std::int64_t entries_wanted_at = bloc_.entries_wanted_at;
    lock.unlock();
    std::vector<std::shared_ptr<Ivideo_downloader>> children;
    std::vector<std::string> keys(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::shared_ptr<Ivideo_downloader> child;
        if (i < cached.size()) {
            if (cached[i].empty()) {
                continue;  // removed by the user
            }
            child = owner->find_job(cached[i]);  // restored with its own choices and state
            // A click on the playlist's tick that is newer than the entry's own tick gave the entry the playlist's.
            if (const auto entry = std::dynamic_pointer_cast<TVideoDownloader>(child); entry && entries_wanted_at > 0) {
                Lock child_lock(entry->lock_);
                if (entry->bloc_.wanted_at < entries_wanted_at) {
                    entry->bloc_.user_wanted = wanted;
                    entry->bloc_.wanted_at = entries_wanted_at;
                    child_lock.unlock();
                    // Its own record follows, in the background.
                    entry->saves_->post(entry.get(), [self = std::weak_ptr<TVideoDownloader>(entry)] {
                        if (const auto job = self.lock()) {
                            job->save_state(true);
                        }
                    });
                }
            }
        }
        if (!child) {
            child = owner->create_child(requests[i], !restoring);
            if (!child) {
                continue;
            }
            child->set_conversion(conversion);
            child->set_user_format(format);
            child->set_subtitles_wanted(subtitles);
            if (restoring) {
                // An entry that had no record of its own takes the playlist's tick.
                (void)child->set_user_wanted(wanted);
            }
        }
        if (auto job = std::dynamic_pointer_cast<TVideoDownloader>(child)) {
            job->set_parent(shared_from_this());
            const Lock child_lock(job->lock_);
            if (!requests[i].url.empty() && requests[i].url == bloc_.request.url) {
                job->bloc_.extra_params = {"--yes-playlist", "--playlist-items",
                                           std::to_string(requests[i].playlist_index)};
            }
        }
        keys[i] = child->url_hash();
        children.push_back(std::move(child));
    }
    lock.lock();
    children_ = std::move(children);
    entry_keys_ = std::move(keys);
}

std::shared_ptr<TVideoDownloader> TVideoDownloader::parent() const {
    const Lock lock(lock_);
    return parent_.lock();
}

void TVideoDownloader::forget_child(const Ivideo_downloader& child) {
    {
        const Lock lock(lock_);
        std::erase_if(children_, [&](const auto& entry) { return entry.get() == &child; });
        const std::string key = child.url_hash();
        std::replace(entry_keys_.begin(), entry_keys_.end(), key, std::string());
        if (auto text = read_file(file(".info"))) {
            if (auto stored = parse_json(*text); stored && stored->is_object()) {
                JsonArray hashes;
                for (const std::string& entry_key : entry_keys_) {
                    hashes.emplace_back(entry_key);
                }
                stored->as_object()["children"] = std::move(hashes);
                static_cast<void>(write_private(file(".info"), write_json(*stored)));
            }
        }
    }
    child_changed();
}

void TVideoDownloader::replace_child(const Ivideo_downloader& former, const std::shared_ptr<TVideoDownloader>& entry) {
    entry->set_owned(true);
    entry->set_parent(shared_from_this());
    Lock lock(lock_);
    std::replace_if(
        children_.begin(), children_.end(), [&](const auto& child) { return child.get() == &former; }, entry);
    // The entry's key is that of its request, which stays: the stored list of keys holds it already.
    if (state_ == S::yst_done) {
        set_state(lock, S::yst_info_avail);
    }
}

void TVideoDownloader::restore_children() {
    Lock lock(lock_);
    if (!info_.is_playlist() || !children_.empty()) {
        return;
    }
    make_children(lock, true);
    const auto children = children_;
    lock.unlock();
    const bool all_done = !children.empty() && std::all_of(children.begin(), children.end(), [](const auto& child) {
        return child->state() == S::yst_done;
    });
    lock.lock();
    if (all_done) {
        bloc_.SetCompleted(true);
        state_ = S::yst_done;
    }
}

void TVideoDownloader::info_ended(Lock& lock, const std::shared_ptr<IRunApp>& app) {
    if (stop_requested_) {
        reason_ = R::ydsr_user_stopped;
        set_state(lock, have_info_ ? S::yst_info_avail : S::yst_ready);
        return;
    }
    if (start_failed(app)) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("The download engine could not run."));
        return;
    }
    const std::vector<std::string> errors = app->stderr_rec_utf8();
    OsError write_error = os_error::success;
    if (app->exit_code() == 0 && store_info(lock, last_json_line(app->stdout_rec_utf8()), write_error)) {
        lock.unlock();
        notify(ENotice::info);
        lock.lock();
        const bool has_content = !info_.streams.empty() || !info_.entries.empty();
        if (!has_content) {
            fail(lock, S::yst_info_none, R::ydsr_no_av_content, {});
            return;
        }
        reason_ = R::ydsr_ended_without_error;
        if (download_after_info_ && !info_.is_playlist()) {
            // Straight on to the download queue: a client that heard of the information in between could start
            // the job a second time or change its choices while its download is being queued.
            download_after_info_ = false;
            runs_ = 0;
            if (!queue_download_locked(lock, 1) && state_ == S::yst_info_fetching) {
                set_state(lock, S::yst_info_avail);
            }
            return;
        }
        set_state(lock, S::yst_info_avail);
        if (download_after_info_) {
            // A start that found a playlist starts its entries: the playlist itself has nothing to download.
            download_after_info_ = false;
            const auto children = children_;
            lock.unlock();
            for (const auto& child : children) {
                (void)child->start();
            }
            lock.lock();
        }
        return;
    }
    if (write_error != os_error::success) {
        // The engine did its part: the work folder is what failed, in the system's words.
        fail(lock, S::yst_info_failed, is_out_of_space(write_error) ? R::ydsr_io_error : R::ydsr_obstruction_error,
             fmt::format("{} ({})", os_error_message(write_error), file(".info")));
        return;
    }
    const TEngineFailure failure = classify_engine_failure(errors);
    if (failure.reason == R::ydsr_cookies_error && read_browser_cookies_locked(lock, ERunKind::info)) {
        return;
    }
    if (is_transient_reason(failure.reason) && runs_ < max_runs) {
        queue_info_locked(lock, 3);
        return;
    }
    if (download_after_info_ && have_info_) {
        // A failed refresh keeps the old information: the download is tried with it.
        download_after_info_ = false;
        queue_download_locked(lock, 1);
        return;
    }
    fail(lock, S::yst_info_failed, failure.reason, failure.engine_text);
}

void TVideoDownloader::download_ended(Lock& lock, const std::shared_ptr<IRunApp>& app) {
    std::string work;
    bool changed = false;
    const bool have_work = bloc_.obtain_temp(work, changed) && !work.ends_with(".part");
    if (stop_requested_) {
        if (bloc_.live_stream && app->exit_code() == 0 && have_work) {
            ++bloc_.live_iteration;
        } else {
            reason_ = R::ydsr_user_stopped;
            set_state(lock, S::yst_download_stopped);
            return;
        }
    }
    if (start_failed(app)) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("The download engine could not run."));
        return;
    }
    if (app->exit_code() == 0 && have_work) {
        bloc_.ydl_progress.status = "finished";
        reason_ = R::ydsr_ended_without_error;
        set_state(lock, S::yst_download_success);
        queue_convert_locked(lock);
        return;
    }
    TEngineFailure failure = classify_engine_failure(app->stderr_rec_utf8());
    if (app->exit_code() == 0) {
        failure.reason = R::ydsr_generic_error;
        failure.engine_text = translate("The engine ended without a file.");
    }
    if (failure.reason == R::ydsr_cookies_error && read_browser_cookies_locked(lock, ERunKind::download)) {
        return;
    }
    if (restart_refused_resume(lock, app)) {
        return;
    }
    if (failure.reason == R::ydsr_io_error || failure.reason == R::ydsr_obstruction_error) {
        if (tells_no_room(failure.engine_text)) {
            restart_fragmented_streams("the work folder's disk was full");
        }
        fail(lock, S::yst_access_error, failure.reason, failure.engine_text);
        return;
    }
    const bool fixable = failure.reason != R::ydsr_unsupported && failure.reason != R::ydsr_drm_protected &&
                         failure.reason != R::ydsr_user_stopped;
    if (fixable && runs_ < max_runs) {
        // Stream addresses that expired answer 403 or 410: fresh information gives new ones.
        const bool refresh = info_.maybe_obsolete() ||
                             failure.engine_text.find("HTTP Error 403") != std::string::npos ||
                             failure.engine_text.find("HTTP Error 410") != std::string::npos;
        AddLog(LK_WARNING, fmt::format("Run {} failed ({}), trying again", runs_, failure.engine_text));
        if (refresh) {
            download_after_info_ = true;
            queue_info_locked(lock, 3);
        } else {
            queue_download_locked(lock, 3);
        }
        return;
    }
    fail(lock, S::yst_download_failed, failure.reason, failure.engine_text);
}

bool TVideoDownloader::restart_refused_resume(Lock& lock, const std::shared_ptr<IRunApp>& app) {
    // A run killed after a file or fragment was whole on disk, but before the engine renamed or appended it, leaves
    // a partial file of the full size: the next run asks for the bytes after its end, and the server rightly answers
    // 416 every time. Without partial files to blame, a 416 is the server's own refusal and fails as any other.
    if (!resumed_partial_ || partial_restarted_) {
        return false;
    }
    const std::vector<std::string> errors = app->stderr_rec_utf8();
    const bool refused = std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.find("HTTP Error 416") != std::string::npos;
    });
    if (!refused) {
        return false;
    }
    partial_restarted_ = true;
    AddLog(LK_WARNING, "The server refused to continue the partial download: it starts again from the beginning");
    for (const std::string& path : partial_files()) {
        remove_file(path);
    }
    queue_download_locked(lock, 0);
    return true;
}

std::vector<std::string> TVideoDownloader::partial_files() const {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(hash_ + ".") &&
            (name.ends_with(".part") || name.find(".part-Frag") != std::string::npos || name.ends_with(".ytdl"))) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// The engine counts a fragment as written before all of its bytes are on disk and before the next one is asked for:
// after a write that found no room, or a run cut short, the state beside a fragmented stream's `.part` may count a
// fragment that the `.part` holds only a piece of, or miss one that it holds whole. Resumed, the stream would be cut
// or doubled in the middle, so such a stream starts again. A stream of one file resumes from its size, which is whole.
void TVideoDownloader::restart_fragmented_streams(std::string_view why) {
    std::vector<std::string> removed;
    for (const std::string& state : partial_files()) {
        if (!state.ends_with(".ytdl")) {
            continue;
        }
        const std::string stream = state.substr(0, state.size() - 5);
        for (const std::string& path : partial_files()) {
            if (path == state || path == stream + ".part" || path.starts_with(stream + ".part-Frag")) {
                remove_file(path);
            }
        }
        removed.push_back(extract_filename(stream));
    }
    if (!removed.empty()) {
        AddLog(LK_WARNING, fmt::format("The fragmented stream {} starts again: {}", join(removed, ", "), why));
    }
}

bool TVideoDownloader::probe_work_file(Lock& lock, const std::string& work, std::string& error) {
    std::shared_ptr<IBinary> ffmpeg;
    if (!ydl_wrapper::get_conversion_engine(ffmpeg)) {
        error = translate("FFmpeg was not found.");
        return false;
    }
    auto app = new_run_app_argv({ffmpeg->fq_path(), "-hide_banner", "-nostdin", "-i", "file:" + work}, {}, folder_);
    app->set_stderr_to_stdout(true);
    app->set_line_split(true);
    app->set_record_stdout(true);
    app->set_run_timeout(60'000);
    app->set_end_with_owner(true);
    // FFmpeg reads the file's head while the job stays readable: the lock is not held for a process's run.
    lock.unlock();
    app->run(false);  // without an output FFmpeg exits 1 after the description
    lock.lock();
    std::string text;
    for (const std::string& line : app->stdout_rec_utf8()) {
        text += line;
    }
    const TMediaProbe probe = parse_ffmpeg_probe(text);
    if (!probe.has_stream()) {
        error = translate("No video or audio was found in the downloaded file.");
        return false;
    }
    // A stream cut short can still look whole to the engine: its length tells it.
    if (!info_.is_live && info_.duration > 0 && probe.duration > 0 && std::abs(probe.duration - info_.duration) > 1.0) {
        error = translate_fmt("The downloaded file lasts %s seconds where the media lasts %s: it is damaged.",
                              fmt::format("{:.1f}", probe.duration), fmt::format("{:.1f}", info_.duration));
        damaged_work_ = true;
        return false;
    }
    bloc_.video_type = probe.video_codec;
    bloc_.audio_type = probe.audio_codec;
    if (info_.duration <= 0) {
        info_.duration = probe.duration;
    }
    return true;
}

bool TVideoDownloader::queue_convert_locked(Lock& lock, bool retry_without_extras) {
    std::shared_ptr<IBinary> ffmpeg;
    if (!ydl_wrapper::get_conversion_engine(ffmpeg)) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("FFmpeg was not found."));
        return false;
    }
    std::string work;
    bool changed = false;
    if (!bloc_.obtain_temp(work, changed) || work.ends_with(".part")) {
        fail(lock, S::yst_postprocess_failed, R::ydsr_generic_error, translate("The downloaded file is missing."));
        return false;
    }
    // Subtitles and the cover are fetched meanwhile: the job is in the conversion queue from now on.
    set_state(lock, S::yst_postprocess_queue);
    std::string error;
    damaged_work_ = false;
    if (!probe_work_file(lock, work, error)) {
        if (damaged_work_) {
            // Never finished as it is: the next Start downloads it again.
            AddLog(LK_ERROR, error);
            remove_file(work);
            for (const std::string& path : partial_files()) {
                remove_file(path);
            }
            fail(lock, S::yst_download_failed, R::ydsr_generic_error,
                 error + " " + translate("Press Start to download it again."));
            return false;
        }
        fail(lock, S::yst_postprocess_failed, R::ydsr_no_av_content, error);
        return false;
    }
    TMediaProbe probe;
    probe.video_codec = bloc_.video_type;
    probe.audio_codec = bloc_.audio_type;
    if (!retry_without_extras) {
        auto owner = owner_.lock();
        // A stop while the subtitles and the cover are fetched is kept for the moment they are in.
        stop_requested_ = false;
        extras_stop_ = false;
        fetching_extras_ = true;
        convert_inputs_ = fetch_extras(lock, owner && owner->automatic_subtitles());
        convert_extras_ = !convert_inputs_.empty();
        fetching_extras_ = false;
        if (stop_requested_) {
            // The next start fetches them again; a removed job leaves none of them behind.
            for (const TConversionInput& input : convert_inputs_) {
                remove_file(folder_ + "/" + input.path);
            }
            stop_requested_ = false;
            reason_ = R::ydsr_user_stopped;
            set_state(lock, S::yst_postprocess_stopped);
            return false;
        }
        // The cover stays beside the job's files after the conversion: the download list shows it.
        for (const TConversionInput& input : convert_inputs_) {
            if (input.is_cover) {
                bloc_.thumbnail_fqpath = folder_ + "/" + input.path;
            }
        }
    }
    const std::vector<TConversionInput> extras = convert_extras_ ? convert_inputs_ : std::vector<TConversionInput>();
    const std::string name = std::filesystem::path(work).filename().string();
    const std::vector<std::string> args = conversion_args(ffmpeg->fq_path(), bloc_, info_, probe, name, hash_ + ".out",
                                                          extras, ydl_wrapper::ffmpeg_encoders());
    remove_conversion();
    return queue_run(lock, ERunKind::convert, args, {}, {}, "convert", 0);
}

void TVideoDownloader::convert_ended(Lock& lock, const std::shared_ptr<IRunApp>& app) {
    if (stop_requested_) {
        // FFmpeg ends cleanly after "q" and leaves a cut file.
        remove_conversion();
        reason_ = R::ydsr_user_stopped;
        set_state(lock, S::yst_postprocess_stopped);
        return;
    }
    if (start_failed(app) && app->process_id() == 0) {
        fail(lock, S::yst_engine_error, R::ydsr_generic_error, translate("FFmpeg could not run."));
        return;
    }
    if (app->exit_code() == 0 && try_get_file_size(file(".out")).value_or(0) > 0) {
        reason_ = R::ydsr_ended_without_error;
        // Marks "H.out" as the whole conversion, so that a reload offers it for its target instead of a new run.
        static_cast<void>(replace_file(file(".converted"), bytes_of(std::string_view()), 0600));
        set_state(lock, S::yst_postprocess_success);
        set_state(lock, S::yst_finishing);
        return;
    }
    remove_conversion();
    if (convert_extras_) {
        // Subtitles or a cover that the container refuses: once more without them.
        convert_extras_ = false;
        queue_convert_locked(lock, true);
        return;
    }
    const TEngineFailure failure = classify_engine_failure(app->stderr_rec_utf8());
    const bool io = failure.reason == R::ydsr_io_error;
    fail(lock, io ? S::yst_access_error : S::yst_postprocess_failed, failure.reason, failure.engine_text);
}

// ----- finishing -----

std::string TVideoDownloader::final_extension() const {
    const std::string work = bloc_.workfile_path;
    return conversion_extension(bloc_.conversion, work.substr(work.rfind('.') + 1));
}

std::string TVideoDownloader::default_target_locked() const {
    auto owner = owner_.lock();
    std::string folder = bloc_.final_folder.empty() && owner ? owner->final_folder() : bloc_.final_folder;
    folder = expand_final_path(folder + "/x");
    folder = folder.substr(0, folder.size() - 2);
    return folder + "/" + bloc_.build_final_filename(200) + "." + final_extension();
}

std::string TVideoDownloader::finish_target() const {
    Lock lock(lock_);
    return default_target_locked();
}

bool TVideoDownloader::adopt_existing(std::string_view path) {
    Lock lock(lock_);
    if (state_ != S::yst_finishing) {
        return false;
    }
    // The work files go with this answer: only a file that is really there may take the place of the download.
    if (struct stat kept{}; ::stat(std::string(path).c_str(), &kept) != 0 || !S_ISREG(kept.st_mode)) {
        AddLog(LK_WARNING, "The existing file to keep is not there: " + std::string(path));
        return false;
    }
    bloc_.final_fqpath = std::string(path);
    bloc_.SetCompleted(true);
    delete_work_files(false);
    set_state(lock, S::yst_done);
    return true;
}

OsError TVideoDownloader::finish_error() const {
    Lock lock(lock_);
    return finish_error_;
}

bool TVideoDownloader::cancel_finish() {
    Lock lock(lock_);
    if (state_ != S::yst_finishing) {
        return false;
    }
    // The converted file stays: the job stopped after its whole work, and its next start only asks for the target.
    saved_out_ = true;
    reason_ = R::ydsr_user_stopped;
    bloc_.global_total = bloc_.global_progress = std::max(info_.duration, 1.0);
    set_state(lock, S::yst_postprocess_stopped);
    return true;
}

bool TVideoDownloader::finish(std::string_view path, bool replace) {
    Lock lock(lock_);
    if (state_ != S::yst_finishing) {
        return false;
    }
    const std::string target = path.empty() ? default_target_locked() : std::string(path);
    if (!force_directories(std::filesystem::path(target).parent_path().string())) {
        finish_error_ = last_os_error();
        AddLog(LK_ERROR,
               fmt::format("The target folder could not be made: {} ({})", os_error_message(finish_error_), target));
        return false;
    }
    // Written before the move, so that a crash between the move and the next save can't make the file a stranger.
    moving_to_ = target;
    write_progress(progress_snapshot_locked());
    const OsError moved = replace ? move_file(file(".out"), target) : move_without_replacing(file(".out"), target);
    moving_to_.clear();
    finish_error_ = moved;
    if (moved == os_error::file_exists && !replace) {
        // The caller asks the user or picks a free name: an expected answer, no failure.
        AddLog(LK_INFO, "The target file exists already: " + target);
        return false;
    }
    if (moved != os_error::success) {
        AddLog(LK_ERROR,
               fmt::format("The file could not be moved to its target: {} ({})", os_error_message(moved), target));
        return false;
    }
    bloc_.final_fqpath = target;
    bloc_.SetCompleted(true);
    delete_work_files(false);
    set_state(lock, S::yst_done);
    return true;
}

void TVideoDownloader::remove_conversion() {
    remove_file(file(".out"));
    remove_file(file(".converted"));
}

void TVideoDownloader::delete_work_files(bool keep_partial) {
    for (const std::string& path : bloc_.list_temp_file(true)) {
        if (!keep_partial) {
            remove_file(path);
        }
    }
    for (const TStreamState& stream : bloc_.streams) {
        std::string partial;
        while (!keep_partial && stream.download_file_exist(partial) && delete_file_error(partial) == 0) {
        }
    }
    remove_file(file(".cookies.txt"));
    remove_conversion();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!keep_partial && name.starts_with(hash_ + ".")) {
            const std::string rest = name.substr(hash_.size());
            if (rest != ".info" && rest != ".progress" && rest != ".rawlog" &&
                entry.path().string() != bloc_.thumbnail_fqpath) {
                remove_file(entry.path().string());
            }
        }
    }
}

bool TVideoDownloader::files_discarded() {
    const std::scoped_lock guard(save_lock_);
    return discarded_;
}

void TVideoDownloader::discard_files() {
    stop();
    std::shared_ptr<IRunApp> app;
    {
        const Lock lock(lock_);
        app = app_;
    }
    if (app) {
        app->WaitFor(kill_delay_ms + 2000);
    }
    const Lock lock(lock_);
    {
        const std::scoped_lock guard(save_lock_);
        discarded_ = true;
    }
    if (raw_file_ != nullptr) {
        std::fclose(raw_file_);
        raw_file_ = nullptr;
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        if (entry.path().filename().string().starts_with(hash_ + ".")) {
            remove_file(entry.path().string());
        }
    }
}

// ----- the cache -----

bool TVideoDownloader::moved_before_crash(const std::string& target) const {
    if (target.empty()) {
        return false;
    }
    struct stat moved {};
    if (::stat(target.c_str(), &moved) != 0 || !S_ISREG(moved.st_mode)) {
        return false;
    }
    // The move links the file to its target before it removes the old name; a replacing move renames it.
    struct stat converted {};
    if (::stat(file(".out").c_str(), &converted) != 0) {
        return errno == ENOENT;
    }
    if (converted.st_dev == moved.st_dev) {
        return converted.st_ino == moved.st_ino;
    }
    // Across file systems the move copies the whole file to its target before it removes the old one.
    return converted.st_size == moved.st_size && same_content(file(".out"), target);
}

// A run of an earlier process that ended without stopping it would go on writing the job's files. Its processes still
// count as ours only when their command lines name the job's files: the number may belong to another program now.
void TVideoDownloader::end_leftover_run(std::uint32_t pid) {
    if (pid == 0) {
        return;
    }
    // The run led a process group of its own, with the engine's FFmpeg in it; an engine that ended with its owner
    // may have left that FFmpeg behind, alone in the group.
    const auto group = static_cast<pid_t>(pid);
    std::vector<std::string> members;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string folder = entry.path().string();
        const std::string stat = read_file(folder + "/stat").value_or(std::string());
        const std::size_t after_name = stat.rfind(") ");
        if (after_name == std::string::npos) {
            continue;
        }
        // After the name: the state, the parent and the process group.
        const std::vector<std::string_view> fields = split(std::string_view(stat).substr(after_name + 2), " ");
        if (fields.size() < 3 || fields[0] == "Z" || parse_integer<pid_t>(fields[2]) != group) {
            continue;
        }
        if (read_file(folder + "/cmdline").value_or(std::string()).find(hash_ + ".") != std::string::npos) {
            members.push_back(folder);
        }
    }
    if (members.empty()) {
        return;
    }
    AddLog(LK_WARNING, fmt::format("Ending the left-over run {} of this download", pid));
    ::kill(-group, SIGKILL);
    for (const std::string& folder : members) {
        for (int i = 0; i < 200 && file_exists(folder + "/cmdline"); ++i) {
            const std::optional<std::string> status = read_file(folder + "/stat");
            if (!status || status->find(") Z ") != std::string::npos) {
                break;
            }
            ::usleep(10'000);
        }
    }
}

bool TVideoDownloader::load_without_info() {
    auto progress = read_file(file(".progress"));
    auto object = progress ? parse_json(*progress) : std::nullopt;
    if (!object || !object->is_object()) {
        return false;
    }
    const JsonView stored(*object);
    Lock lock(lock_);
    bloc_.json_read(stored, false);
    end_leftover_run(static_cast<std::uint32_t>(stored["run_pid"].integer()));
    const S state = enum_from_name<S>(stored["state"].text()).value_or(S::yst_ready);
    interrupted_ = state == S::yst_info_queue || state == S::yst_info_fetching;
    if (is_error_state(state)) {
        state_ = state;
        reason_ = enum_from_name<R>(stored["stop_reason"].text()).value_or(R::ydsr_generic_error);
        message_ = stored["message"].text();
        if (message_.empty()) {
            message_ = stop_reason_message(reason_);
        }
        bloc_.engine_comment = message_;
        return false;
    }
    state_ = S::yst_ready;
    reason_ = enum_from_name<R>(stored["stop_reason"].text()).value_or(R::ydsr_not_started);
    return state == S::yst_info_queue || state == S::yst_info_fetching;
}

bool TVideoDownloader::load_from_cache() {
    auto text = read_file(file(".info"));
    auto parsed = text ? parse_json(*text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    Lock lock(lock_);
    info_.clear();
    info_.json_read(JsonView(*parsed));
    if (info_.id.empty()) {
        return false;
    }
    // As when it was fetched: the entries' jobs were made without the duplicates.
    info_.delete_playlist_duplicates();
    have_info_ = true;
    name_log_group();
    entry_keys_ = JsonView(*parsed)["children"].texts();
    S stored = S::yst_ready;
    std::string moving_to;
    if (auto progress = read_file(file(".progress"))) {
        if (auto object = parse_json(*progress); object && object->is_object()) {
            const JsonView view(*object);
            bloc_.json_read(view, false);
            end_leftover_run(static_cast<std::uint32_t>(view["run_pid"].integer()));
            stored = enum_from_name<S>(view["state"].text()).value_or(S::yst_ready);
            reason_ = enum_from_name<R>(view["stop_reason"].text()).value_or(R::ydsr_not_started);
            moving_to = view["moving_to"].text();
        }
    }
    // A success state only passes on to the next queue: the job was under way in it too.
    interrupted_ =
        (is_active_state(stored) || stored == S::yst_download_success || stored == S::yst_postprocess_success) &&
        reason_ != R::ydsr_user_stopped;
    if (stored == S::yst_downloading && reason_ != R::ydsr_user_stopped) {
        restart_fragmented_streams("the last run was cut short");
    }
    // A move cut short across file systems left its copy beside the target; the move starts again from the whole file.
    if (!moving_to.empty() && remove_move_staging(moving_to) > 0) {
        AddLog(LK_INFO, "The copy of an unfinished move was removed beside its target: " + moving_to);
    }
    std::string work;
    bool changed = false;
    if (!bloc_.final_fqpath.empty() && bloc_.have_final_file()) {
        state_ = S::yst_done;
    } else if (moved_before_crash(moving_to)) {
        bloc_.final_fqpath = moving_to;
        bloc_.SetCompleted(true);
        delete_work_files(false);
        state_ = S::yst_done;
        AddLog(LK_INFO, "The file had reached its target before the end of the last run");
    } else if (file_exists(file(".converted")) && try_get_file_size(file(".out")).value_or(0) > 0) {
        // Converted, its target not chosen yet. Cut short while it was being saved, it is saved now; stopped by the
        // user, its next start only asks for the target again.
        state_ = interrupted_ ? S::yst_finishing : S::yst_postprocess_stopped;
        saved_out_ = true;
        bloc_.global_total = bloc_.global_progress = std::max(info_.duration, 1.0);
    } else if (bloc_.obtain_temp(work, changed) || !bloc_.streams.empty()) {
        state_ = S::yst_download_stopped;
        // The progress is not stored: the streams' files on disk tell how far the download came.
        double done = 0;
        double total = 0;
        for (TStreamState& stream : bloc_.streams) {
            if (std::string path; stream.download_file_exist(path)) {
                stream.downloaded_size = try_get_file_size(path).value_or(0);
            }
            done += static_cast<double>(stream.downloaded_size);
            total += static_cast<double>(stream.expected_size);
        }
        if (total > 0) {
            bloc_.global_progress = std::min(done, total);
            bloc_.global_total = total;
        }
    } else {
        state_ = S::yst_info_avail;
    }
    return true;
}

}  // namespace zorv
