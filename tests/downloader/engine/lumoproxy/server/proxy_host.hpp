#pragma once

// A small host for browser connections in tests: a worker pool over a loopback listener that serves each accepted
// connection with a `Tproxy_client`, keeps every client that sent a request, counts tunnels, and tunnels numeric
// hosts and "bypassed.invalid".

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

class ProxyHost final : public izorv_connect_notify,
                        public iproxy_client_owner,
                        public std::enable_shared_from_this<ProxyHost> {
public:
    using Adjust = std::function<void(Tproxy_global_settings&)>;

    /// Listens on a port of loopback with the default settings, changed by `adjust`, and the proxy folder of `home`.
    static std::shared_ptr<ProxyHost> start(const Sandbox& home, const Adjust& adjust = {}) {
        socket_core::load_winsock();
        auto host = std::shared_ptr<ProxyHost>(new ProxyHost());
        Tproxy_global_settings values;
        values.set_defaults();
        values.conf_dir = home.make_folder("proxy") + "/";
        values.listen_list = {{"127.0.0.1", 0}};
        if (adjust) {
            adjust(values);
        }
        host->settings_->config(values);
        host->services_.settings = host->settings_;
        host->services_.cruncher = new_cruncher(values, {});
        host->services_.addrinfo_cache = socket_zorv::get_addrinfo_cache(false);
        host->services_.server_pool = get_connection_pool(false);
        host->services_.server_pool->init(values.max_reusable_connections);
        host->services_.owner = host;
        host->listener_ = socket_zorv::new_socket(false);
        host->listener_->set_data_timeout(static_cast<std::uint32_t>(effective_data_timeout_ms(values)));
        if (!host->listener_->bind_to("127.0.0.1", "0", 128)) {
            return nullptr;
        }
        host->pool_ = socket_zorv::new_worker_pool(host, 4);
        host->pool_->set_listen_list({host->listener_});
        return host->pool_->start() ? host : nullptr;
    }

    ~ProxyHost() override { stop(); }

    void stop() {
        if (pool_) {
            pool_->stop(5000);
            end_bypass_tunnels(tunnel_group());
            pool_.reset();
        }
        services_.server_pool->terminate();
        services_.owner.reset();
    }

    [[nodiscard]] std::string address() const { return "http://127.0.0.1:" + listener_->port(); }
    [[nodiscard]] std::uint16_t port() const { return static_cast<std::uint16_t>(listener_->port_number()); }
    [[nodiscard]] std::string conf_dir() const { return settings_->config().conf_dir; }
    [[nodiscard]] std::int32_t current_bypass_count() const noexcept { return current_bypass_; }
    [[nodiscard]] std::int32_t total_bypass_count() const noexcept { return total_bypass_; }
    [[nodiscard]] std::vector<Tproxy_client_ref> clients() const {
        const std::lock_guard lock(sync_);
        return clients_;
    }

    void on_connection(const izorv_socket_ref& socket, const TBytes& first_data) override {
        auto client = std::make_shared<Tproxy_client>(services_);
        client->set_browser_socket(socket);
        try {
            client->serve_sync(first_data);
        } catch (const Exception&) {
        }
    }
    void notify_pool_failure() override {}

    bool client_state_changed(const Tproxy_client_ref& client, eclient_connection_state state,
                              const Tchat_stream& stream) override {
        if (state == eclient_connection_state::client_headers_received) {
            const std::lock_guard lock(sync_);
            clients_.push_back(client);
        }
        if (state != eclient_connection_state::client_connect_received || !stream.client_iob) {
            return false;
        }
        const std::string host = stream.client_iob->request().host;
        std::array<unsigned char, 16> address{};
        const bool bypass = host == "bypassed.invalid" || ::inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
                            ::inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
        if (bypass) {
            ++current_bypass_;
            ++total_bypass_;
        }
        return bypass;
    }
    void bypass_ended() override { --current_bypass_; }

private:
    ProxyHost() = default;

    std::shared_ptr<Tproxy_settings> settings_ = std::make_shared<Tproxy_settings>(false);
    Tproxy_client_services services_;
    izorv_socket_ref listener_;
    izorv_worker_pool_ref pool_;
    mutable std::mutex sync_;
    std::vector<Tproxy_client_ref> clients_;
    std::atomic<std::int32_t> current_bypass_{0};
    std::atomic<std::int32_t> total_bypass_{0};
};

}  // namespace zorv::test
