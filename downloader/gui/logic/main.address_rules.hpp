#pragma once

// How an address becomes a download: the one way in (`analyse_url`) for typing, pasting, dropping, the manual-add
// form, the clipboard, the radar and the command line, and the options that the settings give each new job. The
// window supplies the answers that need the user; everything here runs on the main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace zorv {

using THeaderPairs = std::vector<std::pair<std::string, std::string>>;

/// The user's answer to the question whether a video of a playlist or the playlist is wanted.
struct TPlaylistAnswer {
    bool playlist = false;
    bool remember = false;  ///< store the answer as `prefer_playlist`
};

/// The user's answer to the question whether a finished download is made again.
struct TRedownloadAnswer {
    bool again = false;
    bool remember = false;  ///< store the answer as `redownload_policy`
};

/// What the address rules need of the window and the settings.
class IAddressRulesHost {
public:
    virtual ~IAddressRulesHost() = default;
    /// The settings as they are now.
    [[nodiscard]] virtual TZorvDownloaderSettings settings() = 0;
    /// A refusal or notice about what the user asked for; radar and clipboard ones are only logged.
    virtual void report(std::string_view text, erequest_origin origin) = 0;
    virtual void select_job(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    /// The job is about to leave the repository (a download made again gets a new job).
    virtual void job_removed(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    /// Nothing: cancelled, add nothing.
    virtual std::optional<TPlaylistAnswer> ask_playlist(std::string_view url) = 0;
    /// Nothing: cancelled, which is "no".
    virtual std::optional<TRedownloadAnswer> ask_redownload(const std::shared_ptr<Ivideo_downloader>& job) = 0;
    virtual void remember_playlist_policy(EPlaylistPolicy policy) = 0;
    virtual void remember_redownload_policy(ERedownloadPolicy policy) = 0;
};

enum class EAddOutcome : std::uint8_t {
    added,      ///< a new job, its information asked for
    refused,    ///< not a valid web address, or the repository refused it
    duplicate,  ///< the address is there already; its job was selected
    restarted,  ///< a finished job is downloaded again
    cancelled,  ///< the user cancelled a question
};

struct TAddResult {
    EAddOutcome outcome = EAddOutcome::refused;
    std::shared_ptr<Ivideo_downloader> job;
    std::string message;  ///< the text reported, if any
};

/// The address that a typed text stands for: trimmed, "https://" added when it holds no "://". Nothing, with the
/// refusal text in `refusal`, when it is no http or https address or its host holds no ".".
[[nodiscard]] std::optional<std::string> normalise_address(std::string_view text, std::string* refusal = nullptr);

/// The addresses of a text that holds several, separated by white space; every piece is passed on, so that each
/// invalid one is reported.
[[nodiscard]] std::vector<std::string> split_addresses(std::string_view text);

/// The stream selection of `target_resolution` (and `prefer_download_speed`): the preset's ids joined by "+", or
/// nothing when the engine's choice stays.
[[nodiscard]] std::optional<std::string> preset_selection(const Tydl_meta_information& info,
                                                          const TZorvDownloaderSettings& settings);
/// The conversion that the settings ask for.
[[nodiscard]] TConvertBloc conversion_from_settings(const TZorvDownloaderSettings& settings);
/// The wanted subtitle languages joined by ",".
[[nodiscard]] std::string subtitles_from_settings(const TZorvDownloaderSettings& settings);

class TAddressRules {
public:
    TAddressRules(std::shared_ptr<IDownloadRepository> repository, IAddressRulesHost& host);

    /// The one way in. `headers` are sent with every request of the job; `content_type` is what the radar saw.
    /// A `credential` given replaces the one that the address matches. A radar find's `page_title` (the page that
    /// played it) is its row's name and its file's; its `stream_identity` makes it the row of a find of the same
    /// stream signed otherwise.
    TAddResult analyse_url(std::string_view url, erequest_origin origin, std::string_view content_type = {},
                           const THeaderPairs& headers = {}, const std::optional<TCredential>& credential = {},
                           std::string_view page_title = {}, std::string_view stream_identity = {});
    /// Each address of a text, as `analyse_url`.
    std::vector<TAddResult> analyse_text(std::string_view text, erequest_origin origin);

    /// Sets a new job's options from the settings; the stream choice waits for `apply_information`.
    void apply_new_job_options(const std::shared_ptr<Ivideo_downloader>& job);
    /// Once a job's information is there: the stream choice of the settings, and the start when asked for. Runs
    /// once per job; reloaded jobs are not started.
    void apply_information(const std::shared_ptr<Ivideo_downloader>& job);
    /// Forgets what the rules know of a job that leaves the repository; a new job of the same address starts afresh.
    void forget(const std::shared_ptr<Ivideo_downloader>& job);
    /// Marks a job of the previous run, whose options are its own.
    void mark_reloaded(const std::shared_ptr<Ivideo_downloader>& job);

    /// The name a row shows: a radar find is "Autodetected download #N" until its page or a site's own extractor
    /// gives a title. A find's page title is kept with its stored state, so it names the row after a restart too.
    [[nodiscard]] std::string display_name(const std::shared_ptr<Ivideo_downloader>& job) const;

private:
    TAddResult handle_existing(const std::shared_ptr<Ivideo_downloader>& job, erequest_origin origin,
                               std::string_view address);
    /// `title`, numbered when another row's file has that name already.
    [[nodiscard]] std::string free_row_name(std::string_view title,
                                            const std::shared_ptr<Ivideo_downloader>& job) const;
    bool want_again(const std::shared_ptr<Ivideo_downloader>& job, ERedownloadPolicy policy);
    /// A finished job made afresh and asked for its information: a download given again.
    TAddResult restart(const std::shared_ptr<Ivideo_downloader>& job);
    /// A finished playlist given again: each entry as a video given again, the redownload policy asked once for the
    /// entries whose files are there. Nothing when the playlist is not finished or nothing runs again.
    std::optional<TAddResult> run_entries_again(const std::shared_ptr<Ivideo_downloader>& playlist);
    std::shared_ptr<Ivideo_downloader> renew(const std::shared_ptr<Ivideo_downloader>& job);
    std::optional<bool> want_playlist(std::string_view url, EPlaylistPolicy policy);
    TAddResult refuse(std::string text, erequest_origin origin, EAddOutcome outcome = EAddOutcome::refused);

    std::shared_ptr<IDownloadRepository> repository_;
    IAddressRulesHost& host_;
    std::int32_t radar_count_ = 0;
    std::map<std::string, std::string, std::less<>> radar_names_;  ///< by disk hash
    std::map<std::string, bool, std::less<>> informed_;            ///< by disk hash: true for reloaded jobs
};

}  // namespace zorv
