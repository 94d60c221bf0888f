#pragma once

// Header-block details that the reader, the extraction and the writer share.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/bytes.hpp"

namespace zorv {

inline constexpr std::int64_t tar_block = 512;
/// A link name of this many bytes or more needs a pax "linkpath" record or a GNU "K" entry.
inline constexpr std::size_t tar_long_link = 99;

/// The text of a NUL-terminated field.
[[nodiscard]] std::string tar_field_text(ByteView field);
/// The checksum of a block, its own field counted as blanks.
[[nodiscard]] std::uint32_t tar_checksum(ByteView block);
/// The ustar prefix and name of a path; nothing when the two fields cannot hold it.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> tar_ustar_split(std::string_view path);

}  // namespace zorv
