#include "core/text/utils.text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

template <class Char>
ParsedInt parse_int(std::basic_string_view<Char> text) noexcept {
    ParsedInt result;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> Char { return k < text.size() ? text[k] : Char{0}; };
    const auto skip_blanks = [&] {
        while (at(i) == ' ' || at(i) == '\t') {
            ++i;
        }
    };
    skip_blanks();
    if (at(i) == 0) {
        result.end = i;
        return result;
    }
    bool negative = false;
    while (at(i) == '+' || at(i) == '-') {
        negative = negative != (at(i) == '-');
        ++i;
        skip_blanks();
    }
    unsigned base = 10;
    if (at(i) == '$') {
        base = 16;
        ++i;
    } else if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    }
    const std::size_t digits_start = i;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (;; ++i) {
        const Char c = at(i);
        const int digit = c < 128 ? hex_digit_value(static_cast<char>(c)) : -1;
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            break;
        }
        overflow = overflow || magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base;
        magnitude = magnitude * base + static_cast<unsigned>(digit);
    }
    if (i == digits_start) {
        return result;
    }
    const std::uint64_t limit = std::uint64_t{1} << 63;
    result.overflow = overflow || magnitude > (negative ? limit : limit - 1);
    result.has_digits = true;
    result.value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    result.end = i;
    return result;
}

/// The code points of `text`, each as its UTF-8 bytes.
std::vector<std::string_view> code_points(std::string_view text) {
    std::vector<std::string_view> points;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        (void)next_code_point(text, position);
        points.push_back(text.substr(start, position - start));
    }
    return points;
}

/// `count` characters taken from `fill` by `at(i)`, which gives the index into the fill for the i-th one.
template <class Index>
std::string fill_run(const std::vector<std::string_view>& fill, std::size_t count, Index at) {
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
        run += fill[at(i)];
    }
    return run;
}

}  // namespace

int hex_digit_count(std::uint64_t value) noexcept {
    int count = 1;
    while (value > 0xF) {
        value >>= 4;
        ++count;
    }
    return count;
}

std::string int_to_hex_ansi(std::uint64_t value, int width, LetterCase letters, HexFill fill) {
    const std::string_view digits = letters == LetterCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    const int count = hex_digit_count(value);
    std::string text(static_cast<std::size_t>(std::max(width, count)), fill == HexFill::spaces ? ' ' : '0');
    for (std::size_t i = text.size(); value != 0 || i == text.size(); value >>= 4) {
        text[--i] = digits[value & 0xF];
    }
    return text;
}

ParsedInt parse_int_raw_ptr(std::string_view text) noexcept {
    return parse_int(text);
}

ParsedInt parse_int_ptr(std::u16string_view text) noexcept {
    return parse_int(text);
}

std::string format_safe(std::string_view format, FormatArgs args) {
    try {
        return vformat_text(format, args);
    } catch (const EConvertError&) {
        return format_tolerant(format, args);
    }
}

std::string format_tolerant(std::string_view format, FormatArgs args) {
    std::string result;
    std::ptrdiff_t counter = -1;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            result += format[i++];
            continue;
        }
        ++i;
        ++counter;
        std::size_t digits_end = i;
        while (digits_end < format.size() && is_ascii_digit(format[digits_end])) {
            ++digits_end;
        }
        if (digits_end < format.size() && format[digits_end] == ':') {
            counter =
                digits_end == i ? 0 : parse_integer<std::ptrdiff_t>(format.substr(i, digits_end - i)).value_or(-1);
            i = digits_end + 1;
        }
        while (i < format.size() && std::string_view("-.0123456789:").find(format[i]) != std::string_view::npos) {
            ++i;
        }
        if (i < format.size() && format[i] == '%') {
            result += '%';
            --counter;
        } else if (counter >= 0 && static_cast<std::size_t>(counter) < args.size()) {
            result += args[static_cast<std::size_t>(counter)].text();
        } else {
            result += "[arg. out of range]";
        }
        ++i;
    }
    return result;
}

std::string pad_text(std::string_view text, std::size_t width, EPadMode mode, std::string_view fill) {
    const std::size_t length = count_code_points(text);
    if (width == 0 || fill.empty() || length >= width) {
        return std::string(text);
    }
    const std::vector<std::string_view> points = code_points(fill);
    const std::size_t n = points.size();
    const std::size_t missing = width - length;
    // Filled from the text outwards: the fill's start on the right, its end on the left.
    const auto right_side = [&](std::size_t count) {
        return fill_run(points, count, [&](std::size_t i) { return std::min(i, n - 1); });
    };
    const auto left_side = [&](std::size_t count) {
        return fill_run(points, count, [&](std::size_t i) { return i + n >= count ? i + n - count : 0; });
    };
    switch (mode) {
        case EPadMode::pad_right:
            return std::string(text) + right_side(missing);
        case EPadMode::pad_left:
            return left_side(missing) + std::string(text);
        case EPadMode::pad_centre: {
            const std::size_t left = missing / 2;
            const std::size_t half = (n + 1) / 2;
            const std::string before = fill_run(points, left, [&](std::size_t i) { return std::min(i, half - 1); });
            const std::string after =
                fill_run(points, missing - left, [&](std::size_t i) { return i < n ? n - 1 - i : 0; });
            return before + std::string(text) + after;
        }
    }
    return std::string(text);
}

std::optional<std::size_t> find_in_list(std::span<const std::string> list, std::string_view text,
                                        TextCase letters) noexcept {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (letters == TextCase::sensitive ? list[i] == text : equals_nocase(list[i], text)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_in_pchar_list(std::span<const std::string_view> list, std::string_view text,
                                              TextCase letters) noexcept {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (letters == TextCase::sensitive ? list[i] == text : equals_nocase(list[i], text)) {
            return i;
        }
    }
    return std::nullopt;
}

double shannon_entropy(std::string_view text) {
    std::map<char32_t, std::size_t> counts;
    std::size_t total = 0;
    for (std::size_t position = 0; position < text.size(); ++total) {
        ++counts[next_code_point(text, position)];
    }
    double entropy = 0;
    for (const auto& [point, count] : counts) {
        const double p = static_cast<double>(count) / static_cast<double>(total);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

KeyValueSplit split_key_value(std::string_view text, char separator, Unquote unquote) {
    const std::size_t at = text.find(separator);
    if (at == 0 || at == std::string_view::npos) {
        return {std::string(), std::string(text), false};
    }
    std::string_view value = text.substr(at + 1);
    KeyValueSplit result{std::string(trim(text.substr(0, at))), std::string(value), true};
    if (unquote == Unquote::yes) {
        value = trim(value);
        result.value = value.size() >= 2 && value.front() == '"' && value.back() == '"'
                           ? replace_all(value.substr(1, value.size() - 2), "\"\"", "\"")
                           : std::string(value);
    }
    return result;
}

}  // namespace zorv
