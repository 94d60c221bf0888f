#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/base/task_group.hpp"
#include "core/crypto/cipher.credential_key.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"
#include "downloader/engine/driver/ydl_wrapper.job.hpp"

namespace zorv {

namespace {

class TDownloadRepository final : public TInterfacedObjectWithLog,
                                  public IDownloadRepository,
                                  public IJobOwner,
                                  public std::enable_shared_from_this<TDownloadRepository> {
public:
    TDownloadRepository()
        : info_queue_(new_run_queue("info", 4)),
          download_queue_(new_run_queue("download", 1)),
          convert_queue_(new_run_queue("convert", 1)) {
        log_group_init("download_repository", nullptr);
        working_folder_ = known_folder_combine(Tknown_folder::KF_USER_LOCAL_APPDATA, "Zorv/Zorv Downloader/6/temp");
        final_folder_ = known_folder_combine(Tknown_folder::KF_USER_ROOT, "Documents/Zorv Downloader");
        for (const auto& queue : {info_queue_, download_queue_, convert_queue_}) {
            queue->set_enabled(true);
        }
    }

    ~TDownloadRepository() override {
        // The loader holds the repository while it reads: when it lets go last, this runs on the loader itself.
        join_or_hand_over(std::move(loader_));
        // A run still waiting in a queue holds its job and the queue itself: cancelling it ends both with the
        // repository. Runs under way are left to finish and let go of their jobs when they end.
        for (const auto& queue : {info_queue_, download_queue_, convert_queue_}) {
            queue->set_enabled(false);
            (void)queue->flush_jobs(false);
        }
        // A job's last change of state may still be on its way to the disk: the next repository must read it.
        for (const auto& [hash, job] : jobs_) {
            if (auto own = std::dynamic_pointer_cast<TVideoDownloader>(job)) {
                own->save_now();
            }
        }
        // So may a tick, also one of a job that was never saved before.
        saves_->wait_idle();
    }

    // Queues
    std::shared_ptr<IRunQueue> getinfo_queue() const override { return info_queue_; }
    std::shared_ptr<IRunQueue> getdownload_queue() const override { return download_queue_; }
    std::shared_ptr<IRunQueue> getconvert_queue() const override { return convert_queue_; }
    void set_limits(std::int32_t probe_max, std::int32_t download_max, std::int32_t postprocess_max) override {
        info_queue_->set_running_max(std::clamp(probe_max, 1, 32));
        download_queue_->set_running_max(std::clamp(download_max, 1, 32));
        convert_queue_->set_running_max(std::clamp(postprocess_max, 1, 32));
    }
    void set_blocked(bool blocked) override {
        for (const auto& queue : {info_queue_, download_queue_, convert_queue_}) {
            queue->set_blocked(blocked);
        }
    }
    std::shared_ptr<IRunQueue> queue(std::string_view id) const override {
        return id == "info" ? info_queue_ : id == "download" ? download_queue_ : convert_queue_;
    }

    // Settings
    std::string working_folder() const override {
        const std::lock_guard guard(lock_);
        return working_folder_;
    }
    void set_working_folder(std::string_view folder) override {
        const std::lock_guard guard(lock_);
        working_folder_ = std::string(folder);
        while (working_folder_.size() > 1 && working_folder_.ends_with('/')) {
            working_folder_.pop_back();
        }
    }
    std::string final_folder() const override {
        const std::lock_guard guard(lock_);
        return final_folder_;
    }
    void set_final_folder(std::string_view folder) override {
        const std::lock_guard guard(lock_);
        final_folder_ = std::string(folder);
    }
    bool automatic_subtitles() const override {
        const std::lock_guard guard(lock_);
        return automatic_subtitles_;
    }
    void set_automatic_subtitles(bool value) override {
        const std::lock_guard guard(lock_);
        automatic_subtitles_ = value;
    }
    std::string cookie_from_browser() const override {
        const std::lock_guard guard(lock_);
        return cookie_from_browser_;
    }
    void set_cookie_from_browser(std::string_view browser) override {
        const std::lock_guard guard(lock_);
        cookie_from_browser_ = std::string(browser);
    }
    void set_resume_interrupted(bool value) override {
        const std::lock_guard guard(lock_);
        resume_interrupted_ = value;
    }
    TBrowserCookieHandling browser_cookie_handling() const override {
        const std::lock_guard guard(lock_);
        return browser_cookie_handling_;
    }
    void set_browser_cookie_handling(TBrowserCookieHandling handling) override {
        const std::lock_guard guard(lock_);
        browser_cookie_handling_ = std::move(handling);
    }

    // Credentials
    void add_credential(const TCredential& credential, bool replace) override {
        TCredentialHandler handler;
        handler.init(credential);
        const std::lock_guard guard(lock_);
        if (replace) {
            for (TCredentialHandler& existing : credentials_) {
                if (existing.credential.friendly_name == credential.friendly_name) {
                    handler.index = existing.index;
                    existing = std::move(handler);
                    return;
                }
            }
        }
        handler.index = static_cast<std::int32_t>(credentials_.size());
        credentials_.push_back(std::move(handler));
    }
    void clear_credentials() override {
        const std::lock_guard guard(lock_);
        credentials_.clear();
    }
    TCredential match_credential(std::string_view url) const override {
        const std::lock_guard guard(lock_);
        return match_locked(url);
    }
    std::string encrypt_str(std::string_view text) override {
        auto engine = cipher();
        return engine ? engine->encrypt(text) : std::string(text);
    }
    std::string decrypt_str(std::string_view text) override { return read_secret(text).value_or(std::string()); }
    std::optional<std::string> read_secret(std::string_view stored) override {
        auto engine = cipher();
        if (!engine) {
            return std::string(stored);
        }
        try {
            return engine->decrypt(stored);
        } catch (...) {
            return std::nullopt;
        }
    }

    // Keys
    bool probeUrlForExtractor(std::string_view url) override { return url_has_extractor(url); }
    bool url_is_blacklisted(std::string_view url, bool with_cred) override {
        const std::lock_guard guard(lock_);
        return known_.contains(key_locked(url, with_cred));
    }
    std::int32_t blacklist_urls(const std::vector<std::string>& urls, bool with_cred) override {
        const std::lock_guard guard(lock_);
        std::int32_t added = 0;
        for (const std::string& url : urls) {
            added += known_.insert(key_locked(url, with_cred)).second ? 1 : 0;
        }
        return added;
    }

    // Jobs
    std::shared_ptr<Ivideo_downloader> create_downloader(const TFullRequest& request, bool& created) override {
        created = false;
        auto job = create_locked_or_existing(request, created);
        if (job && created) {
            announce(job);
        }
        return job;
    }
    std::shared_ptr<Ivideo_downloader> create_child(const TFullRequest& request, bool announce_new) override {
        bool created = false;
        auto job = create_locked_or_existing(request, created);
        if (auto child = std::dynamic_pointer_cast<TVideoDownloader>(job)) {
            child->set_owned(true);
        }
        if (job && created && announce_new) {
            announce(job);
        }
        return job;
    }
    std::shared_ptr<Ivideo_downloader> find_job(std::string_view hash) const override {
        const std::lock_guard guard(lock_);
        const auto it = jobs_.find(hash);
        return it != jobs_.end() ? it->second : nullptr;
    }
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs() const override {
        const std::lock_guard guard(lock_);
        std::vector<std::shared_ptr<Ivideo_downloader>> list;
        for (const auto& [hash, job] : jobs_) {
            list.push_back(job);
        }
        return list;
    }
    bool remove(const std::shared_ptr<Ivideo_downloader>& job) override { return remove_job(job, true); }
    std::shared_ptr<Ivideo_downloader> renew(const std::shared_ptr<Ivideo_downloader>& job) override {
        auto own = std::dynamic_pointer_cast<TVideoDownloader>(job);
        if (!own) {
            return nullptr;
        }
        const TFullRequest request = own->full_request();
        const TProgressBloc progress = own->progress();
        const auto parent = own->parent();
        if (!remove_job(job, false)) {
            return nullptr;
        }
        bool created = false;
        auto again = std::dynamic_pointer_cast<TVideoDownloader>(create_locked_or_existing(request, created));
        if (!again || !created) {
            if (parent) {
                parent->forget_child(*own);
            }
            return again;
        }
        (void)again->set_conversion(progress.conversion);
        (void)again->set_subtitles_wanted(progress.subtitles_wanted);
        (void)again->set_extra_params(progress.extra_params);
        (void)again->set_user_wanted(progress.user_wanted);
        if (parent) {
            parent->replace_child(*own, again);
        }
        announce(again);
        return again;
    }
    void register_client(const std::shared_ptr<IMediaDownloaderClient>& client) override {
        const std::lock_guard guard(lock_);
        clients_.push_back(client);
    }

    // The cache
    bool load_cache(const std::shared_ptr<IMediaDownloaderCacheClient>& client) override {
        const std::string folder = working_folder();
        if (!client || !directory_exists(folder)) {
            if (client) {
                client->OnCachedEnd(shared_from_this(), 0);
            }
            return false;
        }
        // A cache client may ask for another load from the loader's own thread.
        join_or_hand_over(std::move(loader_));
        loader_ = std::jthread([self = shared_from_this(), client, folder] { self->reload(client, folder); });
        return true;
    }
    void wait_cache_loaded() override {
        if (loader_.joinable() && loader_.get_id() != std::this_thread::get_id()) {
            loader_.join();
        }
    }

private:
    /// A playlist's entries go with it; an entry removed on its own leaves its playlist.
    bool remove_job(const std::shared_ptr<Ivideo_downloader>& job, bool tell_parent) {
        auto own = std::dynamic_pointer_cast<TVideoDownloader>(job);
        if (!own) {
            return false;
        }
        for (const auto& child : own->children()) {
            remove_job(child, false);
        }
        // The job's lock is never taken under the repository's: a job asks the repository while it holds its own.
        const std::string hash = own->url_hash();
        const TFullRequest request = own->full_request();
        {
            const std::lock_guard guard(lock_);
            if (jobs_.erase(hash) == 0) {
                return false;
            }
            known_.erase(hash);
            known_.erase(key_of(request.url, request.credential));
            // A stream whose row is removed may be found again, however it is signed.
            for (const std::string& key : radar_keys(request)) {
                if (const auto find = radar_finds_.find(key); find != radar_finds_.end() && find->second == hash) {
                    radar_finds_.erase(find);
                    if (key != key_of(request.url, {})) {
                        known_.erase(key);
                    }
                }
            }
        }
        if (auto parent = own->parent(); parent && tell_parent) {
            parent->forget_child(*own);
        }
        own->discard_files();
        return true;
    }

    std::shared_ptr<ISimpleCipherEngine> cipher() {
        const std::lock_guard guard(lock_);
        if (!cipher_tried_) {
            cipher_tried_ = true;
            cipher_ = open_credential_cipher(credential_key_path(),
                                             [this](std::string_view message) { AddLog(LK_ERROR, message); });
        }
        return cipher_;
    }

    TCredential match_locked(std::string_view url) const {
        for (const TCredentialHandler& handler : credentials_) {
            if (handler.regex && handler.regex->is_match(url)) {
                return handler.credential;
            }
        }
        return {};
    }

    static std::string key_of(std::string_view url, const TCredential& credential) {
        TFullRequest request;
        request.url = std::string(url);
        request.credential = credential;
        return request.build_url_hash();
    }

    /// The keys of a radar find: its address, and its stream's identity when the radar told one.
    static std::vector<std::string> radar_keys(const TFullRequest& request) {
        std::vector<std::string> keys{key_of(request.url, {})};
        if (!request.stream_identity.empty()) {
            keys.push_back(key_of("stream:" + request.stream_identity, {}));
        }
        return keys;
    }

    std::string key_locked(std::string_view url, bool with_cred) const {
        return key_of(url, with_cred ? match_locked(url) : TCredential());
    }

    std::shared_ptr<Ivideo_downloader> create_locked_or_existing(const TFullRequest& original, bool& created) {
        TFullRequest request = original;
        if (request.url.empty()) {
            return nullptr;
        }
        const std::lock_guard guard(lock_);
        if (!request.credential.have_auth()) {
            request.credential = match_locked(request.url);
        }
        const std::string hash = request.build_url_hash();
        if (auto it = jobs_.find(hash); it != jobs_.end()) {
            return it->second;
        }
        // A radar find is refused when its address is known; a playlist's entry is not a find: it is often the
        // playlist's own page with a number, whose address is the playlist's. A find of the address of a radar job,
        // with the headers of another page that played it, is that job; so is a find of its stream signed afresh.
        std::vector<std::string> keys;
        if (request.from_radar() && request.playlist_index == 0) {
            keys = radar_keys(request);
            for (const std::string& key : keys) {
                if (known_.contains(key)) {
                    const auto found = radar_finds_.find(key);
                    const auto job = found != radar_finds_.end() ? jobs_.find(found->second) : jobs_.end();
                    return job != jobs_.end() ? job->second : nullptr;
                }
            }
            known_.insert(keys.begin(), keys.end());
        }
        force_directories(working_folder_);
        auto job = std::make_shared<TVideoDownloader>(weak_from_this(), working_folder_, request, saves_);
        jobs_.emplace(hash, job);
        for (const std::string& key : keys) {
            radar_finds_[key] = hash;
        }
        known_.insert(hash);
        created = true;
        return job;
    }

    void announce(const std::shared_ptr<Ivideo_downloader>& job) {
        std::vector<std::shared_ptr<IMediaDownloaderClient>> clients;
        {
            const std::lock_guard guard(lock_);
            for (const auto& weak : clients_) {
                if (auto client = weak.lock()) {
                    clients.push_back(std::move(client));
                }
            }
        }
        for (const auto& client : clients) {
            try {
                client->OnNewDownload(shared_from_this(), job);
            } catch (...) {
                AddLog(LK_ERROR, "A repository client failed on a new download");
            }
        }
    }

    void reload(const std::shared_ptr<IMediaDownloaderCacheClient>& client, const std::string& folder) {
        // The jobs' files are replaced whole; a replacement that the end of the last run cut short left its
        // temporary file, which nothing reads. Before the first reload no job of ours writes there yet.
        if (!reloaded_before_.exchange(true)) {
            if (const std::size_t removed = remove_interrupted_writes(folder); removed > 0) {
                AddLog(LK_INFO, fmt::format("{} unfinished job file(s) of the last run removed", removed));
            }
        }
        // A job whose information never came has only its "H.progress".
        std::set<std::string> keys;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if ((name.size() == 45 && name.ends_with(".info")) || (name.size() == 49 && name.ends_with(".progress"))) {
                keys.insert(name.substr(0, 40));
            }
        }
        const std::vector<std::string> hashes(keys.begin(), keys.end());
        const auto self = shared_from_this();
        client->OnCachedBegin(self, static_cast<std::int32_t>(hashes.size()));
        std::vector<std::shared_ptr<TVideoDownloader>> restored;
        std::vector<std::shared_ptr<TVideoDownloader>> asking;
        for (const std::string& hash : hashes) {
            bool asks_again = false;
            auto job = std::dynamic_pointer_cast<TVideoDownloader>(restore(folder, hash, asks_again));
            if (!job) {
                AddLog(LK_WARNING, "A damaged cached download was skipped: " + hash);
                continue;
            }
            if (asks_again) {
                asking.push_back(job);
            }
            restored.push_back(std::move(job));
        }
        // The list comes back in the order in which its jobs were made, not in that of their keys.
        std::map<const TVideoDownloader*, std::int64_t> found;
        for (const auto& job : restored) {
            found[job.get()] = job->progress().found_time;
        }
        std::stable_sort(restored.begin(), restored.end(),
                         [&](const auto& left, const auto& right) { return found[left.get()] < found[right.get()]; });
        // Entries are taken back once all jobs are there, whatever the order of their keys.
        std::set<const Ivideo_downloader*> entries;
        for (const auto& job : restored) {
            job->restore_children();
            for (const auto& child : job->children()) {
                entries.insert(child.get());
            }
        }
        // A playlist is reported before its entries, so that a client finds it when it hears of them.
        std::vector<std::shared_ptr<Ivideo_downloader>> order;
        for (const auto& job : restored) {
            if (entries.contains(job.get())) {
                continue;
            }
            order.push_back(job);
            for (const auto& child : job->children()) {
                order.push_back(child);
            }
        }
        const auto total = static_cast<std::int32_t>(std::max(order.size(), hashes.size()));
        std::int32_t loaded = 0;
        for (const auto& job : order) {
            client->OnCachedMedia(self, ++loaded, total, job);
        }
        // A job that was waiting for its information waits again, now that its clients know of it.
        for (const auto& job : asking) {
            (void)job->fetch_info();
        }
        // Work that the end of the earlier process cut short goes on as it would have, in the order it began.
        bool resume = false;
        {
            const std::lock_guard guard(lock_);
            resume = resume_interrupted_;
        }
        std::vector<std::shared_ptr<TVideoDownloader>> interrupted;
        for (const auto& job : restored) {
            if (resume && job->interrupted() && !job->is_playlist() && job->state() != eydl_state::yst_finishing &&
                job->state() != eydl_state::yst_done) {
                interrupted.push_back(job);
            }
        }
        std::stable_sort(interrupted.begin(), interrupted.end(), [](const auto& left, const auto& right) {
            return left->progress().start_time < right->progress().start_time;
        });
        for (const auto& job : interrupted) {
            (void)job->start();
        }
        client->OnCachedEnd(self, loaded);
    }

