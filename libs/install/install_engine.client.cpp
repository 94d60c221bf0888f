#include "libs/install/install_engine.client.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/guid.hpp"
#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "libs/install/install_engine.hpp"

namespace zorv {

namespace {

constexpr std::size_t reply_size = 512;
constexpr auto poll_interval = std::chrono::milliseconds(100);
/// How long the client waits for an engine to end after its work, so that the next start finds it gone.
constexpr std::uint32_t engine_end_wait_ms = 10000;

// The process behind a pidfd, as the system shows it.
pid_t pid_of_handle(std::uint64_t handle) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(handle));
    std::string line;
    while (std::getline(info, line)) {
        if (line.starts_with("Pid:")) {
            return static_cast<pid_t>(parse_integer<std::int64_t>(trim(line.substr(4))).value_or(0));
        }
    }
    return 0;
}

std::string flag(bool value) {
    return value ? "-1" : "0";
}

}  // namespace

std::string expand_client_path(std::string_view path) {
    std::string value(path);
    if (value == "~" || value.starts_with("~/")) {
        value = expand_path_variables(value);
    }
    return install_engine::expand_known_names(value);
}

TInstallerClient::TInstallerClient(TInstallerClientSetup setup)
    : Fsetup(std::move(setup)), Fconnect_id(guid_to_text(new_guid())), FClient(new_pipe_client(Fconnect_id)) {
    FClient->set_socket_dir(Fsetup.socket_folder.empty() ? std::string(install_engine::root_socket_dir)
                                                         : Fsetup.socket_folder);
    FClient->set_socket_dir_owner(Fsetup.folder_owner);
    // Only the engine that this client started may get its requests.
    FClient->set_peer_rule([this](const TPipePeer& peer) { return Fengine_pid > 0 && peer.pid == Fengine_pid; });
}

TInstallerClient::~TInstallerClient() {
    // This class's own shutdown: a derived part is already gone here.
    TInstallerClient::shutdown_server();
}

bool TInstallerClient::is_server_running() {
    return FClient->find_server();
}

bool TInstallerClient::enabled() {
    return is_server_running() && FClient->connected();
}

void TInstallerClient::set_enabled(bool value) {
    if (value == FClient->connected()) {
        return;
    }
    if (value) {
        start_server();
        connect_pipe();
    } else {
        shutdown_server();
        disconnect_pipe();
    }
}

bool TInstallerClient::have_installer_binary(std::string& path) {
    const std::lock_guard lock(Flife_lock);
    if (!Fbin_searched) {
        return false;
    }
    path = FInstaller_bin;
    return true;
}

std::shared_ptr<IRunWait> TInstallerClient::engine_start() const {
    const std::lock_guard lock(Flife_lock);
    return Finstaller_run;
}

TInstallerHold TInstallerClient::hold_engine() {
    {
        const std::lock_guard lock(Flife_lock);
        ++Fholds;
    }
    return TInstallerHold([this] {
        {
            const std::lock_guard lock(Flife_lock);
            --Fholds;
        }
        release_engine();
    });
}

void TInstallerClient::ended_locked() {
    Flife = EEngineLife::idle;
    Fengine_pid = 0;
    // Whatever the old engine still ran has gone with it.
    Fpending.clear();
    Fend_deferred = false;
    Flife_changed.notify_all();
}

bool TInstallerClient::start_server() {
    std::unique_lock lock(Flife_lock);
    for (;;) {
        if (Flife == EEngineLife::starting) {
            // Everybody who needs the engine during its start (and its prompt) shares that start.
            const std::uint64_t start = Fstarts_done;
            Flife_changed.wait(lock, [&] { return Fstarts_done != start; });
            if (!Flast_start_ok) {
                return false;
            }
            continue;
        }
        if (Flife == EEngineLife::ending) {
            // A new engine can't serve under the name that the old one still holds.
            if (Finstaller_run && Finstaller_run->running()) {
                Flife_changed.wait_for(lock, poll_interval);
                continue;
            }
            ended_locked();
        }
        break;
    }
    if (Flife == EEngineLife::running) {
        if (Finstaller_run && Finstaller_run->running() && is_server_running()) {
            return true;
        }
        ended_locked();
    }
    if (!Finstaller_run && is_server_running()) {
        return true;
    }
    if (!Fbin_searched) {
        Fbin_searched = true;
        FInstaller_bin = Fsetup.engine;
        if (FInstaller_bin.empty()) {
            const std::string& own = get_this_module_path();
            FInstaller_bin = own.substr(0, own.rfind('/') + 1) + "zorv_install_engine";
        }
    }
    const std::string binary = FInstaller_bin;
    if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
        return false;
    }
    Flife = EEngineLife::starting;
    lock.unlock();
    std::shared_ptr<IRunWait> run;
    bool started = false;
    {
        // Whoever waits for this start learns its outcome, also when it raised.
        const ScopeExit finish([&] {
            lock.lock();
            Finstaller_run = run;
            Flife = started ? EEngineLife::running : EEngineLife::idle;
            if (!started) {
                Fengine_pid = 0;
            }
            Flast_start_ok = started;
            ++Fstarts_done;
            Flife_changed.notify_all();
        });
        started = launch_engine(binary, run);
    }
    return started;
}

