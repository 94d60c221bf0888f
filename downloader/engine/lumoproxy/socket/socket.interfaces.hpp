#pragma once

// The contracts of the proxy's transport layer: the socket, its send and receive operations, the worker pool that
// accepts and serves browser connections, the name-resolution cache, and the side of a TLS connection that the
// socket calls. None of these raises for a network failure: results are false, null, -1 or a negated byte count,
// and the system's code stays in the object. The TLS connection (`issl_connector`) is the TLS library's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/utils.highres_time.hpp"

namespace zorv {

class IObjectWithLog;
class izorv_socket;
class isocket_io;
class issl_connector;
class iaddrinfo_cache;

using izorv_socket_ref = std::shared_ptr<izorv_socket>;
using isocket_io_ref = std::shared_ptr<isocket_io>;
using issl_connector_ref = std::shared_ptr<issl_connector>;
using iaddrinfo_cache_ref = std::shared_ptr<iaddrinfo_cache>;

/// A byte string of the proxy: bytes in a `std::string`, no text encoding implied.
using TRawByteString = std::string;

/// One buffer of a transfer: a length and the memory it covers.
struct TSocketBuffer {
    std::uint32_t len = 0;
    std::byte* buf = nullptr;
};

/// One resolved address, as the system gave it.
struct TAddrInfoEntry {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    std::vector<std::byte> address;  ///< a sockaddr_in or sockaddr_in6
    bool operator==(const TAddrInfoEntry&) const = default;
};
/// A resolution's address list. Shared: whoever got it may walk it while the cache replaces or drops its entry.
using TAddrInfoList = std::shared_ptr<const std::vector<TAddrInfoEntry>>;

/// Told when a receive posted with it completes; called on the socket layer's event thread.
class isocketio_completion {
public:
    virtual ~isocketio_completion() = default;
    virtual void io_completed(const isocket_io_ref& io) = 0;
};
using isocketio_completion_ref = std::shared_ptr<isocketio_completion>;

/// The owner of a worker pool: it serves accepted connections and hears of the pool's failures.
class izorv_connect_notify {
public:
    virtual ~izorv_connect_notify() = default;
    /// Serves one whole conversation on a worker thread, with the bytes that arrived with the connection.
    virtual void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) = 0;
    /// A worker ended on an unexpected failure (never on a normal stop).
    virtual void notify_pool_failure() = 0;
};
using izorv_connect_notify_ref = std::shared_ptr<izorv_connect_notify>;

/// One send or receive on a socket with its buffers. A send goes out at once as far as the socket takes it and
/// keeps the rest; a receive takes what is there. `wait_result` finishes either.
class isocket_io {
public:
    virtual ~isocket_io() = default;

    [[nodiscard]] virtual std::byte* getbuffer(std::int32_t index) = 0;
    [[nodiscard]] virtual std::uint32_t getbuffer_size(std::int32_t index) = 0;
    /// 0 success, 997 or 996 while pending, else the socket or wait code.
    [[nodiscard]] virtual std::int32_t error_code() const = 0;
    [[nodiscard]] virtual bool is_pending() const = 0;
    /// Bytes available to the reader: the transferred count, or the plain count after TLS.
    [[nodiscard]] virtual std::uint32_t size() const = 0;
    [[nodiscard]] virtual std::uint32_t tx_size() const = 0;
    [[nodiscard]] virtual bool success() const = 0;
    [[nodiscard]] virtual std::int32_t buffer_count() const = 0;
    /// The available bytes gathered in order; before any transfer, all the buffers' bytes.
    [[nodiscard]] virtual TBytes as_bytes() = 0;
    [[nodiscard]] virtual TRawByteString as_string() = 0;
    [[nodiscard]] virtual bool is_recv() const = 0;
    [[nodiscard]] virtual bool is_send() const = 0;
    [[nodiscard]] virtual izorv_socket_ref socket() const = 0;
    /// The socket's `is_shutdown`.
    [[nodiscard]] virtual bool connection_lost() const = 0;
    virtual void set_completion_interface(const isocketio_completion_ref& completion) = 0;
    /// Finishes the operation within `timeout_ms` (0 only looks). A wait that runs out gives 258 and shuts the
    /// socket down; a look that finds it unfinished leaves it pending.
    virtual bool wait_result(std::uint32_t timeout_ms) = 0;
    /// With the socket's `data_timeout`.
    virtual bool wait_result() = 0;
    /// Back to pending for another transfer with the same buffers.
    virtual void reset() = 0;
    /// The system's text of `error_code`; `with_code`: `%d "%s"`.
    [[nodiscard]] virtual std::string error_message(bool with_code) const = 0;
};

