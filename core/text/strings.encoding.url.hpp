#pragma once

// URL form encoding, as in "application/x-www-form-urlencoded" bodies and query strings.
//
// Letters, digits, "-", "_" and "." stay as they are, the space becomes "+", and every other byte of the UTF-8 text
// becomes "%" and two lower-case hexadecimal digits ("~" too: the peers expect "%7e").

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

[[nodiscard]] std::size_t url_encoded_length(std::string_view text) noexcept;
[[nodiscard]] std::string url_encode_ansi(std::string_view text);
[[nodiscard]] TBytes url_encode_bytes(std::string_view text);

/// "%" and two hexadecimal digits of either case give that byte, "+" a space; a "%" without two digits after it
/// stays. The bytes are read as UTF-8, what is no UTF-8 becoming U+FFFD.
[[nodiscard]] std::string url_decode(std::string_view text);
[[nodiscard]] inline std::string url_decode_raw(std::string_view bytes) {
    return url_decode(bytes);
}
[[nodiscard]] inline std::string url_decode_bytes(ByteView bytes) {
    return url_decode(text_of(bytes));
}

/// The decoded value of the first parameter `name` of the query of `address` (after its "?", between "&"s); empty
/// when there is none. Names compare case-sensitively.
[[nodiscard]] std::string url_query_value(std::string_view address, std::string_view name);

}  // namespace zorv
