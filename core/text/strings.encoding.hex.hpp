#pragma once

// Bytes as hexadecimal digits, and as the source text of an array constant.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {

enum class LetterCase { lower, upper };

/// Two digits per byte, high nibble first.
[[nodiscard]] std::string bytes_to_hex(ByteView bytes, LetterCase letters = LetterCase::lower);
[[nodiscard]] inline std::string bytes_to_hex(std::string_view bytes, LetterCase letters = LetterCase::lower) {
    return bytes_to_hex(bytes_of(bytes), letters);
}

/// Pairs of digits of either case; blanks (TAB, LF, CR, space) may stand before a pair and between its digits. Any
/// other character ends the data. Valid when the whole text was used and no digit is left over; a text that is blank
/// or empty is valid.
[[nodiscard]] DecodedBytes hex_to_bytes(std::string_view text);

enum class DumpStyle {
    pascal,  ///< "( $01, $AB );"
    c,       ///< "{ 0x01, 0xAB };"
};

/// The bytes as the text of an array constant, `per_line` bytes a line (16 for 0), with CR LF line ends.
[[nodiscard]] std::string dump_bytes(ByteView bytes, std::size_t per_line = 16, DumpStyle style = DumpStyle::pascal);
/// `dump_bytes` after the header "NAME: Array[0..COUNT-1] of byte = ".
[[nodiscard]] std::string dump_bytes_pascal(ByteView bytes, std::string_view name);

}  // namespace zorv
