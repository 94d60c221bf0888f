#pragma once

// One accepted browser connection, served from its first byte to its close on the thread that calls `serve_sync`:
// plain requests are relayed to their server, a CONNECT is intercepted (a certificate forged for the host) or, for a
// bypassed host, handed to a tunnel, and requests for the proxy's own host get local pages. Every request/response
// pair stays readable as a `Tchat_stream` after the connection ended, from any thread.
//
// A server connection is reused only after an exchange that ended cleanly; any failure, surplus bytes in an answer
// or a time-out taints it and it is closed. Every local page ends the browser connection.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/json.hpp"
#include "core/base/task_group.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/engine/lumoproxy/http/proxy.reusable_connection.hpp"
#include "downloader/engine/lumoproxy/server/proxy.cgi.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"
#include "downloader/engine/lumoproxy/server/proxy.connection_pool.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.interfaces.hpp"
#include "libs/openssl/proxy.base.log_object.hpp"

namespace zorv {

inline constexpr std::size_t client_state_count = 9;

struct Tproxy_client_state {
    std::uint32_t uid = 0;
    std::uint64_t socket_fd = 0;
    eclient_connection_state state = eclient_connection_state::client_created;
    std::array<std::int64_t, client_state_count> timestamps{};  ///< when each state was last entered; 0 = never
    std::int32_t keep_alive_timeout_ms = 0;
    std::int32_t keep_alive_max = 0;
    std::uint32_t requests_received_total = 0;
    ECSP_FLAGS flags;
    std::string listen_addr_str;
    std::shared_ptr<const tproxy_forward_spec> fwd;  ///< always empty: no forwarding rule is used
};

class Tproxy_client;
using Tproxy_client_ref = std::shared_ptr<Tproxy_client>;

/// What a connection needs of the server that owns it.
class iproxy_client_owner {
public:
    virtual ~iproxy_client_owner() = default;
    /// Told of every change of state, outside the connection's lock. For `client_connect_received` the answer says
    /// whether the CONNECT target is tunnelled untouched (the owner then counts the tunnel); otherwise it is ignored.
    virtual bool client_state_changed(const Tproxy_client_ref& client, eclient_connection_state state,
                                      const Tchat_stream& stream) = 0;
    /// A tunnel has ended, whichever way.
    virtual void bypass_ended() = 0;
    /// Whether a server connection just made leads back to one of the proxy's own listeners.
    [[nodiscard]] virtual bool is_own_listener(const izorv_socket& /*connected*/) const { return false; }
    /// Whether `host` and `port` name one of the proxy's own listeners. A lookup of `host` stops waiting once `client`
    /// (the browser's descriptor; below 0 for none) hangs up, and answers false.
    [[nodiscard]] virtual bool is_own_target(std::string_view /*host*/, std::int32_t /*port*/, int /*client*/) const {
        return false;
    }
    /// The tunnels of the connections with the same group are ended together (`end_bypass_tunnels`).
    [[nodiscard]] virtual const void* tunnel_group() const { return this; }
};

/// The server's shared services that every connection uses.
struct Tproxy_client_services {
    std::shared_ptr<Tproxy_settings> settings;
    icruncher cruncher;
    iaddrinfo_cache_ref addrinfo_cache;
    iconnection_pool server_pool;
    std::shared_ptr<iproxy_client_owner> owner;
};

/// A connection keeps this many exchanges at most; beyond it the oldest go.
inline constexpr std::size_t max_chat_streams = 1000;
/// What the records of one kept exchange cost beside their stored bytes (buffers, headers, lines), as measured.
inline constexpr std::uint64_t chat_stream_overhead = 3072;

class Tproxy_client final : public TInterfacedObjectWithProxyLog,
                            public iproxy_client,
                            public std::enable_shared_from_this<Tproxy_client> {
public:
    explicit Tproxy_client(Tproxy_client_services services);
    ~Tproxy_client() override;
    Tproxy_client(const Tproxy_client&) = delete;
    Tproxy_client& operator=(const Tproxy_client&) = delete;

    [[nodiscard]] std::uint32_t uid() const override;
    [[nodiscard]] izorv_socket_ref client_socket() const;
    [[nodiscard]] eclient_connection_state state() const override;
    [[nodiscard]] Tproxy_client_state client_state() const;
    /// The stored bytes of every stream's request and response.
    [[nodiscard]] std::uint64_t stored_data_size() const override;
    [[nodiscard]] std::uint64_t retained_size() const override;
    [[nodiscard]] std::int64_t gettimestamp(eclient_connection_state state) const;
    /// When the current state was entered.
    [[nodiscard]] std::int64_t gettimestamp() const override;
    [[nodiscard]] std::vector<Tchat_stream> chat_streams() const override;
    /// Raises "Browser socket is already set in Tproxy_client" for a second socket.
    void set_browser_socket(const izorv_socket_ref& asocket);
    /// Serves the connection on a thread of its own, which holds a reference to the client; false when the client
    /// is going.
    bool serve_async(TBytes received_data);
    /// Serves the connection until it ends; the state is `client_done` afterwards, also when this raises.
    void serve_sync(const TBytes& received_data) override;
    void save_so(JsonObject& dst, bool include_headers, bool include_data) const override;
    [[nodiscard]] std::string save_json() const;
    /// The stream `stream_id` (the first one for 4294967295) gives its response or its request buffer.
    bool find_buffer(std::uint32_t stream_id, bool response, irequest_buffer& buffer) const;
    [[nodiscard]] std::shared_ptr<ThttpRequest_buffer> find_buffer(std::uint32_t stream_id,
                                                                   bool response) const override;
    /// Keeps no further body bytes in any buffer, present or later; headers still.
    void stop_storing() override;
    void enter_bypass(const Tchat_stream& stream);

private:
    bool chat(Tchat_stream& stream, std::string received_data);
    bool analyse_client_request(Tchat_stream& stream);
    bool process_crunch(Tchat_stream& stream);
    void send_crunch_response(const tproxy_http_response& rsp);
    void send_crunch(const Tchat_stream& stream, ecrunch_reason reason);
    /// Answers a request that can't be relayed as it stands, with a page that says why; the browser is closed.
    void refuse_malformed(const Tchat_stream& stream);
    /// Bounds the browser's next receive by what is left of the request head's time; false when nothing is.
    bool within_head_deadline(const izorv_socket_ref& browser, const THRTimeOut& deadline) const;
    /// Refuses the request when `server` leads back to the proxy's own listeners, and without `server` at once; true
    /// when it did.
    bool refuse_own_address(Tchat_stream& stream, izorv_socket* server);
    void chat_connect(Tchat_stream& stream);
    bool chat_bypass(Tchat_stream& stream);
    void chat_http(Tchat_stream& stream);
    bool connect_server(Tchat_stream& stream);
    bool start_server_tls(Tchat_stream& stream);
    void handle_established_nbsocket(Tchat_stream& stream);
    void finish_exchange(Tchat_stream& stream);
    void add_stream(const Tchat_stream& stream);
    bool set_state(eclient_connection_state new_state, const Tchat_stream& stream);
    bool wait_io(const isocket_io_ref& io, bool browser_side);
    /// `transferred`, when given, takes the bytes that crossed the socket (before TLS).
    bool receive(const izorv_socket_ref& socket, bool browser_side, std::string& data,
                 std::uint32_t* transferred = nullptr);
    bool send(const izorv_socket_ref& socket, bool browser_side, const std::string& data);
    void taint_server_connection(std::string_view text);
    /// One event with a detail line per header; secrets in the values are masked.
    void log_with_headers(Tlog_kind kind, std::string_view format, FormatArgs args, std::string_view category,
                          const THttpHeaders& headers);
    void close_browser();
    void release_server_connection();
    [[nodiscard]] bool has_flag(ECSP_FLAG flag) const;
    void set_flag(ECSP_FLAG flag, bool on);
    [[nodiscard]] izorv_socket_ref server_socket() const;
    /// The browser socket's descriptor, -1 without one: its lookups stop waiting once it hangs up.
    [[nodiscard]] int browser_descriptor() const;

    Tproxy_client_services Fservices;
    Tproxy_global_settings FSettings;
    izorv_socket_ref Fbrowser;
    Tproxy_reusable_connection Fserver;
    std::deque<Tchat_stream> Fstreams;
    /// The stored bytes of each exchange but the last, taken when the next one began (they no longer change).
    std::deque<std::uint64_t> Fsettled_sizes;
    std::uint64_t Fsettled_total = 0;
    Tproxy_client_state Fcsp;
    bool Fstop_storing = false;
    mutable std::shared_mutex Fmrew;
    TaskGroup Ftasks;  ///< last: `serve_async` ends before the rest goes
};

/// The number of connections given a uid so far in this process.
[[nodiscard]] std::uint32_t proxy_client_count() noexcept;

/// The program's way to serve a browser connection: a `Tproxy_client` that reports to the server, with one page
/// responder for all, the server's name cache and the process-wide pool of server connections.
[[nodiscard]] proxy_client_factory new_proxy_client_factory(
    const std::string& installation_folder = proxy_installation_folder());

}  // namespace zorv