    /// `asks_again` tells of a job restored without information that was waiting for it.
    std::shared_ptr<Ivideo_downloader> restore(const std::string& folder, const std::string& hash, bool& asks_again) {
        auto progress = read_file(folder + "/" + hash + ".progress");
        auto object = progress ? parse_json(*progress) : std::nullopt;
        TProgressBloc bloc;
        if (object && object->is_object()) {
            bloc.json_read(JsonView(*object), false);
        }
        if (bloc.request.url.empty()) {
            return nullptr;
        }
        auto job = std::make_shared<TVideoDownloader>(weak_from_this(), folder, bloc.request, saves_);
        if (job->url_hash() != hash) {
            return nullptr;
        }
        // A damaged "H.info" is skipped; a missing one leaves the state that "H.progress" holds.
        if (file_exists(folder + "/" + hash + ".info")) {
            if (!job->load_from_cache()) {
                return nullptr;
            }
        } else {
            asks_again = job->load_without_info();
        }
        const std::lock_guard guard(lock_);
        if (auto it = jobs_.find(hash); it != jobs_.end()) {
            return it->second;
        }
        jobs_.emplace(hash, job);
        known_.insert(hash);
        if (bloc.request.from_radar() && bloc.request.playlist_index == 0) {
            for (const std::string& key : radar_keys(bloc.request)) {
                known_.insert(key);
                radar_finds_.emplace(key, hash);
            }
        }
        return job;
    }

