#include "downloader/engine/model/network.file_download.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/net/network.http_client.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/write_behind.hpp"

namespace zorv {
namespace {

constexpr std::array<std::string_view, 8> user_agents = {
    "",
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/535.1 (KHTML, like Gecko) Chrome/13.0.782.112 Safari/535.1",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.22 (KHTML, like Gecko) Ubuntu Chromium/25.0.1364.160 "
    "Chrome/25.0.1364.160 Safari/537.22",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.6b) Gecko/20031212 Firebird/0.7+",
    "Mozilla/5.0 (Windows NT 5.1; rv:5.0.1) Gecko/20100101 Firefox/5.0.1",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0)",
    "Mozilla/4.0 (compatible; MSIE 6.0; MSIE 5.5; Windows NT 5.0) Opera 7.02 Bork-edition [en]",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_4) AppleWebKit/536.30.1 (KHTML, like Gecko) Version/6.0.5 "
    "Safari/536.30.1",
};

/// The length of the stretch before the resume point that the resumed request fetches again and compares.
constexpr std::int64_t rollback_size = 1024;

enum State : std::int32_t {
    state_failed = -1,
    state_idle = 0,
    state_finished = 1,
    state_downloading = 2,
    state_starting = 3,
    state_cancelled = -2,
};

bool good_status(std::int32_t status) {
    return status == 200 || status == 206;
}

