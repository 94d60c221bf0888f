#include "core/base/guid.hpp"

#include <fmt/format.h>

#include "core/base/strings.hpp"
#include "core/base/system_random.hpp"

namespace zorv {

TGUID new_guid() {
    TGUID guid;
    fill_system_random(std::as_writable_bytes(std::span(&guid, 1)));
    guid.D3 = (guid.D3 & 0x0FFF) | 0x4000;
    guid.D4[0] = (guid.D4[0] & 0x3F) | 0x80;
    return guid;
}

std::string guid_to_text(const TGUID& guid) {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}}}", guid.D1, guid.D2, guid.D3, guid.D4[0],
                       guid.D4[1], fmt::join(guid.D4.begin() + 2, guid.D4.end(), ""));
}

std::optional<TGUID> parse_guid(std::string_view text) {
    if (text.starts_with('{') && text.ends_with('}')) {
        text = text.substr(1, text.size() - 2);
    }
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '-' ? text[i] != '-' : hex_digit_value(text[i]) < 0) {
            return std::nullopt;
        }
    }
    TGUID guid{.D1 = *parse_integer<std::uint32_t>(text.substr(0, 8), 16),
               .D2 = *parse_integer<std::uint16_t>(text.substr(9, 4), 16),
               .D3 = *parse_integer<std::uint16_t>(text.substr(14, 4), 16)};
    for (std::size_t i = 0; i < guid.D4.size(); ++i) {
        guid.D4[i] = *parse_integer<std::uint8_t>(text.substr((i < 2 ? 19 : 20) + 2 * i, 2), 16);
    }
    return guid;
}

}  // namespace zorv
