#include "core/text/utils.text.encoding.hpp"

namespace zorv {
namespace {

bool is_control(unsigned char c) noexcept {
    return (c < 32 && c != '\t' && c != '\n' && c != '\r') || c == 127;
}

/// The length of the valid UTF-8 sequence that begins at `i`, or 0.
std::size_t utf8_sequence(ByteView bytes, std::size_t i) noexcept {
    const auto lead = std::to_integer<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() - i < length) {
        return 0;
    }
    const auto second = std::to_integer<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = std::to_integer<unsigned char>(bytes[i + k]);
        if (next < 0x80 || next > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

DetectedEncoding detect_text_encoding(ByteView bytes) noexcept {
    const auto starts = [&](std::string_view mark) {
        return bytes.size() >= mark.size() && text_of(bytes.first(mark.size())) == mark;
    };
    if (starts("\xEF\xBB\xBF")) {
        return {ETextEncoding::te_utf8, 3};
    }
    if (starts("\xFE\xFF")) {
        return {ETextEncoding::te_utf16be, 2};
    }
    if (starts("\xFF\xFE")) {
        return {ETextEncoding::te_utf16le, 2};
    }
    ETextEncoding result = ETextEncoding::te_ascii;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = std::to_integer<unsigned char>(bytes[i]);
        if (c < 128) {
            if (is_control(c)) {
                return {ETextEncoding::te_binary, 0};
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence(bytes, i);
        if (length == 0) {
            break;
        }
        result = ETextEncoding::te_utf8;
        i += length;
    }
    if (i == bytes.size()) {
        return {result, 0};
    }
    for (; i < bytes.size(); ++i) {
        if (is_control(std::to_integer<unsigned char>(bytes[i]))) {
            return {ETextEncoding::te_binary, 0};
        }
    }
    return {ETextEncoding::te_8bit, 0};
}

}  // namespace zorv
