#include "core/text/strings.encoding.oid.hpp"

#include <cstdint>

#include "core/base/strings.hpp"

namespace zorv {

std::string oid_to_text(ByteView der) {
    if (der.empty()) {
        return {};
    }
    const auto first = std::to_integer<unsigned>(der[0]);
    std::string text = std::to_string(first / 40) + "." + std::to_string(first % 40);
    std::uint64_t arc = 0;
    for (const std::byte b : der.subspan(1)) {
        arc = arc << 7 | std::to_integer<std::uint64_t>(b & std::byte{0x7F});
        if ((b & std::byte{0x80}) == std::byte{0}) {
            text += "." + std::to_string(arc);
            arc = 0;
        }
    }
    return text;
}

TBytes text_to_oid(std::string_view text) {
    TBytes der;
    std::size_t arcs = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '.' || text[i] == ' ') {
            ++i;
            continue;
        }
        if (!is_ascii_digit(text[i])) {
            break;
        }
        std::uint64_t arc = 0;
        for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
            arc = arc * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (arcs == 0) {
            der.push_back(static_cast<std::byte>(arc * 40));
        } else if (arcs == 1) {
            der[0] = static_cast<std::byte>(std::to_integer<std::uint64_t>(der[0]) + arc % 40);
        } else {
            std::byte groups[10];
            std::size_t count = 0;
            do {
                groups[count++] = static_cast<std::byte>(arc & 0x7F);
                arc >>= 7;
            } while (arc != 0);
            while (count-- > 0) {
                der.push_back(groups[count] | (count > 0 ? std::byte{0x80} : std::byte{0}));
            }
        }
        ++arcs;
    }
    return der;
}

}  // namespace zorv
