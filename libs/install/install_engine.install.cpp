// The install list: actions before, every file downloaded beside its target and checked, put in place with one
// rename so that the target always exists, then the success or failure actions from the last item to the first.

#include "libs/install/install_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/strings.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/net/network.http_client.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/write_behind.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"
#include "libs/install/utils.remote_actions.hpp"

namespace zorv::install_engine {

namespace {

// One failure of the download phase, with its report.
struct TPhaseError {
    std::string report;
};

std::string format_text1(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    text.replace(text.find("%s"), 2, value);
    return text;
}

class TInstallRun {
public:
    TInstallRun(IRemoteOperationPerformer& operation, const TEngineCaller& caller) : Fop(operation), Fcaller(caller) {}

    OsError run() {
        Flist = install_items_from_bytes(Fop.blob());
        std::int64_t total = 0;
        for (const auto& item : Flist) {
            total += item.file_size;
        }
        Ftotal = total;
        Fop.start_op(0, total);
        for (const auto& item : Flist) {
            if (item.pre_action.empty()) {
                continue;
            }
            try {
                if (!remote_actions::perform_remote_actions(item.pre_action, &Fop, item.target_path)) {
                    Fop.add_report(format_text1("Failed preparation action: \"%s\"", item.pre_action));
                    return 1;
                }
            } catch (const std::exception&) {
                Fop.add_report("Pre updating action raised an exception");
                return 1;
            }
        }
        bool download_failed = false;
        try {
            download_all();
        } catch (const TPhaseError& error) {
            Fop.add_report(error.report);
            download_failed = true;
        } catch (const std::exception& error) {
            Fop.add_report(format_text1("Error during download phase \"%s\". Maybe your internet connection is gone.",
                                        error.what()));
            download_failed = true;
        }
        // The list keeps where each file went.
        Fop.set_blob(install_items_to_bytes(Flist));
        bool finish_failed = false;
        for (auto item = Flist.rbegin(); item != Flist.rend(); ++item) {
            const std::string& action = download_failed ? item->ko_action : item->ok_action;
            if (action.empty() || remote_actions::perform_remote_actions(action, &Fop, item->target_path)) {
                continue;
            }
            finish_failed = true;
            if (download_failed) {
                Fop.add_report(format_text1("Failed cleanup action: \"%s\"", action));
            } else {
                Fop.add_report(format_text1("Failed installation action: \"%s\"", action));
                break;
            }
        }
        if (download_failed || finish_failed) {
            Fop.add_report("Update process has failed.");
            return (finish_failed ? 4 : 0) + (download_failed ? 2 : 0);
        }
        Fop.add_report("Overall update process has completed without error.");
        return 0;
    }

private:
    void download_all() {
        const std::string cookie = Flist.empty() ? std::string() : Flist.front().id;
        for (auto& item : Flist) {
            if (!item.download_link.empty()) {
                download(item, cookie);
            }
        }
    }

