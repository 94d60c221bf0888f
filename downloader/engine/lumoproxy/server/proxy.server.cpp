#include "downloader/engine/lumoproxy/server/proxy.server.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/ipc.objects.shared_memory.hpp"
#include "core/os/os.utils.version_responder.hpp"
#include "core/path/path.utils.information.hpp"
#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"

namespace zorv {

namespace {

constexpr std::string_view cat_api = "proxy_api";

bool any_address(std::string_view address) {
    return address.empty() || address == "0.0.0.0" || address == "::0";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Texts and small records

std::string_view proxy_state_text(std::uint8_t state) noexcept {
    static constexpr std::array<std::string_view, 5> texts{"stopped", "starting", "running", "stopping", "error"};
    return state < texts.size() ? texts[state] : "?";
}

std::string_view api_state_text(std::uint8_t state) noexcept {
    static constexpr std::array<std::string_view, 11> texts{"command api stopped",
                                                            "command api waiting connection",
                                                            "command api connected",
                                                            "command api client gone",
                                                            "command api shutdown requested",
                                                            "command api error listening port busy",
                                                            "command api error shared mem not available",
                                                            "command api error timed out waiting for a connection",
                                                            "command api error exception raised",
                                                            "command api error rogue api client",
                                                            "command api error other"};
    return state < texts.size() ? texts[state] : "unknown command api error code";
}

std::string parent_domain_pattern(std::string_view pattern) {
    std::vector<std::string_view> labels = split(pattern, ".");
    if (!labels.empty() && labels.front() == "*") {
        labels.erase(labels.begin());
    }
    if (labels.empty()) {
        return {};
    }
    labels.front() = "*";
    return join(labels, ".");
}

std::int32_t tclient_connection_stats::nb_active() const noexcept {
    return nb[2] + nb[3] + nb[4] + nb[5] + nb[6] + nb[7];
}
std::int32_t tclient_connection_stats::nb_finished() const noexcept {
    return nb[8];
}
std::int32_t tclient_connection_stats::nb_valid() const noexcept {
    return nb[5] + nb[6] + nb[7] + nb[8];
}

std::optional<std::int32_t> command_line_api_port(std::string_view text) {
    const auto port = parse_integer<std::int32_t>(trim(text));
    if (!port || *port < 1024 || *port > 65535) {
        return std::nullopt;
    }
    return port;
}

Tproxy_command_line Tproxy_command_line::parse(int argc, const char* const* argv) {
    Tproxy_command_line line;
    const std::array<std::pair<std::array<std::string_view, 2>, std::string*>, 3> switches{{
        {{"cf", "config_file"}, &line.config_file},
        {{"li", "listen_ip"}, &line.listen_ip},
        {{"ap", "api_port"}, &line.api_port},
    }};
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.size() < 2 || argument[0] != '-') {
            continue;
        }
        const std::string_view rest = argument.substr(1);
        for (const auto& [names, target] : switches) {
            for (const std::string_view name : names) {
                if (rest == name && index + 1 < argc) {
                    *target = argv[++index];
                } else if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == ':') {
                    *target = std::string(rest.substr(name.size() + 1));
                }
            }
        }
    }
    return line;
}

// ---------------------------------------------------------------------------------------------------------------
// Construction and the log

Tproxy_server::Tproxy_server(ISystemProxyConfiguratorRef system_proxy, Tproxy_command_line command_line,
                             proxy_client_factory client_factory)
    : Fconfig(std::make_shared<Tproxy_settings>(false)),
      Fsystem_proxy(std::move(system_proxy)),
      Fcommand_line(std::move(command_line)),
      Fclient_factory(std::move(client_factory)) {
    logging_startup();
    if (Fsystem_proxy && is_logged("system_proxy")) {
        ILogEventRef le;
        if (AddLog(le, LK_INFO, "System proxy", "system_proxy") && le) {
            le->AddLogTextArray(Fsystem_proxy->display_active_configuration());
        }
    }
    (void)shared_init();
}

