#include "core/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace zorv {
namespace {

// Windows-1252 differs from Latin-1 only in the codes 0x80 to 0x9F.
constexpr std::array<char16_t, 32> windows1252_high = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

/// Negative for an invalid sequence.
UChar32 decode(std::string_view text, std::size_t& position) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    UChar32 code = 0;
    U8_NEXT(bytes, position, text.size(), code);
    return code;
}

std::string map_case(std::string_view text, UChar32 (*map)(UChar32)) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (const UChar32 code = decode(text, position); code < 0) {
            result.append(text.substr(start, position - start));
        } else {
            append_utf8(result, static_cast<char32_t>(map(code)));
        }
    }
    return result;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& position) noexcept {
    const UChar32 code = decode(text, position);
    return code < 0 ? replacement_character : static_cast<char32_t>(code);
}

void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
        return;
    }
    if (code_point > 0x10FFFF || U_IS_SURROGATE(code_point)) {
        code_point = replacement_character;
    }
    std::array<char, U8_MAX_LENGTH> buffer{};
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, code_point);
    text.append(buffer.data(), length);
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t position = 0; position < text.size();) {
        if (decode(text, position) < 0) {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        append_utf8(result, next_code_point(text, position));
    }
    return result;
}

std::string_view skip_byte_order_mark(std::string_view text) noexcept {
    return text.starts_with(utf8_byte_order_mark) ? text.substr(utf8_byte_order_mark.size()) : text;
}

std::size_t count_code_points(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t position = 0; position < text.size(); ++count) {
        decode(text, position);
    }
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) noexcept {
    std::size_t position = 0;
    for (; count > 0 && position < text.size(); --count) {
        decode(text, position);
    }
    return text.substr(0, position);
}

std::string_view last_code_points(std::string_view text, std::size_t count) noexcept {
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if (!U8_IS_TRAIL(text[start])) {
            --count;
        }
    }
    return text.substr(start);
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    while (end > 0 && max_bytes - end < U8_MAX_LENGTH - 1 && U8_IS_TRAIL(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        if (const char32_t code = next_code_point(text, position); code > 0xFFFF) {
            result += U16_LEAD(code);
            result += U16_TRAIL(code);
        } else {
            result += static_cast<char16_t>(code);
        }
    }
    return result;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        UChar32 code = 0;
        U16_NEXT(text, position, text.size(), code);
        append_utf8(result, static_cast<char32_t>(code));
    }
    return result;
}

TBytes utf8_to_utf16_bytes(std::string_view text, ByteOrder order) {
    const int first_shift = order == ByteOrder::little_endian ? 0 : 8;
    TBytes bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : utf8_to_utf16(text)) {
        bytes.push_back(static_cast<std::byte>(unit >> first_shift));
        bytes.push_back(static_cast<std::byte>(unit >> (8 - first_shift)));
    }
    return bytes;
}

std::string utf16_bytes_to_utf8(ByteView bytes, ByteOrder order) {
    const int first_shift = order == ByteOrder::little_endian ? 0 : 8;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(std::to_integer<int>(bytes[2 * i]) << first_shift |
                                         std::to_integer<int>(bytes[2 * i + 1]) << (8 - first_shift));
    }
    if (bytes.size() % 2 != 0) {
        units += static_cast<char16_t>(replacement_character);
    }
    return utf16_to_utf8(units);
}

std::string windows1252_to_utf8(std::string_view text) {
    std::string result;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        append_utf8(result, code >= 0x80 && code < 0xA0 ? windows1252_high[code - 0x80] : code);
    }
    return result;
}

std::string utf8_to_windows1252(std::string_view text) {
    std::string result;
    for (std::size_t position = 0; position < text.size();) {
        const char32_t code = next_code_point(text, position);
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            result += static_cast<char>(code);
        } else if (const auto* found = std::ranges::find(windows1252_high, code); found != windows1252_high.end()) {
            result += static_cast<char>(0x80 + (found - windows1252_high.begin()));
        } else {
            result += '?';
        }
    }
    return result;
}

std::string unicode_lower(std::string_view text) {
    return map_case(text, u_tolower);
}

std::string unicode_upper(std::string_view text) {
    return map_case(text, u_toupper);
}

bool unicode_equals_nocase(std::string_view a, std::string_view b) {
    const auto fold = [](UChar32 code) { return u_foldCase(code, U_FOLD_CASE_DEFAULT); };
    return map_case(a, fold) == map_case(b, fold);
}

}  // namespace zorv