/// The first byte of a "Content-Range: bytes FIRST-LAST/TOTAL" header.
std::optional<std::int64_t> range_start(const std::optional<std::string>& header) {
    if (!header) {
        return std::nullopt;
    }
    std::string_view text = trim(*header);
    if (!starts_with_nocase(text, "bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    return parse_integer<std::int64_t>(trim(text.substr(0, text.find('-'))));
}

class TFileDownloader final : public IFileDownloader, public std::enable_shared_from_this<TFileDownloader> {
public:
    TFileDownloader() = default;
    TFileDownloader(const TFileDownloader&) = delete;
    TFileDownloader& operator=(const TFileDownloader&) = delete;

    ~TFileDownloader() override {
        CancelDownload();
        join_or_hand_over(std::move(Worker));
    }

    [[nodiscard]] bool Downloading() const override {
        const std::int32_t state = State.load();
        return state == state_starting || state == state_downloading;
    }
    [[nodiscard]] std::string DownloadLink() const override { return locked(Url); }
    [[nodiscard]] std::string FileName() const override { return locked(FFileName); }
    [[nodiscard]] TOnDownloadEndEvent OnDownloadEnd() const override { return locked(OnDownloadEndEvent); }
    [[nodiscard]] TOnDownloadProgressEvent OnDownloadProgress() const override {
        return locked(OnDownloadProgressEvent);
    }
    [[nodiscard]] TOnDownloadStartEvent OnDownloadStart() const override { return locked(OnDownloadStartEvent); }
    void set_OnDownloadEnd(TOnDownloadEndEvent handler) override { store(OnDownloadEndEvent, std::move(handler)); }
    void set_OnDownloadProgress(TOnDownloadProgressEvent handler) override {
        store(OnDownloadProgressEvent, std::move(handler));
    }
    void set_OnDownloadStart(TOnDownloadStartEvent handler) override {
        store(OnDownloadStartEvent, std::move(handler));
    }
    [[nodiscard]] bool TryResume() const override { return FTryResume; }
    void set_TryResume(bool try_resume) override { FTryResume = try_resume; }
    [[nodiscard]] std::int32_t StatusCode() const override { return FStatusCode; }
    [[nodiscard]] std::string StatusText() const override { return locked(FStatusText); }
    [[nodiscard]] TStream* DataStream() const override {
        const std::lock_guard lock(Mutex);
        return Stream;
    }
    [[nodiscard]] bool Success() const override { return FSuccess; }
    [[nodiscard]] EuserAgentPreset user_agent_present() const override { return userAgentPreset; }
    void set_user_agent_present(EuserAgentPreset preset) override { userAgentPreset = preset; }
    [[nodiscard]] std::int64_t target_size() const override { return Ftarget_size; }
    void set_target_size(std::int64_t size) override { Ftarget_size = size; }
    [[nodiscard]] std::string target_hash() const override { return locked(Ftarget_hash); }
    void set_target_hash(std::string_view hash) override { store(Ftarget_hash, std::string(hash)); }
    [[nodiscard]] std::string ca_file() const override { return locked(Fca_file); }
    void set_ca_file(std::string_view path) override { store(Fca_file, std::string(path)); }
    [[nodiscard]] TEvent& Waitobject() override { return Done; }
    [[nodiscard]] int WaitHandle() const override { return Done.handle(); }
    void RegisterSink(std::shared_ptr<IFileDownloaderEventSink> sink) override { store(Sink, std::move(sink)); }

    bool Init() override {
        // The last download's end notifications are told before the next download resets what they read. Its
        // worker is joined unless this runs on it, from an end handler.
        if (const std::int32_t state = State.load(); state == state_finished || state == state_failed) {
            if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id()) {
                Worker.join();
            }
        }
        for (std::int32_t from : {state_idle, state_finished, state_failed}) {
            if (State.compare_exchange_strong(from, state_idle)) {
                {
                    const std::lock_guard lock(Mutex);
                    Url.clear();
                    FFileName.clear();
                    Stream = nullptr;
                    OwnedStream.reset();
                }
                ContentLength = -1;
                resume_Start = 0;
                Resume_failed = false;
                Done.reset();
                FSuccess = false;
                return true;
            }
        }
        return false;
    }

    void close_stream() override {
        const std::lock_guard lock(Mutex);
        if (OwnedStream && Stream == OwnedStream.get() && !Downloading()) {
            Stream = nullptr;
            OwnedStream.reset();
        }
    }

    bool DownloadToStream(std::string_view address, TStream* stream, TDownloadCompletionCB callback) override {
        if (!Init() || !begin()) {
            return false;
        }
        auto keep = shared_from_this();
        {
            const std::lock_guard lock(Mutex);
            Url = address;
            FFileName.clear();
            if (stream != nullptr) {
                Stream = stream;
            } else {
                OwnedStream = std::make_unique<TMemoryStream>();
                Stream = OwnedStream.get();
            }
            Callback = std::move(callback);
        }
        return launch(std::move(keep));
    }

    bool DownloadToFile(std::string_view address, std::string_view file_name, TDownloadCompletionCB callback) override {
        if (!Init() || !begin()) {
            return false;
        }
        auto keep = shared_from_this();
        std::unique_ptr<TZorvFileStream> part = open_file_write_stream(std::string(file_name) + ".part", 0);
        if (!part) {
            State = state_idle;
            return false;
        }
        {
            const std::lock_guard lock(Mutex);
            Url = address;
            FFileName = file_name;
            Stream = part.get();
            OwnedStream = std::move(part);
            Callback = std::move(callback);
        }
        return launch(std::move(keep));
    }

    bool CancelDownload() override {
        // Also while the header request of the start runs: it ends as soon as it sees the cancel.
        for (std::int32_t from : {state_downloading, state_starting}) {
            if (State.compare_exchange_strong(from, state_cancelled)) {
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] std::int64_t GetDownloadSize(std::string_view address) override {
        HttpRequest request;
        request.method = "HEAD";
        request.url = address;
        request.ca_file = ca_file();
        const HttpResponse response = http_perform(request);
        if (!response.complete()) {
            throw EHttpError(response.error);
        }
        return response.content_length;
    }

private:
    template <class T>
    [[nodiscard]] T locked(const T& field) const {
        const std::lock_guard lock(Mutex);
        return field;
    }
    template <class T>
    void store(T& field, T value) {
        const std::lock_guard lock(Mutex);
        field = std::move(value);
    }

    bool begin() {
        std::int32_t from = state_idle;
        if (!State.compare_exchange_strong(from, state_starting)) {
            return false;
        }
        set_status(0, {});
        return true;
    }

    void set_status(std::int32_t code, std::string text) {
        FStatusCode = code;
        store(FStatusText, std::move(text));
    }

    [[nodiscard]] HttpRequest make_request(std::string_view method) const {
        HttpRequest request;
        request.method = method;
        request.url = DownloadLink();
        request.user_agent = user_agent_text(userAgentPreset);
        request.ca_file = ca_file();
        // A silent server would hold a header request for the whole stall timeout.
        request.progress = [this](std::int64_t, std::int64_t) { return State != state_cancelled; };
        return request;
    }

    /// Sends the HEAD request and decides where the transfer starts. False after a request error.
    bool prepare(bool resume) {
        ReadCount = 0;
        RangeFrom = 0;
        RollBack.clear();
        const HttpResponse head = http_perform(make_request("HEAD"));
        if (State == state_cancelled) {
            return false;
        }
        if (!head.complete()) {
            set_status(request_error_status, head.error);
            return false;
        }
        const bool answered = head.status >= 200 && head.status < 300;
        ContentLength = answered && head.content_length > 0 ? head.content_length : -1;
        resume_Start = 0;
        const std::int64_t stored = Stream->GetSize();
        const bool can_resume = answered && contains_nocase(head.header("Accept-Ranges").value_or(""), "bytes");
        if (resume && can_resume && stored > rollback_size) {
            std::int64_t start = stored - rollback_size;
            if (ContentLength > 0 && start >= ContentLength) {
                start = ContentLength - rollback_size;
            }
            RollBack.resize(rollback_size);
            Stream->set_position(start);
            if (start > 0 && Stream->Read(RollBack) == RollBack.size()) {
                resume_Start = RangeFrom = start;
            } else {
                RollBack.clear();
            }
        }
        return true;
    }

    /// The start notifications: whether the download may go on.
    bool accepted() {
        bool accept = true;
        const auto [handler, sink] = start_handlers();
        if (handler) {
            handler(*this, ContentLength, accept);
        }
        if (sink) {
            sink->DownloadStart(*this, ContentLength, accept);
        }
        return accept;
    }

    [[nodiscard]] std::pair<TOnDownloadStartEvent, std::shared_ptr<IFileDownloaderEventSink>> start_handlers() const {
        const std::lock_guard lock(Mutex);
        return {OnDownloadStartEvent, Sink};
    }

    /// Runs the start on the caller's thread and hands the transfer to the worker.
    bool launch(std::shared_ptr<TFileDownloader> keep) {
        bool started = false;
        try {
            started = prepare(FTryResume) && accepted();
        } catch (...) {
            State = state_failed;
            Done.set();
            throw;
        }
        std::int32_t from = state_starting;
        if (!started || !State.compare_exchange_strong(from, state_downloading)) {
            // A cancel during the start stays a cancel; `finish` tells it.
            from = state_starting;
            (void)State.compare_exchange_strong(from, state_failed);
            finish();
            return false;
        }
        join_or_hand_over(std::move(Worker));
        Worker = std::jthread([this, keep = std::move(keep)] { run(); });
        return true;
    }

    void run() {
        set_thread_name("file download");
        while (true) {
            const HttpResponse response = transfer();
            if (rollback_unchecked(response)) {
                // The address now ends before the stretch that was fetched again: the stored bytes are not its own.
                Resume_failed = true;
            }
            const bool restart = Resume_failed && resume_Start > 0;
            if (!restart) {
                conclude(response);
                return;
            }
            // The stored bytes are not those of the address any more: fetch it whole.
            Resume_failed = false;
            Stream->SetSize(0);
            bool started = false;
            try {
                started = prepare(false) && accepted();
            } catch (const std::exception& error) {
                set_status(request_error_status, error.what());
            }
            std::int32_t from = state_downloading;
            if (!started && State.compare_exchange_strong(from, state_failed)) {
                finish();
                return;
            }
            if (State != state_downloading) {
                finish();
                return;
            }
        }
    }

    [[nodiscard]] HttpResponse transfer() {
        HttpRequest request = make_request("GET");
        if (RangeFrom > 0) {
            request.headers.push_back({"Range", "bytes=" + std::to_string(RangeFrom) + "-"});
        }
        Writing = false;
        WriteError.clear();
        TransferFailed = ProgressAborted = false;
        request.on_headers = [this](const HttpResponse& answer) { return start_body(answer); };
        request.body_sink = [this](ByteView chunk) { return receive(chunk); };
        request.progress = [this](std::int64_t, std::int64_t) { return State != state_cancelled; };
        return http_perform(request);
    }

    /// A resumed answer that ended whole before the fetched-again stretch was in, so it was never compared.
    [[nodiscard]] bool rollback_unchecked(const HttpResponse& response) const {
        return resume_Start > 0 && !RollBack.empty() && Writing && WriteError.empty() &&
               response.outcome == HttpOutcome::complete;
    }

    /// Decides what the answer's body is worth before any of it is stored.
    bool start_body(const HttpResponse& answer) {
        Writing = good_status(answer.status);
        if (!Writing) {
            return true;  // an error page is no content: it never reaches the stream
        }
        if (answer.status == 206 && range_start(answer.header("Content-Range")) != resume_Start) {
            if (resume_Start > 0) {
                Resume_failed = true;  // start again from the first byte
            } else {
                WriteError = "The server sent another part of the file than the one asked for";
            }
            return false;
        }
        if (answer.status == 200) {
            resume_Start = 0;  // the server ignored the range and sends everything
            RollBack.clear();
        }
        try {
            // Cutting a file that is already that long would make some file systems write it back at close.
            if (Stream->GetSize() != resume_Start) {
                Stream->SetSize(resume_Start);
            }
            Stream->set_position(resume_Start);
        } catch (const std::exception& error) {
            WriteError = error.what();
            return false;
        }
        Behind.reset();
        if (auto* file = owned_file(); file != nullptr) {
            Behind.emplace(file->Handle(), resume_Start);  // the final fsync then finds little left to write
        }
        return State != state_cancelled;
    }

    bool receive(ByteView chunk) {
        if (!Writing) {
            return State != state_cancelled;
        }
        try {
            if (Stream->Write(chunk) != chunk.size()) {
                WriteError = "Cannot write the downloaded data";
                return false;
            }
        } catch (const std::exception& error) {
            WriteError = error.what();
            return false;
        }
        ReadCount += std::ssize(chunk);
        if (Behind) {
            Behind->written(resume_Start + ReadCount);
        }
        return received(ReadCount);
    }

    /// What arrived so far: compares the fetched-again stretch once it is in, then notifies.
    bool received(std::int64_t count) {
        if (resume_Start > 0 && !RollBack.empty() && count >= std::ssize(RollBack)) {
            TBytes again(RollBack.size());
            Stream->set_position(resume_Start);
            const std::size_t read = Stream->Read(again);
            Stream->set_position(resume_Start + count);
            const bool same = read == again.size() && again == RollBack;
            RollBack.clear();
            if (!same) {
                Resume_failed = true;
                return false;
            }
        }
        if (State == state_cancelled) {
            return false;
        }
        return notify_progress(resume_Start + count);
    }

    bool notify_progress(std::int64_t received_size) {
        try {
            const auto [handler, sink] = progress_handlers();
            if (handler) {
                handler(*this, ContentLength, received_size);
            }
            if (sink) {
                sink->DownloadProgress(*this, ContentLength, received_size);
            }
            return true;
        } catch (...) {
            ProgressAborted = true;
            return false;
        }
    }

    [[nodiscard]] std::pair<TOnDownloadProgressEvent, std::shared_ptr<IFileDownloaderEventSink>> progress_handlers()
        const {
        const std::lock_guard lock(Mutex);
        return {OnDownloadProgressEvent, Sink};
    }

    /// The request's completion: its status, or why no whole answer arrived.
    void conclude(const HttpResponse& response) {
        if (!WriteError.empty()) {
            set_status(request_error_status, WriteError);
            TransferFailed = true;
        } else if (response.outcome == HttpOutcome::failed) {
            set_status(request_error_status, response.error);
            TransferFailed = true;
        } else {
            set_status(response.status, response.reason);
            TransferFailed = response.outcome != HttpOutcome::complete && good_status(response.status);
            if (TransferFailed && ProgressAborted) {
                store(FStatusText, std::string("Download aborted by its progress handler"));
            }
        }
        finish();
    }

    void finish() {
        const std::int64_t received_size = ReadCount + resume_Start;
        std::int32_t from = state_downloading;
        FSuccess = State.compare_exchange_strong(from, state_finished);
        if (from == state_cancelled) {
            store(FStatusText, std::string("User cancelled"));
            FSuccess = false;
        } else if (FSuccess) {
            check(received_size);
        }
        close_file();
        if (FSuccess && !FileName().empty()) {
            install();
        }
        Done.set();
        notify_end(received_size);
    }

    void check(std::int64_t received_size) {
        FSuccess = good_status(FStatusCode) && !TransferFailed;
        if (TransferFailed) {
            State = state_failed;
        }
        if (!FSuccess) {
            return;
        }
        if (!notify_progress(received_size)) {
            State = state_cancelled;
            FSuccess = false;
            return;
        }
        if (Ftarget_size != 0 && Ftarget_size != received_size) {
            fail_check(format_text("Download finished but size (%d) differs from expected size (%d).", received_size,
                                   Ftarget_size.load()));
            return;
        }
        const std::string expected = ascii_lower(target_hash());
        if (expected.empty()) {
            return;
        }
        Stream->set_position(0);
        TSha1 sha1;
        sha1.Update(*Stream);
        const std::string digest = sha1.hex_string();
        if (digest != expected) {
            fail_check(format_text("Download finished but hash (%s) mismatch.", digest));
        }
    }

    void fail_check(std::string message) {
        store(FStatusText, std::move(message));
        FSuccess = false;
        State = state_failed;
    }

    /// The ".part" file of `DownloadToFile`, which the downloader syncs itself.
    [[nodiscard]] TZorvFileStream* owned_file() const {
        const std::lock_guard lock(Mutex);
        return dynamic_cast<TZorvFileStream*>(OwnedStream.get());
    }

    void close_file() {
        const std::lock_guard lock(Mutex);
        if (auto* file = dynamic_cast<TZorvFileStream*>(OwnedStream.get()); file != nullptr) {
            if (FSuccess && ::fsync(file->Handle()) != 0) {
                FSuccess = false;
                FStatusText =
                    "Cannot save the downloaded file: " + os_error_message(os_error_from_errno(errno, Transfer::write));
                State = state_failed;
            }
            Stream = nullptr;
            OwnedStream.reset();
        }
    }

    /// Puts the ".part" file in the target's place in one step; the target stays as it was when that fails.
    void install() {
        const std::string target = FileName();
        const OsError error = move_file(target + ".part", target);
        if (error != 0) {
            fail_check("Cannot replace " + target + ": " + os_error_message(error));
        }
    }

    void notify_end(std::int64_t received_size) {
        TOnDownloadEndEvent handler;
        std::shared_ptr<IFileDownloaderEventSink> sink;
        TDownloadCompletionCB callback;
        std::string text;
        {
            const std::lock_guard lock(Mutex);
            handler = OnDownloadEndEvent;
            sink = Sink;
            callback = std::move(Callback);
            text = FStatusText;
        }
        const bool success = FSuccess;
        const std::int64_t length = ContentLength;
        const std::int32_t status = FStatusCode;
        const auto guarded = [](const auto& call) {
            try {
                call();
            } catch (...) {  // an end handler's failure must not keep the others from their notification
            }
        };
        if (handler) {
            guarded([&] { handler(*this, success, length, received_size, status, text); });
        }
        if (sink) {
            guarded([&] { sink->DownloadEnd(*this, success, length, received_size); });
        }
        if (callback) {
            guarded([&] { callback(*this, length, received_size, status, text); });
        }
    }

    mutable std::mutex Mutex;
    std::atomic<std::int32_t> State = state_idle;
    std::string Url;
    std::string FFileName;
    TStream* Stream = nullptr;
    std::unique_ptr<TStream> OwnedStream;
    std::atomic<bool> FTryResume = false;
    std::atomic<std::int64_t> ContentLength = -1;
    TDownloadCompletionCB Callback;
    std::atomic<std::int32_t> FStatusCode = 0;
    std::string FStatusText;
    std::atomic<EuserAgentPreset> userAgentPreset = EuserAgentPreset::user_agent_none;
    std::atomic<bool> Resume_failed = false;
    std::atomic<std::int64_t> resume_Start = 0;
    TBytes RollBack;
    std::atomic<std::int64_t> ReadCount = 0;
    TEvent Done{TEvent::Reset::manual};
    std::atomic<bool> FSuccess = false;
    std::atomic<std::int64_t> Ftarget_size = 0;
    std::string Ftarget_hash;
    std::string Fca_file;
    TOnDownloadStartEvent OnDownloadStartEvent;
    TOnDownloadProgressEvent OnDownloadProgressEvent;
    TOnDownloadEndEvent OnDownloadEndEvent;
    std::shared_ptr<IFileDownloaderEventSink> Sink;

    // The transfer under way, touched by the worker only.
    std::int64_t RangeFrom = 0;
    bool Writing = false;
    std::string WriteError;
    bool TransferFailed = false;
    bool ProgressAborted = false;
    std::optional<TWriteBehind> Behind;  // set up by each answer's start of body
    std::jthread Worker;
};

}  // namespace

std::string_view user_agent_text(EuserAgentPreset preset) noexcept {
    const auto index = static_cast<std::size_t>(preset);
    return index < user_agents.size() ? user_agents[index] : std::string_view();
}

std::shared_ptr<IFileDownloader> new_file_downloader() {
    return std::make_shared<TFileDownloader>();
}

}  // namespace zorv