/// The one TCP socket of the proxy: listeners, browser connections and connections to web servers.
class izorv_socket {
public:
    virtual ~izorv_socket() = default;

    /// The object that owns the socket's log group.
    [[nodiscard]] virtual IObjectWithLog& log_object() = 0;

    [[nodiscard]] virtual bool is_shutdown() const = 0;
    [[nodiscard]] virtual std::string host() const = 0;
    [[nodiscard]] virtual std::string port() const = 0;
    /// The socket code of the last failure: 10048 address in use, 10061 refused, 10060 timed out...
    [[nodiscard]] virtual std::int32_t last_error() const = 0;
    [[nodiscard]] virtual std::string ip_and_port() const = 0;
    [[nodiscard]] virtual std::string host_and_port() const = 0;
    /// The descriptor; all bits set while there is none.
    [[nodiscard]] virtual std::uint64_t fd() const = 0;
    [[nodiscard]] virtual std::string host_ip() const = 0;
    /// A handle exists.
    [[nodiscard]] virtual bool is_valid() const = 0;
    [[nodiscard]] virtual bool ssl() const = 0;
    [[nodiscard]] virtual std::int32_t port_number() const = 0;
    [[nodiscard]] virtual izorv_socket_ref listener() const = 0;
    [[nodiscard]] virtual bool is_listening() const = 0;
    /// Seconds since the connection was made; -1 when not connected.
    [[nodiscard]] virtual std::int32_t connect_time() const = 0;
    [[nodiscard]] virtual std::int64_t tag() const = 0;
    virtual void set_tag(std::int64_t value) = 0;
    [[nodiscard]] virtual bool non_blocking() const = 0;
    virtual void set_non_blocking(bool value) = 0;
    [[nodiscard]] virtual std::uint32_t data_timeout() const = 0;
    virtual void set_data_timeout(std::uint32_t ms) = 0;
    [[nodiscard]] virtual std::int32_t send_buffer_size() = 0;
    virtual void set_send_buffer_size(std::int32_t size) = 0;
    [[nodiscard]] virtual std::int32_t recv_buffer_size() = 0;
    virtual void set_recv_buffer_size(std::int32_t size) = 0;
    [[nodiscard]] virtual std::shared_ptr<void> tag_interface() const = 0;
    virtual void set_tag_interface(std::shared_ptr<void> value) = 0;
    [[nodiscard]] virtual bool ipv6() const = 0;

    virtual bool bind_to(std::string_view hostname, std::string_view portdesc, std::int32_t backlog) = 0;
    virtual bool bind_to(std::string_view hostname, std::int32_t portnum, std::int32_t backlog) = 0;
    virtual bool connect_to(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) = 0;
    virtual bool connect_to(std::string_view host, std::int32_t port_num, const iaddrinfo_cache_ref& cache) = 0;
    virtual bool do_connect(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) = 0;
    virtual void init_accept(const izorv_socket_ref& listening_socket) = 0;

