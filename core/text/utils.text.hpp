#pragma once

// Text tools that the other units share: what kind of text a buffer holds, numbers as texts, formatting that never
// fails, padding, list look-ups and key/value lines. Lengths and widths count code points; letter case is ASCII.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/format.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "core/text/utils.text.encoding.hpp"

namespace zorv {

/// Whether ASCII letters compare without regard to case.
enum class TextCase { sensitive, insensitive };

/// The number of hexadecimal digits of `value`: 1 for 0 to 15, at most 16.
[[nodiscard]] int hex_digit_count(std::uint64_t value) noexcept;

enum class HexFill { zeros, spaces };

/// The hexadecimal digits of `value`, right-aligned in at least `width` characters.
[[nodiscard]] std::string int_to_hex_ansi(std::uint64_t value, int width = 0, LetterCase letters = LetterCase::upper,
                                          HexFill fill = HexFill::zeros);

/// An integer read from the start of a text.
struct ParsedInt {
    std::int64_t value = 0;
    /// Where reading stopped: the first character after the digits, or 0 when no digit was read.
    std::size_t end = 0;
    /// At least one digit was read.
    bool has_digits = false;
    /// The magnitude did not fit in 63 bits (2^63 for a negative number); `value` then holds its low 64 bits.
    bool overflow = false;
};

/// Skips TAB and space, reads any run of "+" and "-" (each may be followed by TAB or space; every "-" flips the sign),
/// then "$" or "0x" and hexadecimal digits, or decimal digits. A zero character ends the text.
[[nodiscard]] ParsedInt parse_int_raw_ptr(std::string_view text) noexcept;
/// The same over UTF-16 text.
[[nodiscard]] ParsedInt parse_int_ptr(std::u16string_view text) noexcept;

/// Formats with `vformat_text`, and where the format does not fit the arguments, with `format_tolerant`. Other
/// errors pass through.
[[nodiscard]] std::string format_safe(std::string_view format, FormatArgs args);
/// Writes each argument's plain text in place of its directive, ignoring width, precision and type; a directive
/// without an argument becomes "[arg. out of range]". Never fails.
[[nodiscard]] std::string format_tolerant(std::string_view format, FormatArgs args);

enum class EPadMode : std::uint8_t {
    pad_right,   ///< the text, then the fill
    pad_centre,  ///< the smaller half of the fill on the left
    pad_left,    ///< the fill, then the text
};

/// `text` filled up to `width` code points with `fill`. A fill of several characters is written from its first on the
/// right (repeating its last) and from its last backwards on the left (repeating its first).
[[nodiscard]] std::string pad_text(std::string_view text, std::size_t width, EPadMode mode, std::string_view fill);

/// The index of the first entry equal to `text`.
[[nodiscard]] std::optional<std::size_t> find_in_list(std::span<const std::string> list, std::string_view text,
                                                      TextCase letters = TextCase::sensitive) noexcept;
[[nodiscard]] std::optional<std::size_t> find_in_pchar_list(std::span<const std::string_view> list,
                                                            std::string_view text,
                                                            TextCase letters = TextCase::sensitive) noexcept;

/// The Shannon entropy of the code points of `text` in bits per character; 0 for the empty text.
[[nodiscard]] double shannon_entropy(std::string_view text);

struct KeyValueSplit {
    std::string key;
    std::string value;
    /// A separator stood after the first character.
    bool found = false;
};

enum class Unquote { no, yes };

/// Cuts at the first `separator`. The key loses blanks and control characters at both ends; with `Unquote::yes` the
/// value does too, and a value in double quotes loses them and has its doubled quotes made single. Without a
/// separator after the first character the key is empty and the value is the whole text.
[[nodiscard]] KeyValueSplit split_key_value(std::string_view text, char separator, Unquote unquote = Unquote::no);

}  // namespace zorv
