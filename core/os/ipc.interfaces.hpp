#pragma once

// Request and reply between processes of one user: a server owns a channel name and answers each request message of
// its clients with at most one reply message. The payload is opaque bytes of up to 16 MiB.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/stream.hpp"

namespace zorv {

class IPipeServer;
class IPipeClient;

/// A connected peer's credentials.
struct TPipePeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// Which peers a side talks to. The default admits the own user only.
using TPipePeerRule = std::function<bool(const TPipePeer& peer)>;

/// `iobuff` holds the request and, on return, the reply (empty: none). `stop` asks the server to end once this
/// request is answered. Instance ids count the connections of a server from 0, message ids the requests of one.
using TPipeMessageCallb = std::function<void(const std::shared_ptr<IPipeServer>& sender, std::int32_t instance_id,
                                             std::int32_t message_id, TBytes& iobuff, bool& stop)>;
/// The same handler as an object's method.
using TPipeMessageEvent = TPipeMessageCallb;

/// Implemented by the owner of a server. Calls arrive on the server's threads.
class IpipeServerNotificationSink {
public:
    virtual ~IpipeServerNotificationSink() = default;
    virtual void server_started() = 0;
    virtual void server_stopped() = 0;
    virtual void client_connected(std::int32_t instance_id) = 0;
    virtual void client_disconnected(std::int32_t instance_id) = 0;
    virtual void message_received(std::int32_t instance_id, std::int32_t message_id, TBytes& iobuff, bool& stop) = 0;
};

/// Called on the sending thread when an asynchronous exchange ends.
using TIPMessageResponse =
    std::function<void(const std::shared_ptr<IPipeClient>& client, const TBytes& response, bool ok)>;

/// What `stop` answers.
enum class EPipeStopResult : std::uint8_t { signaled = 0, timeout = 1, error = 3 };

/// What `wait_until_done` answers.
enum class EPipeWaitResult : std::uint8_t { stopped = 0, shutdown_requested = 1, no_clients = 2, failed = 3 };

class IPipeServer {
public:
    virtual ~IPipeServer() = default;

    [[nodiscard]] virtual std::string socket_dir() const = 0;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual bool running() const = 0;
    [[nodiscard]] virtual std::uint8_t max_instances() const = 0;
    [[nodiscard]] virtual std::int32_t initial_buffer_size() const = 0;
    [[nodiscard]] virtual std::uint32_t last_error() const = 0;
    [[nodiscard]] virtual TPipeMessageCallb OnMessageCallb() const = 0;
    [[nodiscard]] virtual TPipeMessageEvent OnMessageEvent() const = 0;
    /// Connected clients.
    [[nodiscard]] virtual std::uint8_t nb_instances() const = 0;
    [[nodiscard]] virtual std::uint32_t inactivity_timeout() const = 0;
    /// The credentials of a connected client; nothing once it has gone.
    [[nodiscard]] virtual std::optional<TPipePeer> client_peer(std::int32_t instance_id) const = 0;

    /// Values below 1024 become 1024.
    virtual void set_initial_buffer_size(std::int32_t value) = 0;
    virtual void set_OnMessageCallb(TPipeMessageCallb handler) = 0;
    virtual void set_OnMessageEvent(TPipeMessageEvent handler) = 0;
    /// Values below 100 become 100.
    virtual void set_inactivity_timeout(std::uint32_t value) = 0;
    virtual void set_last_error(std::uint32_t value) = 0;
    /// The folder of the socket; empty: the user's default. Takes effect at the next `start`.
    virtual void set_socket_dir(std::string_view value) = 0;
    /// Clamped to 1..255; takes effect at the next `start`.
    virtual void set_max_instances(std::uint8_t value) = 0;
    /// Peers that the rule refuses are closed unread and never count as clients.
    virtual void set_peer_rule(TPipePeerRule rule) = 0;
    /// The socket and the lock file are given to this user before the server listens (a root server does so for
    /// the user that it serves). Takes effect at the next `start`.
    virtual void set_socket_owner(uid_t owner, gid_t group) = 0;

    /// False, with `last_error` 183, while another server holds the name, and with 123 for a name holding "/".
    virtual bool start() = 0;
    /// Waits at most about `wait_client_timeout` ms for the server's threads; the socket and the lock file are
    /// removed, also when the server had already ended by itself.
    virtual EPipeStopResult stop(std::uint32_t wait_client_timeout) = 0;
    /// Asks the end from any thread, a signal's watcher too: `wait_until_done` returns, and no request is taken any
    /// more; `stop` still removes the socket.
    virtual void request_shutdown() = 0;
    /// Ends when the server stops, a shutdown is asked for, or no client stayed for the inactivity time-out (with
    /// `keep_waiting_when_empty` false, also as soon as the last client leaves).
    virtual EPipeWaitResult wait_until_done(bool keep_waiting_when_empty) = 0;
    /// Kept as a weak reference; null removes it.
    virtual void RegisterNotificationSink(const std::shared_ptr<IpipeServerNotificationSink>& notif) = 0;
};

class IPipeClient {
public:
    virtual ~IPipeClient() = default;

    [[nodiscard]] virtual std::uint32_t error() const = 0;
    [[nodiscard]] virtual bool connected() const = 0;
    /// Whether the server runs as root.
    [[nodiscard]] virtual bool server_is_root() const = 0;
    /// The server's process, once connected.
    [[nodiscard]] virtual pid_t server_pid() const = 0;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual std::uint32_t connect_timeout() const = 0;
    [[nodiscard]] virtual std::uint32_t message_timeout() const = 0;
    virtual void set_connect_timeout(std::uint32_t value) = 0;
    virtual void set_message_timeout(std::uint32_t value) = 0;
    /// The folder of the socket; empty: the user's default.
    virtual void set_socket_dir(std::string_view value) = 0;
    /// Servers that the rule refuses are left at once. The default admits the own user only.
    virtual void set_peer_rule(TPipePeerRule rule) = 0;
    /// Whom the socket folder must belong to; by default the own user.
    virtual void set_socket_dir_owner(uid_t owner) = 0;

    /// Whether a server holds the name; it is asked without connecting.
    [[nodiscard]] virtual bool find_server() = 0;
    /// Retries for up to `connect_timeout` ms. `overlapped` is accepted for callers that tell the two forms apart.
    virtual bool connect(bool overlapped) = 0;
    /// True only when there was no connection to close.
    virtual bool disconnect() = 0;
    /// 0, or the error; a reply larger than `response_size` gives 234.
    virtual std::uint32_t send_message(ByteView request, std::span<std::byte> response, std::size_t& response_size) = 0;
    /// False for an empty request. Connects first when needed; waits for the reply without limit.
    virtual bool send_message(ByteView request, TBytes& response) = 0;
    /// Sends the bytes from the position of `send_stream` and writes the reply at the position of `recv_stream`.
    virtual bool send_message(TStream& send_stream, TStream& recv_stream) = 0;
    /// The exchange runs on a thread of its own, which calls `completion`. The request is copied first.
    virtual void send_message_async(ByteView request, TIPMessageResponse completion) = 0;
};

}  // namespace zorv
