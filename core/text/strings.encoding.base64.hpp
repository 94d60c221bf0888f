#pragma once

// Base64 of RFC 4648, in its standard and its URL-safe alphabet. Both alphabets pad with "=" to a multiple of four
// characters, and the decoders read either alphabet. Nothing here raises: a decoder keeps the bytes that it decoded
// before the data ended and tells whether the text was valid.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/text/utils.text.encoding.hpp"

namespace zorv {

enum class Base64Alphabet {
    standard,  ///< "+" and "/" for 62 and 63
    url_safe,  ///< "-" and "_" for 62 and 63
};

/// What a decoder made of a text: what it decoded, and whether the text was valid.
template <class Value>
struct Decoded {
    Value value;
    bool valid = false;
};
using DecodedBytes = Decoded<TBytes>;

/// The length of the Base64 form of `count` bytes.
[[nodiscard]] constexpr std::size_t base64_encoded_length(std::size_t count) noexcept {
    return (count + 2) / 3 * 4;
}

[[nodiscard]] std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
/// The Base64 form of the bytes of a byte string.
[[nodiscard]] std::string base64_encode_raw(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
/// The Base64 characters as bytes.
[[nodiscard]] TBytes base64_encode_to_bytes(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
/// The Base64 characters of `text` in `encoding`: UTF-8 (also for ASCII and binary), Windows-1252 for `te_8bit`, or
/// UTF-16 without a byte-order mark.
[[nodiscard]] TBytes base64_encode_text(std::string_view text, ETextEncoding encoding = ETextEncoding::te_utf8,
                                        Base64Alphabet alphabet = Base64Alphabet::standard);

/// Blanks (TAB, LF, CR, space) are skipped anywhere and the data ends at the first "=" or other character of neither
/// alphabet; a group cut short gives the bytes it can. A text is valid when the data runs to its end or ends at a zero
/// character, or ends at "=" that the end of the text, a zero character, "=" or "-" follows. Blanks at either end are
/// trimmed first; the empty text is valid.
[[nodiscard]] DecodedBytes base64_decode(std::string_view text);
/// The same for UTF-16 text; a character above 255 ends the data.
[[nodiscard]] DecodedBytes base64_decode(std::u16string_view text);
/// As `base64_decode`, but without trimming, and "-" may not follow the "=" that ends the data.
[[nodiscard]] DecodedBytes base64_decode_raw_string(std::string_view bytes);
/// As `base64_decode_raw_string`, into a byte string.
[[nodiscard]] Decoded<std::string> base64_decode_text_to_raw(std::string_view text);
/// Fills `bytes` from the start of `text`; true when exactly its length was decoded.
[[nodiscard]] bool base64_decode_into(std::string_view text, std::span<std::byte> bytes);
/// Decodes from character `offset` on. Valid when exactly `expected` bytes came out and the data ran to the end, or
/// ended at "=" or a zero character that the end, a zero character, a blank or "-" follows.
[[nodiscard]] DecodedBytes base64_decode_at(std::string_view text, std::size_t offset, std::size_t expected);

}  // namespace zorv
