#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

/// The bytes of a file, also of one under /proc. Nothing after a failure, and `last_os_error` says why.
[[nodiscard]] std::optional<std::string> read_file(std::string_view path);

/// Replaces `target` in one step: a reader, or the next start after a crash, finds the old bytes or the new.
/// The folder must exist. The file gets `mode` less the umask.
[[nodiscard]] OsError replace_file(std::string_view target, ByteView content, mode_t mode);

/// As `replace_file`, but an existing `target` stays and gives `os_error::file_exists`. Of several processes that try
/// at once one succeeds, and none sees the file half written.
[[nodiscard]] OsError create_file_once(std::string_view target, ByteView content, mode_t mode);

/// Removes what interrupted replacements left in `folder`: their temporary files, which no reader ever opens, and
/// nothing else. Only for a folder that no other process replaces files in at the time, such as a program's own at
/// its start. Answers how many it removed.
std::size_t remove_interrupted_writes(std::string_view folder);

}  // namespace zorv