    virtual isocket_io_ref send_async(const std::vector<std::byte*>& bufs, const std::vector<std::uint32_t>& lens) = 0;
    virtual isocket_io_ref send_async(const std::byte* buf, std::uint32_t len) = 0;
    virtual isocket_io_ref send_async(const TRawByteString& buf) = 0;
    /// The same without a copy: the operation keeps the bytes.
    virtual isocket_io_ref send_async(TRawByteString&& buf) = 0;
    virtual isocket_io_ref send_async(const TBytes& buf) = 0;
    virtual void send_async(const isocket_io_ref& iobuf) = 0;
    virtual bool wait_completion(const isocket_io_ref& status, std::uint32_t wait_ms) = 0;
    virtual isocket_io_ref recv_async(std::byte* buf, std::int64_t len) = 0;
    virtual isocket_io_ref recv_async(std::uint32_t buff_size) = 0;
    virtual isocket_io_ref recv_async(std::uint32_t buff_size, const isocketio_completion_ref& completion) = 0;
    virtual void recv_async(const isocket_io_ref& iobuf) = 0;
    /// Every byte goes out within `data_timeout`, which restarts whenever some did.
    virtual bool send_sync(const TRawByteString& buf) = 0;
    virtual bool send_sync(const std::byte* buf, std::int64_t len) = 0;
    virtual bool send_sync(const TBytes& buf) = 0;
    /// The bytes delivered in `buf`; -n when n bytes came and then the receive failed or the peer closed; 0 when
    /// nothing came within `data_timeout`. With `at_least`, waits for that many (all of them when `exact`).
    virtual std::int32_t recv_sync(TBytes& buf, std::int32_t at_least, bool exact) = 0;
    virtual std::int32_t recv_sync(TBytes& buf) = 0;
    /// The same into a byte string, which the caller can hand on without copying it.
    virtual std::int32_t recv_sync(TRawByteString& buf, std::int32_t at_least, bool exact) = 0;
    virtual bool recv_sync(const isocket_io_ref& iobuf) = 0;
    /// The bytes ready to read; 0 both for a time-out and for a peer that closed; -1 for a failure or a socket shut
    /// down. Plain bytes that TLS holds count at once.
    virtual std::int32_t wait_for_data(std::int32_t timeout_ms) = 0;
    virtual std::int32_t wait_for_data() = 0;
    virtual std::int32_t available_size() = 0;
    /// An idle connection is alive; one whose peer closed is not (and is shut down).
    virtual bool still_alive() = 0;
    /// Marks the socket shut down; `do_call` also sends close_notify and shuts the connection down.
    virtual bool do_shutdown(bool do_call) = 0;
    virtual void close(bool call_shutdown) = 0;
    /// Throws away what is already there (at most `drain_limit` bytes when positive), then closes.
    virtual std::int32_t drain_and_close(std::int32_t drain_limit) = 0;
    virtual std::int32_t drain(std::int32_t drain_limit) = 0;

    /// Waits `timeout` ms for a connection on this listening socket.
    virtual izorv_socket_ref do_accept(std::uint32_t timeout) = 0;
    virtual std::vector<izorv_socket_ref> do_accept(const std::vector<izorv_socket_ref>& list,
                                                    std::uint32_t timeout) = 0;
    virtual bool set_opt(std::int32_t level, std::int32_t optname, const void* optval, std::uint32_t optlen) = 0;
    /// Attaches a TLS connection to a socket without one, or removes it with null; never replaces one.
    virtual bool use_ssl(const issl_connector_ref& cnx) = 0;
    [[nodiscard]] virtual std::string description(bool include_hp) const = 0;
    virtual bool have_ssl(issl_connector_ref& cnx) const = 0;
    virtual void set_peer_address(const void* addr, std::int32_t len) = 0;
    /// "[SUCCESS]", or the texts of the socket and resolution errors.
    [[nodiscard]] virtual std::string last_error_text(bool with_code) = 0;
    /// The duration of the last finished operation; false while one runs or none finished.
    virtual bool last_io_duration(THRTimeStamp& d) const = 0;
};

/// Accepts the browsers' connections on the listening sockets and serves them on worker threads.
class izorv_worker_pool {
public:
    virtual ~izorv_worker_pool() = default;

