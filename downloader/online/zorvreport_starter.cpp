#include "downloader/online/zorvreport_starter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "core/base/core_interfaces.hpp"
#include "core/base/json.hpp"
#include "core/base/task_group.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/net/network.JSONrequest.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "downloader/engine/model/network.file_download.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/online/network.auto_update.hpp"

namespace zorv {
namespace {

using enum EStarterState;

constexpr std::string_view service_path = "/secure/lm/zorvrep.php";
constexpr std::string_view user_agent = "TZorvRepStarter";
constexpr std::uint32_t delete_retry_ms = 200;
/// How long one wait for the tool lasts before the starter looks whether it must stop.
constexpr std::uint32_t wait_slice_ms = 500;

constexpr std::uint8_t bit(EStarterState state) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(state));
}

/// The states from which each state may be entered; any state may fail.
constexpr std::uint8_t allowed_from(EStarterState to) {
    switch (to) {
        case starter_state_ready:
            return bit(starter_state_running_binary) | bit(starter_state_run_done) | bit(starter_state_failure);
        case starter_state_finding_local:
            return bit(starter_state_ready) | bit(starter_state_downloading_update) | bit(starter_state_failure);
        case starter_state_querying_update:
            return bit(starter_state_ready) | bit(starter_state_finding_local) | bit(starter_state_failure);
        case starter_state_downloading_update:
            return bit(starter_state_querying_update) | bit(starter_state_failure);
        case starter_state_running_binary:
            return bit(starter_state_finding_local) | bit(starter_state_querying_update) | bit(starter_state_failure);
        case starter_state_run_done:
            return bit(starter_state_running_binary) | bit(starter_state_failure);
        case starter_state_failure:
            return 0xFF;
    }
    return 0;
}

