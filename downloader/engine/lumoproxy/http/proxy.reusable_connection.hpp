#pragma once

// Forwarding rules and the description of a server connection that may serve further requests.

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"
#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

struct Tproxy_pattern_spec {
    std::string description;
    std::string domain;
    std::int32_t domain_anchor = 0;
    std::vector<std::int32_t> port_list;
    std::string path_regex;
    std::string content_regex;
    std::uint32_t flags = 0;

    void set_defaults() { *this = {}; }
    [[nodiscard]] bool match_all() const noexcept {
        return domain.empty() && port_list.empty() && path_regex.empty() && content_regex.empty() && flags == 0;
    }
    friend bool operator==(const Tproxy_pattern_spec&, const Tproxy_pattern_spec&) = default;
};

struct tproxy_forward_spec {
    Tproxy_pattern_spec url;
    std::uint8_t forward_type = 0;  ///< not stored in the file
    std::int32_t gateway_port = 0;
    std::string gateway_host;
    std::string auth_username;
    std::string auth_password;
    std::string forward_host;
    std::int32_t forward_port = 0;
    std::int32_t errno_value = 0;  ///< not stored in the file

    void set_defaults() { *this = {}; }
    friend bool operator==(const tproxy_forward_spec&, const tproxy_forward_spec&) = default;
};

/// Forwarder types: 0 none, 40 and 41 SOCKS 4 and 4A, 50 and 51 SOCKS 5 and 5 with names, 52 a web server.
inline constexpr std::uint8_t forwarder_none = 0;
inline constexpr std::uint8_t forwarder_webserver = 52;

/// A server connection that the pool may hand to a later request for the same host, port and forwarder.
struct Tproxy_reusable_connection {
    izorv_socket_ref socket;
    bool ssl = false;
    std::int64_t last_io_time = 0;
    std::int64_t park_time = 0;
    std::uint32_t keep_alive_ms = 0;
    std::uint32_t requests_max = 0;
    std::uint32_t requests_served = 0;
    std::string host;
    std::int32_t port = 0;
    std::uint8_t forwarder_type = 0;
    std::string forward_host;
    std::int32_t forward_port = 0;
    std::int32_t gateway_port = 0;
    std::string gateway_host;
    std::string auth_username;
    std::string auth_password;

    /// Releases the socket and empties everything but `ssl` and `last_io_time`.
    void clear();
    /// The pool's key: host|port|ssl or nossl, the forwarder's name, and its address and login for a forwarder.
    [[nodiscard]] std::string build_id() const;
    void save(const Thttp_request& request);
    void save(const Thttp_request& request, const tproxy_forward_spec& spec);
    [[nodiscard]] bool match(const Thttp_request& request) const;
    [[nodiscard]] bool match(const Thttp_request& request, const tproxy_forward_spec& spec) const;
    /// Connects afresh to the request's host, or to the rule's forward host when it names one. SOCKS forwarders
    /// are not provided and fail like a failed connect. After a failed connect `socket` is the closed socket, whose
    /// last error tells why.
    bool forwarded_connect(const iaddrinfo_cache_ref& cache, const Thttp_request& request,
                           const tproxy_forward_spec& spec, std::uint32_t timeout_ms);
};

}  // namespace zorv
