#pragma once

// Making outside text safe as a file name, and finding the next free numbered name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

/// The byte index of the first character that a file name must not hold (the codes 1 to 31 and
/// * . " \ / [ ] : ; | , ? > < &).
[[nodiscard]] std::optional<std::size_t> find_invalid_file_name_char(std::string_view text) noexcept;
/// The look-alike that stands in for a forbidden character: its full-width form (or, without `full_width`, a small
/// form where there is one), a space for a control character. Every other character stays.
[[nodiscard]] char32_t file_name_safe_char(char32_t c, bool full_width = true) noexcept;

/// Outside text (a title) as a file name: HTML references and backslash-u escapes decoded (what is no reference stays
/// as it is), cut to `max_length` characters when that is above 0, every forbidden character replaced by
/// `file_name_safe_char` and a zero character by a space. The result holds at most 200 bytes, ending at a character
/// boundary, so that suffixes such as ".f137.webm.part" still fit a name.
[[nodiscard]] std::string text_to_file_name(std::string_view text, std::size_t max_length = 0, bool full_width = true);

/// The next free name: "video(1).mp4" for "video.mp4", "a(4).mp4" for "a(3).mp4". Only the file name is numbered, and
/// any existing entry, a link that leads nowhere too, counts as taken. With `dont_check` exactly one step is made.
/// Raises `EConvertError` for a number that does not fit 64 bits.
[[nodiscard]] std::string unique_numbered_name(std::string_view path, bool dont_check = false);

}  // namespace zorv