class TZorvRepStarter final : public IZorvReportStarter,
                              public IprogressState,
                              public IFileDownloaderEventSink,
                              public TInterfacedObjectWithLog,
                              public std::enable_shared_from_this<TZorvRepStarter> {
public:
    TZorvRepStarter(std::int32_t product_id, std::vector<std::string> arguments, TServiceConfig services)
        : FPid(product_id), FArgs(std::move(arguments)), Fservices(std::move(services)) {
        if (Fservices.has_report_server()) {
            std::string base = Fservices.report_server;
            while (!base.empty() && base.back() == '/') {
                base.pop_back();
            }
            Fupdate_url = base + std::string(service_path);
        }
    }

    // IZorvReportStarter
    [[nodiscard]] std::string update_url() const override { return Fupdate_url; }
    [[nodiscard]] std::string download_link() const override {
        return read([&] { return Fdownload_link; });
    }
    [[nodiscard]] std::string hash() override {
        const std::shared_ptr<IBinary> tool = read([&] { return FlocalExe; });
        if (!tool || !tool->available()) {
            return {};
        }
        try {
            return tool->SHA1hash();
        } catch (const std::exception&) {
            return {};
        }
    }
    [[nodiscard]] std::string path() override {
        const std::shared_ptr<IBinary> tool = locate_binary();
        return tool && tool->available() ? tool->fq_path() : std::string();
    }
    [[nodiscard]] std::int32_t pid() const override { return FPid; }
    [[nodiscard]] EStarterState state() const override {
        return read([&] { return Fstate; });
    }
    [[nodiscard]] std::string min_version() const override {
        return read([&] { return Fmin_version; });
    }
    void set_min_version(std::string_view version) override {
        write([&] { Fmin_version = version; });
    }
    void start() override;
    void reset() override { (void)switch_state(starter_state_ready); }
    void register_notification_client(const std::shared_ptr<IZorvReportNotificationClient>& client) override {
        write([&] { Fnotif_client = client; });
    }
    bool prune_binary() override;
    int progress(float& received, float& total, bool& failed) const override;
    bool build_arguments(std::vector<std::string>& arguments) override;
    void cancel() override;

    // IprogressState
    [[nodiscard]] TProgressState progress() const override {
        TProgressState state;
        const int code = progress(state.current, state.maximum, state.failed);
        state.code = static_cast<EProgressCode>(code);
        return state;
    }

    // IFileDownloaderEventSink
    void DownloadStart(IFileDownloader&, std::int64_t, bool&) override {
        if (const auto client = read([&] { return Fnotif_client.lock(); })) {
            client->OnDownloadStart(shared_from_this());
        }
    }
    void DownloadProgress(IFileDownloader& sender, std::int64_t, std::int64_t received_size) override {
        write([&] { Freceived_size = received_size; });
        // A cancel that came just before the downloader began its start takes effect here.
        if (Fcancelled) {
            (void)sender.CancelDownload();
        }
    }
    void DownloadEnd(IFileDownloader& sender, bool success, std::int64_t, std::int64_t received_size) override {
        download_ended(sender, success, received_size);
    }

private:
    template <class F>
    std::invoke_result_t<F> read(F&& work) const {
        const std::shared_lock lock(Fmrew);
        return work();
    }
    template <class F>
    void write(F&& work) {
        const std::unique_lock lock(Fmrew);
        work();
    }

    bool switch_state(EStarterState state);
    void notify_state(EStarterState state);
    std::shared_ptr<IBinary> locate_binary();
    void check_for_update();
    void download_ended(IFileDownloader& sender, bool success, std::int64_t size);
    void start_binary();
    void wait_for_tool(std::shared_ptr<IRunWait> process);
    [[nodiscard]] std::string tool_target() const {
        return path_combine(report_tool_folder(min_version()), report_tool_name);
    }
    void log_lines(Tlog_kind kind, std::string_view title, const std::vector<std::string>& lines);
    void fail_with(std::string info);

    mutable std::shared_mutex Fmrew;
    std::shared_ptr<IBinary> FlocalExe;
    std::shared_ptr<IRunWait> FWaiter;
    const std::int32_t FPid;
    const std::vector<std::string> FArgs;
    const TServiceConfig Fservices;
    std::string Fupdate_url;
    std::string Fdownload_link;
    std::int64_t Fdownload_size = 0;
    std::int64_t Freceived_size = 0;
    std::string Fdownload_vers;
    std::string Fserver_info;
    std::shared_ptr<IFileDownloader> FDownloader;
    EStarterState Fstate = starter_state_ready;
    std::weak_ptr<IZorvReportNotificationClient> Fnotif_client;
    std::string Fmin_version;
    std::atomic<bool> Fcancelled = false;
    /// Set once the downloader has told the download's end, which it also does for a start that fails.
    std::atomic<bool> Fdownload_told = false;
    TaskGroup Fthreads;
};

bool TZorvRepStarter::switch_state(EStarterState state) {
    bool allowed = false;
    write([&] {
        allowed = Fstate == state || (allowed_from(state) & bit(Fstate)) != 0;
        if (allowed) {
            Fstate = state;
        }
    });
    if (allowed) {
        notify_state(state);
    }
    return allowed;
}

void TZorvRepStarter::notify_state(EStarterState state) {
    const auto client = read([&] { return Fnotif_client.lock(); });
    if (!client) {
        return;
    }
    try {
        client->OnZorvReportStarterStateChange(shared_from_this(), state);
    } catch (...) {
        write([&] {
            if (Fnotif_client.lock() == client) {
                Fnotif_client.reset();
            }
        });
    }
}

void TZorvRepStarter::log_lines(Tlog_kind kind, std::string_view title, const std::vector<std::string>& lines) {
    ILogEventRef le;
    if (AddLog(le, kind, title) && le) {
        for (const std::string& line : lines) {
            le->AddLogText(line);
        }
        le->commit();
    }
}

void TZorvRepStarter::fail_with(std::string info) {
    write([&] { Fserver_info = std::move(info); });
    (void)switch_state(starter_state_failure);
}

