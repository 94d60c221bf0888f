#include "core/text/utils.text.raw.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

bool is_blank(char c) noexcept {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view trimmed(std::string_view s) noexcept {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

template <class Fold>
int compare_bytes(std::string_view a, std::string_view b, Fold fold) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Equal runs are skipped eight bytes at a time.
    while (i + 8 <= common && std::memcmp(a.data() + i, b.data() + i, 8) == 0) {
        i += 8;
    }
    for (; i < common; ++i) {
        const int x = fold(static_cast<unsigned char>(a[i]));
        const int y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x - y;
        }
    }
    const auto difference = static_cast<std::ptrdiff_t>(a.size()) - static_cast<std::ptrdiff_t>(b.size());
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

bool same(std::string_view a, std::string_view b, TextCase letters) noexcept {
    return letters == TextCase::sensitive ? a == b : equals_nocase(a, b);
}

}  // namespace

int compare_text_raw(std::string_view a, std::string_view b) noexcept {
    return compare_bytes(a, b, [](int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; });
}

int compare_str_raw(std::string_view a, std::string_view b) noexcept {
    return compare_bytes(a, b, [](int c) { return c; });
}

std::string raw_from_pchar(const char* bytes) {
    return bytes != nullptr ? std::string(bytes) : std::string();
}

std::string raw_from_pchar(ByteView bytes) {
    const std::string_view text = text_of(bytes);
    return std::string(text.substr(0, text.find('\0')));
}

std::string raw_concat_buffer(std::string_view s, const char* bytes) {
    return std::string(s) + raw_from_pchar(bytes);
}

TBytes raw_to_bytes(std::string_view s, ZeroTerminated zero) {
    TBytes bytes = to_bytes(s);
    if (zero == ZeroTerminated::yes) {
        bytes.push_back(std::byte{0});
    }
    return bytes;
}

std::string raw_upper(std::string_view s) {
    return ascii_upper(s);
}

std::string raw_lowercase(std::string_view s) {
    return ascii_lower(s);
}

std::string raw_trim(std::string_view s) {
    return std::string(trimmed(s));
}

bool raw_equals(std::string_view s, std::string_view other, TextCase letters) noexcept {
    return same(s, other, letters);
}

bool raw_starts_with(std::string_view s, std::string_view prefix, TextCase letters) noexcept {
    return prefix.size() <= s.size() && same(s.substr(0, prefix.size()), prefix, letters);
}

bool raw_ends_with(std::string_view s, std::string_view suffix, TextCase letters) noexcept {
    return suffix.size() <= s.size() && same(s.substr(s.size() - suffix.size()), suffix, letters);
}

bool raw_contains(std::string_view s, std::string_view pattern, TextCase letters, RawSearch search) noexcept {
    if (pattern.empty() || s.size() < pattern.size()) {
        return false;
    }
    if (search == RawSearch::zero_terminated) {
        s = s.substr(0, s.find('\0'));
    }
    return letters == TextCase::sensitive ? contains(s, pattern) : contains_nocase(s, pattern);
}

std::optional<std::size_t> raw_index_of_char(std::string_view s, char byte, std::size_t start) noexcept {
    const std::size_t found = s.find(byte, start);
    return found != std::string_view::npos ? std::optional(found) : std::nullopt;
}

