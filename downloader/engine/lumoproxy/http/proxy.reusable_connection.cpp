#include "downloader/engine/lumoproxy/http/proxy.reusable_connection.hpp"

#include "core/base/utils.highres_time.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"

namespace zorv {

namespace {

std::string_view forwarder_name(std::uint8_t type) {
    switch (type) {
        case 0:
            return "|nofwd";
        case 40:
            return "|socks4";
        case 41:
            return "|socks4A";
        case 50:
            return "|socks5";
        case 51:
            return "|socks5T";
        case 52:
            return "|webserver";
        default:
            return "";
    }
}

}  // namespace

void Tproxy_reusable_connection::clear() {
    const bool keep_ssl = ssl;
    const std::int64_t keep_io = last_io_time;
    *this = {};
    ssl = keep_ssl;
    last_io_time = keep_io;
}

std::string Tproxy_reusable_connection::build_id() const {
    std::string id = host + "|" + std::to_string(port) + "|" + (ssl ? "ssl" : "nossl");
    id += forwarder_name(forwarder_type);
    if (forwarder_type != 0) {
        id += "|" + gateway_host + "|" + std::to_string(gateway_port) + "|" + auth_username + "|" + auth_password +
              "|" + forward_host + "|" + std::to_string(forward_port);
    }
    return id;
}

void Tproxy_reusable_connection::save(const Thttp_request& request) {
    host = request.host;
    port = request.port;
    ssl = request.ssl;
    forwarder_type = 0;
    forward_host.clear();
    forward_port = 0;
    gateway_port = 0;
    gateway_host.clear();
    auth_username.clear();
    auth_password.clear();
}

void Tproxy_reusable_connection::save(const Thttp_request& request, const tproxy_forward_spec& spec) {
    host = request.host;
    port = request.port;
    ssl = request.ssl;
    forwarder_type = spec.forward_type;
    gateway_host = spec.gateway_host;
    gateway_port = spec.gateway_port;
    auth_username = spec.auth_username;
    auth_password = spec.auth_password;
    forward_host = spec.forward_host;
    forward_port = spec.forward_port;
}

bool Tproxy_reusable_connection::match(const Thttp_request& request) const {
    return host == request.host && port == request.port && ssl == request.ssl;
}

bool Tproxy_reusable_connection::match(const Thttp_request& request, const tproxy_forward_spec& spec) const {
    if (!match(request) || forwarder_type != spec.forward_type) {
        return false;
    }
    return forwarder_type == 0 || (gateway_host == spec.gateway_host && gateway_port == spec.gateway_port &&
                                   auth_username == spec.auth_username && auth_password == spec.auth_password &&
                                   forward_host == spec.forward_host && forward_port == spec.forward_port);
}

bool Tproxy_reusable_connection::forwarded_connect(const iaddrinfo_cache_ref& cache, const Thttp_request& request,
                                                   const tproxy_forward_spec& spec, std::uint32_t timeout_ms) {
    const bool forwarded = !spec.forward_host.empty();
    const std::string target_host = forwarded ? spec.forward_host : request.host;
    const std::int32_t target_port = forwarded ? spec.forward_port : request.port;
    socket.reset();
    requests_served = 0;
    park_time = THRTimeStamp::GetTimeStamp();
    if (spec.forward_type != forwarder_none && spec.forward_type != forwarder_webserver) {
        return false;
    }
    izorv_socket_ref fresh = socket_zorv::new_socket(false);
    if (!fresh) {
        return false;
    }
    fresh->set_data_timeout(timeout_ms);
    // A failed socket stays too: the caller tells the browser why from its error.
    socket = std::move(fresh);
    if (!socket->connect_to(target_host, target_port, cache) || !socket->is_valid()) {
        return false;
    }
    save(request, spec);
    return true;
}

}  // namespace zorv
