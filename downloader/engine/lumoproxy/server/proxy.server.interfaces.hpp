#pragma once

// What the proxy's server and its browser connections tell each other: the states of the listeners, the control
// connection and a browser connection, the statistics of the client table, and the side of a browser connection
// that the server keeps in its table.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/base/json.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

ZORV_ENUM(eproxy_state, std::uint8_t, "proxy.base", proxy_stopped, proxy_starting, proxy_running, proxy_stopping,
          proxy_in_error);
ZORV_ENUM(eproxy_command_api_state, std::uint8_t, "proxy.base", proxy_api_stopped, proxy_api_waiting,
          proxy_api_connected, proxy_api_client_gone, proxy_api_shutdown_requested, proxy_api_error_port_busy,
          proxy_api_error_shared_mem, proxy_api_error_timeout, proxy_api_error_exception_raised,
          proxy_api_error_rogue_client, proxy_api_error_other);
ZORV_ENUM(eclient_connection_state, std::uint8_t, "proxy.base", client_created, client_wait_connection,
          client_browser_connected, client_connect_received, client_headers_received, client_server_connected,
          client_exchanging_data, client_waiting_next_request, client_done);

/// "stopped", "starting", "running", "stopping", "error"; "?" for any other value.
[[nodiscard]] std::string_view proxy_state_text(std::uint8_t state) noexcept;
/// "command api waiting connection" and the like; "unknown command api error code" for any other value.
[[nodiscard]] std::string_view api_state_text(std::uint8_t state) noexcept;
/// The next wider bypass pattern: w.d.t gives *.d.t, then *.t, "*" and the empty text.
[[nodiscard]] std::string parent_domain_pattern(std::string_view pattern);

/// The bypass patterns of the configuration: lower-cased, sorted, without duplicates.
[[nodiscard]] std::vector<std::string> make_bypass_list(const std::vector<std::string>& hosts);
/// Whether a CONNECT to `host` passes untouched: a numeric address always, else when the host or one of its parent
/// patterns (*.d.t, *.t, "*") is in the list. The host's letter case does not count.
[[nodiscard]] bool host_in_bypass_list(const std::vector<std::string>& list, std::string_view host);

struct tclient_connection_stats {
    std::int32_t thread_count = 0;
    std::int32_t running_count = 0;
    std::int32_t chatting_count = 0;
    std::int32_t waiting_count = 0;
    std::int32_t total_started_connection = 0;
    std::int32_t current_bypass_count = 0;
    std::int32_t total_bypass_count = 0;
    std::int32_t nb_clients = 0;
    std::array<std::int32_t, 9> nb{};  ///< connections per `eclient_connection_state`
    std::uint64_t total_allocated_size = 0;

    [[nodiscard]] std::int32_t nb_active() const noexcept;    ///< states 2 to 7
    [[nodiscard]] std::int32_t nb_finished() const noexcept;  ///< state 8
    [[nodiscard]] std::int32_t nb_valid() const noexcept;     ///< states 5 to 8
};

/// A browser connection as the server keeps it: its exchanges, what it stores, and how it is served. The server
/// reads it from the control thread while a worker serves it, so every member is safe from any thread.
class iproxy_client {
public:
    virtual ~iproxy_client() = default;

    [[nodiscard]] virtual std::uint32_t uid() const = 0;
    [[nodiscard]] virtual eclient_connection_state state() const = 0;
    /// Bytes kept of the connection's messages.
    [[nodiscard]] virtual std::uint64_t stored_data_size() const = 0;
    /// The memory the connection's exchanges keep: their stored bytes and the records of each exchange.
    [[nodiscard]] virtual std::uint64_t retained_size() const { return stored_data_size(); }
    /// The monotonic time stamp at which the connection reached its last state.
    [[nodiscard]] virtual std::int64_t gettimestamp() const = 0;
    [[nodiscard]] virtual std::vector<Tchat_stream> chat_streams() const = 0;
    /// The request (or with `response` the response) of stream `stream_id`; null when there is none.
    [[nodiscard]] virtual std::shared_ptr<ThttpRequest_buffer> find_buffer(std::uint32_t stream_id,
                                                                           bool response) const = 0;
    /// The connection's object of the client list.
    virtual void save_so(JsonObject& object, bool with_headers, bool with_data) const = 0;
    /// From now on keeps no further body bytes (headers still); the storage limits call it.
    virtual void stop_storing() = 0;
    /// Serves the whole conversation on the calling worker, beginning with the bytes that came with the accept.
    virtual void serve_sync(const TBytes& first_data) = 0;
};
using iproxy_client_ref = std::shared_ptr<iproxy_client>;

class Tproxy_server;

/// Told of the listeners' states and of browser connections; calls come outside the server's lock.
class iproxy_server_notif {
public:
    virtual ~iproxy_server_notif() = default;
    virtual void proxy_state_changed(Tproxy_server& server, eproxy_state state) = 0;
    virtual void client_connection_changed(Tproxy_server& server, iproxy_client& client, bool connected) = 0;
    virtual void client_request_received(Tproxy_server& server, iproxy_client& client,
                                         const Thttp_request& request) = 0;
};
using iproxy_server_notif_ref = std::shared_ptr<iproxy_server_notif>;

/// Makes the object that serves one accepted browser connection for `server`.
using proxy_client_factory =
    std::function<iproxy_client_ref(const std::shared_ptr<Tproxy_server>& server, const izorv_socket_ref& socket)>;

}  // namespace zorv
