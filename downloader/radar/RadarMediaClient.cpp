#include "downloader/radar/RadarMediaClient.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>

#include "core/base/core_interfaces.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.touch.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/engine/lumoproxy/server/proxy.cgi.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.interfaces.hpp"
#include "downloader/radar/proxy.base.state_texts.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"

namespace zorv {
namespace {

/// Why the proxy's certificate authority can't be made in `folder` for `error`, in words for the user, when the
/// folder is full or can't be written; empty for another reason, which the check of the files tells.
std::string authority_write_problem(const std::string& folder, OsError error) {
    if (is_out_of_space(error)) {
        return translate_fmt(
            "The radar's certificate can't be written in %s: its disk is full. Make room there, "
            "then try again.",
            folder);
    }
    if (is_access_denied(error) || error == os_error::write_protect) {
        return translate_fmt("The radar's certificate can't be written in %s: %s.", folder, os_error_message(error));
    }
    return {};
}

/// What the proxy folder must still take for the proxy's own files (its key, its state, its log's first records).
constexpr std::int64_t proxy_room_probe = 4096;

std::string_view install_result_text(EOperation_result result) {
    switch (result) {
        case EOperation_result::opres_disconnected:
            return "Installer module disconnected while installing certificates";
        case EOperation_result::opres_invalid_data:
            return "Installer module reported it has received invalid data while installing certificates";
        case EOperation_result::opres_action_failed:
            return "Installer module reported failure in installation process";
        case EOperation_result::opres_unknown_opcode:
            return "Installer module reported that he doesn't support this opcode";
        case EOperation_result::opres_unknown_operation:
            return "Installer module reported that he doesn't support this operation";
        case EOperation_result::opres_missing_parameter:
            return "Installer module reported that at least one parameter is missing";
        case EOperation_result::opres_invalid_parameter:
            return "Installer module reported that at least one parameter is invalid";
        default:
            return "Installer module reported a result that is outside this scope.";
    }
}

// A text for a POSIX shell, as one word.
std::string shell_word(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The engine's version, as it tells it; empty when it does not run.
std::string engine_version(const std::string& path) {
    SpawnRequest request;
    request.arguments = {path, "-v"};
    const ProgramResult result = run_program(std::move(request), {}, std::chrono::seconds(5));
    const std::vector<std::string_view> lines = split_lines(result.output);
    return result.succeeded() && !lines.empty() ? std::string(trim(lines.front())) : std::string();
}

// The package that brings `certutil`, for the user to install.
constexpr std::string_view certutil_package = "libnss3-tools";

// Whether the NSS tool that trusts the authority in the browsers' databases can run.
bool certutil_found() {
    return !find_on_search_path(ssl::store::store_environment().certutil).empty();
}

}  // namespace

std::int32_t configured_proxy_port(const std::string& proxy_folder) {
    // Read as the proxy reads it when the radar starts it: its configuration file, else its defaults.
    Tproxy_settings settings(false);
    if (!settings.load_config_file(path_combine(proxy_folder, "lumoproxy.conf"))) {
        settings.set_default();
    }
    const std::vector<TListenSlot> slots = settings.get(&Tproxy_global_settings::listen_list);
    return slots.empty() || slots.front().port <= 0 ? TRadarMediaClient::proxy_port : slots.front().port;
}

std::string proxy_address_of(const TListenSlot& slot) {
    std::string host = slot.addr;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host == "0.0.0.0" || host == "*") {
        host = "127.0.0.1";
    } else if (host == "::") {
        host = "::1";
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "http://" + host + ":" + std::to_string(slot.port);
}

const std::vector<std::string>& radar_proxy_files() {
    static const std::vector<std::string> files{
        "lumoproxy",
        "CA/Zorv_Downloader_Proxy.crt",
        "CA/Zorv_Downloader_Proxy.key",
        "res/favicon.png",
        "res/zorv_logo.png",
        "templates/blocked",
        "templates/cgi-style.css",
        "templates/connect-failed",
        "templates/connection-timeout",
        "templates/default",
        "templates/forwarding-failed",
        "templates/mod-support-and-service",
        "templates/mod-title",
        "templates/mod-unstable-warning",
        "templates/no-server-data",
        "templates/no-such-domain",
        "templates/untrusted",
    };
    return files;
}

TRadarMediaClientRef new_radar_media_client(const std::shared_ptr<IRadarGuiInterface>& agui, TRadarSetup setup) {
    auto radar = std::make_shared<TRadarMediaClient>(agui, std::move(setup));
    radar->init();
    return radar;
}

TRadarMediaClient::TRadarMediaClient(const std::shared_ptr<IRadarGuiInterface>& agui, TRadarSetup setup)
    : Fsetup(std::move(setup)), Fgui(agui) {
    Fproxy_folder = Fsetup.proxy_folder.empty() ? default_proxy_folder() : Fsetup.proxy_folder;
    (void)log_group_init("Radar Logs", nullptr);
    AddLog(LK_VERBOSE, "Radar (proxy)");
    FsystemProxy = Fsetup.system_proxy ? Fsetup.system_proxy : create_system_proxy_configurator();
    // The desktop's proxy settings as read and written go to the radar's log.
    if (auto* configurator = dynamic_cast<TInterfacedObjectWithLog*>(FsystemProxy.get())) {
        ILogGroupRef group;
        (void)configurator->log_group_init(group, "system_proxy", log_group());
    }
    FApi = new_proxy_api_client(log_group(), FsystemProxy, Fsetup.proxy);
}

void TRadarMediaClient::init() {
    recover_system_proxy();
    FApi->register_notification(shared_from_this());
}

TRadarMediaClient::~TRadarMediaClient() {
    Fpoll_stop.request_stop();
    Fpoll_event.set();
    Fthreads.stop();
}

void TRadarMediaClient::recover_system_proxy() {
    (void)FsystemProxy->load_initial_settings();
    // A journal without a living proxy is what a crash left: the user's own settings go back. Without a journal,
    // only a system that points at this radar's own port is taken for a crash's remains.
    if (system_proxy_journal_exists(Fproxy_folder)) {
        // A block still held by a proxy on its way out is no living proxy either.
        if (!FApi->read_proxy_instance_settings(0) || !is_own_proxy_process(FApi->binary_pid())) {
            AddLog(LK_WARNING, "Saved system proxy settings found without a running proxy. Restoring them.");
            (void)FsystemProxy->apply_initial_settings();
        }
    } else if (const std::int32_t port = configured_proxy_port(Fproxy_folder);
               FsystemProxy->is_initial_proxy_active(port)) {
        AddLog(LK_WARNING, "System already set to local proxy. Let's reset it.");
        (void)FsystemProxy->reset_to_direct(true, port);
    }
}

// State ----------------------------------------------------------------------------------------------------------

ERadarModeState TRadarMediaClient::radar_state() const {
    const std::shared_lock lock(Fmrew);
    return Fradar_state;
}

std::shared_ptr<IRadarGuiInterface> TRadarMediaClient::gui() const {
    const std::shared_lock lock(Fmrew);
    return Fgui.lock();
}

void TRadarMediaClient::set_radar_state(ERadarModeState state, bool damaged) {
    std::shared_ptr<IRadarGuiInterface> window;
    {
        const std::unique_lock lock(Fmrew);
        if (Fradar_state == state) {
            return;
        }
        Fradar_state = state;
        window = Fgui.lock();
    }
    if (state == ERadarModeState::radar_unavailable && damaged) {
        AddLog(LK_ERROR, "Radar mode is not available. You may need to reinstall the software to fix the situation.");
    }
    if (window) {
        window->DoRadarModeChange(state);
    }
}

void TRadarMediaClient::clear_gui() {
    const std::unique_lock lock(Fmrew);
    Fgui.reset();
}

void TRadarMediaClient::set_traffic_classifier(IRadarTrafficClassifierRef classifier) {
    const std::unique_lock lock(Fmrew);
    Fclassifier = std::move(classifier);
}

std::vector<ISiteSpecificsRef> TRadarMediaClient::SiteSpecifics() const {
    IRadarTrafficClassifierRef classifier;
    {
        const std::shared_lock lock(Fmrew);
        classifier = Fclassifier;
    }
    return classifier ? classifier->site_rules() : std::vector<ISiteSpecificsRef>();
}

void TRadarMediaClient::update_site_rules_from_settings() {
    IRadarTrafficClassifierRef classifier;
    {
        const std::shared_lock lock(Fmrew);
        classifier = Fclassifier;
    }
    if (classifier) {
        classifier->update_from_settings();
    }
}

// Installation ---------------------------------------------------------------------------------------------------

std::string TRadarMediaClient::certificate_file() const {
    return Fproxy_folder + "/CA/" + std::string(ca_certificate_file_name);
}

std::optional<std::string> TRadarMediaClient::located(const std::string& relative) const {
    const std::string own = Fproxy_folder + "/" + relative;
    if (file_exists(own)) {
        return own;
    }
    // The program, its images and its templates may also come with the installation.
    if (relative == "lumoproxy") {
        std::string path = Fsetup.proxy.proxy_binary;
        if (path.empty() && find_proxy_binary()) {
            path = get_proxy_binary();
        }
        return !path.empty() && file_exists(path) ? std::optional(path) : std::nullopt;
    }
    if (relative.starts_with("res/") || relative.starts_with("templates/")) {
        std::string folder =
            Fsetup.installation_folder.empty() ? proxy_installation_folder() : Fsetup.installation_folder;
        if (!folder.empty() && !folder.ends_with('/')) {
            folder += '/';
        }
        if (!folder.empty() && file_exists(folder + relative)) {
            return folder + relative;
        }
    }
    return std::nullopt;
}

bool TRadarMediaClient::proxy_check_files() {
    std::string missing;
    return proxy_check_files(missing);
}

bool TRadarMediaClient::proxy_check_files(std::string& missing) {
    // A fresh account has no authority yet: it gets its own, with a key that no other user shares.
    if (!ensure_certificate_authority(Fproxy_folder + "/CA")) {
        const OsError error = last_os_error();
        AddLog(LK_ERROR, "The proxy's certificate authority cannot be created in %s: %s",
               make_format_args(Fproxy_folder + "/CA", os_error_message(error)));
        if (!authority_write_problem(Fproxy_folder + "/CA", error).empty()) {
            missing = Fproxy_folder + "/CA";
            set_radar_state(ERadarModeState::radar_unavailable, false);
            return false;
        }
    }
    for (const std::string& relative : radar_proxy_files()) {
        if (located(relative)) {
            continue;
        }
        missing = Fproxy_folder + "/" + relative;
        ILogEventRef le;
        if (AddLog(le, LK_ERROR, "Proxy installation is damaged") && le) {
            le->AddLogText("File not found: %s", make_format_args(missing));
            le->commit();
        }
        set_radar_state(ERadarModeState::radar_unavailable);
        return false;
    }
    return true;
}

std::vector<std::string> TRadarMediaClient::chromium_databases() {
    std::vector<std::string> databases;
    for (const std::string& folder : {known_folder_path(Tknown_folder::KF_USER_ROOT) + "/.pki/nssdb",
                                      known_folder_path(Tknown_folder::KF_USER_LOCAL_APPDATA) + "/pki/nssdb"}) {
        if (file_exists(folder + "/cert9.db") &&
            std::find(databases.begin(), databases.end(), folder) == databases.end()) {
            databases.push_back(folder);
        }
    }
    return databases;
}

bool TRadarMediaClient::browsers_trust() const {
    const std::string file = certificate_file();
    const std::vector<std::string> databases = chromium_databases();
    return !databases.empty() && std::all_of(databases.begin(), databases.end(), [&](const std::string& database) {
        return ssl::store::nss_database_trusts(database, file);
    });
}

std::string TRadarMediaClient::manual_commands() const {
    const std::string file = shell_word(certificate_file());
    std::vector<std::string> lines = {
        translate("# For the system (curl, Python and the programs that read the system's certificates):"),
        "sudo cp " + file + " /usr/local/share/ca-certificates/zorv-$(id -u)-manual.crt",
        "sudo update-ca-certificates",
        translate("# For Chromium and Firefox, as yourself (each database that exists):"),
    };
    const ssl::store::TStoreEnvironment stores = ssl::store::store_environment();
    std::vector<std::string> databases = stores.nss_databases;
    if (!certutil_found()) {
        lines.push_back("sudo apt install " + std::string(certutil_package));
    }
    if (databases.empty()) {
        databases.push_back(stores.default_nss_database);
        lines.push_back("mkdir -p " + shell_word(stores.default_nss_database) + " && certutil -N --empty-password -d " +
                        shell_word("sql:" + stores.default_nss_database));
    }
    for (const std::string& database : databases) {
        lines.push_back(fmt::format("certutil -d {} -A -t C,, -n {} -i {}", shell_word("sql:" + database),
                                    shell_word(ssl::store::nss_nickname), file));
    }
    return join(lines, "\n");
}

TRadarInstallReport TRadarMediaClient::install_report() const {
    const std::shared_lock lock(Fmrew);
    return Finstall_report;
}

void TRadarMediaClient::system_trust_failed(std::string problem) {
    const bool browsers = browsers_trust();
    if (!browsers && !certutil_found()) {
        problem += (problem.empty() ? "" : " ") +
                   translate_fmt(
                       "Chromium and Firefox cannot take the authority either: certutil, which adds it to "
                       "their certificate databases, is not installed (it comes with the package %s).",
                       std::string(certutil_package));
    }
    std::string commands = manual_commands();
    {
        const std::unique_lock lock(Fmrew);
        Finstall_report = {std::move(problem), browsers, std::move(commands), Finstall_report.round + 1};
        Finstall_running = false;
    }
    if (browsers) {
        // The browsers that follow the radar trust it; only the programs that read the system's bundle do not.
        AddLog(LK_WARNING, "The proxy's authority is trusted by the browsers only: the radar runs for them");
        set_radar_state(ERadarModeState::radar_ready);
    } else {
        set_radar_state(ERadarModeState::radar_install_error);
    }
}

std::string TRadarMediaClient::engine_start_problem(IInstallerClient& client) {
    std::string path;
    (void)client.have_installer_binary(path);
    const std::shared_ptr<IRunWait> run = client.engine_start();
    std::string problem;
    std::string cause;
    std::string printed;
    int exit_code = -1;
    if (path.empty() || ::access(path.c_str(), X_OK) != 0 || !run) {
        problem = translate_fmt(
            "The program that installs the certificate is missing (%s). Installing Zorv "
            "Downloader again puts it back.",
            path.empty() ? std::string("zorv_install_engine") : path);
        cause = "the install engine is missing";
    } else {
        (void)run->read_stderr(printed);
        exit_code = run->raw_exit_code();
        switch (run->elevation_failure()) {
            case EElevationFailure::tool_missing:
                problem = translate(
                    "The system's prompt for the administrator's password (pkexec, of the polkit package) is not "
                    "installed.");
                cause = "pkexec is not installed";
                break;
            case EElevationFailure::no_authority:
                problem = translate(
                    "The system's prompt for the administrator's password cannot run: no polkit service answers on "
                    "this computer.");
                cause = "no polkit authority";
                break;
            case EElevationFailure::no_agent:
                problem = translate(
                    "The system's prompt for the administrator's password cannot show: this desktop session has no "
                    "polkit authentication agent.");
                cause = "no polkit authentication agent";
                break;
            case EElevationFailure::dismissed:
                problem = translate("The prompt for the administrator's password was cancelled.");
                cause = "the prompt was cancelled";
                break;
            case EElevationFailure::refused:
                problem = translate("This account was refused the administrator's rights.");
                cause = "the rights were refused";
                break;
            case EElevationFailure::failed:
                problem = translate_fmt(
                    "The system's prompt for the administrator's password refused to start the "
                    "install: %s",
                    std::string(
                        trim(split_lines(printed).empty() ? std::string_view() : split_lines(printed).front())));
                cause = "pkexec refused to run the install engine";
                break;
            case EElevationFailure::none:
                problem = translate_fmt(
                    "The program that installs the certificate ended before it could do it "
                    "(exit code %d).",
                    exit_code);
                cause = "the install engine ended";
                break;
        }
    }
    ILogEventRef le;
    if (AddLog(le, LK_ERROR, "Installer module cannot start") && le) {
        if (path.empty()) {
            le->AddLogText("installer binary: not found.");
        } else {
            le->AddLogText("installer binary: %s, %s", make_format_args(path, engine_version(path)));
        }
        le->AddLogText("cause: %s (exit code %d)", make_format_args(cause, exit_code));
        for (const std::string_view line : split_lines(printed)) {
            if (!trim(line).empty()) {
                le->AddLogText(" |" + std::string(trim(line)));
            }
        }
        le->commit();
    }
    return problem;
}

bool TRadarMediaClient::proxy_check_cert() {
    // The user's store is the system's bundle and the browsers' databases: the browsers that follow the radar
    // need their own, and what the bundle lacks only programs outside them miss.
    if (browsers_trust()) {
        if (!ssl::store::system_bundle_holds(certificate_file())) {
            AddLog(LK_WARNING,
                   "The system's certificates lack the proxy's authority: only the browsers trust it, and programs "
                   "that read the system's certificates refuse HTTPS pages through the radar");
        }
        set_radar_state(ERadarModeState::radar_ready);
        return true;
    }
    // An authority that nothing trusts yet is a radar not set up yet, as on the first start: nothing is damaged.
    const std::string file = certificate_file();
    const std::vector<std::string> databases = chromium_databases();
    const bool trusted_somewhere = ssl::store::system_bundle_holds(file) ||
                                   std::any_of(databases.begin(), databases.end(), [&](const std::string& database) {
                                       return ssl::store::nss_database_trusts(database, file);
                                   });
    if (!trusted_somewhere) {
        AddLog(LK_INFO, "The radar's proxy is not set up yet: its certificate authority is not trusted yet");
        set_radar_state(ERadarModeState::radar_unavailable, false);
        return false;
    }
    ILogEventRef le;
    if (AddLog(le, LK_ERROR, "Proxy installation is damaged") && le) {
        le->AddLogText("proxy CA is unknown/not trusted: \"%s\"", make_format_args(std::string(ca_subject)));
        le->commit();
    }
    set_radar_state(ERadarModeState::radar_unavailable);
    return false;
}

bool TRadarMediaClient::proxy_start_install() {
    {
        const std::unique_lock lock(Fmrew);
        const ERadarModeState state = Fradar_state;
        const bool may_start = state == ERadarModeState::radar_initial_state ||
                               state == ERadarModeState::radar_unavailable ||
                               state == ERadarModeState::radar_install_error;
        if (!may_start || Finstall_running) {
            return true;
        }
    }
    set_radar_state(ERadarModeState::radar_installing);
    // A full or closed folder is no damaged installation, and no command of the user's makes an authority there.
    if (!ensure_certificate_authority(Fproxy_folder + "/CA")) {
        if (std::string problem = authority_write_problem(Fproxy_folder + "/CA", last_os_error()); !problem.empty()) {
            fail_install(std::move(problem), false);
            return false;
        }
    }
    if (std::string missing; !proxy_check_files(missing)) {
        fail_install(
            translate_fmt("A file of the radar's proxy is missing: %s. Installing Zorv Downloader again puts "
                          "it back.",
                          missing));
        return false;
    }
    if (proxy_check_cert()) {
        return true;
    }
    std::uint64_t round = 0;
    {
        const std::unique_lock lock(Fmrew);
        Finstall_running = true;
        round = ++Finstall_round;
    }
    // The prompt of the install engine may wait for minutes: never on the caller's thread.
    const bool started = Fthreads.run("radar install", [self = shared_from_this(), round](const std::stop_token& stop) {
        self->install_certificate_authority(stop);
        const std::unique_lock lock(self->Fmrew);
        if (self->Finstall_round == round) {
            self->Finstall_running = false;
        }
    });
    if (!started) {
        const std::unique_lock lock(Fmrew);
        Finstall_running = false;
    }
    return started;
}

std::shared_ptr<IInstallerClient> TRadarMediaClient::installer_client() {
    std::shared_ptr<IInstallerClient> client = Fsetup.installer;
    if (!client && !install_engine::get_installer_client(client, true)) {
        client.reset();
    }
    if (!client) {
        AddLog(LK_ERROR, "Binary of installer module not found");
        const std::lock_guard guard(Finstaller_lock);
        Finstaller.reset();
        Fstart_problem = translate("The program that installs the certificate is missing.");
    }
    return client;
}

bool TRadarMediaClient::start_installer_client(const std::shared_ptr<IInstallerClient>& client,
                                               const TInstallerHold& hold) {
    const std::lock_guard guard(Finstaller_lock);
    // A kept client whose engine has ended would answer nothing.
    if (Finstaller == client && client->enabled()) {
        return true;
    }
    std::string path;
    if (client->start_server(hold)) {
        ILogEventRef le;
        if (AddLog(le, LK_VERBOSE, "Installer module starting") && le) {
            if (client->have_installer_binary(path)) {
                le->AddLogText("binary: %s, %s", make_format_args(path, engine_version(path)));
            } else {
                le->AddLogText("connected on the fly");
            }
            le->commit();
        }
        if (client->connect_pipe(hold)) {
            AddLog(LK_VERBOSE, "installer module client has started");
            Finstaller = client;
            return true;
        }
        // The engine ends when the hold goes.
        AddLog(LK_ERROR, "installer module client cannot start");
        Finstaller.reset();
        Fstart_problem = translate("The program that installs the certificate started, but it could not be reached.");
        return false;
    }
    Fstart_problem = engine_start_problem(*client);
    Finstaller.reset();
    return false;
}

void TRadarMediaClient::report_install_error(EOperation_result result) {
    AddLog(LK_ERROR, install_result_text(result));
    system_trust_failed(translate_fmt("The program that installs the certificate reported a failure (%s).",
                                      std::string(enum_name(result))));
}

void TRadarMediaClient::fail_install(std::string problem, bool offer_commands) {
    std::string commands = offer_commands ? manual_commands() : std::string();
    {
        const std::unique_lock lock(Fmrew);
        Finstall_report = {std::move(problem), false, std::move(commands), Finstall_report.round + 1};
        Finstall_running = false;
    }
    set_radar_state(ERadarModeState::radar_install_error);
}

void TRadarMediaClient::install_certificate_authority(const std::stop_token& stop) {
    const std::string file = certificate_file();
    // Chromium reads only the user's own database: this step runs as the user, never as root.
    const std::vector<std::string> databases = chromium_databases();
    const bool nss_done = !databases.empty() && std::all_of(databases.begin(), databases.end(), [&](const auto& db) {
        return ssl::store::nss_database_trusts(db, file);
    });
    if (!nss_done && !certutil_found()) {
        AddLog(LK_WARNING,
               fmt::format("The proxy certificate could not be added to the browsers' NSS databases: certutil is not "
                           "installed (Debian package {})",
                           certutil_package));
    } else if (!nss_done && !ssl::store::trust_for_user(file)) {
        // Firefox profiles may refuse; what counts is Chromium's database, checked at the end.
        AddLog(LK_WARNING, "The proxy certificate could not be added to every NSS database of the user");
    }
    if (ssl::store::system_bundle_holds(file)) {
        if (!proxy_check_cert()) {
            AddLog(LK_ERROR, "Installation of proxy certificate failed.");
            fail_install(translate("The browsers' certificate databases did not take the proxy's authority."));
        } else {
            AddLog(LK_INFO, "Installation of proxy certificate completed successfully.");
        }
        return;
    }
    const auto start_failed = [this] {
        std::string problem;
        {
            const std::lock_guard guard(Finstaller_lock);
            problem = Fstart_problem;
        }
        AddLog(LK_ERROR, "The install engine did not start: " + problem);
        system_trust_failed(std::move(problem));
    };
    const std::shared_ptr<IInstallerClient> client = installer_client();
    if (!client) {
        start_failed();
        return;
    }
    // Held from before the start until the install is seen ended: no other user of the engine ends it in between.
    const TInstallerHold hold = client->hold_engine();
    if (!start_installer_client(client, hold)) {
        start_failed();
        return;
    }
    {
        const std::lock_guard guard(Finstaller_lock);
        Finstaller_operation_id.clear();
    }
    std::string id;
    // The time allowed counts from the request, after the prompt has been answered.
    const std::int64_t started = std::time(nullptr);
    const EOperation_result result = client->install_certificate(hold, id, file, ca_subject, "ROOT");
    if (result != EOperation_result::opres_pending && result != EOperation_result::opres_success) {
        report_install_error(result);
        return;
    }
    {
        const std::lock_guard guard(Finstaller_lock);
        Finstaller_operation_id = id;
        Finstaller_operation_timestamp = started;
    }
    if (result == EOperation_result::opres_pending) {
        AddLog(LK_VERBOSE, "Installation of certificates has started");
    }
    while (sleep_for(stop, installer_tick)) {
        std::shared_ptr<IRemoteOperationObserver> operation;
        if (client->get_remote_op(hold, id, operation) && operation && operation->completed()) {
            finish_install(operation);
            return;
        }
        if (std::time(nullptr) - started > Fsetup.install_timeout.count()) {
            AddLog(LK_ERROR, "Installation of proxy certificate failed due to timeout error.");
            system_trust_failed(translate("The install of the certificate did not end within a minute."));
            return;
        }
    }
}

void TRadarMediaClient::finish_install(const std::shared_ptr<IRemoteOperationObserver>& operation) {
    const bool in_bundle = ssl::store::system_bundle_holds(certificate_file());
    const bool trusted = in_bundle && proxy_check_cert();
    ILogEventRef le;
    if (AddLog(le, trusted ? LK_INFO : LK_ERROR,
               trusted ? "Installation of proxy certificate completed successfully."
                       : "Installation of proxy certificate failed.") &&
        le) {
        if (const std::string report = operation->report(); !trim(report).empty()) {
            le->AddLogText("installer report to follow:");
            for (const std::string_view line : split_lines(report)) {
                if (!trim(line).empty()) {
                    le->AddLogText(" |" + std::string(trim(line)));
                }
            }
        }
        le->commit();
    }
    if (!trusted) {
        system_trust_failed(in_bundle
                                ? translate("The browsers' certificate databases did not take the proxy's authority.")
                                : translate("The install ended, but the system's certificates still lack the "
                                            "proxy's authority."));
    }
}

// The proxy --------------------------------------------------------------------------------------------------

void TRadarMediaClient::launch_proxy() {
    ERadarModeState state{};
    std::shared_ptr<IRadarGuiInterface> window;
    {
        const std::unique_lock lock(Fmrew);
        switch (Fradar_state) {
            case ERadarModeState::radar_initial_state:
                AddLog(LK_ERROR, "proxy installation not verified. Radar detection cannot start");
                break;
            case ERadarModeState::radar_ready:
                Fshutting_down = false;
                if (FApi->start_autoconnect()) {
                    Fradar_state = ERadarModeState::radar_starting;
                } else {
                    AddLog(LK_ERROR, "proxy autoconnect failed");
                    Fradar_state = ERadarModeState::radar_unavailable;
                }
                break;
            case ERadarModeState::radar_install_error:
                AddLog(LK_ERROR, "proxy not properly installed. Radar detection cannot start");
                break;
            default:
                break;
        }
        state = Fradar_state;
        window = Fgui.lock();
    }
    if (window) {
        window->DoRadarModeChange(state);
    }
}

void TRadarMediaClient::restore_system_proxy() {
    // The journal holds the user's settings of the moment of the switch; without one nothing is touched.
    (void)FsystemProxy->apply_initial_settings();
}

void TRadarMediaClient::shutdown_proxy() {
    {
        const std::unique_lock lock(Fmrew);
        Fshutting_down = true;
    }
    {
        const std::unique_lock lock(Fmrew);
        Fpoll_stop.request_stop();
    }
    Fpoll_event.set();
    restore_system_proxy();
    if (FApi->api_status() == eproxy_api_status::pastatus_connected && FApi->accept_command(2000)) {
        AddLog(LK_VERBOSE, "Shutting down proxy");
        tproxy_command_header header;
        header.init(eproxy_command_op::proxy_command_shutdown);
        header.param1 = static_cast<std::uint32_t>(eproxy_command_api_state::proxy_api_shutdown_requested);
        try {
            FApi->async_command(header, ByteView{});
        } catch (const ESilentAbort&) {
        }
    }
    FApi->schedule_shutdown(shutdown_kill_delay_ms);
}

bool TRadarMediaClient::wait_for_proxy_end(std::chrono::milliseconds timeout) {
    return FApi->wait_for_proxy_end(timeout);
}

void TRadarMediaClient::OnProxyApiConnected(iproxy_api_client& api) {
    bool ending = false;
    {
        const std::shared_lock lock(Fmrew);
        ending = Fshutting_down;
    }
    try {
        if (ending) {
            // The radar was switched off meanwhile: this proxy ends instead of taking over the desktop's proxy.
            tproxy_command_header header;
            header.init(eproxy_command_op::proxy_command_shutdown);
            header.param1 = static_cast<std::uint32_t>(eproxy_command_api_state::proxy_api_shutdown_requested);
            api.async_command(header, ByteView{});
            return;
        }
        AddLog(LK_VERBOSE, "starting proxy supervision");
        JsonObject data;
        // The password never enters a log.
        if (const auto password = read_certificate_authority_password(Fproxy_folder + "/CA")) {
            data["pk_password"] = *password;
        }
        api.async_startstop(true, true, static_cast<std::uint8_t>(esystem_proxy_state::system_proxy_proxy), &data);
    } catch (const ESilentAbort&) {
    }
}

void TRadarMediaClient::OnProxyApiDisconnected(iproxy_api_client& /*api*/) {
    {
        // Peeks in flight will never be answered on this connection.
        const std::unique_lock lock(Fmrew);
        Fdig_current.clear();
    }
    restore_system_proxy();
    set_radar_state(ERadarModeState::radar_ready);
}

void TRadarMediaClient::OnProxyApiConnectFailed(iproxy_api_client& api) {
    restore_system_proxy();
    const std::string cause = api.end_cause();
    if (cause.empty()) {
        set_radar_state(ERadarModeState::radar_unavailable);
        return;
    }
    // A proxy that said why it ended is no damaged installation: the user hears the folder and the cause.
    AddLog(LK_ERROR, "The proxy ended before it could serve: " + cause);
    std::string folder = Fproxy_folder;
    switch (touch_directory(folder, {}, proxy_room_probe)) {
        case ETouchResult::TOUCH_INSUFFICIENT_SPACE:
            fail_install(translate_fmt("The radar's proxy can't start: the disk of its folder %s is full. Make room "
                                       "there, then choose Radar mode again.",
                                       Fproxy_folder),
                         false);
            break;
        case ETouchResult::TOUCH_ACCESS_DENIED:
            fail_install(translate_fmt("The radar's proxy can't start: its folder %s can't be written.", Fproxy_folder),
                         false);
            break;
        default:
            fail_install(translate_fmt("The radar's proxy ended before it could start: %s", cause), false);
            break;
    }
}

void TRadarMediaClient::OnProxyCommandDone(iproxy_api_client& /*api*/, const tproxy_command_header& header,
                                           const TBytes& data) {
    const bool success = header.op_result == static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success);
    switch (static_cast<eproxy_command_op>(header.opcode)) {
        case eproxy_command_op::proxy_command_shutdown:
            set_radar_state(ERadarModeState::radar_ready);
            break;
        case eproxy_command_op::proxy_command_startstop: {
            const bool active = success && header.param1 == static_cast<std::uint32_t>(eproxy_state::proxy_running) &&
                                header.param2 == static_cast<std::uint32_t>(esystem_proxy_state::system_proxy_proxy);
            if (active) {
                set_radar_state(ERadarModeState::radar_active);
            }
            ILogEventRef le;
            if (AddLog(le, LK_INFO, active ? "radar mode enabled" : "radar mode disabled") && le) {
                le->AddLogText(
                    "proxy state: %s",
                    make_format_args(std::string(proxy_state_text(static_cast<std::uint8_t>(header.param1)))));
                le->AddLogText("system proxy state: %s",
                               make_format_args(std::string(system_proxy_state_name(header.param2))));
                le->AddLogText("https support: %s",
                               make_format_args(std::string(https_support_state_name(header.param4))));
                le->commit();
            }
            if (active) {
                const std::unique_lock lock(Fmrew);
                if (!Fpoll_running && !Fshutting_down) {
                    Fpoll_running = true;
                    Fpoll_event.reset();
                    Fpoll_stop = std::stop_source();
                    if (!Fthreads.run("radar poll",
                                      [self = shared_from_this(), radar = Fpoll_stop.get_token()](
                                          const std::stop_token& stop) { self->poll_loop(stop, radar); })) {
                        Fpoll_running = false;
                    }
                }
            }
            break;
        }
        case eproxy_command_op::proxy_command_get_clients_list: {
            IRadarTrafficClassifierRef classifier;
            {
                const std::shared_lock lock(Fmrew);
                classifier = Fclassifier;
            }
            if (success && classifier) {
                deliver(classifier->classify_traffic(header, data));
            }
            break;
        }
        case eproxy_command_op::proxy_command_peek_client_data: {
            std::optional<TDigURLData> dig;
            IRadarTrafficClassifierRef classifier;
            {
                const std::shared_lock lock(Fmrew);
                if (const auto found = Fdig_current.find(header.tag); found != Fdig_current.end()) {
                    dig = found->second;
                }
                classifier = Fclassifier;
            }
            TRadarFindings findings;
            if (success && dig && classifier) {
                findings = classifier->dig_stream_data(*dig, header, data);
            }
            // The dig counts as running until the digs it led to are queued: its client's purge waits for them.
            queue_digs_and_purges(findings.digs, findings.purge, header.tag);
            present(findings);
            break;
        }
        default:
            break;
    }
}

void TRadarMediaClient::deliver(const TRadarFindings& findings) {
    queue_digs_and_purges(findings.digs, findings.purge);
    present(findings);
}

void TRadarMediaClient::present(const TRadarFindings& findings) {
    const std::shared_ptr<IRadarGuiInterface> window = gui();
    if (!window) {
        return;
    }
    if (!findings.blacklist.empty()) {
        window->DoRadarBlacklistUrls(findings.blacklist);
    }
    for (const auto& item : findings.items) {
        window->DoRadarMediaFound(item);
    }
}

void TRadarMediaClient::add_dig_request(const TDigURLData& dig) {
    const std::unique_lock lock(Fmrew);
    Fdig_list.push_back(dig);
}

void TRadarMediaClient::queue_digs_and_purges(const std::vector<TDigURLData>& digs,
                                              const std::vector<std::uint32_t>& uids,
                                              std::optional<std::uint64_t> finished_dig) {
    if (digs.empty() && uids.empty() && !finished_dig) {
        return;
    }
    const std::unique_lock lock(Fmrew);
    if (finished_dig) {
        Fdig_current.erase(*finished_dig);
    }
    Fdig_list.insert(Fdig_list.end(), digs.begin(), digs.end());
    Fpurge_list.insert(Fpurge_list.end(), uids.begin(), uids.end());
}

bool TRadarMediaClient::send_next_dig() {
    TDigURLData dig;
    std::uint64_t tag = 0;
    {
        const std::unique_lock lock(Fmrew);
        if (Fdig_list.empty()) {
            return false;
        }
        // Newest first.
        dig = std::move(Fdig_list.back());
        Fdig_list.pop_back();
        tag = Fnext_tag++;
        Fdig_current[tag] = dig;
    }
    try {
        FApi->async_peek_data(dig.clientid, dig.streamid, !dig.peeks_request(), 0, peek_size, tag);
    } catch (const ESilentAbort&) {
        const std::unique_lock lock(Fmrew);
        Fdig_current.erase(tag);
        Fdig_list.push_back(std::move(dig));
        return false;
    }
    return true;
}

bool TRadarMediaClient::send_purge_list() {
    std::vector<std::uint32_t> uids;
    {
        const std::unique_lock lock(Fmrew);
        // A client goes only once nothing more is to be read of it: the proxy forgets its data with it.
        const auto digging = [&](std::uint32_t uid) {
            const auto of_client = [uid](const TDigURLData& dig) { return dig.clientid == uid; };
            return std::any_of(Fdig_list.begin(), Fdig_list.end(), of_client) ||
                   std::any_of(Fdig_current.begin(), Fdig_current.end(),
                               [&](const auto& entry) { return of_client(entry.second); });
        };
        std::vector<std::uint32_t> waiting;
        for (const std::uint32_t uid : Fpurge_list) {
            (digging(uid) ? waiting : uids).push_back(uid);
        }
        Fpurge_list.swap(waiting);
    }
    if (uids.empty()) {
        return false;
    }
    try {
        FApi->async_purge_client_list(uids);
    } catch (const ESilentAbort&) {
        const std::unique_lock lock(Fmrew);
        Fpurge_list.insert(Fpurge_list.begin(), uids.begin(), uids.end());
        return false;
    }
    return true;
}

void TRadarMediaClient::poll_loop(const std::stop_token& own, const std::stop_token& radar) {
    set_thread_name("radar poll");
    const auto stopped = [&] { return own.stop_requested() || radar.stop_requested(); };
    // Waits for the slot in short steps, so that a stop never waits for a slow reply.
    const auto slot_free = [&] {
        while (!stopped()) {
            if (FApi->accept_command(static_cast<std::uint32_t>(poll_pause.count()))) {
                return true;
            }
            if (FApi->api_status() != eproxy_api_status::pastatus_connected) {
                return false;
            }
        }
        return false;
    };
    const auto pause = [&] { return !Fpoll_event.wait(poll_pause) && !stopped(); };
    while (slot_free()) {
        const ERadarModeState state = radar_state();
        if (state == ERadarModeState::radar_ready || state == ERadarModeState::radar_starting) {
            if (!pause()) {
                break;
            }
            continue;
        }
        if (state != ERadarModeState::radar_active) {
            break;
        }
        if (send_next_dig() || send_purge_list()) {
            continue;
        }
        if (!pause() || radar_state() != ERadarModeState::radar_active) {
            continue;
        }
        if (!FApi->accept_command(0)) {
            break;
        }
        try {
            FApi->async_get_client_list(0, true, false);
        } catch (const ESilentAbort&) {
            break;
        }
    }
    const std::unique_lock lock(Fmrew);
    Fpoll_running = false;
}

}  // namespace zorv
