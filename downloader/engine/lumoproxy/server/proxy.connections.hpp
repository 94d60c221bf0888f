#pragma once

// The proxy's browser side: a server object that takes the configuration and the listening sockets and serves every
// accepted connection on a worker of its pool, with one cruncher, one name cache and one pool of server connections
// for all of them. What the program adds (the client table, the bypass list, notifications) comes in through an
// observer; without one, only numeric hosts are tunnelled.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

/// The program's part in serving connections; called on the connections' threads, never under a lock of theirs.
class iproxy_connection_observer {
public:
    virtual ~iproxy_connection_observer() = default;
    /// Whether a CONNECT to `host` is tunnelled untouched.
    [[nodiscard]] virtual bool is_bypassed_host(std::string_view host) = 0;
    virtual void client_state_changed(const iproxy_client& client, eclient_connection_state state,
                                      const Tchat_stream& stream) = 0;
    /// A worker ended on an unexpected failure: the program puts the user's system proxy back.
    virtual void pool_failure() {}
};

/// True for a numeric IPv4 or IPv6 address (without brackets): such hosts are always tunnelled.
[[nodiscard]] bool is_numeric_host(std::string_view host);

class Tproxy_connection_server final : public izorv_connect_notify,
                                       public iproxy_client_owner,
                                       public std::enable_shared_from_this<Tproxy_connection_server> {
public:
    struct Options {
        std::shared_ptr<Tproxy_settings> settings;
        std::shared_ptr<iproxy_connection_observer> observer;
        /// Where templates and images missing from the configuration folder are found.
        std::string installation_folder = proxy_installation_folder();
    };
    [[nodiscard]] static std::shared_ptr<Tproxy_connection_server> create(Options options);
    ~Tproxy_connection_server() override;

    /// Serves the listeners' connections; false when the pool could not start.
    bool start(std::vector<izorv_socket_ref> listeners);
    /// Stops accepting, shuts served connections down, ends the tunnels and waits up to `timeout_ms` for the workers.
    bool stop(std::uint32_t timeout_ms);

    [[nodiscard]] std::uint32_t total_started_connection() const noexcept { return Ftotal_started_connection; }
    [[nodiscard]] std::int32_t current_bypass_count() const noexcept { return Fcurrent_bypass_count; }
    [[nodiscard]] std::uint32_t total_bypass_count() const noexcept { return Ftotal_bypass_count; }
    [[nodiscard]] izorv_worker_pool_ref worker_pool() const { return Fpool; }
    [[nodiscard]] const Tproxy_client_services& services() const noexcept { return Fservices; }

    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override;
    void notify_pool_failure() override {
        if (Foptions.observer) {
            Foptions.observer->pool_failure();
        }
    }
    bool client_state_changed(const iproxy_client& client, eclient_connection_state state,
                              const Tchat_stream& stream) override;
    void bypass_ended() override;

private:
    explicit Tproxy_connection_server(Options options);

    Options Foptions;
    Tproxy_client_services Fservices;
    izorv_worker_pool_ref Fpool;
    std::atomic<std::uint32_t> Ftotal_started_connection{0};
    std::atomic<std::int32_t> Fcurrent_bypass_count{0};
    std::atomic<std::uint32_t> Ftotal_bypass_count{0};
};

}  // namespace zorv
