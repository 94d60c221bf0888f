#pragma once

#include <cstdint>

#include "core/base/bytes.hpp"

namespace zorv {

/// Bob Jenkins' lookup3 "hashlittle" of `key`, as stored record signatures and cache file names hold it. The words
/// are read little-endian.
[[nodiscard]] std::uint32_t lookup3_hashlittle(ByteView key, std::uint32_t initial = 0);

}  // namespace zorv
