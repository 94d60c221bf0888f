#pragma once

// Byte strings: protocol text taken byte by byte, without code pages. Offsets count from 0, every function reads its
// input by length (a zero byte is a byte like any other, unless a name says otherwise), and letter case is ASCII.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/enum_set.hpp"
#include "core/text/utils.text.hpp"

namespace zorv {

/// Below 0, 0 or above 0: the first differing bytes decide, as unsigned values with a-z read as A-Z; where one string
/// begins the other, the shorter one is smaller.
[[nodiscard]] int compare_text_raw(std::string_view a, std::string_view b) noexcept;
/// As `compare_text_raw`, with case.
[[nodiscard]] int compare_str_raw(std::string_view a, std::string_view b) noexcept;

[[nodiscard]] inline std::size_t raw_length(std::string_view s) noexcept {
    return s.size();
}
/// The byte at `index`, or 0 outside the string.
[[nodiscard]] inline char raw_char_at(std::string_view s, std::int64_t index) noexcept {
    return index >= 0 && static_cast<std::uint64_t>(index) < s.size() ? s[static_cast<std::size_t>(index)] : '\0';
}
/// The bytes from `offset` on; the end of the string when `offset` lies past it.
[[nodiscard]] inline const char* raw_ptr_at(std::string_view s, std::size_t offset) noexcept {
    return s.data() + std::min(offset, s.size());
}
/// At most `count` bytes from `start`.
[[nodiscard]] inline std::string raw_copy(std::string_view s, std::size_t start, std::size_t count) {
    return start < s.size() ? std::string(s.substr(start, count)) : std::string();
}
[[nodiscard]] inline std::string raw_copy_from(std::string_view s, std::size_t start) {
    return raw_copy(s, start, std::string_view::npos);
}
/// The bytes before the first zero byte; empty for a null pointer.
[[nodiscard]] std::string raw_from_pchar(const char* bytes);
/// The bytes of `bytes` before its first zero byte, or all of them.
[[nodiscard]] std::string raw_from_pchar(ByteView bytes);
[[nodiscard]] std::string raw_concat_buffer(std::string_view s, const char* bytes);

enum class ZeroTerminated { no, yes };
[[nodiscard]] TBytes raw_to_bytes(std::string_view s, ZeroTerminated zero = ZeroTerminated::no);

[[nodiscard]] std::string raw_upper(std::string_view s);
[[nodiscard]] std::string raw_lowercase(std::string_view s);
/// Without the bytes 0 to 32 at both ends.
[[nodiscard]] std::string raw_trim(std::string_view s);

[[nodiscard]] bool raw_equals(std::string_view s, std::string_view other,
                              TextCase letters = TextCase::sensitive) noexcept;
[[nodiscard]] bool raw_starts_with(std::string_view s, std::string_view prefix,
                                   TextCase letters = TextCase::sensitive) noexcept;
[[nodiscard]] bool raw_ends_with(std::string_view s, std::string_view suffix,
                                 TextCase letters = TextCase::sensitive) noexcept;

enum class RawSearch {
    counted,          ///< the whole string
    zero_terminated,  ///< the string up to its first zero byte
};
/// Whether `pattern` occurs in `s`; never for an empty pattern.
[[nodiscard]] bool raw_contains(std::string_view s, std::string_view pattern, TextCase letters = TextCase::sensitive,
                                RawSearch search = RawSearch::counted) noexcept;

[[nodiscard]] std::optional<std::size_t> raw_index_of_char(std::string_view s, char byte,
                                                           std::size_t start = 0) noexcept;
/// The index of the first byte at or after `start` that is one of `set`.
[[nodiscard]] std::optional<std::size_t> raw_find_any(std::string_view s, std::string_view set,
                                                      std::size_t start = 0) noexcept;

/// The index of the first entry equal to `s`.
[[nodiscard]] std::optional<std::size_t> raw_index_in_list(std::string_view s, std::span<const std::string> list,
                                                           TextCase letters = TextCase::sensitive) noexcept;
[[nodiscard]] bool raw_in_list(std::string_view s, std::span<const std::string> list,
                               TextCase letters = TextCase::sensitive) noexcept;
/// The index of the last entry equal to `s`; nothing for an empty `s`.
[[nodiscard]] std::optional<std::size_t> raw_index_in_pchar_list(std::string_view s,
                                                                 std::span<const std::string_view> list,
                                                                 TextCase letters = TextCase::sensitive) noexcept;

[[nodiscard]] std::string raw_join(std::span<const std::string> parts, std::string_view separator);

enum class Trim { no, yes };

/// The bytes before `index`, and those from `index` + `separator_length` on.
[[nodiscard]] std::pair<std::string, std::string> raw_split_at(std::string_view s, std::size_t index,
                                                               std::size_t separator_length, Trim trim = Trim::no);

/// The flags' numbers are 1, 2 and 4 as stored bits.
enum class RawSplitFlag {
    keep_empty,      ///< empty parts count
    keep_separator,  ///< each part ends with its separator
    trim,            ///< parts lose the bytes 0 to 32 at both ends
};
using RawSplitFlags = EnumSet<RawSplitFlag>;

/// Cuts at every byte of `separators`, making at most `limit` cuts; what follows the last cut is the last part, even
/// when trimming empties it. A separator at the end starts no empty part.
[[nodiscard]] std::vector<std::string> raw_split(std::string_view s, std::string_view separators,
                                                 RawSplitFlags flags = {}, std::int64_t limit = INT64_MAX);

struct RawKeyValue {
    std::string left;
    std::string right;
    bool found = false;
};
/// Cuts at the first `ch`. Without one, `left` is empty and `right` is the whole string.
[[nodiscard]] RawKeyValue raw_split_key_value(std::string_view s, char ch, Trim trim = Trim::no);
/// The first d + `offset` bytes, d being the index of the first `ch`; the whole string without one.
[[nodiscard]] std::string raw_split_at_char(std::string_view s, char ch, std::ptrdiff_t offset = 0);

enum class RawNumber { decimal, hexadecimal };

/// The number at the start of `s` ("$" is put in front for `hexadecimal` unless it begins with "$" or "0x"); 0 when
/// there is none.
[[nodiscard]] std::int64_t raw_to_int(std::string_view s, RawNumber base = RawNumber::decimal);
/// The number when a byte 0 to 32 or the end follows it and it fits in 64 bits, else `fallback`; 0 for a blank `s`.
[[nodiscard]] std::int64_t raw_to_int_def(std::string_view s, std::int64_t fallback,
                                          RawNumber base = RawNumber::decimal);
/// A decimal number that a byte 0 to 32 or the end follows and that fits in 32 bits.
[[nodiscard]] std::optional<std::int32_t> raw_try_to_int(std::string_view s) noexcept;

/// The decimal digits of `value`, after "-" when `negative`.
[[nodiscard]] std::string uint_to_rawstr(std::uint32_t value, bool negative = false);
[[nodiscard]] std::string int_to_rawstr(std::int32_t value);

/// Orders byte strings as unsigned bytes; an empty string sorts first.
class TRawByteStringComparer {
public:
    [[nodiscard]] int Compare(std::string_view left, std::string_view right) const noexcept {
        return compare_str_raw(left, right);
    }
    [[nodiscard]] bool operator()(std::string_view left, std::string_view right) const noexcept {
        return Compare(left, right) < 0;
    }
};
[[nodiscard]] inline TRawByteStringComparer new_rawbytestring_comparer() noexcept {
    return {};
}

}  // namespace zorv
