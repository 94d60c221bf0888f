#pragma once

// Tunnels for bypassed hosts: bytes copied untouched both ways between a browser and its target, as asynchronous
// pumps on the socket layer's event thread (64 KiB in flight per direction), so a tunnel holds no thread. A
// half-close passes on to the other side; the tunnel ends when both directions have ended, when either side fails,
// or when both have been silent for the idle time. Its owner hears of the end once.

#include <cstdint>
#include <memory>
#include <string>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

class iproxy_client_owner;

/// Takes both sockets over; `early` are browser bytes that came with the CONNECT and go to the target first.
void start_bypass_tunnel(const std::shared_ptr<iproxy_client_owner>& owner, const izorv_socket_ref& server,
                         const izorv_socket_ref& browser, std::string early, std::uint32_t idle_timeout_ms);

/// Ends every tunnel whose owner has the `tunnel_group` `group`, and waits until they are closed.
void end_bypass_tunnels(const void* group);

/// Tunnels running in the process.
[[nodiscard]] std::int32_t running_bypass_tunnels() noexcept;

}  // namespace zorv
