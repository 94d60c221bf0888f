#pragma once

// Small companions of liblzma.

#include <lzma.h>

#include <string>

namespace zorv {

/// A stream record with every field zero, as liblzma expects before a coder starts.
[[nodiscard]] lzma_stream libxz_utils_lzma_stream_clear() noexcept;

/// The English text of a liblzma result; any value outside its list gives "Unknown LZMA error code (N)".
[[nodiscard]] std::string libxz_utils_lzma_error_text(int result);

}  // namespace zorv
