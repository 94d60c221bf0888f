#pragma once

// Proving by a real write that a folder or a file can be written. A test leaves nothing behind: its own test file is
// always removed and an existing file is only opened, never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/path/path.types.touch.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

/// Creates a test file in `folder` ("touch_" and ten random characters, or `file_name`), writes `size` bytes of it
/// (at most 4096), reopens and removes it. With an empty `file_name` and a `folder` that names a file, and with a
/// `file_name` that exists, the file is only opened for writing. After each failed attempt `notify` (when given) may
/// change the path, whose folder `folder` then becomes, and ask for another attempt.
[[nodiscard]] ETouchResult touch_directory(std::string& folder, std::string_view file_name, std::int64_t size,
                                           ITouchResultNotify* notify = nullptr);
/// Whether `path` can be written: an existing file is opened for writing (a running program counts as writable,
/// since updates replace it by renaming) and its folder must be writable too; a new one is written under a name of
/// its own beside it, moved into place and removed. An existing ".part" file, a resumable download, is never touched.
[[nodiscard]] ETouchResult touch_file(std::string_view path, std::int64_t size, ITouchResultNotify* notify = nullptr);

/// Only the errors of `is_out_of_space` mean too little space; an error without a row of its own is a write error.
[[nodiscard]] ETouchResult touch_result_from_os_error(OsError error) noexcept;

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    /// What the calling user may still fill.
    std::uint64_t free_bytes = 0;
};
/// The volume of the nearest existing folder at or above `path` (the current folder for the empty path). Nothing
/// when it cannot be asked, or when that folder is /mnt, /media, /media/USER or /run/media/USER, where the missing
/// part would have been a volume; `last_os_error` says why.
[[nodiscard]] std::optional<DiskSpace> get_disk_free_space(std::string_view path);

/// Appends `count` random letters and digits.
void random_name(std::string& text, std::size_t count);

[[nodiscard]] constexpr bool is_sharing_violation(OsError error) noexcept {
    return error == os_error::sharing_violation;
}

}  // namespace zorv
