// Installing an available update: in this process (every file downloaded beside its target, checked, and renamed
// over it, so that a running program can be replaced), or through the install engine when the list needs root.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/base/strings.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/net/network.http_client.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/write_behind.hpp"
#include "downloader/online/network.auto_update.hpp"
#include "libs/install/install_engine.client.hpp"
#include "libs/install/install_engine.paths.hpp"
#include "libs/install/utils.remote_actions.hpp"

namespace zorv {
namespace {

std::mutex hooks_lock;
TItemActionHooks& hooks_slot() {
    static TItemActionHooks hooks;
    return hooks;
}
TItemActionHooks item_action_hooks() {
    const std::lock_guard lock(hooks_lock);
    return hooks_slot();
}

void log_lines(TInterfacedObjectWithLog& owner, Tlog_kind kind, std::string_view title,
               const std::vector<std::string>& lines) {
    ILogEventRef le;
    if (owner.AddLog(le, kind, title, std::string_view{}) && le) {
        for (const std::string& line : lines) {
            le->AddLogText(line);
        }
        le->commit();
    }
}

std::string masked(std::string_view secret) {
    return secret.empty() ? std::string() : "(" + std::to_string(secret.size()) + " characters, hidden)";
}

std::string os_error_text(int error) {
    return std::strerror(error);
}

/// Whether item `index` is only told about: the first item may carry the answer's link without a place to put it.
bool is_informational(std::size_t index, const TInstallItem& item) {
    return index == 0 && item.target_path.empty();
}

/// The install list's faults that must stop it before anything runs: unchecked code, or a file without a place.
std::optional<std::vector<std::string>> list_fault(const TInstallItems& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TInstallItem& item = items[i];
        if (item.download_link.empty() || is_informational(i, item)) {
            continue;
        }
        if (!is_sha1_text(item.file_hash)) {
            return std::vector<std::string>{"update error: download without a valid SHA-1 signature",
                                            "download link: " + item.download_link,
                                            "Expected signature: " + item.file_hash};
        }
        if (item.target_path.empty() || item.target_path.front() != '/') {
            return std::vector<std::string>{"update error: the target of a download is not an absolute path",
                                            "download link: " + item.download_link,
                                            "target file : " + item.target_path};
        }
    }
    return std::nullopt;
}

}  // namespace

void set_item_action_hooks(TItemActionHooks hooks) {
    const std::lock_guard lock(hooks_lock);
    hooks_slot() = std::move(hooks);
}

