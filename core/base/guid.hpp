#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

/// A GUID in its stored layout of 16 bytes: three little-endian numbers, then eight bytes.
struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};

    friend auto operator<=>(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16);

/// A random (version 4) GUID.
[[nodiscard]] TGUID new_guid();
/// 38 characters in upper case: "{9E5571CD-2639-4AA5-B824-B8E3F10E86F6}".
[[nodiscard]] std::string guid_to_text(const TGUID& guid);
/// Reads either letter case, with or without the braces.
[[nodiscard]] std::optional<TGUID> parse_guid(std::string_view text);

}  // namespace zorv
