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
/// How long a request that lost its channel waits to see the engine's process end.
constexpr std::uint32_t engine_gone_wait_ms = 2000;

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

/// Lets the engine go when the last share of it goes: the caller's hold, or an observer's request in flight.
struct TInstallerHold::TToken {
    explicit TToken(TInstallerClient* owner) : owner(owner) {}
    TToken(const TToken&) = delete;
    TToken& operator=(const TToken&) = delete;
    ~TToken() { owner->hold_released(); }

    TInstallerClient* const owner;
};

class TInstallerClient::THeldOperations final : public IRemoteOperationRefresher, public IRemoteActionClient {
public:
    THeldOperations(std::weak_ptr<TInstallerClient> client, std::weak_ptr<TInstallerHold::TToken> token)
        : Fclient(std::move(client)), Ftoken(std::move(token)) {}

    void refresh_remote_op(std::string_view id, IRemoteOperationTransport& transport) override {
        TInstallerMessage message;
        message.init();
        message.command = EOperation_code::opcode_getop;
        message.infos = id;
        if (request(message) && message.response == EOperation_result::opres_success) {
            TMemoryStream stream(std::move(message.blob));
            transport.LoadFromStream(stream);
        }
    }
    void cancel_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override { act(operation, "cancel"); }
    void pause_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override { act(operation, "pause"); }
    void resume_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override { act(operation, "resume"); }

private:
    void act(const std::shared_ptr<IRemoteOperationObserver>& operation, std::string_view action) {
        TInstallerMessage message;
        message.init();
        message.command = EOperation_code::opcode_action;
        message.infos = operation->ID();
        message.add_param("action", action);
        (void)request(message);
    }

    // The share taken here keeps the engine until the answer, also when the caller lets its hold go meanwhile.
    bool request(TInstallerMessage& message) {
        const auto client = Fclient.lock();
        auto token = Ftoken.lock();
        if (!client || !token) {
            return false;
        }
        const TInstallerHold hold(std::move(token));
        return client->held_request(hold, message, false);
    }

    std::weak_ptr<TInstallerClient> Fclient;
    std::weak_ptr<TInstallerHold::TToken> Ftoken;
};

TInstallerClient::TInstallerClient(TInstallerClientSetup setup)
    : Fsetup(std::move(setup)), Fconnect_id(guid_to_text(new_guid())), FClient(new_pipe_client(Fconnect_id)) {
    FClient->set_socket_dir(Fsetup.socket_folder.empty() ? std::string(install_engine::root_socket_dir)
                                                         : Fsetup.socket_folder);
    FClient->set_socket_dir_owner(Fsetup.folder_owner);
    // Only the engine that this client started may get its requests.
    FClient->set_peer_rule([this](const TPipePeer& peer) { return Fengine_pid > 0 && peer.pid == Fengine_pid; });
}

TInstallerClient::~TInstallerClient() {
    const std::lock_guard lock(Flife_lock);
    (void)shutdown_locked();
}

bool TInstallerClient::is_server_running() {
    return FClient->find_server();
}

bool TInstallerClient::enabled() {
    return is_server_running() && FClient->connected();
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
    return TInstallerHold(std::make_shared<TInstallerHold::TToken>(this));
}

bool TInstallerClient::holds(const TInstallerHold& hold) const noexcept {
    return hold.Ftoken && hold.Ftoken->owner == this;
}

void TInstallerClient::hold_released() {
    // Decided under the lock that the shutdown goes under: a caller that takes a hold meanwhile either keeps this
    // engine or finds it ending and waits for a new one. The end itself is not waited for: the engine finishes what
    // it runs (an update ends this program), and the next start waits for it.
    const std::lock_guard lock(Flife_lock);
    if (--Fholds == 0) {
        (void)shutdown_locked();
    }
}

void TInstallerClient::ended_locked() {
    Flife = EEngineLife::idle;
    Fengine_pid = 0;
    FClient->disconnect();
    Flife_changed.notify_all();
}

