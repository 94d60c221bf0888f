#include "core/text/strings.encoding.hex.hpp"

#include <fmt/format.h>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef0123456789ABCDEF";

bool is_blank(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

std::string bytes_to_hex(ByteView bytes, LetterCase letters) {
    const std::string_view digits = hex_digits.substr(letters == LetterCase::upper ? 16 : 0, 16);
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = std::to_integer<unsigned>(bytes[i]);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0xF];
    }
    return text;
}

DecodedBytes hex_to_bytes(std::string_view text) {
    DecodedBytes result;
    result.value.reserve(text.size() / 2);
    std::size_t i = 0;
    const auto next_digit = [&]() -> int {
        while (i < text.size() && is_blank(text[i])) {
            ++i;
        }
        return i < text.size() ? hex_digit_value(text[i]) : -1;
    };
    while (true) {
        const int high = next_digit();
        if (high < 0) {
            break;
        }
        ++i;
        const int low = next_digit();
        if (low < 0) {
            // A lone digit gives no byte and leaves the text unfinished.
            result.valid = false;
            return result;
        }
        ++i;
        result.value.push_back(static_cast<std::byte>(high << 4 | low));
    }
    result.valid = i >= text.size();
    return result;
}

std::string dump_bytes(ByteView bytes, std::size_t per_line, DumpStyle style) {
    if (per_line == 0) {
        per_line = 16;
    }
    const bool c_style = style == DumpStyle::c;
    std::string text = c_style ? "  {\r\n    " : "  (\r\n    ";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += i % per_line == 0 ? ",\r\n    " : ", ";
        }
        text += c_style ? "0x" : "$";
        text += bytes_to_hex(bytes.subspan(i, 1), LetterCase::upper);
    }
    text += c_style ? "\r\n  };" : "\r\n  );";
    return text;
}

std::string dump_bytes_pascal(ByteView bytes, std::string_view name) {
    return fmt::format("{}: Array[0..{}-1] of byte = ", name, bytes.size()) + dump_bytes(bytes);
}

}  // namespace zorv
