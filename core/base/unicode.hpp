#pragma once

// Conversions never fail: what cannot be decoded becomes U+FFFD.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

/// Decodes the character at `position`, which must lie inside `text`, and moves `position` past it.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& position) noexcept;
/// Appends one character as UTF-8; a surrogate or a value above U+10FFFF gives U+FFFD.
void append_utf8(std::string& text, char32_t code_point);

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
[[nodiscard]] std::string to_valid_utf8(std::string_view text);
[[nodiscard]] std::string_view skip_byte_order_mark(std::string_view text) noexcept;

[[nodiscard]] std::size_t count_code_points(std::string_view text) noexcept;
/// The first `count` characters.
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t count) noexcept;
/// The last `count` characters.
[[nodiscard]] std::string_view last_code_points(std::string_view text, std::size_t count) noexcept;
/// The longest beginning of at most `max_bytes` that does not end inside a character.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) noexcept;

[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

enum class ByteOrder { little_endian, big_endian };

/// UTF-16 as it stands in a file or on a wire, without a byte-order mark.
[[nodiscard]] TBytes utf8_to_utf16_bytes(std::string_view text, ByteOrder order = ByteOrder::little_endian);
[[nodiscard]] std::string utf16_bytes_to_utf8(ByteView bytes, ByteOrder order = ByteOrder::little_endian);

[[nodiscard]] std::string windows1252_to_utf8(std::string_view text);
/// A character that the code page lacks becomes "?".
[[nodiscard]] std::string utf8_to_windows1252(std::string_view text);

/// Case mapping character by character, the same in every language. Bytes that are no UTF-8 are kept.
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string unicode_upper(std::string_view text);
[[nodiscard]] bool unicode_equals_nocase(std::string_view a, std::string_view b);

}  // namespace zorv
