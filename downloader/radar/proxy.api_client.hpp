#pragma once

// The program's one handle on the local proxy `lumoproxy`: it finds the executable, starts it (a session of its own,
// no inherited descriptors) or attaches to an instance that runs already, reads the runtime state that the instance
// publishes in shared memory, and talks to its control port with frames signed by the user's own key, one command at
// a time. Only a process of this user whose executable is a `lumoproxy` is ever attached to or signalled, and it is
// held by a pidfd from the check on, so a recycled process id never reaches another program.
//
// Notifications reach one registered client, outside every lock, on whichever thread finished the work. A command
// that cannot take the command slot, or meets a dead connection, raises `ESilentAbort` and sends nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/json.hpp"
#include "core/base/task_group.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/os/os.runapp.hpp"
#include "core/platform/event.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"
#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"

namespace zorv {

ZORV_ENUM(eproxy_api_status, std::uint8_t, "proxy.base", pastatus_not_available, pastatus_available,
          pastatus_connected);

/// The quiet cancellation of a command: every handler takes it as "nothing happened".
ZORV_EXCEPTION(ESilentAbort, Exception);

using socket_core::TIfaceWithIp;

class iproxy_api_client;

/// The radar's side of the control client.
class iproxy_api_notification_client {
public:
    virtual ~iproxy_api_notification_client() = default;
    /// The connection is up and the instance's runtime state is known.
    virtual void OnProxyApiConnected(iproxy_api_client& api) = 0;
    /// `disconnect` ran, or the process was ended by `schedule_shutdown`.
    virtual void OnProxyApiDisconnected(iproxy_api_client& api) = 0;
    /// A connection attempt failed, the proxy could not be started, or a started one published no readable state.
    virtual void OnProxyApiConnectFailed(iproxy_api_client& api) = 0;
    /// An asynchronous command ended: the reply, or a cleared header whose result is `proxy_api_disconnected`.
    virtual void OnProxyCommandDone(iproxy_api_client& api, const tproxy_command_header& header,
                                    const TBytes& data) = 0;
};
using iproxy_api_notification_client_ref = std::shared_ptr<iproxy_api_notification_client>;

class iproxy_api_client {
public:
    virtual ~iproxy_api_client() = default;