bool TInstallerClient::launch_engine(const std::string& binary, std::shared_ptr<IRunWait>& run) {
    std::vector<std::string> arguments = Fsetup.launcher;
    arguments.insert(arguments.end(), {binary, Fconnect_id});
    if (!Fsetup.socket_folder.empty()) {
        arguments.insert(arguments.end(), {"-sock_dir", Fsetup.socket_folder});
    }
    const std::string folder = binary.substr(0, binary.rfind('/') + 1);
    if (!shell_execute_args(run, arguments, folder, Fsetup.launcher.empty(), false, true) || !run) {
        return false;
    }
    Fengine_pid = pid_of_handle(run->handle());
    while (run->running()) {
        if (is_server_running()) {
            return true;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

bool TInstallerClient::ended_since_start() const {
    const std::lock_guard lock(Flife_lock);
    return Flast_start_ok && (Flife == EEngineLife::ending || Flife == EEngineLife::idle);
}

bool TInstallerClient::connect_pipe() {
    // An engine that the last start gave and that has ended since, as nothing kept it, fails no caller: its next
    // request waits for that end and starts a new engine.
    if (FClient->connected() || ended_since_start()) {
        return true;
    }
    const std::shared_ptr<IRunWait> run = engine_start();
    if (run) {
        FClient->set_connect_timeout(500);
        while (run->running()) {
            if (FClient->connect(false)) {
                return true;
            }
        }
        return ended_since_start();
    }
    FClient->set_connect_timeout(5000);
    return FClient->connect(false) || ended_since_start();
}

bool TInstallerClient::shutdown_server() {
    const std::lock_guard lock(Flife_lock);
    return shutdown_locked();
}

bool TInstallerClient::shutdown_locked() {
    if (Flife != EEngineLife::running || Fengine_pid <= 0 || !is_server_running()) {
        return true;
    }
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_shutdown;
    TBytes reply;
    bool done = FClient->send_message(install_engine::installer_message_to_bytes(message), reply);
    if (done && reply.size() >= 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, reply.data(), 4);
        done = value != 0;
    }
    FClient->disconnect();
    Flife = EEngineLife::ending;
    Flife_changed.notify_all();
    return done;
}

void TInstallerClient::disconnect_pipe() {
    FClient->disconnect();
}

bool TInstallerClient::send_request(TInstallerMessage& message, std::size_t initial_reply_size) {
    std::copy(install_engine::message_header.begin(), install_engine::message_header.end(), message.HDR.bytes.begin());
    TBytes reply;
    reply.reserve(initial_reply_size);
    if (!FClient->send_message(install_engine::installer_message_to_bytes(message), reply) || reply.empty()) {
        return false;
    }
    return install_engine::installer_message_from_bytes(reply, message);
}

bool TInstallerClient::get_version(std::int32_t& major, std::int32_t& minor) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getversion;
    if (!counted_request(message, true) || message.response != EOperation_result::opres_success ||
        message.blob.size() < 8) {
        return false;
    }
    std::memcpy(&major, message.blob.data(), 4);
    std::memcpy(&minor, message.blob.data() + 4, 4);
    return true;
}

bool TInstallerClient::check_version() {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    return get_version(major, minor) && (major != 0 || minor > 1);
}

EOperation_result TInstallerClient::operation_request(EOperation_code code, TInstallerParams params, TBytes blob,
                                                      std::string& id) {
    TInstallerMessage message;
    message.init();
    message.command = code;
    message.params = std::move(params);
    message.blob = std::move(blob);
    if (!counted_request(message, true, [&](bool replied) { note_pending(replied, message); })) {
        operation_requested(EOperation_result::opres_disconnected);
        return EOperation_result::opres_disconnected;
    }
    id = message.infos;
    operation_requested(message.response);
    return message.response;
}

void TInstallerClient::note_pending(bool replied, const TInstallerMessage& message) {
    if (replied && message.response == EOperation_result::opres_pending) {
        Fpending.insert(message.infos);
    }
}

void TInstallerClient::operation_requested(EOperation_result result) {
    if (result != EOperation_result::opres_pending) {
        release_engine();
    }
}

bool TInstallerClient::counted_request(TInstallerMessage& message, bool may_start,
                                       const std::function<void(bool)>& answered) {
    if (!claim_request(may_start)) {
        return false;
    }
    bool replied = false;
    {
        const ScopeExit done([&] { request_done(replied, answered); });
        replied = send_request(message, reply_size);
    }
    return replied;
}

bool TInstallerClient::claim_request(bool may_start) {
    // Each round is an engine that ended between its start and this request: a few are plenty.
    for (int round = 0; round < 3; ++round) {
        {
            std::unique_lock lock(Flife_lock);
            while (Flife == EEngineLife::starting) {
                const std::uint64_t start = Fstarts_done;
                Flife_changed.wait(lock, [&] { return Fstarts_done != start; });
            }
            if (Flife == EEngineLife::running) {
                ++Frequests;
                return true;
            }
            // Only an engine that a start gave and that has ended since is started again here, never a first one.
            if (!may_start || !Flast_start_ok) {
                return false;
            }
        }
        if (!start_server() || !connect_pipe()) {
            return false;
        }
    }
    return false;
}

void TInstallerClient::request_done(bool replied, const std::function<void(bool)>& answered) {
    bool decide = false;
    {
        const std::lock_guard lock(Flife_lock);
        --Frequests;
        if (answered) {
            answered(replied);
        }
        decide = Frequests == 0 && std::exchange(Fend_deferred, false);
    }
    if (decide) {
        release_engine();
    }
}

void TInstallerClient::operation_seen(const IRemoteOperationObserver& operation) {
    if (!operation.completed()) {
        return;
    }
    {
        const std::lock_guard lock(Flife_lock);
        if (Fpending.erase(operation.ID()) == 0) {
            return;
        }
    }
    release_engine();
}

void TInstallerClient::release_engine() {
    std::shared_ptr<IRunWait> run;
    {
        // Decided under the lock that the shutdown goes under: a caller that takes a hold meanwhile either keeps
        // this engine or finds it ending and waits for a new one.
        const std::lock_guard lock(Flife_lock);
        if (Fholds > 0 || !Fpending.empty() || Flife != EEngineLife::running) {
            return;
        }
        if (Frequests > 0) {
            Fend_deferred = true;
            return;
        }
        (void)shutdown_locked();
        run = Finstaller_run;
    }
    if (run) {
        (void)run->wait_for_exit(engine_end_wait_ms, {});
    }
    const std::lock_guard lock(Flife_lock);
    if (Flife == EEngineLife::ending && Finstaller_run == run && !(run && run->running())) {
        ended_locked();
    }
}

EOperation_result TInstallerClient::copy_file(std::string& id, std::string_view source_path, std::string_view dest_path,
                                              bool shell_copy) {
    return operation_request(EOperation_code::opcode_copy,
                             {{"source_path", expand_client_path(source_path)},
                              {"target_path", expand_client_path(dest_path)},
                              {"shell_copy", flag(shell_copy)}},
                             {}, id);
}

EOperation_result TInstallerClient::move_file(std::string& id, std::string_view source_path,
                                              std::string_view dest_path) {
    return operation_request(EOperation_code::opcode_move,
                             {{"source_path", expand_client_path(source_path)},
                              {"target_path", expand_client_path(dest_path)},
                              {"replace_existing", "1"},
                              {"copy_allowed", "1"},
                              {"delay_until_reboot", "0"},
                              {"write_through", "1"}},
                             {}, id);
}

EOperation_result TInstallerClient::delete_file(std::string& id, std::string_view source_path) {
    return operation_request(EOperation_code::opcode_delete, {{"source_path", expand_client_path(source_path)}}, {},
                             id);
}

EOperation_result TInstallerClient::execute(std::string& id, std::string_view command_line,
                                            std::string_view application_name, std::string_view current_directory) {
    return operation_request(EOperation_code::opcode_execute,
                             {{"command_line", std::string(command_line)},
                              {"application_name", expand_client_path(application_name)},
                              {"current_directory", expand_client_path(current_directory)}},
                             {}, id);
}

EOperation_result TInstallerClient::download(std::string& id, std::string_view url, std::string_view target_path,
                                             bool can_resume, const TInstallerParams& extra_header) {
    TInstallerParams params{{"source_url", std::string(url)},
                            {"target_path", expand_client_path(target_path)},
                            {"can_resume", flag(can_resume)}};
    for (const auto& [name, value] : extra_header) {
        params.emplace_back("_hdr_" + name, value);
    }
    return operation_request(EOperation_code::opcode_download, std::move(params), {}, id);
}

EOperation_result TInstallerClient::install(std::string& id, const TInstallItems& rl) {
    if (rl.empty()) {
        return EOperation_result::opres_invalid_data;
    }
    TInstallItems items = rl;
    for (auto& item : items) {
        item.target_path = expand_client_path(item.target_path);
    }
    return operation_request(EOperation_code::opcode_install, {{"nb_res", std::to_string(items.size())}},
                             install_engine::install_items_to_bytes(items), id);
}

bool TInstallerClient::launch_update(std::string_view installer_path, std::string_view exe_path,
                                     std::string_view installer_params, std::uint32_t kill_timeout) {
    TInstallerParams params{{"installer_path", expand_client_path(installer_path)},
                            {"exe_path", expand_client_path(exe_path)},
                            {"kill_timeout", std::to_string(kill_timeout)}};
    if (!installer_params.empty()) {
        params.emplace_back("installer_params", std::string(installer_params));
    }
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_update;
    message.params = std::move(params);
    if (!counted_request(message, true, [&](bool replied) { note_pending(replied, message); })) {
        operation_requested(EOperation_result::opres_disconnected);
        return false;
    }
    operation_requested(message.response);
    return message.response == EOperation_result::opres_pending || message.response == EOperation_result::opres_success;
}

EOperation_result TInstallerClient::install_certificate(std::string& id, std::string_view cert_filepath,
                                                        std::string_view cert_cname, std::string_view store) {
    return operation_request(EOperation_code::opcode_cert_install,
                             {{"cert_path", expand_client_path(cert_filepath)},
                              {"cert_store", std::string(store)},
                              {"cert_cname", std::string(cert_cname)}},
                             {}, id);
}

EOperation_result TInstallerClient::remove_certificate(std::string& id, std::string_view cert_filepath,
                                                       std::string_view store) {
    return operation_request(EOperation_code::opcode_cert_remove,
                             {{"cert_path", expand_client_path(cert_filepath)}, {"cert_store", std::string(store)}}, {},
                             id);
}

bool TInstallerClient::set_var(std::string_view name, std::string_view value) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_setvar;
    message.add_param(name, value);
    return counted_request(message, true) && message.response == EOperation_result::opres_success;
}

