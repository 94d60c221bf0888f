#include "downloader/engine/lumoproxy/server/proxy.connections.hpp"

#include <arpa/inet.h>

#include "core/base/exception.hpp"
#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"

namespace zorv {

bool is_numeric_host(std::string_view host) {
    const std::string text(host);
    std::array<unsigned char, 16> address{};
    return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

Tproxy_connection_server::Tproxy_connection_server(Options options) : Foptions(std::move(options)) {}

std::shared_ptr<Tproxy_connection_server> Tproxy_connection_server::create(Options options) {
    std::shared_ptr<Tproxy_connection_server> server(new Tproxy_connection_server(std::move(options)));
    const Tproxy_global_settings settings =
        server->Foptions.settings ? server->Foptions.settings->config() : Tproxy_global_settings();
    server->Fservices.settings = server->Foptions.settings;
    server->Fservices.cruncher = new_cruncher(settings, server->Foptions.installation_folder);
    server->Fservices.addrinfo_cache = socket_zorv::get_addrinfo_cache(true);
    server->Fservices.addrinfo_cache->set_cache_expiration_sec(settings.domain_name_cache_duration_sec);
    server->Fservices.server_pool = get_connection_pool(false);
    return server;
}

Tproxy_connection_server::~Tproxy_connection_server() {
    if (Fservices.server_pool) {
        Fservices.server_pool->terminate();
    }
}

bool Tproxy_connection_server::start(std::vector<izorv_socket_ref> listeners) {
    const std::int32_t workers = Foptions.settings ? Foptions.settings->max_client_connections() : 16;
    const std::int32_t stored =
        Foptions.settings ? Foptions.settings->get(&Tproxy_global_settings::max_client_connections) : 0;
    Fservices.owner = shared_from_this();
    Fservices.server_pool->init(
        Foptions.settings ? Foptions.settings->get(&Tproxy_global_settings::max_reusable_connections) : 128);
    Fpool = socket_zorv::new_worker_pool(shared_from_this(), workers);
    Fpool->set_max_thread_count(stored > 0 ? stored : 2048);
    Fpool->set_listen_list(std::move(listeners));
    return Fpool->start();
}

bool Tproxy_connection_server::stop(std::uint32_t timeout_ms) {
    const bool stopped = !Fpool || Fpool->stop(timeout_ms);
    end_bypass_tunnels(this);
    Fservices.server_pool->terminate();
    // The connections hold the server through their services; the cycle ends here.
    Fservices.owner.reset();
    return stopped;
}

void Tproxy_connection_server::on_connection(const izorv_socket_ref& socket, const TBytes& first_data) {
    auto client = std::make_shared<Tproxy_client>(Fservices);
    client->set_browser_socket(socket);
    Ftotal_started_connection.fetch_add(1);
    try {
        client->serve_sync(first_data);
    } catch (const Exception&) {
    }
}

bool Tproxy_connection_server::client_state_changed(const iproxy_client& client, eclient_connection_state state,
                                                    const Tchat_stream& stream) {
    bool bypass = false;
    if (state == eclient_connection_state::client_connect_received && stream.client_iob) {
        const std::string host = stream.client_iob->request().host;
        bypass = is_numeric_host(host) || (Foptions.observer && Foptions.observer->is_bypassed_host(host));
        if (bypass) {
            Fcurrent_bypass_count.fetch_add(1);
            Ftotal_bypass_count.fetch_add(1);
        }
    }
    if (Foptions.observer) {
        try {
            Foptions.observer->client_state_changed(client, state, stream);
        } catch (const Exception&) {
        }
    }
    return bypass;
}

void Tproxy_connection_server::bypass_ended() {
    Fcurrent_bypass_count.fetch_sub(1);
}

}  // namespace zorv
