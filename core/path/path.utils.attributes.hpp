#pragma once

// The attributes of an entry and the everyday questions about a path. `follow_links` makes a link answer for its
// target. The existence tests answer false for a path that is empty or invalid; they never raise.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/path/path.types.attributes.hpp"

namespace zorv {

/// What `statx` told of an entry, as attributes: `faNormal` for a regular file, `faDirectory` for a folder,
/// `faSymLink` for a link, `faDevice` for a device, FIFO or socket, `faHidden` when the name begins with ".",
/// `faReadOnly` without the owner's write bit. With `with_rights` the mode bits as rights. `info` must hold the type
/// and the mode.
[[nodiscard]] TFileAttributes attributes_from_statx(const struct statx& info, std::string_view path, bool with_rights);

/// Nothing when there is no such entry, and `last_os_error` says why. A link to a folder also has `faDirectory`; a
/// link that is followed but leads nowhere gives `faInvalid` alone. Raises the path errors of `TPlatformMarshall` for
/// an invalid path.
[[nodiscard]] std::optional<TFileAttributes> path_attributes(std::string_view path, bool follow_links = true,
                                                             bool with_rights = false);
/// Empty when there is no such entry or the path is invalid.
[[nodiscard]] TFileAttributes attributes_of(std::string_view path, bool follow_links = true, bool with_rights = false);
/// The stored Windows bits of the entry itself; all bits set when there is none.
[[nodiscard]] std::uint32_t find_first_attributes(std::string_view path);

[[nodiscard]] bool file_exists(std::string_view path, bool follow_links = true);
[[nodiscard]] bool directory_exists(std::string_view path, bool follow_links = true);
/// A file or a folder.
[[nodiscard]] bool path_exists(std::string_view path, bool follow_links = true);
/// 0 for nothing, 1 for a file, 2 for a folder, 3 for anything else (a device, a followed link that leads nowhere).
[[nodiscard]] int path_kind(std::string_view path, bool follow_links = true);
/// Whether the entry opens for reading; a folder does not count.
[[nodiscard]] bool file_readable(std::string_view path);

}  // namespace zorv
