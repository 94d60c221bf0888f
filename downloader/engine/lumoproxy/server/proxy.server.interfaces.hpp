#pragma once

// The states of the proxy's listeners and of its control connection, the statistics of the client table, and the
// observer of the server.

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
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"

namespace zorv {

ZORV_ENUM(eproxy_state, std::uint8_t, "proxy.base", proxy_stopped, proxy_starting, proxy_running, proxy_stopping,
          proxy_in_error);
ZORV_ENUM(eproxy_command_api_state, std::uint8_t, "proxy.base", proxy_api_stopped, proxy_api_waiting,
          proxy_api_connected, proxy_api_client_gone, proxy_api_shutdown_requested, proxy_api_error_port_busy,
          proxy_api_error_shared_mem, proxy_api_error_timeout, proxy_api_error_exception_raised,
          proxy_api_error_rogue_client, proxy_api_error_other);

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

class Tproxy_server;

/// Told of the listeners' states and of browser connections; calls come outside the server's lock.
class iproxy_server_notif {
public:
    virtual ~iproxy_server_notif() = default;
    virtual void proxy_state_changed(Tproxy_server& server, eproxy_state state) = 0;
    virtual void client_connection_changed(Tproxy_server& server, Tproxy_client& client, bool connected) = 0;
    virtual void client_request_received(Tproxy_server& server, Tproxy_client& client,
                                         const Thttp_request& request) = 0;
};
using iproxy_server_notif_ref = std::shared_ptr<iproxy_server_notif>;

}  // namespace zorv
