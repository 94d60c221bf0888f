#pragma once

// The desktop's proxy settings as one value record, in pure text and flag numbers; turning them into the desktop's
// own settings is the configurator's job. `server_configuration` uses the syntax "host:port", or per-scheme
// entries "scheme=host:port" separated by ";".

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

ZORV_ENUM(esystem_proxy_value, std::uint8_t, "proxy.base", pv_autoconfig_url, pv_flags, pv_server, pv_bypass, pv_state,
          pv_username, pv_password, pv_scope);
using esystem_proxy_values = EnumSet<esystem_proxy_value>;
ZORV_ENUM(esystem_proxy_state, std::uint8_t, "proxy.base", system_proxy_undefined, system_proxy_direct,
          system_proxy_proxy, system_proxy_pac, system_proxy_wpac, system_proxy_initial_state);

/// State flags: any combination of these.
inline constexpr std::uint32_t proxy_type_direct = 1;
inline constexpr std::uint32_t proxy_type_proxy = 2;
inline constexpr std::uint32_t proxy_type_auto_proxy_url = 4;
inline constexpr std::uint32_t proxy_type_auto_detect = 8;

struct TSystemProxySettings {
    bool initial = false;  ///< the settings found before the program changed anything
    esystem_proxy_values value_set;
    std::string server_configuration;
    std::string username;
    std::string password;
    std::string autoconfig_url;
    std::vector<std::string> proxy_bypass;
    std::vector<std::string> scope;
    std::uint32_t flags = 0;
    std::uint32_t state_flags = 0;

    void clear_original_server_cfg() { server_configuration.clear(); }
    /// "https=HOST; http=HOST", HOST being `host` ("localhost" when empty) with ":port" when `port` > 0.
    void preset_for_http_https(std::int32_t port, std::string_view host);
    /// "http://HOST".
    void preset_for_http_only(std::int32_t port, std::string_view host);

    /// The number after the last ":"; -1 without one, 3128 when it is no number.
    [[nodiscard]] std::int32_t get_port() const;
    /// The host of the last entry; empty when there is none.
    [[nodiscard]] std::string get_host() const;
    [[nodiscard]] esystem_proxy_state get_state() const noexcept;

    friend bool operator==(const TSystemProxySettings&, const TSystemProxySettings&) = default;
};

}  // namespace zorv
