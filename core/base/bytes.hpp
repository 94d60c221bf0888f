#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zorv {

using TBytes = std::vector<std::byte>;
using ByteView = std::span<const std::byte>;

/// The same memory, seen as bytes.
[[nodiscard]] inline ByteView bytes_of(std::string_view text) noexcept {
    return std::as_bytes(std::span(text));
}

/// The same memory, seen as text.
[[nodiscard]] inline std::string_view text_of(ByteView bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[nodiscard]] inline TBytes to_bytes(std::string_view text) {
    const ByteView bytes = bytes_of(text);
    return {bytes.begin(), bytes.end()};
}

}  // namespace zorv
