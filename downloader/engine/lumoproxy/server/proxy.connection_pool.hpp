#pragma once

// The idle server connections that any browser connection may pick up again for the same host, port and TLS use. A
// cleanup thread closes those that have waited longer than their keep-alive time. A pooled connection belongs to the
// pool alone; one handed out belongs to its taker alone. Only untainted connections that ended an exchange cleanly
// may be offered.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "downloader/engine/lumoproxy/http/proxy.reusable_connection.hpp"
#include "libs/openssl/proxy.base.log_object.hpp"

namespace zorv {

class Tconnection_pool final : public TInterfacedObjectWithProxyLog {
public:
    Tconnection_pool() = default;
    ~Tconnection_pool() override;
    Tconnection_pool(const Tconnection_pool&) = delete;
    Tconnection_pool& operator=(const Tconnection_pool&) = delete;

    /// Sets the most connections held (0 or less: no limit) and starts the cleanup thread.
    void init(std::int32_t max_reusable_connection);
    /// Stops the cleanup thread; a pool whose thread never ran is emptied.
    void terminate();
    /// True when the pool holds the connection afterwards. One that may not be reused is closed; one offered while
    /// the cleanup thread is not running stays the caller's.
    bool try_remember(const Tproxy_reusable_connection& connection);
    /// Drops the entry of the same socket without closing it.
    bool forget_connection(const Tproxy_reusable_connection& connection);
    /// Closes the connections idle for longer than their keep-alive time; answers how many.
    std::int32_t close_unusable_connections();
    /// Hands out a live connection made for the request's host, port and TLS use; dead ones met on the way are
    /// closed.
    bool find_reusable_connection(const Thttp_request& http, const tproxy_forward_spec& fwd,
                                  Tproxy_reusable_connection& cnx);
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool running() const;

private:
    void cleanup_loop(const std::stop_token& stop);

    mutable std::mutex Flist_sync;
    std::int32_t Fmax_size = 0;
    std::vector<Tproxy_reusable_connection> Flist;
    std::condition_variable_any FWake;
    std::jthread Fthread;
};
using iconnection_pool = std::shared_ptr<Tconnection_pool>;

/// The process-wide pool with `shared` (made on first use), else a new one.
[[nodiscard]] iconnection_pool get_connection_pool(bool shared);

}  // namespace zorv