std::optional<std::string> elevated_unknown_verb(const TInstallItems& items) {
    for (const TInstallItem& item : items) {
        for (const std::string* text : {&item.pre_action, &item.ok_action, &item.ko_action}) {
            for (const std::string& word : remote_actions::action_tokens(*text)) {
                for (std::string_view verb : {"untar", "txapply", "clean", "auto_update"}) {
                    if (trim(word) == verb) {
                        return std::string(verb);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

TInstallItems elevated_install_list(TInstallItems items) {
    // The engine downloads every item with a link; one that is only told about has no place to go.
    if (!items.empty() && is_informational(0, items.front())) {
        items.front().download_link.clear();
    }
    for (TInstallItem& item : items) {
        for (std::string* text : {&item.pre_action, &item.ok_action, &item.ko_action}) {
            std::vector<std::string> words = remote_actions::action_tokens(*text);
            bool changed = false;
            for (std::string& word : words) {
                if (trim(word) == "installer") {
                    word = "install_full";
                    changed = true;
                }
            }
            if (changed) {
                *text = join(words, " ");
            }
        }
    }
    return items;
}

void TOnlineBundle::set_installer_client(std::shared_ptr<IInstallerClient> client) {
    const std::lock_guard lock(FSync);
    FInstaller = std::move(client);
}

bool TOnlineBundle::cancelled() const {
    const std::lock_guard lock(FSync);
    return FCancel;
}

bool TOnlineBundle::claim_install(bool clear_cancel) {
    std::shared_ptr<IOnlineBundleNotifier> notifier;
    {
        const std::lock_guard lock(FSync);
        if (FStatus != EOnlineBundleStatus::obs_update_available || (!clear_cancel && FCancel)) {
            return false;
        }
        FCancel = false;
        FPreop_failed = Fdownload_failed = Fpostop_failed = false;
        FStatus = EOnlineBundleStatus::obs_preupdating;
        notifier = FNotifier.lock();
    }
    if (notifier) {
        try {
            notifier->status_changed(shared_from_this(), EOnlineBundleStatus::obs_preupdating);
        } catch (...) {
            cancel();
        }
    }
    return true;
}

bool TOnlineBundle::start_update() {
    if (!claim_install(true)) {
        return false;
    }
    {
        const std::lock_guard idle(FIdleLock);
        ++FBusy;
    }
    const bool started = FInstallThreads.run("update install", [self = shared_from_this()](const std::stop_token&) {
        self->run_install();
        const std::lock_guard idle(self->FIdleLock);
        --self->FBusy;
        self->FIdle.notify_all();
    });
    if (!started) {
        const std::lock_guard idle(FIdleLock);
        --FBusy;
        FIdle.notify_all();
    }
    return started;
}

bool TOnlineBundle::end_install(std::chrono::milliseconds limit) {
    const EOnlineBundleStatus status = Status();
    if (status == EOnlineBundleStatus::obs_preupdating || status == EOnlineBundleStatus::obs_downloading) {
        cancel();
    }
    {
        // A follow-up action that hangs must not hold the program's end for ever.
        std::unique_lock idle(FIdleLock);
        if (!FIdle.wait_for(idle, limit, [this] { return FBusy == 0; })) {
            return false;
        }
    }
    FInstallThreads.wait();
    return true;
}

bool TOnlineBundle::resume() {
    return start_update();
}

void TOnlineBundle::run_install() {
    bool elevated = false;
    {
        const std::lock_guard lock(FSync);
        elevated = Frequire_elevation;
    }
    if (elevated) {
        run_update_elevated();
    } else {
        internal_run_update();
    }
}

bool TOnlineBundle::run_item_actions(std::string_view actions, const TInstallItem& item) {
    const TItemActionHooks hooks = item_action_hooks();
    if (!hooks.perform) {
        (void)AddLog(LK_ERROR, "No handler for the update's actions");
        return false;
    }
    return hooks.perform(actions, item, log_group());
}

void TOnlineBundle::internal_run_update() {
    using S = EOnlineBundleStatus;
    (void)set_status(S::obs_preupdating);
    TInstallItems items = install_list();
    const std::size_t n = items.size();
    const std::string session = n >= 1 ? items[0].id : std::string();

    const auto fail_before_start = [&] {
        const std::lock_guard lock(FSync);
        FPreop_failed = true;
    };
    if (const auto fault = list_fault(items)) {
        log_lines(*this, LK_ERROR, fault->front(), std::vector<std::string>(fault->begin() + 1, fault->end()));
        fail_before_start();
        (void)set_status(S::obs_updating_failed);
        return;
    }

    // Preparation: the first failure stops the run before anything is downloaded.
    for (std::size_t i = 0; i < n; ++i) {
        TInstallItem item;
        {
            const std::lock_guard lock(FSync);
            FFile_index = static_cast<std::int32_t>(i);
            item = Finstall_list[i];
        }
        if (item.pre_action.empty()) {
            continue;
        }
        bool ok = false;
        try {
            ok = run_item_actions(item.pre_action, item);
            if (!ok && !cancelled()) {
                (void)AddLog(LK_ERROR, "Preparation action failed: \"%s\"", make_format_args(item.pre_action));
            }
        } catch (const std::exception& error) {
            if (!cancelled()) {
                log_lines(*this, LK_ERROR,
                          "preparation action \"" + item.pre_action + "\" raised an exception. Details follow:",
                          {error.what()});
            }
        }
        if (!ok) {
            fail_before_start();
            (void)set_status(S::obs_updating_failed);
            return;
        }
    }

    (void)set_status(S::obs_downloading);
    {
        const std::lock_guard lock(FSync);
        FDownloaded_so_far = 0;
    }
    bool download_failed = false;
    for (std::size_t i = 0; i < n && !download_failed; ++i) {
        download_failed = !download_item(i, session);
    }
    {
        const std::lock_guard lock(FSync);
        Fdownload_failed = download_failed;
    }

    (void)set_status(S::obs_postupdating);
    bool follow_up_failed = false;
    const TItemActionHooks hooks = item_action_hooks();
    for (std::size_t i = n; i-- > 0;) {
        TInstallItem item;
        {
            const std::lock_guard lock(FSync);
            FFile_index = static_cast<std::int32_t>(i);
            item = Finstall_list[i];
            if (FCancel) {
                follow_up_failed = true;
                break;
            }
        }
        const std::string& action = download_failed ? item.ko_action : item.ok_action;
        if (action.empty()) {
            continue;
        }
        try {
            const bool ok = run_item_actions(action, item);
            if (download_failed) {
                if (!ok) {
                    if (!cancelled()) {
                        (void)AddLog(LK_WARNING, "Failed cleanup action \"%s\"", make_format_args(action));
                    }
                    follow_up_failed = true;
                }
                continue;
            }
            if (!ok) {
                if (!cancelled()) {
                    (void)AddLog(LK_WARNING, "Failed post installation action \"%s\"", make_format_args(action));
                }
                follow_up_failed = true;
                break;
            }
            if (action.starts_with("auto_update") && hooks.shutdown_application) {
                hooks.shutdown_application();
            }
        } catch (const std::exception& error) {
            (void)AddLog(LK_WARNING, "Failed post installation action \"%s\"", make_format_args(action));
            follow_up_failed = true;
            break;
        }
    }

    bool failed = false;
    bool user_cancelled = false;
    {
        const std::lock_guard lock(FSync);
        Fpostop_failed = follow_up_failed;
        failed = FPreop_failed || Fdownload_failed || Fpostop_failed;
        user_cancelled = FCancel;
    }
    if (failed || user_cancelled) {
        if (user_cancelled) {
            (void)AddLog(LK_WARNING, "Update cancelled by user.");
        }
        (void)set_status(S::obs_updating_failed);
    } else {
        (void)AddLog(LK_INFO, "Update success.");
        (void)set_status(S::obs_updating_success);
    }
}

bool TOnlineBundle::download_item(std::size_t index, const std::string& session) {
    TInstallItem item;
    {
        const std::lock_guard lock(FSync);
        FFile_index = static_cast<std::int32_t>(index);
        Frecv_data_current = 0;
        item = Finstall_list[index];
    }
    if (item.download_link.empty() || is_informational(index, item)) {
        return true;
    }
    const auto report = [&](std::string_view title, const std::vector<std::string>& lines) {
        if (!cancelled()) {
            log_lines(*this, LK_ERROR, title, lines);
        }
        return false;
    };
    const std::string target = expand_path_variables(item.target_path);
    const std::string part = target + ".part";
    try {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
        // A leftover of an earlier run starts again from nothing.
        Descriptor file(::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            return report("update error: Cannot open target file for download in RW mode",
                          {"target file : " + part + " ", "os error: " + os_error_text(errno)});
        }
        bool keep_part = false;
        const auto drop_part = [&](bool result) {
            if (!keep_part) {
                ::unlink(part.c_str());
            }
            return result;
        };

        HttpRequest request;
        request.url = item.download_link;
        request.ca_file = FServices.ca_file;
        if (!session.empty()) {
            request.headers.push_back({"Cookie", session});
        }
        request.progress = [this](std::int64_t, std::int64_t) { return !cancelled(); };
        HttpClient client;
        HttpRequest head = request;
        head.method = "HEAD";
        const HttpResponse answer = client.perform(head);
        if (answer.outcome == HttpOutcome::cancelled) {
            return drop_part(false);
        }
        if (!answer.complete()) {
            return drop_part(report("download exception raised", {"target: " + item.target_path, answer.error}));
        }
        if (answer.status > 400) {
            return drop_part(
                report("Update server returned download error",
                       {"URL: " + item.download_link, "Session: " + masked(session), "target: " + item.target_path,
                        "Response: " + std::to_string(answer.status), "Info: " + answer.reason}));
        }
        const std::int64_t announced = answer.content_length;
        if (announced >= 1) {
            if (!item.approx_size && item.file_size != 0 && announced != item.file_size) {
                return drop_part(
                    report("download error: unexpected file size",
                           {"expected: " + std::to_string(item.file_size) + " bytes",
                            "returned: " + std::to_string(announced) + " bytes",
                            "Please retry in a few hours, or contact Zorv support team if the problem persist."}));
            }
            if (item.approx_size || item.file_size == 0) {
                const std::lock_guard lock(FSync);
                Fdata_size_total += announced - item.file_size;
                item.file_size = announced;
                item.approx_size = false;
                Finstall_list[index] = item;
            }
        }

        // The digest follows the bytes as they are written, so that the file is not read back.
        TSha1 digest;
        digest.Init();
        std::int64_t written = 0;
        bool write_failed = false;
        TWriteBehind behind(file.get());
        request.body_sink = [&](ByteView chunk) {
            digest.Update(chunk);
            const auto* data = chunk.data();
            std::size_t left = chunk.size();
            while (left > 0) {
                const ssize_t done = ::write(file.get(), data, left);
                if (done < 0 && errno == EINTR) {
                    continue;
                }
                if (done <= 0) {
                    write_failed = true;
                    return false;
                }
                data += done;
                left -= static_cast<std::size_t>(done);
            }
            written += std::ssize(chunk);
            behind.written(written);
            const std::lock_guard lock(FSync);
            Frecv_data_current = written;
            Frecv_data_total = written + FDownloaded_so_far;
            return !FCancel;
        };
        const HttpResponse response = client.perform(request);
        if (cancelled() || (response.outcome == HttpOutcome::cancelled && !write_failed)) {
            cancel();
            return drop_part(false);
        }
        if (write_failed) {
            return drop_part(report("update error: Exception raised during download operation",
                                    {"download link: " + item.download_link, "target file: " + part + " ",
                                     "os error: " + os_error_text(errno)}));
        }
        if (!response.complete()) {
            return drop_part(
                report("update error: Exception raised during download operation",
                       {"download link: " + item.download_link, "target file: " + part + " ", response.error}));
        }
        if (response.status < 200 || response.status > 299) {
            return drop_part(
                report("Update server returned download error",
                       {"URL: " + item.download_link, "Session: " + masked(session), "target: " + item.target_path,
                        "Response: " + std::to_string(response.status), "Info: " + response.reason}));
        }
        if (item.file_size != 0 && written != item.file_size) {
            return drop_part(report("download error: unexpected end of download",
                                    {"expected: " + std::to_string(item.file_size) + " bytes",
                                     "downloaded: " + std::to_string(written) + " bytes",
                                     "Please make sure your internet connection is available and retry. Contact "
                                     "Zorv support team if the problem persist."}));
        }
        {
            const std::lock_guard lock(FSync);
            FDownloaded_so_far += item.file_size != 0 ? item.file_size : written;
        }
        std::array<unsigned char, 20> sum{};
        digest.Finish(sum.data());
        std::string local;
        for (const unsigned char byte : sum) {
            constexpr std::string_view hex = "0123456789abcdef";
            local += hex[byte >> 4];
            local += hex[byte & 15];
        }
        if (ascii_lower(local) != ascii_lower(item.file_hash)) {
            return drop_part(report("download error: file signature doesn't match",
                                    {"downloaded: " + std::to_string(written) + " bytes",
                                     "Expected signature: " + item.file_hash, "local signature: " + local}));
        }

        // The new file takes the old one's mode, so that a replaced program stays runnable.
        struct stat old {};
        mode_t mode = 0644;
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            mode = old.st_mode & 0777;
        } else {
            char first[4] = {};
            const ssize_t got = ::pread(file.get(), first, sizeof(first), 0);
            mode = install_engine::new_file_mode(std::string_view(first, got > 0 ? static_cast<std::size_t>(got) : 0));
        }
        if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
            return drop_part(report("update error: Cannot copy/rename new file",
                                    {"downloaded file : " + part + " ", "target file : " + target + " ",
                                     "os error: " + os_error_text(errno)}));
        }
        file.reset();
        if (::rename(part.c_str(), target.c_str()) == 0) {
            return true;
        }
        // Only when the target can't be replaced in one step is it moved aside first.
        const std::string old_path = target + ".old";
        if (move_file(target, old_path) != os_error::success) {
            return drop_part(report("update error: Cannot remove old file",
                                    {"old file : " + target + " ", "os error: " + os_error_text(errno)}));
        }
        {
            const std::lock_guard lock(FSync);
            if (std::find(Fmess.begin(), Fmess.end(), old_path) == Fmess.end()) {
                Fmess.push_back(old_path);
            }
        }
        if (move_file(part, target) != os_error::success) {
            return drop_part(report("update error: Cannot copy/rename new file",
                                    {"downloaded file : " + part + " ", "target file : " + target + " ",
                                     "os error: " + os_error_text(errno)}));
        }
        return true;
    } catch (const std::exception& error) {
        ::unlink(part.c_str());
        return report("update error: Exception raised during download operation",
                      {"download link: " + item.download_link, "target file: " + part + " ", error.what()});
    }
}

void TOnlineBundle::run_update_elevated() {
    using S = EOnlineBundleStatus;
    (void)set_status(S::obs_preupdating);
    const TInstallItems items = install_list();
    if (const auto fault = list_fault(items)) {
        log_lines(*this, LK_ERROR, fault->front(), std::vector<std::string>(fault->begin() + 1, fault->end()));
        (void)set_status(S::obs_updating_failed);
        return;
    }
    // The engine would skip these words and report success.
    if (const auto verb = elevated_unknown_verb(items)) {
        (void)AddLog(LK_ERROR, "The elevated installer can't run the action \"%s\"", make_format_args(*verb));
        (void)set_status(S::obs_updating_failed);
        return;
    }
    std::shared_ptr<IInstallerClient> client;
    {
        const std::lock_guard lock(FSync);
        client = FInstaller;
    }
    if (!client) {
        (void)install_engine::get_installer_client(client, true);
    }
    if (!client) {
        log_lines(*this, LK_ERROR, "Elevated installer core failed to start", {"Elevator object not available"});
        (void)set_status(S::obs_updating_failed);
        return;
    }
    // Held from before the start until the install is seen ended: no other user of the engine ends it in between.
    const TInstallerHold hold = client->hold_engine();
    if (!client->start_server(hold) || !client->connect_pipe(hold)) {
        std::vector<std::string> lines;
        if (std::string binary; client->have_installer_binary(binary)) {
            lines.push_back("Elevator binary: " + binary);
            std::error_code ec;
            if (std::filesystem::is_regular_file(binary, ec)) {
                // Read from the file: the engine is never run without the prompt.
                lines.push_back("Elevator version: " + get_version_text(binary, "unknown"));
                lines.push_back("Elevator hash: " + sha1_file_hex(binary));
            }
        } else {
            lines.emplace_back("Elevator binary is unknown (connected on the fly ?)");
        }
        log_lines(*this, LK_ERROR, "Elevated installer core failed to start", lines);
        (void)set_status(S::obs_updating_failed);
        return;
    }
    if (!client->check_version(hold)) {
        (void)AddLog(LK_ERROR, "Elevated installer core version mismatch");
        (void)set_status(S::obs_updating_failed);
        return;
    }
    std::string id;
    const EOperation_result result = client->install(hold, id, elevated_install_list(items));
    if (result != EOperation_result::opres_pending && result != EOperation_result::opres_success) {
        log_lines(*this, LK_ERROR, "Elevated installer failed. Details follow", {std::string(enum_name(result))});
        (void)set_status(S::obs_updating_failed);
        return;
    }
    (void)set_status(S::obs_downloading);
    using Clock = std::chrono::steady_clock;
    auto last_reply = Clock::now();
    bool asked_to_cancel = false;
    S outcome = S::obs_updating_failed;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::shared_ptr<IRemoteOperationObserver> operation;
        if (!client->get_remote_op(hold, id, operation) || !operation) {
            if (Clock::now() - last_reply > std::chrono::milliseconds(5000)) {
                (void)AddLog(LK_ERROR, "Elevated installer is no longer responsive");
                break;
            }
            continue;
        }
        last_reply = Clock::now();
        if (operation->completed()) {
            {
                const std::lock_guard lock(FSync);
                Frecv_data_current = Frecv_data_total;
            }
            (void)AddLog(LK_INFO, "Elevated installer report: %s", make_format_args(operation->report()));
            outcome = operation->error() != 0 || cancelled() ? S::obs_updating_failed : S::obs_updating_success;
            break;
        }
        {
            const std::lock_guard lock(FSync);
            Frecv_data_current = Frecv_data_total = operation->get_progress_normalized(Fdata_size_total);
        }
        if (cancelled() && !asked_to_cancel) {
            asked_to_cancel = operation->user_cancel();
        }
    }
    (void)set_status(outcome);
}

void TOnlineBundle::delete_pending_old_files() {
    const std::lock_guard lock(FSync);
    std::vector<std::string> kept;
    for (const std::string& path : Fmess) {
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
            !delete_file_retry(path, 200)) {
            kept.push_back(path);
        }
    }
    Fmess = std::move(kept);
}

}  // namespace zorv