void TZorvRepStarter::start() {
    if (log_group_init("ZorvReport", nullptr)) {
        (void)AddLog(LK_INFO, "Zorv Report Tool");
    }
    if (!switch_state(starter_state_finding_local)) {
        return;
    }
    Fcancelled = false;
    (void)Fthreads.run("report starter", [self = shared_from_this()](const std::stop_token&) {
        const std::shared_ptr<IBinary> tool = self->locate_binary();
        std::shared_ptr<IRunWait> running;
        if (tool && tool->available() && attach_running_process(report_tool_name, running)) {
            self->wait_for_tool(std::move(running));
        } else {
            self->check_for_update();
        }
    });
}

std::shared_ptr<IBinary> TZorvRepStarter::locate_binary() {
    if (!switch_state(starter_state_finding_local)) {
        return read([&] { return FlocalExe; });
    }
    auto tool = new_binary(report_tool_name);
    tool->set_version_cmdline("");
    tool->set_min_version(min_version());
    tool->add_search(Tknown_folder::KF_USER_APPDATA, "Zorv/zorvreport/" + min_version());
    if (tool->available()) {
        (void)AddLog(LK_INFO, "Binary found in \"%s\", version %s", make_format_args(tool->fq_path(), tool->version()));
    } else {
        (void)AddLog(LK_ERROR, "Binary not found in search path");
    }
    write([&] { FlocalExe = tool; });
    return tool;
}

