#pragma once

// Downloads one http or https address into a file or a stream, on a worker thread of its own: optional resume of an
// interrupted file download, optional checks of the expected size and SHA-1, notifications, cancel, and an event that
// is set when the download has ended.
//
// Server certificates are verified and only http and https are followed, on redirects too (at most 10). A file
// download writes "<file>.part" and renames it over the file only once the whole body arrived with status 200 or 206
// and passed the checks; a failed one keeps the ".part" file for a later resume and never touches the file itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/describe.hpp"
#include "core/base/stream.hpp"
#include "core/net/network.http_client.hpp"
#include "core/platform/event.hpp"

namespace zorv {

/// The user agent sent with the requests. The ordinals are stored.
ZORV_ENUM(EuserAgentPreset, std::uint8_t, "network.file_download", user_agent_none, user_agent_chrome,
          user_agent_chromium, user_agent_firebird, user_agent_firefox, user_agent_iexplore, user_agent_opera,
          user_agent_safari);

/// The header text of a preset; empty for `user_agent_none`, which sends the HTTP client's own.
[[nodiscard]] std::string_view user_agent_text(EuserAgentPreset preset) noexcept;

class IFileDownloader;

// Content lengths come from the HEAD request and are not positive when the server announced none. Received sizes
// count from the file's first byte: the resume offset plus what the current request brought.
using TOnDownloadStartEvent = std::function<void(IFileDownloader& sender, std::int64_t content_length, bool& accept)>;
using TOnDownloadProgressEvent =
    std::function<void(IFileDownloader& sender, std::int64_t content_length, std::int64_t received_size)>;
using TOnDownloadEndEvent =
    std::function<void(IFileDownloader& sender, bool sucess, std::int64_t content_length, std::int64_t received_size,
                       std::int32_t status_code, const std::string& status_text)>;
using TDownloadCompletionCB =
    std::function<void(IFileDownloader& sender, std::int64_t content_length, std::int64_t received_size,
                       std::int32_t status_code, const std::string& status_text)>;

class IFileDownloaderEventSink {
public:
    virtual ~IFileDownloaderEventSink() = default;
    /// `accept` starts true; false refuses the download.
    virtual void DownloadStart(IFileDownloader& sender, std::int64_t content_length, bool& accept) = 0;
    virtual void DownloadProgress(IFileDownloader& sender, std::int64_t content_length, std::int64_t received_size) = 0;
    virtual void DownloadEnd(IFileDownloader& sender, bool success, std::int64_t content_length,
                             std::int64_t received_size) = 0;
};

/// `StatusCode` of a request that failed without an HTTP answer (address, connection, certificate, broken transfer).
inline constexpr std::int32_t request_error_status = 600;

/// One downloader runs one download at a time and may run many after each other.
///
/// The download calls run on the caller's thread and wait for the HEAD request; the transfer, the progress
/// notifications and the end notifications run on the downloader's worker thread. Start handlers run on the caller's
/// thread and their exceptions reach the caller; those of progress handlers abort the transfer, and those of end
/// handlers are swallowed. A downloader keeps itself alive from the start of a download to the end of its
/// notifications. Read the results once `Waitobject` is set.
class IFileDownloader {
public:
    virtual ~IFileDownloader() = default;

    /// Starting or downloading.
    [[nodiscard]] virtual bool Downloading() const = 0;
    [[nodiscard]] virtual std::string DownloadLink() const = 0;
    /// The target of a file download; empty for a stream download.
    [[nodiscard]] virtual std::string FileName() const = 0;
    [[nodiscard]] virtual TOnDownloadEndEvent OnDownloadEnd() const = 0;
    [[nodiscard]] virtual TOnDownloadProgressEvent OnDownloadProgress() const = 0;
    [[nodiscard]] virtual TOnDownloadStartEvent OnDownloadStart() const = 0;
    virtual void set_OnDownloadEnd(TOnDownloadEndEvent handler) = 0;
    virtual void set_OnDownloadProgress(TOnDownloadProgressEvent handler) = 0;
    virtual void set_OnDownloadStart(TOnDownloadStartEvent handler) = 0;
    /// Continue what a stream or ".part" file holds when the server can resume; false at creation.
    [[nodiscard]] virtual bool TryResume() const = 0;
    virtual void set_TryResume(bool try_resume) = 0;
    /// The HTTP status, or `request_error_status`.
    [[nodiscard]] virtual std::int32_t StatusCode() const = 0;
    /// The status text, the error's message, a check's message or "User cancelled".
    [[nodiscard]] virtual std::string StatusText() const = 0;
    /// The stream of the last download: the caller's, or the downloader's own memory stream after a stream download
    /// without one (until the next `Init` or `close_stream`); null after a file download.
    [[nodiscard]] virtual TStream* DataStream() const = 0;
    [[nodiscard]] virtual bool Success() const = 0;
    [[nodiscard]] virtual EuserAgentPreset user_agent_present() const = 0;
    virtual void set_user_agent_present(EuserAgentPreset preset) = 0;
    /// The expected size; 0 checks nothing.
    [[nodiscard]] virtual std::int64_t target_size() const = 0;
    virtual void set_target_size(std::int64_t size) = 0;
    /// The expected SHA-1 in hexadecimal of either case; empty checks nothing.
    [[nodiscard]] virtual std::string target_hash() const = 0;
    virtual void set_target_hash(std::string_view hash) = 0;
    /// A PEM file of trust anchors beside the system's, for a private server ("ca_file" of the service
    /// configuration); empty for none.
    [[nodiscard]] virtual std::string ca_file() const = 0;
    virtual void set_ca_file(std::string_view path) = 0;

    /// Makes a finished or failed downloader ready for the next download; false while one runs or after a cancel.
    /// Waits until the last download's end notifications are told, unless it is called from one of them.
    virtual bool Init() = 0;
    /// Frees the downloader's own stream.
    virtual void close_stream() = 0;
    /// Into `stream` (left open, owned by the caller), or into a memory stream of the downloader's when it is null.
    /// True when the request was sent and the start notifications accepted it.
    virtual bool DownloadToStream(std::string_view address, TStream* stream, TDownloadCompletionCB callback) = 0;
    /// Into `file_name` through `file_name` + ".part". False, notifying nothing, when the ".part" file can't be opened.
    virtual bool DownloadToFile(std::string_view address, std::string_view file_name,
                                TDownloadCompletionCB callback) = 0;
    /// True when a download was starting or running; it ends soon after with "User cancelled", also when the server is
    /// silent. One cancelled while it starts ends before its transfer, and its download call answers false.
    virtual bool CancelDownload() = 0;
    /// The length that a HEAD request announces; not positive when none. Raises `EHttpError` when the request fails.
    [[nodiscard]] virtual std::int64_t GetDownloadSize(std::string_view address) = 0;
    /// Set when a download has ended; reset by `Init`.
    [[nodiscard]] virtual TEvent& Waitobject() = 0;
    /// The descriptor of `Waitobject`, readable while it is set.
    [[nodiscard]] virtual int WaitHandle() const = 0;
    /// One sink at a time; null removes it.
    virtual void RegisterSink(std::shared_ptr<IFileDownloaderEventSink> sink) = 0;
};

[[nodiscard]] std::shared_ptr<IFileDownloader> new_file_downloader();

}  // namespace zorv
