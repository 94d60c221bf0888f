#pragma once

// Everyday text operations over bytes. Letter case here is ASCII only; unicode.hpp knows the rest.
// Nothing depends on the C locale.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

[[nodiscard]] constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
[[nodiscard]] constexpr bool is_ascii_letter(char c) noexcept {
    return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z';
}
/// 0 to 15, or -1 for a character that is no hexadecimal digit.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
    const char lower = ascii_lower(c);
    return is_ascii_digit(c) ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

[[nodiscard]] bool equals_nocase(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept;
[[nodiscard]] bool ends_with_nocase(std::string_view text, std::string_view suffix) noexcept;
[[nodiscard]] std::size_t find_nocase(std::string_view text, std::string_view part, std::size_t from = 0) noexcept;
[[nodiscard]] bool contains_nocase(std::string_view text, std::string_view part) noexcept;
[[nodiscard]] bool contains(std::string_view text, std::string_view part) noexcept;

/// Orders the keys of a map without regard to case.
struct LessNocase {
    using is_transparent = void;
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept;
};

/// Without `characters` these remove blanks and control characters (codes up to 32). The result views `text`.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;
[[nodiscard]] std::string_view trim(std::string_view text, std::string_view characters) noexcept;
[[nodiscard]] std::string_view trim_left(std::string_view text) noexcept;
[[nodiscard]] std::string_view trim_right(std::string_view text) noexcept;

enum class EmptyPieces { keep, drop };

/// Cuts at every one of the `separators`. The pieces view `text`; the empty text has none.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, std::string_view separators,
                                                  EmptyPieces empty = EmptyPieces::keep);
/// As `split`, with pieces that own their text.
[[nodiscard]] std::vector<std::string> split_copy(std::string_view text, std::string_view separators,
                                                  EmptyPieces empty = EmptyPieces::keep);
/// Cuts at LF, CR LF and CR. A final line end starts no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

template <class Texts>
[[nodiscard]] std::string join(const Texts& texts, std::string_view separator) {
    std::string result;
    std::string_view before;
    for (const auto& text : texts) {
        result.append(before).append(text);
        before = separator;
    }
    return result;
}

[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// Puts `text` between two `mark`s and doubles each one inside it.
[[nodiscard]] std::string quote_text(std::string_view text, char mark = '"');
/// The inverse of `quote_text`; a text that is not enclosed in `mark`s stays as it is.
[[nodiscard]] std::string unquote_text(std::string_view text, char mark = '"');

/// The whole text as a number: an optional sign and digits. Nothing for any other text, or when it does not fit.
template <std::integral Integer = std::int64_t>
[[nodiscard]] std::optional<Integer> parse_integer(std::string_view text, int base = 10) noexcept {
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

/// The whole text as a finite number with "." as its decimal separator.
[[nodiscard]] std::optional<double> parse_double(std::string_view text) noexcept;

/// The nearest integer, halves going to the even one. Values out of range are clamped and NaN gives 0.
[[nodiscard]] std::int64_t round_to_int64(double value) noexcept;

}  // namespace zorv