    mutable std::mutex lock_;
    std::shared_ptr<IRunQueue> info_queue_;
    std::shared_ptr<IRunQueue> download_queue_;
    std::shared_ptr<IRunQueue> convert_queue_;
    std::string working_folder_;
    std::string final_folder_;
    bool automatic_subtitles_ = false;
    bool resume_interrupted_ = false;
    std::string cookie_from_browser_;
    TBrowserCookieHandling browser_cookie_handling_;
    std::vector<TCredentialHandler> credentials_;
    std::shared_ptr<ISimpleCipherEngine> cipher_;
    bool cipher_tried_ = false;
    std::set<std::string, std::less<>> known_;
    /// The key of a radar job's address without headers, and the job's key.
    std::map<std::string, std::string, std::less<>> radar_finds_;
    std::map<std::string, std::shared_ptr<Ivideo_downloader>, std::less<>> jobs_;
    std::vector<std::weak_ptr<IMediaDownloaderClient>> clients_;
    std::atomic<bool> reloaded_before_ = false;
    /// The jobs' ticks are written on its one thread; the jobs hold it too.
    const std::shared_ptr<TSaveQueue> saves_ = std::make_shared<TSaveQueue>();
    std::jthread loader_;
};

}  // namespace

namespace ydl_wrapper {

std::shared_ptr<IDownloadRepository> get_download_repository(bool shared) {
    if (!shared) {
        return std::make_shared<TDownloadRepository>();
    }
    static const std::shared_ptr<IDownloadRepository> repository = std::make_shared<TDownloadRepository>();
    return repository;
}

}  // namespace ydl_wrapper

}  // namespace zorv