bool TInstallerClient::start_server(const TInstallerHold& hold) {
    if (!holds(hold)) {
        return false;
    }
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

bool TInstallerClient::connect_pipe(const TInstallerHold& hold) {
    if (!holds(hold)) {
        return false;
    }
    if (connect_engine()) {
        return true;
    }
    // The engine that the last start gave ended by itself: one new start, as a request makes.
    std::uint64_t start = 0;
    {
        const std::lock_guard lock(Flife_lock);
        if (!Flast_start_ok) {
            return false;
        }
        start = Fstarts_done;
    }
    return engine_gone(start) && start_server(hold) && connect_engine();
}

bool TInstallerClient::connect_engine() {
    if (FClient->connected()) {
        return true;
    }
    const std::shared_ptr<IRunWait> run = engine_start();
    if (!run) {
        FClient->set_connect_timeout(5000);
        return FClient->connect(false);
    }
    FClient->set_connect_timeout(500);
    while (run->running()) {
        if (FClient->connect(false)) {
            return true;
        }
    }
    return false;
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

bool TInstallerClient::engine_gone(std::uint64_t start) {
    std::shared_ptr<IRunWait> run;
    {
        const std::lock_guard lock(Flife_lock);
        if (Fstarts_done != start) {
            // Another caller has noticed that end already and started the next engine.
            return true;
        }
        run = Finstaller_run;
    }
    if (!run) {
        return false;
    }
    // The channel closes a moment before the system shows the process's end.
    (void)run->wait_for_exit(engine_gone_wait_ms, {});
    const std::lock_guard lock(Flife_lock);
    if (Fstarts_done != start) {
        return true;
    }
    if (run->running()) {
        return false;
    }
    if (Flife == EEngineLife::running || Flife == EEngineLife::ending) {
        ended_locked();
    }
    return true;
}

bool TInstallerClient::held_request(const TInstallerHold& hold, TInstallerMessage& message, bool may_start) {
    if (!holds(hold)) {
        return false;
    }
    bool restarted = false;
    for (;;) {
        std::uint64_t start = 0;
        bool serves = false;
        {
            std::unique_lock lock(Flife_lock);
            Flife_changed.wait(lock, [&] { return Flife != EEngineLife::starting; });
            start = Fstarts_done;
            serves = Flife == EEngineLife::running && Finstaller_run && Finstaller_run->running();
            // Only an engine that a start gave is started again here, never a first one, nor one whose prompt the
            // user dismissed.
            if (!serves && (!may_start || restarted || !Flast_start_ok)) {
                return false;
            }
        }
        if (serves) {
            if (send_request(message, reply_size)) {
                return true;
            }
            if (!may_start || restarted || !engine_gone(start)) {
                return false;
            }
        }
        restarted = true;
        if (!start_server(hold) || !connect_engine()) {
            return false;
        }
    }
}

bool TInstallerClient::get_version(const TInstallerHold& hold, std::int32_t& major, std::int32_t& minor) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getversion;
    if (!held_request(hold, message, true) || message.response != EOperation_result::opres_success ||
        message.blob.size() < 8) {
        return false;
    }
    std::memcpy(&major, message.blob.data(), 4);
    std::memcpy(&minor, message.blob.data() + 4, 4);
    return true;
}

bool TInstallerClient::check_version(const TInstallerHold& hold) {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    return get_version(hold, major, minor) && (major != 0 || minor > 1);
}

EOperation_result TInstallerClient::operation_request(const TInstallerHold& hold, EOperation_code code,
                                                      TInstallerParams params, TBytes blob, std::string& id) {
    TInstallerMessage message;
    message.init();
    message.command = code;
    message.params = std::move(params);
    message.blob = std::move(blob);
    if (!held_request(hold, message, true)) {
        return EOperation_result::opres_disconnected;
    }
    id = message.infos;
    return message.response;
}

EOperation_result TInstallerClient::copy_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                              std::string_view dest_path, bool shell_copy) {
    return operation_request(hold, EOperation_code::opcode_copy,
                             {{"source_path", expand_client_path(source_path)},
                              {"target_path", expand_client_path(dest_path)},
                              {"shell_copy", flag(shell_copy)}},
                             {}, id);
}

EOperation_result TInstallerClient::move_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                              std::string_view dest_path) {
    return operation_request(hold, EOperation_code::opcode_move,
                             {{"source_path", expand_client_path(source_path)},
                              {"target_path", expand_client_path(dest_path)},
                              {"replace_existing", "1"},
                              {"copy_allowed", "1"},
                              {"delay_until_reboot", "0"},
                              {"write_through", "1"}},
                             {}, id);
}

EOperation_result TInstallerClient::delete_file(const TInstallerHold& hold, std::string& id,
                                                std::string_view source_path) {
    return operation_request(hold, EOperation_code::opcode_delete, {{"source_path", expand_client_path(source_path)}},
                             {}, id);
}

