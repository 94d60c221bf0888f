#include "core/base/strings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/fast_runtime.hpp"

namespace zorv {
namespace {

bool same_letter(char a, char b) {
    return ascii_lower(a) == ascii_lower(b);
}

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = ascii_lower(c);
    }
    return result;
}

std::string ascii_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = ascii_upper(c);
    }
    return result;
}

bool equals_nocase(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, same_letter);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
    return equals_nocase(text.substr(0, prefix.size()), prefix);
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && equals_nocase(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t find_nocase(std::string_view text, std::string_view part, std::size_t from) noexcept {
    if (from > text.size()) {
        return std::string_view::npos;
    }
    if (part.empty()) {
        return from;
    }
    // The dispatched search is faster than a plain loop at every length (bench/fast_runtime_bench.cpp).
    const std::size_t position = fast_runtime::pos_a_ci(part, text, static_cast<std::ptrdiff_t>(from) + 1);
    return position == 0 ? std::string_view::npos : position - 1;
}

bool contains_nocase(std::string_view text, std::string_view part) noexcept {
    return find_nocase(text, part) != std::string_view::npos;
}

bool contains(std::string_view text, std::string_view part) noexcept {
    // Below this length the library's own search is the faster one (bench/fast_runtime_bench.cpp).
    constexpr std::size_t dispatched_from = 128;
    if (part.empty() || text.size() < dispatched_from) {
        return text.find(part) != std::string_view::npos;
    }
    return fast_runtime::pos_a(part, text) != 0;
}

bool LessNocase::operator()(std::string_view a, std::string_view b) const noexcept {
    const auto key = [](char c) { return static_cast<unsigned char>(ascii_lower(c)); };
    return std::ranges::lexicographical_compare(a, b, {}, key, key);
}

std::string_view trim_left(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view trim_right(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim(std::string_view text) noexcept {
    return trim_right(trim_left(text));
}

std::string_view trim(std::string_view text, std::string_view characters) noexcept {
    text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
    return text.substr(0, text.find_last_not_of(characters) + 1);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators, EmptyPieces empty) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; !text.empty() && start <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start || empty == EmptyPieces::keep) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> split_copy(std::string_view text, std::string_view separators, EmptyPieces empty) {
    const auto pieces = split(text, separators, empty);
    return {pieces.begin(), pieces.end()};
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        lines.push_back(text.substr(0, text.find_first_of("\r\n")));
        text.remove_prefix(lines.back().size());
        text.remove_prefix(text.starts_with("\r\n") ? 2 : std::min<std::size_t>(text.size(), 1));
    }
    return lines;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    for (std::size_t at = 0; !from.empty() && (at = text.find(from)) != std::string_view::npos;) {
        result.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    return result.append(text);
}

std::string quote_text(std::string_view text, char mark) {
    return mark + replace_all(text, std::string(1, mark), std::string(2, mark)) + mark;
}

std::string unquote_text(std::string_view text, char mark) {
    if (text.size() < 2 || text.front() != mark || text.back() != mark) {
        return std::string(text);
    }
    return replace_all(text.substr(1, text.size() - 2), std::string(2, mark), std::string(1, mark));
}

std::optional<double> parse_double(std::string_view text) noexcept {
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::int64_t round_to_int64(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    if (std::abs(value) >= 0x1p63) {
        return value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(std::nearbyint(value));
}

}  // namespace zorv