iproxy_server new_proxy_server(ISystemProxyConfiguratorRef system_proxy, Tproxy_command_line command_line,
                               proxy_client_factory client_factory) {
    auto server =
        std::make_shared<Tproxy_server>(std::move(system_proxy), std::move(command_line), std::move(client_factory));
    server->build();
    return server;
}

void Tproxy_server::build() {
    if (!single_instance()) {
        return;
    }
    recover_system_proxy();
    Faddrinfo_cache = socket_zorv::get_addrinfo_cache(true);
    load_bypass_hosts();
    const Tproxy_global_settings settings = Fconfig->config();
    set_log_set(settings.log_set);
    const std::int32_t workers = Fconfig->max_client_connections();
    const bool stored_zero = Fconfig->get(&Tproxy_global_settings::max_client_connections) <= 0;
    FWorkers = socket_zorv::new_worker_pool(shared_from_this(), workers);
    FWorkers->set_max_thread_count(stored_zero ? std::max(workers, 2048) : workers);
    AddLog(LK_INFO, "Worker pool: %d threads at start, at most %d",
           make_format_args(workers, FWorkers->max_thread_count()), cat_api);
    Faddrinfo_cache->set_cache_expiration_sec(settings.domain_name_cache_duration_sec);
    if (auto key = load_or_create_proxy_api_key()) {
        Fapi_key = *key;
        Fhave_key = true;
    } else {
        AddLog(LK_CRITICAL, "The key of the control connection (%s) cannot be read or created",
               make_format_args(proxy_api_key_file()), cat_api);
    }
    Fbuilt = true;
}

Tproxy_server::~Tproxy_server() {
    try {
        reset();
        logging_shutdown();
        Fshared_mem.reset();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor never throws
    }
}

void Tproxy_server::logging_startup() {
    const std::lock_guard lock(Fsync);
    set_log_group(global_log_root());
    const std::string path = Fcommand_line.config_file;
    const bool loaded = Fconfig->load_config_file(path);
    if (!loaded) {
        Fconfig->set_default();
    }
    const Tproxy_global_settings settings = Fconfig->config();
    Flog_set = settings.log_set;
    const std::string log_file = settings.fq_log_file();
    if (force_file_directory(log_file)) {
        // Every run writes a file of its own, with the time of the start in its name, as the GUI program does.
        Flog_dispatcher = new_log_file_dispatcher(log_file, "{time} {type}", true, nullptr);
        register_dispatcher(Flog_dispatcher);
    }
    // The first entry starts the root and its session header, so it comes once the file is there to receive it.
    if (auto* owner = dynamic_cast<TInterfacedObjectWithLog*>(Fsystem_proxy.get()); owner && Flog_group) {
        ILogGroupRef group;
        if (owner->log_group_init(group, "system_proxy", Flog_group) && group) {
            (void)group->AddLogText("System proxy");
            (void)group->commit();
        }
    }
    if (Flog_group) {
        (void)Flog_group->AddStartupInfoLog(true);
        (void)Flog_group->AddCpuLog(true);
        (void)Flog_group->AddmemoryLog(true);
    }
    if (loaded) {
        AddLog(LK_INFO, "Loading configuration file %s", make_format_args(Fconfig->config_filepath()), cat_api);
    } else if (!path.empty()) {
        AddLog(LK_WARNING, "Configuration file %s is not accessible or damaged. Loading default values",
               make_format_args(path), cat_api);
    } else {
        AddLog(LK_INFO, "No configuration file found, loading default values", cat_api);
    }
    ILogEventRef le;
    if (AddLog(le, LK_HINT, "Log set:", cat_api) && le) {
        le->AddLogTextArray(Flog_set);
    }
}

void Tproxy_server::logging_shutdown() {
    // The footer and the last state of every record reach the file before its writer ends.
    if (Flog_group) {
        Flog_group->stop();
    }
    if (Flog_dispatcher) {
        unregister_dispatcher(Flog_dispatcher);
        Flog_dispatcher->shutdown(true, false);
        Flog_dispatcher.reset();
    }
}

