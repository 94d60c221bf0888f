#include "downloader/radar/proxy.base.state_texts.hpp"

#include <array>

namespace zorv {
namespace {

constexpr std::array<std::string_view, 9> https_texts{
    "disabled",      "enabled",      "CA not trusted",      "CA not found",
    "PK not found",  "invalid data", "ssl lib unavailable", "incorrect PK password",
    "access denied",
};
constexpr std::array<std::string_view, 6> system_proxy_texts{
    "undefined or invalid",        "direct",        "proxy", "autoconfigure (PAC file)",
    "autodetect (WPAC, with DNS)", "initial state",
};

template <std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, std::uint32_t value) noexcept {
    return value < N ? texts[value] : std::string_view();
}

}  // namespace

std::string_view https_support_state_name(std::uint32_t state) noexcept {
    return text_of(https_texts, state);
}

std::string_view https_support_state_name(ehttps_support_state state) noexcept {
    return https_support_state_name(static_cast<std::uint32_t>(state));
}

std::string_view system_proxy_state_name(std::uint32_t state) noexcept {
    return text_of(system_proxy_texts, state);
}

std::string_view system_proxy_state_name(esystem_proxy_state state) noexcept {
    return system_proxy_state_name(static_cast<std::uint32_t>(state));
}

std::int32_t remove_headers(THttpHeaders& headers, std::string_view name) {
    return static_cast<std::int32_t>(remove_header(headers, name));
}

}  // namespace zorv