    /// A finite value ends an idle worker of the base set after that long, as a failure.
    [[nodiscard]] virtual std::uint32_t timeout_ms() const = 0;
    virtual void set_timeout_ms(std::uint32_t value) = 0;
    /// Not 0 while the pool is prepared.
    [[nodiscard]] virtual std::uint64_t port() const = 0;
    [[nodiscard]] virtual std::int32_t thread_count() const = 0;
    /// Raises while the pool is started.
    virtual void set_thread_count(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t max_thread_count() const = 0;
    virtual void set_max_thread_count(std::int32_t value) = 0;
    /// How long a new connection may take for its whole request head (up to a blank line) once its first byte came;
    /// one that takes longer is closed without reaching a worker. 0, the value at creation, hands a connection
    /// over with its first bytes.
    [[nodiscard]] virtual std::uint32_t head_timeout_ms() const = 0;
    virtual void set_head_timeout_ms(std::uint32_t value) = 0;
    [[nodiscard]] virtual bool running() const = 0;
    [[nodiscard]] virtual std::vector<izorv_socket_ref> listen_list() const = 0;
    virtual void set_listen_list(std::vector<izorv_socket_ref> list) = 0;
    /// Connections handed to the workers and not ended yet.
    [[nodiscard]] virtual std::int32_t chatting_count() const = 0;
    /// Live workers.
    [[nodiscard]] virtual std::int32_t running_count() const = 0;
    /// Workers with nothing to do but wait.
    [[nodiscard]] virtual std::int32_t waiting_count() const = 0;
    [[nodiscard]] virtual std::int32_t listen_count() const = 0;
    [[nodiscard]] virtual std::int32_t last_error() const = 0;
    [[nodiscard]] virtual izorv_connect_notify_ref notif_interface() const = 0;
    virtual void set_notif_interface(const izorv_connect_notify_ref& notify) = 0;
    /// False when no listener could be attached.
    virtual bool start() = 0;
    /// Closes the listeners, shuts the served connections down and waits up to `stop_timeout` ms for the workers.
    virtual bool stop(std::uint32_t stop_timeout) = 0;
    virtual void report_pool_failure() = 0;
};
using izorv_worker_pool_ref = std::shared_ptr<izorv_worker_pool>;

/// Address lists by host and port, kept for `cache_expiration_sec`.
class iaddrinfo_cache {
public:
    virtual ~iaddrinfo_cache() = default;

    [[nodiscard]] virtual std::uint32_t cache_expiration_sec() const = 0;
    virtual void set_cache_expiration_sec(std::uint32_t seconds) = 0;
    /// 0 with the list in `infos`; the resolver's code (EAI_) when resolving failed; -1 for a missing entry when
    /// `or_add` is false (`infos` then stays as it was).
    virtual std::int32_t find_cache(std::string_view host, std::string_view port, TAddrInfoList& infos,
                                    bool or_add) = 0;
    /// As `find_cache` with `or_add`, for a connection that stops waiting for the lookup once `client` (a descriptor;
    /// below 0 for none) hangs up: the answer is then `os_error::cancelled`. A lookup that no connection waits for
    /// any more is dropped.
    virtual std::int32_t find_cache_for(std::string_view host, std::string_view port, TAddrInfoList& infos,
                                        int client) = 0;
    /// Entries held; one stored after its lifetime ran out counts no longer once another is stored.
    [[nodiscard]] virtual std::size_t size() const = 0;
    virtual void Add(std::string_view host, std::string_view port, TAddrInfoList infos) = 0;
    /// Drops the entry of `host` and `port` if it still holds `stale` (none of whose addresses answered), so that the
    /// next `find_cache` looks the name up again; an entry stored meanwhile stays.
    virtual void forget(std::string_view host, std::string_view port, const TAddrInfoList& stale) = 0;
    virtual void clear() = 0;
};

}  // namespace zorv