std::optional<std::size_t> raw_find_any(std::string_view s, std::string_view set, std::size_t start) noexcept {
    if (set.empty()) {
        return std::nullopt;
    }
    std::array<bool, 256> wanted{};
    for (const char c : set) {
        wanted[static_cast<unsigned char>(c)] = true;
    }
    for (std::size_t i = start; i < s.size(); ++i) {
        if (wanted[static_cast<unsigned char>(s[i])]) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> raw_index_in_list(std::string_view s, std::span<const std::string> list,
                                             TextCase letters) noexcept {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (same(list[i], s, letters)) {
            return i;
        }
    }
    return std::nullopt;
}

bool raw_in_list(std::string_view s, std::span<const std::string> list, TextCase letters) noexcept {
    return raw_index_in_list(s, list, letters).has_value();
}

std::optional<std::size_t> raw_index_in_pchar_list(std::string_view s, std::span<const std::string_view> list,
                                                   TextCase letters) noexcept {
    if (s.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = list.size(); i-- > 0;) {
        if (same(list[i], s, letters)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string raw_join(std::span<const std::string> parts, std::string_view separator) {
    return join(parts, separator);
}

std::pair<std::string, std::string> raw_split_at(std::string_view s, std::size_t index, std::size_t separator_length,
                                                 Trim trim) {
    std::string_view left = s.substr(0, std::min(index, s.size()));
    std::string_view right = index < s.size() && separator_length <= s.size() - index
                                 ? s.substr(index + separator_length)
                                 : std::string_view();
    if (trim == Trim::yes) {
        left = trimmed(left);
        right = trimmed(right);
    }
    return {std::string(left), std::string(right)};
}

std::vector<std::string> raw_split(std::string_view s, std::string_view separators, RawSplitFlags flags,
                                   std::int64_t limit) {
    std::vector<std::string> parts;
    if (s.empty() || separators.empty()) {
        return parts;
    }
    const bool trim = flags.contains(RawSplitFlag::trim);
    std::size_t offset = 0;
    std::int64_t added = 0;
    while (added < limit) {
        const std::optional<std::size_t> separator = raw_find_any(s, separators, offset);
        if (!separator) {
            break;
        }
        const std::size_t end = *separator + (flags.contains(RawSplitFlag::keep_separator) ? 1 : 0);
        std::string_view part = s.substr(offset, end - offset);
        if (trim) {
            part = trimmed(part);
        }
        if (!part.empty() || flags.contains(RawSplitFlag::keep_empty)) {
            parts.emplace_back(part);
            ++added;
        }
        offset = *separator + 1;
    }
    if (offset < s.size()) {
        const std::string_view rest = s.substr(offset);
        parts.emplace_back(trim ? trimmed(rest) : rest);
    }
    return parts;
}

RawKeyValue raw_split_key_value(std::string_view s, char ch, Trim trim) {
    const auto maybe_trim = [&](std::string_view part) {
        return std::string(trim == Trim::yes ? trimmed(part) : part);
    };
    const std::size_t at = s.find(ch);
    if (at == std::string_view::npos) {
        return {std::string(), maybe_trim(s), false};
    }
    return {maybe_trim(s.substr(0, at)), maybe_trim(s.substr(at + 1)), true};
}

std::string raw_split_at_char(std::string_view s, char ch, std::ptrdiff_t offset) {
    const std::size_t at = s.find(ch);
    if (at == std::string_view::npos) {
        return std::string(s);
    }
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(at) + offset;
    return std::string(s.substr(0, static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(length, 0, std::ssize(s)))));
}

namespace {

/// With `hexadecimal`, reads "$" + `s`; `end` is then still an index into `s`.
ParsedInt parse_raw(std::string_view s, RawNumber base) {
    if (base == RawNumber::hexadecimal && !s.starts_with('$') && !starts_with_nocase(s, "0x")) {
        ParsedInt parsed = parse_int_raw_ptr("$" + std::string(s));
        parsed.end = parsed.has_digits ? parsed.end - 1 : 0;
        return parsed;
    }
    return parse_int_raw_ptr(s);
}

bool ends_well(std::string_view s, const ParsedInt& parsed) noexcept {
    return parsed.end >= s.size() || is_blank(s[parsed.end]);
}

}  // namespace

std::int64_t raw_to_int(std::string_view s, RawNumber base) {
    return parse_raw(s, base).value;
}

std::int64_t raw_to_int_def(std::string_view s, std::int64_t fallback, RawNumber base) {
    const ParsedInt parsed = parse_raw(s, base);
    return ends_well(s, parsed) && !parsed.overflow ? parsed.value : fallback;
}

std::optional<std::int32_t> raw_try_to_int(std::string_view s) noexcept {
    const ParsedInt parsed = parse_int_raw_ptr(s);
    if (!parsed.has_digits || parsed.overflow || !ends_well(s, parsed) || !std::in_range<std::int32_t>(parsed.value)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(parsed.value);
}

std::string uint_to_rawstr(std::uint32_t value, bool negative) {
    return (negative ? "-" : "") + std::to_string(value);
}

std::string int_to_rawstr(std::int32_t value) {
    const std::uint32_t magnitude =
        value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return uint_to_rawstr(magnitude, value < 0);
}

}  // namespace zorv
