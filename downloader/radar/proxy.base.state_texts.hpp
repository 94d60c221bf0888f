#pragma once

// Display texts of the proxy's HTTPS and system proxy states, as the control client and the radar log them, and the
// removal of headers by name before a media address is requested again.

#include <cstdint>
#include <string_view>

#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.hpp"
#include "libs/openssl/socket_interfaces.certificates.hpp"

namespace zorv {

/// "disabled", "enabled", "CA not trusted" ...; empty above `https_support_access_denied`.
[[nodiscard]] std::string_view https_support_state_name(ehttps_support_state state) noexcept;
[[nodiscard]] std::string_view https_support_state_name(std::uint32_t state) noexcept;
/// "undefined or invalid", "direct", "proxy" ...; empty above `system_proxy_initial_state`.
[[nodiscard]] std::string_view system_proxy_state_name(esystem_proxy_state state) noexcept;
[[nodiscard]] std::string_view system_proxy_state_name(std::uint32_t state) noexcept;

/// Deletes every pair whose name equals `name` in ASCII letters of any case, keeping the others in order; how many
/// went. A name that is longer or shorter (a trailing blank, say) is another name.
std::int32_t remove_headers(THttpHeaders& headers, std::string_view name);

}  // namespace zorv