    [[nodiscard]] virtual std::int32_t timeout() = 0;
    virtual void set_timeout(std::int32_t value) = 0;
    [[nodiscard]] virtual bool connected() = 0;
    [[nodiscard]] virtual std::string api_host() = 0;
    [[nodiscard]] virtual std::string api_port() = 0;
    [[nodiscard]] virtual bool remote_connect() = 0;
    [[nodiscard]] virtual eproxy_api_status api_status() = 0;
    [[nodiscard]] virtual bool api_still_alive() = 0;
    [[nodiscard]] virtual std::string binary_code_status() = 0;
    [[nodiscard]] virtual std::string binary_path() = 0;
    [[nodiscard]] virtual std::uint32_t binary_pid() = 0;
    /// Why the proxy that this client started last ended in failure, in its own words (the last line of its standard
    /// error); empty while it runs, after a clean end, or when it said nothing.
    [[nodiscard]] virtual std::string end_cause() = 0;
    [[nodiscard]] virtual std::string binary_version() = 0;
    [[nodiscard]] virtual std::string proxy_configuration_directory() = 0;
    [[nodiscard]] virtual std::vector<std::string> proxy_log_files() = 0;
    [[nodiscard]] virtual std::string proxy_settings_json() = 0;
    [[nodiscard]] virtual std::vector<TListenSlot> listen_list() = 0;
    [[nodiscard]] virtual std::string ca_folder() = 0;
    [[nodiscard]] virtual std::string cache_folder() = 0;
    [[nodiscard]] virtual bool https_support() = 0;
    [[nodiscard]] virtual std::vector<TIfaceWithIp> ProxyIfaces() = 0;
    [[nodiscard]] virtual std::string trusted_cas_directory() = 0;
    [[nodiscard]] virtual std::string trusted_cas_file() = 0;
    [[nodiscard]] virtual std::vector<std::string> proxy_log_set() = 0;
    [[nodiscard]] virtual std::uint8_t proxy_state() = 0;
    [[nodiscard]] virtual std::uint8_t https_state() = 0;
    [[nodiscard]] virtual std::uint8_t system_proxy_state() = 0;
    /// Connected, with a command in flight at this moment.
    [[nodiscard]] virtual bool command_pending() = 0;
    /// Replaces the receiver (null allowed); it is held weakly.
    virtual void register_notification(const iproxy_api_notification_client_ref& aclient) = 0;
    virtual bool connect() = 0;
    /// True when there was no connection; false otherwise, also when a command in flight keeps it open.
    virtual bool disconnect() = 0;
    virtual bool start_proxy_executable(bool check_running) = 0;
    /// Restores the user's system proxy settings, then ends the process (SIGTERM, then SIGKILL).
    virtual bool stop_proxy_executable() = 0;
    virtual bool start_autoconnect() = 0;
    virtual bool start_connect(std::string_view host, std::string_view port) = 0;
    virtual bool drain_input() = 0;
    virtual void async_command(const tproxy_command_header& cmd, ByteView extra_data) = 0;
    virtual void async_command(const tproxy_command_header& cmd, const JsonObject* json_data) = 0;
    /// The caller's header becomes the reply header.
    virtual eproxy_api_result sync_command(tproxy_command_header& cmd, TBytes& response_data, ByteView in_data) = 0;
    virtual void async_startstop(bool start_proxy, bool start_https, std::uint8_t system_proxy_op,
                                 const JsonObject* data) = 0;
    /// `tag` is echoed in the reply, so that the caller finds what the reply is about.
    virtual void async_peek_data(std::uint32_t client_uid, std::uint32_t stream_id, bool response, std::uint32_t offset,
                                 std::uint32_t size, std::uint64_t tag = 0) = 0;
    virtual void async_purge_client_list(std::uint32_t n) = 0;
    virtual void async_purge_client_list(const std::vector<std::uint32_t>& uid_list) = 0;
    /// `include_states` holds bit n for the connection state n.
    virtual void async_get_client_list(std::uint16_t include_states, bool include_headers, bool include_data) = 0;
    /// Waits (without claiming it) for the command slot; true when it is free and the connection alive.
    virtual bool accept_command(std::uint32_t timeout_ms) = 0;
    /// Ends the process unless it has ended `delay_ms` later.
    virtual void schedule_shutdown(std::uint32_t delay_ms) = 0;
    /// Waits until the process that this client started or attached to has ended; true when it has (or none is
    /// known).
    virtual bool wait_for_proxy_end(std::chrono::milliseconds timeout) = 0;
};
using iproxy_api_client_ref = std::shared_ptr<iproxy_api_client>;

/// Where the client looks, and with which key it signs. Empty members take the user's own.
struct Tproxy_api_client_setup {
    std::string proxy_binary;  ///< the executable; empty: `find_proxy_binary`
    std::string api_key_file;  ///< empty: the proxy folder's "api.key"
    /// The pause between a start and the first look at the runtime state; nothing: 5000 ms by the processor count.
    std::optional<std::chrono::milliseconds> start_pause;
};

/// "lumoproxy", looked for in the user's proxy folder and then where this program is installed.
[[nodiscard]] bool find_proxy_binary();
/// The executable found by `find_proxy_binary`; empty before it or when there is none.
[[nodiscard]] std::string get_proxy_binary();

/// Whether `pid` is a process of this user, in this process's mount namespace (where its shared memory is seen),
/// running an executable named "lumoproxy" (or exactly `executable`).
[[nodiscard]] bool is_own_proxy_process(std::uint32_t pid, std::string_view executable = {});

/// Takes the runtime state JSON as the control client keeps it.
struct Tproxy_runtime_state {
    std::string binary_path;
    std::uint32_t binary_pid = 0;
    std::string api_ip;
    std::string api_port;
    std::int32_t api_state = 0;
    bool shutdown_requested = false;
    std::uint8_t proxy_state = 0;
    std::uint8_t https_state = 0;
    std::uint8_t system_proxy_state = 0;
    std::string version;
    std::string code_status;
    std::vector<TListenSlot> listen_list;
    std::vector<std::string> log_files;
    std::vector<std::string> log_set;
    std::vector<TIfaceWithIp> network_interfaces;
    bool https_support = false;
    std::string ca_folder;
    std::string cache_folder;
    std::string trusted_cas_file;
    std::string trusted_cas_directory;
    std::string conf_dir;
    std::int32_t listening_sockets_count = 0;
    std::int32_t nb_connected_clients = 0;
};

class Tproxy_api_client final : public iproxy_api_client,
                                public TInterfacedObjectWithLog,
                                public std::enable_shared_from_this<Tproxy_api_client> {
public:
    static constexpr std::uint32_t socket_data_timeout_ms = 15000;
    static constexpr std::uint32_t sync_slot_wait_ms = 10000;
    static constexpr std::uint32_t running_instance_open_ms = 200;
    static constexpr std::uint32_t after_start_open_ms = 5000;
    /// How long a proxy that we started and that still runs may take to publish its state (its first start makes
    /// its authority); one that ends before is given up at once.
    static constexpr std::chrono::seconds after_start_publish_limit{60};
    static constexpr std::int32_t drain_limit = 16777216;
    /// Between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds terminate_grace{5000};

    Tproxy_api_client(const ILogGroupRef& log_group, ISystemProxyConfiguratorRef system_proxy,
                      Tproxy_api_client_setup setup = {});
    ~Tproxy_api_client() override;

    [[nodiscard]] std::int32_t timeout() override;
    void set_timeout(std::int32_t value) override;
    [[nodiscard]] bool connected() override;
    [[nodiscard]] std::string api_host() override;
    [[nodiscard]] std::string api_port() override;
    [[nodiscard]] bool remote_connect() override;
    [[nodiscard]] eproxy_api_status api_status() override;
    [[nodiscard]] bool api_still_alive() override;
    [[nodiscard]] std::string binary_code_status() override;
    [[nodiscard]] std::string binary_path() override;
    [[nodiscard]] std::uint32_t binary_pid() override;
    [[nodiscard]] std::string end_cause() override;
    [[nodiscard]] std::string binary_version() override;
    [[nodiscard]] std::string proxy_configuration_directory() override;
    [[nodiscard]] std::vector<std::string> proxy_log_files() override;
    [[nodiscard]] std::string proxy_settings_json() override;
    [[nodiscard]] std::vector<TListenSlot> listen_list() override;
    [[nodiscard]] std::string ca_folder() override;
    [[nodiscard]] std::string cache_folder() override;
    [[nodiscard]] bool https_support() override;
    [[nodiscard]] std::vector<TIfaceWithIp> ProxyIfaces() override;
    [[nodiscard]] std::string trusted_cas_directory() override;
    [[nodiscard]] std::string trusted_cas_file() override;
    [[nodiscard]] std::vector<std::string> proxy_log_set() override;
    [[nodiscard]] std::uint8_t proxy_state() override;
    [[nodiscard]] std::uint8_t https_state() override;
    [[nodiscard]] std::uint8_t system_proxy_state() override;
    [[nodiscard]] bool command_pending() override;
    void register_notification(const iproxy_api_notification_client_ref& aclient) override;
    bool connect() override;
    bool disconnect() override;
    bool start_proxy_executable(bool check_running) override;
    bool stop_proxy_executable() override;
    bool start_autoconnect() override;
    bool start_connect(std::string_view host, std::string_view port) override;
    bool drain_input() override;
    void async_command(const tproxy_command_header& cmd, ByteView extra_data) override;
    void async_command(const tproxy_command_header& cmd, const JsonObject* json_data) override;
    eproxy_api_result sync_command(tproxy_command_header& cmd, TBytes& response_data, ByteView in_data) override;
    void async_startstop(bool start_proxy, bool start_https, std::uint8_t system_proxy_op,
                         const JsonObject* data) override;
    void async_peek_data(std::uint32_t client_uid, std::uint32_t stream_id, bool response, std::uint32_t offset,
                         std::uint32_t size, std::uint64_t tag) override;
    void async_purge_client_list(std::uint32_t n) override;
    void async_purge_client_list(const std::vector<std::uint32_t>& uid_list) override;
    void async_get_client_list(std::uint16_t include_states, bool include_headers, bool include_data) override;
    bool accept_command(std::uint32_t timeout_ms) override;
    void schedule_shutdown(std::uint32_t delay_ms) override;
    bool wait_for_proxy_end(std::chrono::milliseconds timeout) override;

    /// Asks for the runtime state; with `trigger_connected` its reply is announced as `OnProxyApiConnected`.
    void async_read_realtime_state(bool trigger_connected);
    /// The end: `param2` true switches the system proxy to direct, as the proxy reads it.
    eproxy_api_result stop_proxy(bool shutdown_proxy);
    eproxy_api_result start_proxy(std::uint8_t global_setting);
    eproxy_api_result get_clients_list(TBytes& jclients, bool only_active);
    /// The proxy's configuration; `proxy_api_invalid_data` when its reply does not load.
    eproxy_api_result get_proxy_settings(Tproxy_settings& settings);
    eproxy_api_result set_proxy_settings(const Tproxy_settings& settings);
    /// Asks which stored exchanges match `urls` (regular expressions with `regex`); the reply is a command result.
    void async_find_client_info(const std::vector<std::string>& urls, bool regex, bool include_get,
                                std::uint32_t returned_data);
    /// The state of the running instance within `open_timeout_ms`; false when none is found or it can't be read.
    bool read_proxy_instance_settings(std::uint32_t open_timeout_ms);
    /// Takes a runtime-state document; false without one or without "binary_path".
    bool parse_runtime_state(ByteView bytes);

private:
    class Sink;
    struct Slot {
        izorv_socket_ref socket;
        iproxy_api_notification_client_ref client;
    };

    [[nodiscard]] Slot begin_command(std::uint32_t wait_ms);
    void end_command();
    void send_async(tproxy_command_header header, ByteView data, bool trigger_connected);
    eproxy_api_result receive_reply(const izorv_socket_ref& socket, tproxy_command_header& header, TBytes& data);
    eproxy_api_result simple_sync(tproxy_command_header header, TBytes* reply_data, ByteView data);
    /// Closes the socket, when it is still this one, after a fault that leaves the stream out of step.
    void drop_socket(const izorv_socket_ref& socket);
    void attach_or_start(bool after_start, const std::stop_token& stop = {});
    /// Reads the published state of the proxy that we started, again while that process runs.
    bool read_started_instance_settings(const std::stop_token& stop);
    bool attach_to(std::uint32_t pid);
    bool kill_zombie(const std::shared_ptr<IRunApp>& app);
    void clear_instance_info();
    void log_runtime_state();
    void on_app_started();
    void on_app_stopped(const std::shared_ptr<IRunApp>& app);
    [[nodiscard]] iproxy_api_notification_client_ref notification_client();
    [[nodiscard]] std::optional<TProxyApiKey> key();
    [[nodiscard]] std::shared_ptr<IRunApp> new_process(const std::string& path);
    /// Keeps what a started proxy that has ended said of its end.
    void note_end(const IRunApp& app);
    [[nodiscard]] bool socket_alive_locked();

    ISystemProxyConfiguratorRef Fsystem_proxy;
    Tproxy_api_client_setup Fsetup;
    std::recursive_mutex fsync;
    izorv_socket_ref fsocket;
    std::int32_t ftimeout = 90000;
    std::shared_ptr<IRunApp> Fbin;
    std::string Fend_cause;
    bool Fremote_connect = false;
    bool FGlued = false;
    TEvent Faccept_command{TEvent::Reset::manual, true};
    Tproxy_runtime_state Fstate;
    std::string FProxySettingsJson;
    std::string Fca_folder;
    std::string Fcache_folder;
    std::string FProxyApihost;
    std::string FProxyApiport;
    std::weak_ptr<iproxy_api_notification_client> Fnotification_client;
    std::optional<TProxyApiKey> Fkey;
    std::shared_ptr<Sink> Fsink;
    TaskGroup Fthreads;
};
using Tproxy_api_client_ref = std::shared_ptr<Tproxy_api_client>;

/// A new client whose log is a child of `log_group`.
[[nodiscard]] Tproxy_api_client_ref new_proxy_api_client(const ILogGroupRef& log_group,
                                                         ISystemProxyConfiguratorRef system_proxy,
                                                         Tproxy_api_client_setup setup = {});

}  // namespace zorv
