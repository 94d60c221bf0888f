// The engine's download: into a file that the path's rights allow, resumed when the server supports it and the old
// end of the file matches what the server sends again.

#include "libs/install/install_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/net/network.http_client.hpp"
#include "core/platform/write_behind.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"

namespace zorv::install_engine {

namespace {

constexpr std::int64_t rollback_size = 2048;
constexpr std::uint32_t broken_transfer = 1231;

bool write_all(int file, ByteView data, std::int64_t at) {
    while (!data.empty()) {
        const ssize_t put = retry_on_interrupt([&] { return ::pwrite(file, data.data(), data.size(), at); });
        if (put <= 0) {
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(put));
        at += put;
    }
    return true;
}

class TDownload {
public:
    TDownload(IRemoteOperationPerformer& operation, int file, std::vector<HttpHeader> headers)
        : Fop(operation), Ffile(file), Fheaders(std::move(headers)) {
        // A cancel also ends a transfer that waits for a silent server.
        Fop.SetCancelEvent([stop = Fstop] { stop.request_stop(); });
        if (Fop.user_cancelled()) {
            Fstop.request_stop();
        }
    }
    ~TDownload() { Fop.SetCancelEvent(nullptr); }
    TDownload(const TDownload&) = delete;
    TDownload& operator=(const TDownload&) = delete;

    // The end code of the whole download.
    std::uint32_t run(bool resume_asked) {
        struct stat status {};
        ::fstat(Ffile, &status);
        if (resume_asked && status.st_size > rollback_size && try_resume(status.st_size)) {
            return Fend;
        }
        return full();
    }

private:
    HttpRequest request(std::string_view method) const {
        HttpRequest request;
        request.method = method;
        request.url = Fop.source();
        request.headers = Fheaders;
        request.stop = Fstop.get_token();
        return request;
    }

    HttpResponse head() {
        HttpClient& client = Fclient;
        return client.perform(request("HEAD"));
    }

    // False when the download must start again from the beginning.
    bool try_resume(std::int64_t size) {
        const HttpResponse answer = head();
        if (!answer.complete() || answer.header("Accept-Ranges").value_or("") != "bytes") {
            return false;
        }
        const std::int64_t length = answer.content_length;
        Fstart = size - rollback_size;
        if (length > 0 && Fstart >= length) {
            Fstart = length - rollback_size;
        }
        Frollback.resize(rollback_size);
        if (Fstart < 0 || ::pread(Ffile, Frollback.data(), Frollback.size(), Fstart) != rollback_size ||
            ::ftruncate(Ffile, Fstart) != 0) {
            return false;
        }
        Fop.start_op(0, length > 0 ? length : 0);
        HttpRequest get = request("GET");
        get.headers.push_back({"Range", "bytes=" + std::to_string(Fstart) + "-"});
        bool partial = false;
        get.on_headers = [&](const HttpResponse& response) {
            partial = response.status == 206;
            return partial;
        };
        transfer(get);
        if ((!partial || Fmismatch) && !Fop.user_cancelled()) {
            Fop.add_report("WARNING: Resume download failed. Restarting full download");
            Fstart = 0;
            Frollback.clear();
            Fmismatch = false;
            return false;
        }
        return true;
    }

    std::uint32_t full() {
        const HttpResponse answer = head();
        // A cancel during the first request leaves the file as it was.
        if (Fop.user_cancelled()) {
            return os_error::request_aborted;
        }
        const std::int64_t length = answer.complete() ? std::max<std::int64_t>(answer.content_length, 0) : 0;
        Fstart = 0;
        Frollback.clear();
        if (::ftruncate(Ffile, 0) != 0) {
            return os_error_from_errno(errno, Transfer::write);
        }
        if (!Fop.started()) {
            Fop.start_op(0, length);
        } else {
            Fop.set_progress(0, 0, length);
        }
        transfer(request("GET"));
        return Fend;
    }

    void transfer(HttpRequest get) {
        std::int64_t received = 0;
        TWriteBehind behind(Ffile, Fstart);
        get.body_sink = [&](ByteView chunk) {
            // A paused download holds the transfer until it resumes or is cancelled.
            while (Fop.paused() && !Fop.user_cancelled()) {
                Fop.wait_paused(250);
            }
            if (Fop.user_cancelled() || !write_all(Ffile, chunk, Fstart + received)) {
                return false;
            }
            received += static_cast<std::int64_t>(chunk.size());
            behind.written(Fstart + received);
            if (!Frollback.empty() && received >= rollback_size) {
                std::vector<char> again(rollback_size);
                if (::pread(Ffile, again.data(), again.size(), Fstart) != rollback_size ||
                    std::memcmp(again.data(), Frollback.data(), again.size()) != 0) {
                    Fmismatch = true;
                    return false;
                }
                Frollback.clear();
            }
            Fop.set_cur_value(Fstart + received);
            return true;
        };
        const HttpResponse response = Fclient.perform(get);
        if (response.outcome == HttpOutcome::failed) {
            Fop.add_report("ERROR CLIENT: " + response.error);
            Fend = broken_transfer;
            return;
        }
        if (response.outcome == HttpOutcome::cancelled) {
            Fend = os_error::request_aborted;
            return;
        }
        Fop.add_report(response.reason.empty() ? std::to_string(response.status) : response.reason);
        Fop.set_params("http_code", std::to_string(response.status));
        Fend = response.status >= 200 && response.status <= 299 ? 0 : static_cast<std::uint32_t>(response.status);
        if (Fend == 0 && ::fsync(Ffile) != 0) {
            Fend = os_error_from_errno(errno, Transfer::write);
        }
    }

    IRemoteOperationPerformer& Fop;
    int Ffile;
    std::vector<HttpHeader> Fheaders;
    std::stop_source Fstop;
    HttpClient Fclient;
    std::int64_t Fstart = 0;
    std::vector<char> Frollback;
    bool Fmismatch = false;
    std::uint32_t Fend = broken_transfer;
};

}  // namespace

OsError download_path(IRemoteOperationPerformer& operation, const TEngineCaller& caller) {
    std::vector<HttpHeader> headers;
    TRemoteOperationParams params;
    operation.GetParamList(params, "");
    for (const auto& [name, value] : params) {
        if (name.starts_with("_hdr_") && name.size() > 5) {
            if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                return os_error::invalid_parameter;
            }
            headers.push_back({name.substr(5), value});
        }
    }
    TEnginePath target;
    if (const OsError error = open_engine_path(operation.target(), caller, true, target)) {
        return error;
    }
    Descriptor file;
    {
        const TCallerRights rights(caller, !target.root_only);
        file = Descriptor(
            ::openat(target.parent.get(), target.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) {
            return errno == ELOOP ? os_error::access_denied : os_error_for_path(target.path);
        }
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return os_error::access_denied;
    }
    operation.add_report("TARGET_PATH:" + target.path);
    TDownload download(operation, file.get(), std::move(headers));
    return download.run(operation.params_asbool("can_resume"));
}

}  // namespace zorv::install_engine