    void download(TInstallItem& item, const std::string& cookie) {
        const std::string target = expand_known_names(item.target_path);
        // What lands here is installed with root's rights: a file without a SHA-1 to check it by is never fetched,
        // whatever the connection.
        if (!is_sha1_text(item.file_hash)) {
            throw TPhaseError{
                format_text1("Error returned for update item \"%s\". Status 0 (file hash required)", target)};
        }
        TEnginePath place;
        if (open_engine_path(target, Fcaller, true, place) != os_error::success) {
            throw TPhaseError{format_text1("Can't open the file \"%s\" for writing.", target + ".part")};
        }
        HttpRequest request;
        request.url = item.download_link;
        if (!cookie.empty()) {
            request.headers.push_back({"Cookie", cookie});
        }
        HttpRequest head = request;
        head.method = "HEAD";
        const HttpResponse answer = Fclient.perform(head);
        if (!answer.complete() || answer.status > 400) {
            throw TPhaseError{"Error returned for update item \"" + target + "\". Status " +
                              std::to_string(answer.status) + " (" +
                              (answer.complete() ? answer.reason : answer.error) + ")"};
        }
        std::int64_t expected = item.file_size;
        const std::int64_t length = answer.content_length;
        if (!item.approx_size) {
            if (length > 0 && item.file_size != 0 && length != item.file_size) {
                throw TPhaseError{wrong_size(length, item.file_size)};
            }
            if (length > 0) {
                expected = length;
            }
        } else if (length > 0) {
            Ftotal += length - item.file_size;
            item.file_size = expected = length;
            item.approx_size = false;
        } else {
            // An estimate that the server never confirmed can't be checked.
            expected = 0;
        }
        const TCallerRights rights(Fcaller, !place.root_only);
        const std::string part = place.name + ".part";
        ::unlinkat(place.parent.get(), part.c_str(), 0);
        Descriptor file(
            ::openat(place.parent.get(), part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            throw TPhaseError{format_text1("Can't open the file \"%s\" for writing.", target + ".part")};
        }
        std::int64_t received = 0;
        TWriteBehind behind(file.get());
        request.body_sink = [&](ByteView chunk) {
            if (Fop.user_cancelled() || write_all(file.get(), chunk) != os_error::success) {
                return false;
            }
            received += std::ssize(chunk);
            behind.written(received);
            Fop.set_progress(Fdone + received, 0, Ftotal);
            return true;
        };
        const HttpResponse response = Fclient.perform(request);
        const auto fail = [&](std::string report) {
            ::unlinkat(place.parent.get(), part.c_str(), 0);
            throw TPhaseError{std::move(report)};
        };
        if (response.outcome == HttpOutcome::cancelled || Fop.user_cancelled()) {
            Fop.error_cancel();
            fail("Error during download phase \"cancelled\". Maybe your internet connection is gone.");
        }
        if (!response.complete()) {
            fail(format_text1("Error during download phase \"%s\". Maybe your internet connection is gone.",
                              response.error));
        }
        if (response.status < 200 || response.status > 299) {
            fail("Error returned for update item \"" + target + "\". Status " + std::to_string(response.status) + " (" +
                 response.reason + ")");
        }
        if (expected != 0 && received != expected) {
            fail(wrong_size(received, expected));
        }
        Fdone += expected;
        if (sha1_file_hex("/proc/self/fd/" + std::to_string(file.get())) != ascii_lower(item.file_hash)) {
            fail("Invalid or corrupted data has been downloaded. Check you internet connexion and try again");
        }
        struct stat old {};
        mode_t mode = 0644;
        if (::fstatat(place.parent.get(), place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
            mode = old.st_mode & 0777;
        } else {
            char first[4] = {};
            const ssize_t got = ::pread(file.get(), first, sizeof(first), 0);
            mode = new_file_mode(std::string_view(first, static_cast<std::size_t>(std::max<ssize_t>(got, 0))));
        }
        if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0 ||
            ::renameat(place.parent.get(), part.c_str(), place.parent.get(), place.name.c_str()) != 0) {
            fail(format_text1(
                "Cannot update the file \"%s\". Renaming the new downloaded file to the target has failed.", target));
        }
        item.target_path = target;
    }

    static std::string wrong_size(std::int64_t got, std::int64_t expected) {
        return "wrong file size returned (got " + std::to_string(got) + ", expected " + std::to_string(expected) +
               ") : the update has probably changed. Please retry in a few hours";
    }

    IRemoteOperationPerformer& Fop;
    const TEngineCaller& Fcaller;
    TInstallItems Flist;
    HttpClient Fclient;
    std::int64_t Ftotal = 0;
    std::int64_t Fdone = 0;
};

}  // namespace

OsError run_install(IRemoteOperationPerformer& operation, const TEngineCaller& caller) {
    TInstallRun run(operation, caller);
    return run.run();
}

}  // namespace zorv::install_engine