void TZorvRepStarter::check_for_update() {
    if (!switch_state(starter_state_querying_update)) {
        return;
    }
    if (Fupdate_url.empty()) {
        // No report service: the installed tool, if any, is all there is.
        start_binary();
        return;
    }
    const std::shared_ptr<IBinary> tool = read([&] { return FlocalExe; });
    const bool have_tool = tool && tool->available();
    const std::string local_version = have_tool ? tool->version() : std::string("-");

    const auto request = create_json_request(Fupdate_url, "post");
    request->set_UserAgent(user_agent);
    request->set_ca_file(Fservices.ca_file);
    const auto params = request->PostParams();
    const auto add = [&](std::string_view name, std::string_view value) {
        (void)params->AddNameValue(name, value, EValueFormat::vfmt_utf8);
    };
    add("key", "latest_zorvrep");
    add("PlatformID", "Linux");
    add_computer_fields(add);
    add_system_fields(add);
    const ETargetPlatform platform = current_target();
    add("os_target", target_to_text(platform));
    add("caller_product_id", std::to_string(FPid));
    if (have_tool) {
        add("zorvrep_path", tool->fq_path());
        add("zorvrep_version", local_version);
        add("zorvrep_hash", hash());
    }

    if (!request->execute()) {
        log_lines(LK_ERROR, "ZorvReport server cannot be reached.",
                  {"Server URL: " + Fupdate_url, "Error code: " + std::to_string(request->error_code()),
                   "Error text: " + request->error_text()});
        write([&] {
            Fserver_info = translate_fmt(ZORV_TX("ZorvReport server cannot be reached. Error: %d (%s)"),
                                         request->error_code(), request->error_text());
        });
        start_binary();
        return;
    }
    const JsonObject answer = request->JSONObject();
    const JsonView view(answer);
    const std::string info = view["info"].text();
    write([&] { Fserver_info = info; });
    if (Fcancelled) {
        fail_with("User cancelled");
        return;
    }
    if (!view["success"].boolean()) {
        log_lines(LK_ERROR, "Zorv Report online update returned an error.",
                  info.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Info: " + info});
        start_binary();
        return;
    }
    if (!view["need_update"].boolean()) {
        (void)AddLog(LK_INFO, "local version (%s) is up to date", make_format_args(local_version));
        start_binary();
        return;
    }
    const JsonView latest = view["latest"];
    if (!latest.is_object()) {
        (void)AddLog(LK_ERROR, "update server internal error");
        start_binary();
        return;
    }
    const std::string link = latest["link"].text();
    const std::string version = latest["version"].text();
    const std::string digest = latest["hash"].text();
    const std::int64_t size = latest["size"].integer();
    write([&] {
        Fdownload_link = link;
        Fdownload_vers = version;
        Fdownload_size = size;
        Freceived_size = 0;
    });
    (void)AddLog(LK_INFO, "Update needed %s -> %s", make_format_args(local_version, version));
    // A tool without a digest to check it against is never fetched, let alone started.
    if (!is_sha1_text(digest)) {
        log_lines(LK_ERROR, "ZorvReport download refused: the server gave no SHA-1 hash.", {"Link: " + link});
        fail_with("ZorvReport download refused: the server gave no SHA-1 hash.");
        return;
    }
    auto downloader = new_file_downloader();
    downloader->set_target_size(size);
    downloader->set_target_hash(digest);
    downloader->set_ca_file(Fservices.ca_file);
    const std::string target = tool_target();
    write([&] { FDownloader = downloader; });
    if (!switch_state(starter_state_downloading_update)) {
        return;
    }
    downloader->RegisterSink(shared_from_this());
    const std::string folder = extract_dir(target);
    if (!force_directories(folder)) {
        downloader->RegisterSink(nullptr);
        (void)AddLog(LK_ERROR, "Can't download Zorv Report tool. Folder \"%s\" must exist and be writable.",
                     make_format_args(folder));
        (void)switch_state(starter_state_failure);
        return;
    }
    Fdownload_told = false;
    if ((Fcancelled || !downloader->DownloadToFile(link, target, {})) && !Fdownload_told) {
        downloader->RegisterSink(nullptr);
        log_lines(LK_ERROR, "ZorvReport failed to download from " + link, {});
        fail_with(Fcancelled ? std::string("User cancelled") : "ZorvReport failed to download from " + link);
    }
}

void TZorvRepStarter::download_ended(IFileDownloader& sender, bool success, std::int64_t size) {
    Fdownload_told = true;
    sender.RegisterSink(nullptr);
    const std::string target = tool_target();
    if (success && !Fcancelled) {
        // The tool runs as a program, and its version is read from the file beside it.
        (void)::chmod(target.c_str(), 0755);
        const std::string version = read([&] { return Fdownload_vers; });
        (void)write_file_raw(target + ".version", version + "\n");
        (void)AddLog(LK_INFO, "ZorvReport downloaded and verified, size %d", make_format_args(size));
        (void)locate_binary();
        start_binary();
    } else {
        if (success) {
            // Cancelled too late to stop the transfer: the user did not want this tool.
            (void)delete_file_retry(target, delete_retry_ms);
        }
        const std::string link = read([&] { return Fdownload_link; });
        const std::string title = "ZorvReport failed to download from " + link;
        log_lines(LK_ERROR, title, {sender.StatusText()});
        fail_with(title);
    }
    if (const auto client = read([&] { return Fnotif_client.lock(); })) {
        client->OnDownloadEnd(shared_from_this());
    }
}

void TZorvRepStarter::start_binary() {
    const std::shared_ptr<IBinary> tool = read([&] { return FlocalExe; });
    if (!tool || !tool->available()) {
        (void)AddLog(LK_ERROR, "cannot start ZorvReport. binary not available.");
        (void)switch_state(starter_state_failure);
        return;
    }
    if (std::shared_ptr<IRunWait> running; attach_running_process(report_tool_name, running)) {
        (void)AddLog(LK_WARNING, "Already running from %s", make_format_args(running->command_line()));
        wait_for_tool(std::move(running));
        return;
    }
    std::vector<std::string> arguments;
    std::shared_ptr<IRunWait> process;
    if (build_arguments(arguments) && shell_execute_args(process, arguments, {}, false, false, false) && process) {
        (void)AddLog(LK_INFO, "Started %s", make_format_args(process->command_line()));
        wait_for_tool(std::move(process));
        return;
    }
    if (!arguments.empty()) {
        ILogEventRef le;
        if (AddLog(le, LK_ERROR, "Cannot run ZorvReport. shell_run returned and error.") && le) {
            if (process) {
                le->AddLogText("Shell exit code: %d", make_format_args(process->exit_code()));
            }
            std::string joined;
            for (const std::string& argument : arguments) {
                joined += (joined.empty() ? "" : " |") + argument;
            }
            le->AddLogText("Full Command line: " + joined);
            le->commit();
        }
    } else {
        (void)AddLog(LK_ERROR, "cannot start ZorvReport. Binary not found");
    }
    (void)switch_state(starter_state_failure);
}

bool TZorvRepStarter::build_arguments(std::vector<std::string>& arguments) {
    const std::shared_ptr<IBinary> tool = locate_binary();
    if (!tool || !tool->available()) {
        return false;
    }
    arguments.clear();
    arguments.push_back(tool->fq_path());
    for (const std::string& argument : FArgs) {
        if (!argument.empty()) {
            arguments.push_back(argument);
        }
    }
    if (FPid > 0) {
        arguments.emplace_back("-pid");
        arguments.push_back(std::to_string(FPid));
        const auto exe = get_exe_version(FPid, "", current_target());
        if (exe && exe->ProductID() == FPid && !exe->Path().empty()) {
            arguments.emplace_back("-ppath");
            arguments.push_back(exe->Path());
        }
    }
    return true;
}

void TZorvRepStarter::wait_for_tool(std::shared_ptr<IRunWait> process) {
    write([&] { FWaiter = process; });
    if (!process) {
        return;
    }
    (void)switch_state(starter_state_running_binary);
    (void)Fthreads.run("report tool wait", [self = shared_from_this(), process](const std::stop_token& stop) {
        try {
            // In slices, so that the program's end does not wait for the tool.
            while (!stop.stop_requested() && process->wait_for_exit(wait_slice_ms, {}) != 0) {
            }
        } catch (...) {
        }
        if (!stop.stop_requested()) {
            (void)self->switch_state(starter_state_run_done);
        }
    });
}

bool TZorvRepStarter::prune_binary() {
    const std::shared_ptr<IBinary> tool = locate_binary();
    if (!tool || !tool->available()) {
        return false;
    }
    const std::string file = tool->fq_path();
    if (!delete_file_retry(file, delete_retry_ms)) {
        return false;
    }
    (void)delete_file_retry(file + ".version", delete_retry_ms);
    write([&] {
        if (FlocalExe == tool) {
            FlocalExe.reset();
        }
    });
    return true;
}

int TZorvRepStarter::progress(float& received, float& total, bool& failed) const {
    const std::shared_lock lock(Fmrew);
    received = static_cast<float>(Freceived_size);
    total = static_cast<float>(Fdownload_size);
    switch (Fstate) {
        case starter_state_ready:
            return 0;
        case starter_state_finding_local:
        case starter_state_querying_update:
            return 1;
        case starter_state_downloading_update:
            return 2;
        case starter_state_running_binary:
            return 5;
        case starter_state_failure:
            failed = true;
            return 6;
        case starter_state_run_done:
            return 6;
    }
    return 0;
}

void TZorvRepStarter::cancel() {
    Fcancelled = true;
    const auto downloader = read([&] { return FDownloader; });
    if (downloader) {
        (void)downloader->CancelDownload();
    }
}

}  // namespace

std::string report_tool_folder(std::string_view min_version) {
    return known_folder_combine3(Tknown_folder::KF_USER_APPDATA, "Zorv/zorvreport", min_version);
}

bool report_tool_obtainable(std::string_view min_version, const TServiceConfig& services) {
    return services.has_report_server() || file_exists(path_combine(report_tool_folder(min_version), report_tool_name));
}

IZorvReportStarterRef create_report_starter(std::int32_t product_id, const std::vector<std::string>& arguments) {
    return create_report_starter(product_id, arguments, load_service_config());
}

IZorvReportStarterRef create_report_starter(std::int32_t product_id, const std::vector<std::string>& arguments,
                                            TServiceConfig services) {
    return std::make_shared<TZorvRepStarter>(product_id, arguments, std::move(services));
}

}  // namespace zorv
