#pragma once

// The proxy's server object: its configuration and log, the shared memory that publishes the runtime state and keeps
// the program single, the control connection's listener and loop, the browser listeners with their worker pool, the
// client table with its storage limits, the bypass hosts and HTTPS support.
//
// The program starts idle: `run_proxy` publishes the runtime state and serves one controller at a time on the
// calling thread; the browser listeners open only on the controller's start command. `run_proxy` returns the exit
// code: 0 when no controller came within the accept time-out or one asked for the end, 10037 when another instance
// runs, the shared memory cannot be written or the control port cannot be bound.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.interfaces.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"
#include "libs/openssl/proxy.base.log_object.hpp"
#include "libs/openssl/socket_interfaces.certificates.hpp"

namespace zorv {

class TSharedMemory;
class ICertificateFactory;

/// The shared memory block of the runtime state, and its size.
inline constexpr std::string_view proxy_shared_memory_name = "{E0EADC28-7B41-46CF-A6EE-C2124FCE8682}";
inline constexpr std::uint64_t proxy_shared_memory_size = 1048576;
inline constexpr int proxy_exit_another_instance = 10037;

/// What the command line says: "-cf FILE" (or "-config_file", "-cf:FILE"), "-li ADDRESS", "-ap PORT".
struct Tproxy_command_line {
    std::string config_file;
    std::string listen_ip;
    std::string api_port;