EOperation_result TInstallerClient::execute(const TInstallerHold& hold, std::string& id, std::string_view command_line,
                                            std::string_view application_name, std::string_view current_directory) {
    return operation_request(hold, EOperation_code::opcode_execute,
                             {{"command_line", std::string(command_line)},
                              {"application_name", expand_client_path(application_name)},
                              {"current_directory", expand_client_path(current_directory)}},
                             {}, id);
}

EOperation_result TInstallerClient::download(const TInstallerHold& hold, std::string& id, std::string_view url,
                                             std::string_view target_path, bool can_resume,
                                             const TInstallerParams& extra_header) {
    TInstallerParams params{{"source_url", std::string(url)},
                            {"target_path", expand_client_path(target_path)},
                            {"can_resume", flag(can_resume)}};
    for (const auto& [name, value] : extra_header) {
        params.emplace_back("_hdr_" + name, value);
    }
    return operation_request(hold, EOperation_code::opcode_download, std::move(params), {}, id);
}

EOperation_result TInstallerClient::install(const TInstallerHold& hold, std::string& id, const TInstallItems& rl) {
    if (rl.empty()) {
        return EOperation_result::opres_invalid_data;
    }
    TInstallItems items = rl;
    for (auto& item : items) {
        item.target_path = expand_client_path(item.target_path);
    }
    return operation_request(hold, EOperation_code::opcode_install, {{"nb_res", std::to_string(items.size())}},
                             install_engine::install_items_to_bytes(items), id);
}

bool TInstallerClient::launch_update(const TInstallerHold& hold, std::string_view installer_path,
                                     std::string_view exe_path, std::string_view installer_params,
                                     std::uint32_t kill_timeout) {
    TInstallerParams params{{"installer_path", expand_client_path(installer_path)},
                            {"exe_path", expand_client_path(exe_path)},
                            {"kill_timeout", std::to_string(kill_timeout)}};
    if (!installer_params.empty()) {
        params.emplace_back("installer_params", std::string(installer_params));
    }
    std::string id;
    const EOperation_result result = operation_request(hold, EOperation_code::opcode_update, std::move(params), {}, id);
    return result == EOperation_result::opres_pending || result == EOperation_result::opres_success;
}

EOperation_result TInstallerClient::install_certificate(const TInstallerHold& hold, std::string& id,
                                                        std::string_view cert_filepath, std::string_view cert_cname,
                                                        std::string_view store) {
    return operation_request(hold, EOperation_code::opcode_cert_install,
                             {{"cert_path", expand_client_path(cert_filepath)},
                              {"cert_store", std::string(store)},
                              {"cert_cname", std::string(cert_cname)}},
                             {}, id);
}

EOperation_result TInstallerClient::remove_certificate(const TInstallerHold& hold, std::string& id,
                                                       std::string_view cert_filepath, std::string_view store) {
    return operation_request(hold, EOperation_code::opcode_cert_remove,
                             {{"cert_path", expand_client_path(cert_filepath)}, {"cert_store", std::string(store)}}, {},
                             id);
}

bool TInstallerClient::set_var(const TInstallerHold& hold, std::string_view name, std::string_view value) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_setvar;
    message.add_param(name, value);
    return held_request(hold, message, true) && message.response == EOperation_result::opres_success;
}

bool TInstallerClient::get_var(const TInstallerHold& hold, std::string_view name, std::string& value) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getvar;
    message.add_param(name, "");
    if (!held_request(hold, message, true) || message.response != EOperation_result::opres_success) {
        return false;
    }
    value = message.param(name).value_or(std::string());
    return true;
}

bool TInstallerClient::get_remote_op(const TInstallerHold& hold, std::string_view operation_id,
                                     std::shared_ptr<IRemoteOperationObserver>& progress) {
    if (operation_id.empty()) {
        return false;
    }
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_getop;
    message.infos = operation_id;
    // An operation lives in the engine that runs it: a new engine would not know it.
    if (!held_request(hold, message, false) || message.response != EOperation_result::opres_success) {
        return false;
    }
    const auto operation = TRemoteOperation::create_client();
    const auto carrier = std::make_shared<THeldOperations>(weak_from_this(), hold.Ftoken);
    operation->RegisterRefresher(carrier);
    operation->SetActionClient(carrier);
    TMemoryStream stream(std::move(message.blob));
    operation->LoadFromStream(stream);
    progress = operation;
    return true;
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
