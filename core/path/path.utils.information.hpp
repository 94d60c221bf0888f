#pragma once

// Sizes, times, link targets and rights of entries, and the creation of folders.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/date_time.hpp"
#include "core/path/path.types.information.hpp"

namespace zorv {

namespace path_status_bits {
inline constexpr std::uint8_t invalid = 0x01;
inline constexpr std::uint8_t too_long = 0x02;
inline constexpr std::uint8_t file = 0x04;  ///< an entry that is no folder
inline constexpr std::uint8_t folder = 0x08;
inline constexpr std::uint8_t readable = 0x10;
inline constexpr std::uint8_t writable = 0x20;
inline constexpr std::uint8_t executable = 0x40;
}  // namespace path_status_bits

/// What the path is and what the current user may do with it, as `path_status_bits`; it never raises.
[[nodiscard]] std::uint8_t path_status(std::string_view path);

/// Applies the rights of `attributes` (when it holds any) and `faReadOnly` (which takes every write bit away, while
/// its absence gives the owner's back). With `on_target`, to the target of a link. `last_os_error` tells a failure.
bool set_file_attributes(std::string_view path, TFileAttributes attributes, bool on_target = true);

/// `info` starts over and gets the `wanted` items.
bool get_path_information(std::string_view path, TPathInformation& info, ENodeInfos wanted, bool follow_links = true);

/// The size of a file (links followed); 0 for a folder and when there is no such file.
[[nodiscard]] std::uint64_t get_file_size(std::string_view path);
[[nodiscard]] std::optional<std::uint64_t> try_get_file_size(std::string_view path);

struct FileTimes {
    TDateTime creation = 0, last_access = 0, last_write = 0, change = 0;
};
[[nodiscard]] std::optional<FileTimes> get_file_times(std::string_view path, bool to_local = true,
                                                      bool follow_links = true);
/// Local time, links followed; 0 when there is no such entry.
[[nodiscard]] TDateTime file_creation_time(std::string_view path);
[[nodiscard]] TDateTime get_file_write_time(std::string_view path, bool to_local = true, bool follow_links = true);

/// Sets the given times of an open file. Only the access and write times can be set here; false when neither is
/// given or the system refuses.
bool set_file_times(int descriptor, std::optional<TDateTime> creation, std::optional<TDateTime> last_access,
                    std::optional<TDateTime> last_write, std::optional<TDateTime> change, bool from_local = true);
/// The access and write times that `info` holds, exactly as the system gave them.
bool set_file_times_from_info(int descriptor, const TPathInformation& info);

/// A stored FILETIME (100 ns since 1601, UTC) as a date-time, to the millisecond. Raises `EConvertError`
/// ("Invalid file time") for one beyond the year 9999.
[[nodiscard]] TDateTime filetime_to_datetime(std::uint64_t filetime, bool to_local = true);
/// 0 when the date-time lies before 1601.
[[nodiscard]] std::uint64_t datetime_to_filetime(TDateTime date_time, bool from_local = true);

/// What a link holds, as it stands; empty for anything else.
[[nodiscard]] std::string read_link_target(std::string_view path);
/// The target of a link with a relative one resolved against the link's folder; the path itself for anything else,
/// made absolute when it is relative.
[[nodiscard]] std::string link_target_full(std::string_view path);

/// Creates the folder and those on the way, as `mkdir -p`. Relative paths work, and a folder that exists is success.
/// Folders at or under the XDG config and data folders are made 0700, the others 0777; both less the umask.
bool force_directories(std::string_view path);
/// `force_directories` for the folder of a file; a bare name needs none.
bool force_file_directory(std::string_view file_path);
/// Creates the folder and those on the way, each missing one 0700 (for keys and trust databases, which are nobody
/// else's business). With `tighten`, a folder that was there already is made 0700 too. `last_os_error` tells a failure.
bool force_private_directories(std::string_view path, bool tighten);

[[nodiscard]] std::shared_ptr<IFileInformations> new_file_informations(std::string_view path, bool with_time = false);

}  // namespace zorv