    /// Only "-" starts a switch, since "/" starts paths.
    [[nodiscard]] static Tproxy_command_line parse(int argc, const char* const* argv);
};

/// The control port of the command line: a number from 1024 to 65535, else nothing.
[[nodiscard]] std::optional<std::int32_t> command_line_api_port(std::string_view text);

class Tproxy_server final : public TInterfacedObjectWithProxyLog,
                            public izorv_connect_notify,
                            public std::enable_shared_from_this<Tproxy_server> {
public:
    /// Loads the configuration, starts the log and takes the shared memory; `init` builds the rest.
    Tproxy_server(ISystemProxyConfiguratorRef system_proxy, Tproxy_command_line command_line,
                  proxy_client_factory client_factory);
    ~Tproxy_server() override;

    /// Builds what a single instance needs; `new_proxy_server` calls it.
    void build();
    /// True when this process owns the shared memory: the pool, the table and the rest exist then, a journal of the
    /// system proxy left by a crash has been restored, and the system proxy is this program's to change.
    [[nodiscard]] bool single_instance() const;

    [[nodiscard]] std::shared_ptr<Tproxy_settings> config() const { return Fconfig; }
    [[nodiscard]] ISystemProxyConfiguratorRef system_proxy() const { return Fsystem_proxy; }
    [[nodiscard]] bool running();
    [[nodiscard]] eproxy_state proxy_state();
    [[nodiscard]] ehttps_support_state https_state();
    [[nodiscard]] eproxy_command_api_state api_state();
    [[nodiscard]] std::string command_addr() const;
    [[nodiscard]] std::string command_address();
    [[nodiscard]] std::int32_t command_port();
    [[nodiscard]] izorv_worker_pool_ref workers();
    [[nodiscard]] std::shared_ptr<ICertificateFactory> certificate_factory();
    [[nodiscard]] iaddrinfo_cache_ref addrinfo_cache() const { return Faddrinfo_cache; }

    void register_notification(const iproxy_server_notif_ref& observer);
    void unregister_notification(const iproxy_server_notif_ref& observer);

    /// Runs the control connection until the program must end; the exit code.
    [[nodiscard]] std::int32_t run_proxy();
    /// Closes the control listener and waits until the loop has let it go; true when there was none.
    bool api_stop();
    /// Ends the program as a controller's shutdown would: from a signal's thread, say.
    void request_shutdown();
    [[nodiscard]] bool shutdown_requested() const { return Fshutdown.load(); }
    [[nodiscard]] eproxy_state proxy_start();
    [[nodiscard]] eproxy_state proxy_stop(std::uint32_t timeout_ms);
    [[nodiscard]] ehttps_support_state start_https_support(std::string_view password, bool force);
    /// Trusts the authority of the started HTTPS support in the machine's store when it isn't yet, which needs the
    /// rights to change that store (the radar asks the install engine instead). The HTTPS state afterwards;
    /// `prompt` is what an elevation would show.
    [[nodiscard]] ehttps_support_state install_CA(std::string_view prompt);
    /// Publishes the runtime state; false (and the block is given up) when it cannot be written.
    bool shared_update();

    // Client table, storage limits, bypass hosts.
    /// Called by a connection on each change of its state; `bypass` tells a CONNECT to tunnel untouched.
    void client_state_changed(const iproxy_client_ref& client, eclient_connection_state state,
                              const Tchat_stream* stream, bool& bypass);
    [[nodiscard]] iproxy_client_ref find_client(std::uint32_t uid);
    [[nodiscard]] std::shared_ptr<ThttpRequest_buffer> find_client_buffer(std::uint32_t uid, std::uint32_t stream_id,
                                                                          bool response);
    bool forget_client(std::uint32_t uid);
    std::int32_t apply_storage_limits(std::uint32_t client_limit, std::int64_t data_limit);
    std::int32_t purge_before(std::int64_t timestamp);
    std::int32_t purge_oldest(std::int32_t n);
    std::int32_t purge_client_list(std::span<const std::uint32_t> uids);
    void load_bypass_hosts();
    [[nodiscard]] bool is_bypassed_host(std::string_view host);
    void bypass_ended();
    /// Whether `connected` leads to one of the listeners of the browsers or of the control connection.
    [[nodiscard]] bool is_own_listener(const izorv_socket& connected);
    /// Whether an address that `host` resolves to, with `port`, is one of those listeners'. A lookup stops waiting once
    /// `client` (a browser's descriptor; below 0 for none) hangs up.
    [[nodiscard]] bool is_own_target(std::string_view host, std::int32_t port, int client = -1);
    /// Counts a tunnel that failed before it ran.
    void bypass_failed() { bypass_ended(); }

    // Reports.
    [[nodiscard]] tclient_connection_stats get_client_stats();
    [[nodiscard]] JsonObject runtime_state();
    std::int32_t clients_list_json(std::uint16_t filter, JsonObject& root, tclient_connection_stats& stats,
                                   bool with_headers, bool with_data);
    [[nodiscard]] std::string clients_infos_json(const JsonArray& search, bool regex, bool with_query,
                                                 std::uint32_t header_flags);

    // The worker pool's calls.
    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override;
    void notify_pool_failure() override;

    /// The user's key of the control connection.
    [[nodiscard]] const TProxyApiKey& api_key() const { return Fapi_key; }

private:
    void logging_startup();
    void logging_shutdown();
    bool shared_init();
    void recover_system_proxy();
    [[nodiscard]] izorv_socket_ref bind_api_port();
    [[nodiscard]] eproxy_command_api_state run_api_sync();
    bool start_listening();
    [[nodiscard]] izorv_socket_ref command_listener();
    void set_proxy_state(eproxy_state state);
    void reset();
    [[nodiscard]] std::vector<iproxy_client_ref> snapshot();

    std::shared_ptr<Tproxy_settings> Fconfig;
    ISystemProxyConfiguratorRef Fsystem_proxy;
    Tproxy_command_line Fcommand_line;
    proxy_client_factory Fclient_factory;
    std::shared_ptr<ICertificateFactory> FcertFactory;
    std::map<std::uint32_t, iproxy_client_ref> Flive;
    izorv_worker_pool_ref FWorkers;
    std::vector<std::string> Fbypass_dict;
    std::unique_ptr<TSharedMemory> Fshared_mem;
    ILogDispatcherRef Flog_dispatcher;
    ILogDispatcherRef Fnotif_dispatcher;
    iaddrinfo_cache_ref Faddrinfo_cache;
    std::atomic<std::int64_t> Flast_limits_check{0};
    izorv_socket_ref Fcommand_listener;
    std::string Fcommand_address;
    std::int32_t Fcommand_port = 0;
    iproxy_server_notif_ref Fnotif;
    TProxyApiKey Fapi_key{};
    bool Fhave_key = false;
    ehttps_support_state Fhttps_state = ehttps_support_state::https_support_disabled;
    eproxy_state Fproxy_state = eproxy_state::proxy_stopped;
    eproxy_command_api_state Fapi_state = eproxy_command_api_state::proxy_api_stopped;
    std::atomic<std::int32_t> Ftotal_started_connection{0};
    std::atomic<std::int32_t> Fcurrent_bypass_count{0};
    std::atomic<std::int32_t> Ftotal_bypass_count{0};
    bool Fbuilt = false;
    std::atomic<bool> Fshutdown{false};
    izorv_socket_ref Fcontroller;
};
using iproxy_server = std::shared_ptr<Tproxy_server>;

/// Makes the server and builds what a single instance needs.
[[nodiscard]] iproxy_server new_proxy_server(ISystemProxyConfiguratorRef system_proxy, Tproxy_command_line command_line,
                                             proxy_client_factory client_factory);

/// Serves one controller on a thread of its own ("Api Server") while the calling one waits; the state that ends the
/// connection.
[[nodiscard]] eproxy_command_api_state serve_proxy_api(Tproxy_server& server, const izorv_socket_ref& socket);

}  // namespace zorv
