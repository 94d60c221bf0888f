#pragma once

// Object identifiers: the content bytes of a DER OBJECT IDENTIFIER and their dotted text.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

/// "1.2.840.113549" from 2A 86 48 86 F7 0D. The first byte b is always read as b / 40 "." b % 40, and data that ends
/// inside an arc ends the text before that arc. Empty data gives the empty text.
[[nodiscard]] std::string oid_to_text(ByteView der);

/// The reverse: dots and spaces separate decimal numbers, and any other character ends the conversion. The first
/// number n gives the byte n * 40 (kept to 8 bits), the second adds its value mod 40 to it; later arcs are base 128.
[[nodiscard]] TBytes text_to_oid(std::string_view text);

}  // namespace zorv
