#include "downloader/online/libxz_utils.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace zorv {

lzma_stream libxz_utils_lzma_stream_clear() noexcept {
    lzma_stream stream = LZMA_STREAM_INIT;
    return stream;
}

std::string libxz_utils_lzma_error_text(int result) {
    static constexpr std::array<std::string_view, 12> texts = {
        "Operation completed successfully",
        "End of stream was reached",
        "Input stream has no integrity check",
        "Cannot calculate the integrity check",
        "Integrity check type is now available",
        "Cannot allocate memory",
        "Memory usage limit was reached",
        "File format not recognized",
        "Invalid or unsupported options",
        "Data is corrupt",
        "No progress is possible",
        "Programming error",
    };
    if (result >= 0 && static_cast<std::size_t>(result) < texts.size()) {
        return std::string(texts[static_cast<std::size_t>(result)]);
    }
    return fmt::format("Unknown LZMA error code ({})", result);
}

}  // namespace zorv
