#pragma once

// What kind of text a byte buffer holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

/// What `detect_text_encoding` found. The numbers are stored.
enum class ETextEncoding : std::uint8_t {
    te_binary,   ///< a control byte other than TAB, LF and CR
    te_ascii,    ///< only TAB, LF, CR and bytes 32 to 126
    te_8bit,     ///< bytes above 127 that are not valid UTF-8, and no control byte
    te_utf8,     ///< a UTF-8 byte-order mark, or valid multi-byte UTF-8 and nothing invalid
    te_utf16be,  ///< a UTF-16 big-endian byte-order mark
    te_utf16le,  ///< a UTF-16 little-endian byte-order mark
};

struct DetectedEncoding {
    ETextEncoding encoding = ETextEncoding::te_ascii;
    /// 3 for the UTF-8 mark, 2 for either UTF-16 mark, else 0.
    std::size_t mark_length = 0;
    friend bool operator==(const DetectedEncoding&, const DetectedEncoding&) = default;
};

/// Sniffs a buffer. After a byte-order mark nothing more is looked at; an empty buffer is ASCII.
[[nodiscard]] DetectedEncoding detect_text_encoding(ByteView bytes) noexcept;
[[nodiscard]] inline DetectedEncoding detect_text_encoding(std::string_view bytes) noexcept {
    return detect_text_encoding(bytes_of(bytes));
}

}  // namespace zorv
