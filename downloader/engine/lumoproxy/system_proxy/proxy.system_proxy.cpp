#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.hpp"

#include "core/base/strings.hpp"

namespace zorv {

namespace {

std::string host_text(std::int32_t port, std::string_view host) {
    std::string text = host.empty() ? std::string("localhost") : std::string(host);
    if (port > 0) {
        text += ":" + std::to_string(port);
    }
    return text;
}

}  // namespace

void TSystemProxySettings::preset_for_http_https(std::int32_t port, std::string_view host) {
    value_set.insert(esystem_proxy_value::pv_server);
    value_set.insert(esystem_proxy_value::pv_state);
    const std::string text = host_text(port, host);
    server_configuration = "https=" + text + "; http=" + text;
}

void TSystemProxySettings::preset_for_http_only(std::int32_t port, std::string_view host) {
    value_set.insert(esystem_proxy_value::pv_server);
    value_set.insert(esystem_proxy_value::pv_state);
    server_configuration = "http://" + host_text(port, host);
}

std::int32_t TSystemProxySettings::get_port() const {
    const std::size_t colon = server_configuration.rfind(':');
    if (colon == std::string::npos) {
        return -1;
    }
    return parse_integer<std::int32_t>(std::string_view(server_configuration).substr(colon + 1)).value_or(3128);
}

std::string TSystemProxySettings::get_host() const {
    const std::size_t colon = server_configuration.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return {};
    }
    const std::string_view text(server_configuration);
    std::string_view host = text.substr(colon).starts_with("://") ? text.substr(colon + 3) : text.substr(0, colon);
    const std::size_t last = host.find_last_of(":=/");
    if (last != std::string_view::npos) {
        host = host.substr(last + 1);
    }
    return std::string(host);
}

esystem_proxy_state TSystemProxySettings::get_state() const noexcept {
    switch (state_flags) {
        case 1:
            return esystem_proxy_state::system_proxy_direct;
        case 2:
        case 3:
        case 6:
        case 7:
            return esystem_proxy_state::system_proxy_proxy;
        case 4:
        case 5:
            return esystem_proxy_state::system_proxy_pac;
        default:
            return state_flags >= 8 && state_flags <= 15 ? esystem_proxy_state::system_proxy_wpac
                                                         : esystem_proxy_state::system_proxy_undefined;
    }
}

}  // namespace zorv