bool Tproxy_server::shared_init() {
    const std::lock_guard lock(Fsync);
    if (Fshared_mem) {
        return true;
    }
    auto block = std::make_unique<TSharedMemory>(proxy_shared_memory_name, proxy_shared_memory_size);
    if (block->open(esharedMemoryOpenMode::smom_create_new, 0)) {
        Fshared_mem = std::move(block);
        return true;
    }
    TSharedMemory other(proxy_shared_memory_name, proxy_shared_memory_size);
    if (other.open(esharedMemoryOpenMode::smom_open_existing, 0)) {
        AddLog(LK_ERROR, "Another instance of proxy (PID %d) is running. Only one instance is allowed at a time",
               make_format_args(static_cast<std::int64_t>(other.creator_pid())), cat_api);
        other.close();
    } else {
        AddLog(LK_ERROR, "Unable to create proxy's shared memory. Can't continue.", cat_api);
    }
    return false;
}

bool Tproxy_server::single_instance() const {
    return Fshared_mem != nullptr || Fbuilt;
}

void Tproxy_server::recover_system_proxy() {
    if (!Fsystem_proxy) {
        return;
    }
    // A journal without a living proxy is what a crash leaves behind: put the user's own settings back.
    if (system_proxy_journal_exists(default_proxy_folder())) {
        const bool restored = Fsystem_proxy->apply_initial_settings();
        ILogEventRef le;
        if (AddLog(le, restored ? LK_WARNING : LK_ERROR,
                   restored ? "Saved system proxy settings were restored"
                            : "Saved system proxy settings could not be restored",
                   "system_proxy") &&
            le) {
            le->AddLogText("Restore was triggered to recover from a probable proxy crash or external shutdown");
        }
        return;
    }
    const std::vector<TListenSlot> slots = Fconfig->get(&Tproxy_global_settings::listen_list);
    if (slots.empty() || !Fsystem_proxy->is_initial_proxy_active(slots.front().port)) {
        return;
    }
    const bool reset = Fsystem_proxy->reset_to_direct(true, slots.front().port);
    ILogEventRef le;
    if (AddLog(le, reset ? LK_WARNING : LK_ERROR,
               reset ? "Initial system proxy value was reset to \"direct\" (bypass)"
                     : "System proxy state failed to be set to \"direct\" (bypass)",
               "system_proxy") &&
        le) {
        le->AddLogText("Reset of was triggered to recover from a probable proxy crash or external shutdown");
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Getters and the observer

bool Tproxy_server::running() {
    return proxy_state() == eproxy_state::proxy_running;
}
eproxy_state Tproxy_server::proxy_state() {
    const std::lock_guard lock(Fsync);
    return Fproxy_state;
}
ehttps_support_state Tproxy_server::https_state() {
    const std::lock_guard lock(Fsync);
    return Fhttps_state;
}
eproxy_command_api_state Tproxy_server::api_state() {
    const std::lock_guard lock(Fsync);
    return Fapi_state;
}
std::string Tproxy_server::command_addr() const {
    return Fconfig->get(&Tproxy_global_settings::command_addr);
}
std::string Tproxy_server::command_address() {
    const std::lock_guard lock(Fsync);
    return Fcommand_address;
}
std::int32_t Tproxy_server::command_port() {
    const std::lock_guard lock(Fsync);
    return Fcommand_port;
}
izorv_worker_pool_ref Tproxy_server::workers() {
    const std::lock_guard lock(Fsync);
    return FWorkers;
}
izorv_socket_ref Tproxy_server::command_listener() {
    const std::lock_guard lock(Fsync);
    return Fcommand_listener;
}
std::shared_ptr<ICertificateFactory> Tproxy_server::certificate_factory() {
    const std::lock_guard lock(Fsync);
    return FcertFactory;
}

void Tproxy_server::register_notification(const iproxy_server_notif_ref& observer) {
    const std::lock_guard lock(Fsync);
    Fnotif = observer;
    if (auto sink = std::dynamic_pointer_cast<ILogEventNotifySink>(observer)) {
        Fnotif_dispatcher = new_notif_dispatcher(sink, nullptr);
        register_dispatcher(Fnotif_dispatcher);
    }
}

void Tproxy_server::unregister_notification(const iproxy_server_notif_ref& observer) {
    const std::lock_guard lock(Fsync);
    if (Fnotif != observer) {
        return;
    }
    Fnotif.reset();
    if (Fnotif_dispatcher) {
        unregister_dispatcher(Fnotif_dispatcher);
        Fnotif_dispatcher.reset();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The control connection's outer loop

izorv_socket_ref Tproxy_server::bind_api_port() {
    std::string address = Fcommand_line.listen_ip;
    if (!address.empty()) {
        AddLog(LK_VERBOSE, "API listen IP set by command line to %s", make_format_args(address), cat_api);
    } else {
        address = command_addr();
        if (address.empty()) {
            address = "localhost";
        }
        AddLog(LK_VERBOSE, "API listen IP set by conf to %s", make_format_args(address), cat_api);
    }
    std::int32_t port = Fconfig->get(&Tproxy_global_settings::command_port);
    if (const auto given = command_line_api_port(Fcommand_line.api_port)) {
        port = *given;
        AddLog(LK_VERBOSE, "API listen port set by command line to %d", make_format_args(port), cat_api);
    } else {
        AddLog(LK_VERBOSE, "API listen port set by conf to %d", make_format_args(port), cat_api);
    }
    izorv_socket_ref socket = socket_zorv::new_socket(false);
    socket->set_non_blocking(true);
    if (!socket->bind_to(address, port, 1)) {
        switch (socket->last_error()) {
            case 10048:
                AddLog(LK_ERROR, "Can't bind proxy API port to %s:%d: something is already listening on port %d",
                       make_format_args(address, port, port), cat_api);
                break;
            case 11001:
                AddLog(LK_ERROR, "Can't bind proxy API port to %s:%d: The hostname is not resolvable",
                       make_format_args(address, port), cat_api);
                break;
            default:
                AddLog(LK_ERROR, "Can't bind proxy API port to %s:%d: %s",
                       make_format_args(address, port, socket->last_error_text(true)), cat_api);
                break;
        }
        return nullptr;
    }
    const std::int32_t bound = port == 0 ? socket->port_number() : port;
    {
        const std::lock_guard lock(Fsync);
        Fcommand_address = address;
        Fcommand_port = bound;
    }
    if (any_address(address)) {
        AddLog(LK_INFO, "API port %d listen to any source", make_format_args(bound), cat_api);
    } else {
        AddLog(LK_INFO, "API port %d listen to %s", make_format_args(bound, address), cat_api);
    }
    return socket;
}

std::int32_t Tproxy_server::run_proxy() {
    std::unique_lock lock(Fsync);
    if (Fapi_state == eproxy_command_api_state::proxy_api_waiting ||
        Fapi_state == eproxy_command_api_state::proxy_api_connected) {
        return 0;
    }
    // The worker pool holds this server until a run ends; a run that can't begin lets go of it at once.
    const auto release_workers = [&] {
        if (FWorkers) {
            FWorkers->set_notif_interface(nullptr);
        }
    };
    if (!Fshared_mem) {
        AddLog(LK_CRITICAL, "API cannot start (Another instance is running). Can't continue", cat_api);
        Fapi_state = eproxy_command_api_state::proxy_api_error_port_busy;
        return proxy_exit_another_instance;
    }
    if (!Fhave_key) {
        // Without the user's key no command could be checked, so none may be taken.
        AddLog(LK_CRITICAL, "API cannot start (no key for the control connection). Can't continue", cat_api);
        Fapi_state = eproxy_command_api_state::proxy_api_error_other;
        release_workers();
        return proxy_exit_another_instance;
    }
    Fcommand_listener = bind_api_port();
    if (!Fcommand_listener || !Fcommand_listener->is_valid()) {
        AddLog(LK_CRITICAL, "API cannot start (API port already in use ?). proxy must be closed now. Can't continue",
               cat_api);
        Fcommand_listener.reset();
        Fapi_state = eproxy_command_api_state::proxy_api_error_port_busy;
        release_workers();
        return proxy_exit_another_instance;
    }
    Fapi_state = eproxy_command_api_state::proxy_api_waiting;
    if (!shared_update()) {
        AddLog(LK_CRITICAL, "API cannot start (shared memory not writable). Can't continue", cat_api);
        Fapi_state = eproxy_command_api_state::proxy_api_error_shared_mem;
        Fcommand_listener->close(true);
        Fcommand_listener.reset();
        release_workers();
        return proxy_exit_another_instance;
    }
    AddLog(LK_INFO, "%d bytes of shared data published in %s",
           make_format_args(static_cast<std::int64_t>(proxy_shared_memory_size), std::string(proxy_shared_memory_name)),
           cat_api);
    lock.unlock();
    for (;;) {
        const eproxy_command_api_state result = run_api_sync();
        lock.lock();
        if (result == eproxy_command_api_state::proxy_api_shutdown_requested ||
            result == eproxy_command_api_state::proxy_api_error_timeout || Fshutdown) {
            AddLog(LK_INFO, "API stopped. result: %d", make_format_args(0), cat_api);
            Fapi_state = eproxy_command_api_state::proxy_api_stopped;
            if (Fcommand_listener) {
                Fcommand_listener->close(true);
                Fcommand_listener.reset();
            }
            (void)shared_update();
            lock.unlock();
            reset();
            AddLog(LK_INFO, "API stopped with exit code %d", make_format_args(0), cat_api);
            return 0;
        }
        if (Fcommand_listener && Fcommand_listener->is_valid() && Fcommand_listener->is_listening()) {
            lock.unlock();
            continue;
        }
        if (Fcommand_listener) {
            Fcommand_listener->close(true);
        }
        Fcommand_listener = bind_api_port();
        if (!Fcommand_listener) {
            AddLog(LK_CRITICAL, "API cannot start. proxy must be closed now. Can't continue", cat_api);
            Fapi_state = eproxy_command_api_state::proxy_api_error_port_busy;
            lock.unlock();
            reset();
            AddLog(LK_INFO, "API stopped with exit code %d", make_format_args(proxy_exit_another_instance), cat_api);
            return proxy_exit_another_instance;
        }
        lock.unlock();
    }
}

eproxy_command_api_state Tproxy_server::run_api_sync() {
    using enum eproxy_command_api_state;
    try {
        const std::uint32_t timeout = effective_command_accept_timeout(Fconfig->stored());
        for (;;) {
            izorv_socket_ref listener;
            {
                const std::lock_guard lock(Fsync);
                listener = Fcommand_listener;
            }
            if (Fshutdown) {
                return proxy_api_shutdown_requested;
            }
            izorv_socket_ref client = listener ? listener->do_accept(timeout) : nullptr;
            if (Fshutdown) {
                if (client) {
                    client->close(true);
                }
                return proxy_api_shutdown_requested;
            }
            eproxy_command_api_state result = proxy_api_error_timeout;
            if (client) {
                {
                    const std::lock_guard lock(Fsync);
                    Fcontroller = client;
                }
                result = serve_proxy_api(*this, client);
                client->close(true);
                {
                    const std::lock_guard lock(Fsync);
                    Fcontroller.reset();
                }
                if (Fshutdown) {
                    return proxy_api_shutdown_requested;
                }
                if (result == proxy_api_connected) {
                    continue;
                }
            } else {
                AddLog(LK_INFO, "API listening socket closed. Reason: %s",
                       make_format_args(listener ? listener->last_error_text(true) : std::string("no listener")),
                       cat_api);
                const std::lock_guard lock(Fsync);
                if (Fcommand_listener) {
                    Fcommand_listener->close(true);
                }
            }
            console_write_line_fmt("API client gone with result %s",
                                   make_format_args(std::string(api_state_text(static_cast<std::uint8_t>(result)))),
                                   true);
            return result;
        }
    } catch (const Exception& error) {
        console_write_line_fmt("API gone due to Exception %s", make_format_args(std::string(error.what())), true);
    } catch (...) {
        console_write_line("API gone due to uncatched Exception", true);
    }
    return proxy_api_error_exception_raised;
}

bool Tproxy_server::api_stop() {
    std::unique_lock lock(Fsync);
    if (!Fcommand_listener) {
        return true;
    }
    Fcommand_listener->do_shutdown(true);
    while (Fcommand_listener) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return false;
}

void Tproxy_server::request_shutdown() {
    Fshutdown = true;
    const std::lock_guard lock(Fsync);
    if (Fcommand_listener) {
        Fcommand_listener->do_shutdown(true);
    }
    if (Fcontroller) {
        Fcontroller->do_shutdown(true);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The browser listeners

eproxy_state Tproxy_server::proxy_start() {
    bool start = false;
    {
        const std::lock_guard lock(Fsync);
        if (Fproxy_state == eproxy_state::proxy_stopped && FWorkers) {
            Fproxy_state = eproxy_state::proxy_starting;
            start = true;
        }
    }
    if (start) {
        (void)start_listening();
    }
    return proxy_state();
}

bool Tproxy_server::start_listening() {
    const Tproxy_global_settings settings = Fconfig->config();
    set_proxy_state(eproxy_state::proxy_starting);
    std::vector<izorv_socket_ref> sockets;
    for (const TListenSlot& slot : settings.listen_list) {
        // An IPv6 address ("::1", "::") needs a socket of its family; a host name keeps the IPv4 one.
        izorv_socket_ref socket = socket_zorv::new_socket(slot.addr.find(':') != std::string::npos);
        socket->set_non_blocking(true);
        socket->set_data_timeout(static_cast<std::uint32_t>(effective_data_timeout_ms(settings)));
        if (socket->bind_to(slot.addr, slot.port, settings.listen_backlog > 0 ? settings.listen_backlog : 128)) {
            if (any_address(slot.addr)) {
                AddLog(LK_INFO, "Port %d bound on any IP addresses", make_format_args(slot.port), cat_api);
            } else {
                AddLog(LK_INFO, "Port %d bound on IP address %s", make_format_args(slot.port, slot.addr), cat_api);
            }
            sockets.push_back(std::move(socket));
            continue;
        }
        switch (socket->last_error()) {
            case 10048:
                AddLog(LK_ERROR, "Can't bind listen port to %s:%d: Port %d already in use",
                       make_format_args(slot.addr, slot.port, slot.port), cat_api);
                break;
            case 11001:
                AddLog(LK_ERROR, "Can't bind listen port to %s:%d: Host not found",
                       make_format_args(slot.addr, slot.port), cat_api);
                break;
            default:
                AddLog(LK_ERROR, "Can't bind listen port to %s:%d: %s",
                       make_format_args(slot.addr, slot.port, socket->last_error_text(true)), cat_api);
                break;
        }
    }
    if (sockets.empty()) {
        AddLog(LK_ERROR, "There is no listening socket defined in the settings. Can't start proxy", cat_api);
        set_proxy_state(eproxy_state::proxy_in_error);
        return false;
    }
    AddLog(LK_INFO, "Start listening on %d socket(s), with a maximum of %d connections active at once",
           make_format_args(static_cast<std::int64_t>(sockets.size()), FWorkers->max_thread_count()), cat_api);
    FWorkers->set_notif_interface(shared_from_this());
    FWorkers->set_head_timeout_ms(static_cast<std::uint32_t>(effective_request_head_timeout_ms(settings)));
    set_stored_traffic_limit(settings.stored_data_limit > 0 ? settings.stored_data_limit : -1);
    FWorkers->set_listen_list(std::move(sockets));
    if (!FWorkers->start()) {
        AddLog(LK_ERROR, "The worker pool could not be started. Can't start proxy", cat_api);
        set_proxy_state(eproxy_state::proxy_in_error);
        return false;
    }
    set_proxy_state(eproxy_state::proxy_running);
    return true;
}

eproxy_state Tproxy_server::proxy_stop(std::uint32_t timeout_ms) {
    if (proxy_state() != eproxy_state::proxy_running) {
        return proxy_state();
    }
    set_proxy_state(eproxy_state::proxy_stopping);
    eproxy_state next = eproxy_state::proxy_stopping;
    try {
        if (FWorkers->stop(timeout_ms)) {
            next = eproxy_state::proxy_stopped;
        }
        end_bypass_tunnels(this);
    } catch (...) {
        set_proxy_state(next);
        throw;
    }
    set_proxy_state(next);
    return next;
}

void Tproxy_server::set_proxy_state(eproxy_state state) {
    iproxy_server_notif_ref observer;
    {
        const std::lock_guard lock(Fsync);
        Fproxy_state = state;
        observer = Fnotif;
    }
    if (observer) {
        try {
            observer->proxy_state_changed(*this, state);
        } catch (...) {  // NOLINT(bugprone-empty-catch): an observer's fault changes nothing here
        }
    }
}

void Tproxy_server::reset() {
    if (FWorkers) {
        (void)proxy_stop(5000);
    }
    const std::lock_guard lock(Fsync);
    if (FWorkers) {
        FWorkers->set_notif_interface(nullptr);
    }
    if (Fcommand_listener) {
        Fcommand_listener->close(true);
        Fcommand_listener.reset();
    }
    Fcommand_address.clear();
    Fcommand_port = 0;
    if (FcertFactory) {
        FcertFactory->reset();
        FcertFactory.reset();
        Fhttps_state = ehttps_support_state::https_support_disabled;
    }
    Fapi_state = eproxy_command_api_state::proxy_api_stopped;
    Fnotif.reset();
    Flive.clear();
}

void Tproxy_server::on_connection(const izorv_socket_ref& socket, const TBytes& first_data) {
    Ftotal_started_connection.fetch_add(1);
    if (!Fclient_factory) {
        socket->close(true);
        return;
    }
    try {
        const iproxy_client_ref client = Fclient_factory(shared_from_this(), socket);
        if (client) {
            client->serve_sync(first_data);
        }
    } catch (const Exception& error) {
        AddLog(LK_ERROR, "Browser connection: %s", make_format_args(std::string(error.what())), "client_connections");
    }
}

void Tproxy_server::notify_pool_failure() {
    if (Fsystem_proxy && single_instance()) {
        (void)Fsystem_proxy->apply_initial_settings();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// HTTPS support

ehttps_support_state Tproxy_server::install_CA(std::string_view /*prompt*/) {
    const std::lock_guard lock(Fsync);
    if (!FcertFactory) {
        return Fhttps_state;
    }
    const std::string authority = FcertFactory->ca_path();
    if (ssl::store::is_certificate_installed(authority, ssl::store::store_kind::ROOT)) {
        AddLog(LK_VERBOSE, "Our certificate authority (CA) is already trusted in the system.", "https_support");
        return Fhttps_state;
    }
    if (ssl::store::install_certificate_file(authority, ssl::store::store_kind::ROOT)) {
        AddLog(LK_INFO, "Our certificate authority (CA) as been added to the trusted root in this system.",
               "https_support");
        Fhttps_state = ehttps_support_state::https_support_enabled;
    }
    return Fhttps_state;
}

ehttps_support_state Tproxy_server::start_https_support(std::string_view password, bool force) {
    using enum ehttps_support_state;
    const std::lock_guard lock(Fsync);
    if (Fhttps_state == https_support_enabled && FcertFactory) {
        return https_support_enabled;
    }
    Fhttps_state = https_support_disabled;
    const Tproxy_global_settings settings = Fconfig->config();
    if (!force && !settings.feature_flags.contains(ERUNTIME_FEATURE::RUNTIME_FEATURE_HTTPS_INSPECTION)) {
        return https_support_disabled;
    }
    std::shared_ptr<ICertificateFactory> factory;
    if (!get_certificate_factory(factory, true) || !factory) {
        AddLog(LK_ERROR, "SSL Library is not present", "https_support");
        Fhttps_state = https_support_no_ssl_lib;
        return Fhttps_state;
    }
    AddLog(LK_VERBOSE, "SSL Library loaded", "https_support");
    Fhttps_state = factory->init(settings.fq_ca_directory(), settings.fq_cert_cache(), password);
    const auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    const auto files = [&](ILogEventRef& le, bool with_cache) {
        if (!le) {
            return;
        }
        le->AddLogText(
            "CA folder (%s): %s ",
            make_format_args(settings.fq_ca_directory(), exists(settings.fq_ca_directory()) ? "exists" : "not found"));
        if (with_cache) {
            le->AddLogText(
                "cert cache folder (%s): %s ",
                make_format_args(settings.fq_cert_cache(), exists(settings.fq_cert_cache()) ? "exists" : "not found"));
        }
        le->AddLogText(
            "CA cert (%s): %s ",
            make_format_args(settings.fq_ca_cert_file(), exists(settings.fq_ca_cert_file()) ? "found" : "not found"));
        le->AddLogText("CA key (%s): %s", make_format_args(settings.fq_ca_key_file(),
                                                           exists(settings.fq_ca_key_file()) ? "found" : "not found"));
    };
    ILogEventRef le;
    switch (Fhttps_state) {
        case https_support_disabled:
            AddLog(LK_INFO, "HTTPS support is disabled", "https_support");
            break;
        case https_support_enabled:
            AddLog(LK_INFO, "HTTPS support enabled", "https_support");
            break;
        case https_support_ca_not_trusted:
            AddLog(LK_WARNING,
                   "HTTPS support enabled, but our certificate authority is not present in the root certificate store",
                   "https_support");
            break;
        case https_support_ca_not_found:
        case https_support_privkey_not_found:
            AddLog(le, LK_ERROR, "HTTPS support disabled: one certificate file was not found or is not accessible",
                   "https_support");
            files(le, false);
            break;
        case https_support_damaged_data:
            AddLog(le, LK_ERROR, "HTTPS support disabled: certificate file is damaged", "https_support");
            files(le, false);
            break;
        case https_support_no_ssl_lib:
            AddLog(LK_ERROR, "HTTPS support disabled: SSL Library is not available", "https_support");
            break;
        case https_support_bad_password:
            AddLog(LK_ERROR, "HTTPS support disabled: The password to decrypt the CA key is either missing or invalid",
                   "https_support");
            break;
        case https_support_access_denied:
            AddLog(le, LK_ERROR, "HTTPS support disabled: Access to a key file or folder is denied", "https_support");
            files(le, true);
            break;
    }
    if (Fhttps_state == https_support_enabled || Fhttps_state == https_support_ca_not_trusted) {
        factory->set_trusted_cas_file(settings.fq_trusted_cas_file());
        factory->set_trusted_cas_directory(settings.fq_trusted_cas_directory());
        if (const std::string file = factory->trusted_cas_file(); !file.empty()) {
            AddLog(LK_INFO, "trusted certificate authorities file: %s", make_format_args(file), "https_support");
        }
        if (const std::string folder = factory->trusted_cas_directory(); !folder.empty()) {
            AddLog(LK_INFO, "trusted certificate authorities folder: %s", make_format_args(folder), "https_support");
        }
        FcertFactory = std::move(factory);
    }
    return Fhttps_state;
}

}  // namespace zorv