bool TInstallerClient::get_var(std::string_view name, std::string& value) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getvar;
    message.add_param(name, "");
    if (!counted_request(message, true) || message.response != EOperation_result::opres_success) {
        return false;
    }
    value = message.param(name).value_or(std::string());
    return true;
}

bool TInstallerClient::get_remote_op(std::string_view operation_id,
                                     std::shared_ptr<IRemoteOperationObserver>& progress) {
    if (operation_id.empty()) {
        return false;
    }
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getop;
    message.infos = operation_id;
    if (!counted_request(message, false) || message.response != EOperation_result::opres_success) {
        return false;
    }
    const auto operation = TRemoteOperation::create_client();
    operation->RegisterRefresher(shared_from_this());
    operation->SetActionClient(shared_from_this());
    TMemoryStream stream(std::move(message.blob));
    operation->LoadFromStream(stream);
    progress = operation;
    operation_seen(*operation);
    return true;
}

void TInstallerClient::refresh_remote_op(std::string_view id, IRemoteOperationTransport& transport) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getop;
    message.infos = id;
    if (counted_request(message, false) && message.response == EOperation_result::opres_success) {
        TMemoryStream stream(std::move(message.blob));
        transport.LoadFromStream(stream);
        if (const auto* operation = dynamic_cast<const IRemoteOperationObserver*>(&transport)) {
            operation_seen(*operation);
        }
    }
}

bool TInstallerClient::send_action(const std::shared_ptr<IRemoteOperationObserver>& operation,
                                   std::string_view action) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_action;
    message.infos = operation->ID();
    message.add_param("action", action);
    return counted_request(message, false) && message.response == EOperation_result::opres_success;
}

void TInstallerClient::cancel_op(const std::shared_ptr<IRemoteOperationObserver>& operation) {
    send_action(operation, "cancel");
}

void TInstallerClient::pause_op(const std::shared_ptr<IRemoteOperationObserver>& operation) {
    send_action(operation, "pause");
}

void TInstallerClient::resume_op(const std::shared_ptr<IRemoteOperationObserver>& operation) {
    send_action(operation, "resume");
}

namespace install_engine {

bool get_installer_client(std::shared_ptr<IInstallerClient>& client, bool shared) {
    if (!shared) {
        client = std::make_shared<TInstallerClient>();
        return true;
    }
    static std::mutex lock;
    static std::shared_ptr<IInstallerClient> the_client;
    const std::lock_guard guard(lock);
    if (!the_client) {
        the_client = std::make_shared<TInstallerClient>();
    }
    client = the_client;
    return true;
}

}  // namespace install_engine

}  // namespace zorv
