#include "core/path/path.utils.information.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <optional>

#include "core/base/exception.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.kinds.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {
namespace {

using enum ENodeInfo;

// FILETIME counts 100 ns from 1601-01-01; a date-time counts days from 1899-12-30.
constexpr double days_from_1601_to_1899 = 109'205;
constexpr std::int64_t filetime_per_millisecond = 10'000;
constexpr TDateTime last_supported = 2'958'466;  // 10000-01-01

timespec to_stamp(TDateTime date_time, bool from_local) {
    const double seconds = date_time_to_unix(from_local ? local_to_utc(date_time) : date_time);
    const auto milliseconds = static_cast<std::int64_t>(std::llround(seconds * 1000));
    const std::int64_t whole = milliseconds >= 0 ? milliseconds / 1000 : -((999 - milliseconds) / 1000);
    return {static_cast<time_t>(whole), static_cast<long>(milliseconds - whole * 1000) * 1'000'000};
}

bool is_at_or_under(std::string_view path, const std::string& folder) {
    return !folder.empty() && path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

/// The mode for a new folder: the config and data folders hold settings, logs and keys.
mode_t folder_mode(std::string_view full_path) {
    const std::string config = normalize_path(known_folder_path(Tknown_folder::KF_USER_APPDATA));
    const std::string data = normalize_path(known_folder_path(Tknown_folder::KF_USER_LOCAL_APPDATA));
    return is_at_or_under(full_path, config) || is_at_or_under(full_path, data) ? 0700 : 0777;
}

bool make_folder(const std::string& folder, std::optional<mode_t> mode = std::nullopt) {
    if (::mkdir(folder.c_str(), mode.value_or(folder_mode(expand_full_path(folder)))) == 0) {
        return true;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return true;
    }
    set_last_os_error(error == EEXIST ? os_error::already_exists : os_error_for_path(folder, error));
    return false;
}

}  // namespace

std::uint8_t path_status(std::string_view path) {
    TPlatformMarshall prepared;
    try {
        prepared.Build_Path(path);
    } catch (const EPathTooLongException&) {
        return path_status_bits::too_long;
    } catch (const std::exception&) {
        return path_status_bits::invalid;
    }
    struct stat info {};
    if (::stat(prepared, &info) != 0) {
        return errno == ENAMETOOLONG ? path_status_bits::too_long : 0;
    }
    std::uint8_t bits = S_ISDIR(info.st_mode) ? path_status_bits::folder : path_status_bits::file;
    for (const auto& [right, bit] :
         {std::pair{R_OK, path_status_bits::readable}, std::pair{W_OK, path_status_bits::writable},
          std::pair{X_OK, path_status_bits::executable}}) {
        if (::faccessat(AT_FDCWD, prepared, right, AT_EACCESS) == 0) {
            bits |= bit;
        }
    }
    return bits;
}

bool set_file_attributes(std::string_view path, TFileAttributes attributes, bool on_target) {
    const std::string entry = on_target ? link_target_full(path) : std::string(path);
    TPlatformMarshall prepared;
    prepared.Build_Path(entry);
    struct stat info {};
    if (::stat(prepared, &info) != 0) {
        set_last_os_error(os_error_for_path(entry));
        return false;
    }
    const bool has_rights = !(attributes & rights_attributes()).empty();
    mode_t mode = has_rights ? (info.st_mode & 07000) | attributes_to_unix_mode(attributes) : info.st_mode & 07777;
    if (attributes.contains(TFileAttribute::faReadOnly)) {
        mode &= ~mode_t{0222};
    } else if (!has_rights) {
        mode |= S_IWUSR;
    }
    if (::chmod(prepared, mode) != 0) {
        set_last_os_error(os_error_for_path(entry));
        return false;
    }
    return true;
}

bool get_path_information(std::string_view path, TPathInformation& info, ENodeInfos wanted, bool follow_links) {
    return info.init(path, wanted, follow_links);
}

std::optional<std::uint64_t> try_get_file_size(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    TPathInformation info;
    if (!info.init(path, {ninf_size, ninf_attribs}, true)) {
        return std::nullopt;
    }
    return is_directory_attr(info.Attributes) ? 0 : info.Size;
}

std::uint64_t get_file_size(std::string_view path) {
    return try_get_file_size(path).value_or(0);
}

std::optional<FileTimes> get_file_times(std::string_view path, bool to_local, bool follow_links) {
    TPathInformation info;
    if (!info.init(path, {ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime},
                   follow_links)) {
        return std::nullopt;
    }
    if (to_local) {
        return FileTimes{info.CreationTime, info.LastAccessTime, info.LastWriteTime, info.LastChangeTime};
    }
    return FileTimes{info.creation_time_utc(), info.last_access_time_utc(), info.last_write_time_utc(),
                     info.last_change_time_utc()};
}

TDateTime file_creation_time(std::string_view path) {
    const auto times = get_file_times(path, true, true);
    return times ? times->creation : 0;
}

TDateTime get_file_write_time(std::string_view path, bool to_local, bool follow_links) {
    const auto times = get_file_times(path, to_local, follow_links);
    return times ? times->last_write : 0;
}

bool set_file_times(int descriptor, std::optional<TDateTime> /*creation*/, std::optional<TDateTime> last_access,
                    std::optional<TDateTime> last_write, std::optional<TDateTime> /*change*/, bool from_local) {
    if (descriptor < 0 || (!last_access && !last_write)) {
        return false;
    }
    const timespec omit{0, UTIME_OMIT};
    const std::array<timespec, 2> times = {last_access ? to_stamp(*last_access, from_local) : omit,
                                           last_write ? to_stamp(*last_write, from_local) : omit};
    if (::futimens(descriptor, times.data()) != 0) {
        set_last_os_error(os_error_from_errno());
        return false;
    }
    return true;
}

bool set_file_times_from_info(int descriptor, const TPathInformation& info) {
    const bool access = info.Available.contains(ninf_lastaccesstime);
    const bool write = info.Available.contains(ninf_lastwritetime);
    if (descriptor < 0 || (!access && !write)) {
        return false;
    }
    const timespec omit{0, UTIME_OMIT};
    const std::array<timespec, 2> times = {access ? info.last_access_stamp : omit,
                                           write ? info.last_write_stamp : omit};
    if (::futimens(descriptor, times.data()) != 0) {
        set_last_os_error(os_error_from_errno());
        return false;
    }
    return true;
}

TDateTime filetime_to_datetime(std::uint64_t filetime, bool to_local) {
    const auto milliseconds = static_cast<double>(
        filetime / filetime_per_millisecond);  // NOLINT(bugprone-integer-division): whole milliseconds
    const TDateTime utc = milliseconds / milliseconds_per_day - days_from_1601_to_1899;
    if (utc >= last_supported) {
        throw EConvertError("Invalid file time");
    }
    return to_local ? utc_to_local(utc) : utc;
}

std::uint64_t datetime_to_filetime(TDateTime date_time, bool from_local) {
    const TDateTime utc = from_local ? local_to_utc(date_time) : date_time;
    const double milliseconds = std::round((utc + days_from_1601_to_1899) * milliseconds_per_day);
    return milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds) * filetime_per_millisecond;
}

std::string read_link_target(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    TPlatformMarshall prepared;
    prepared.Build_Path(path);
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(prepared, target.data(), target.size());
    if (length <= 0) {
        set_last_os_error(os_error_for_path(path));
        return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string link_target_full(std::string_view path) {
    std::string target = read_link_target(path);
    if (target.empty()) {
        return is_relative_path(path) ? expand_full_path(path) : std::string(path);
    }
    if (is_absolute_path(target)) {
        return target;
    }
    std::vector<std::string> components;
    const EPathKind kind = split_path_components(extract_dir(exclude_trailing_delimiter(path)), components);
    split_path_components(target, components);
    return join_path_components(components, kind);
}

bool force_directories(std::string_view path) {
    if (path.empty()) {
        set_last_os_error(os_error::path_not_found);
        return false;
    }
    if (directory_exists(path, true)) {
        return true;
    }
    std::string folder;
    try {
        folder = exclude_trailing_delimiter(TPlatformMarshall::PathCreate(path).Str);
    } catch (const std::exception&) {
        set_last_os_error(os_error::invalid_name);
        return false;
    }
    // Each folder on the way, from the top.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        if (folder[slash - 1] != '/' && !make_folder(folder.substr(0, slash))) {
            return false;
        }
    }
    return make_folder(folder);
}

bool force_private_directories(std::string_view path, bool tighten) {
    const std::string folder = exclude_trailing_delimiter(path);
    if (folder.empty()) {
        set_last_os_error(os_error::path_not_found);
        return false;
    }
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        if (folder[slash - 1] != '/' && !make_folder(folder.substr(0, slash), 0700)) {
            return false;
        }
    }
    if (!make_folder(folder, 0700)) {
        return false;
    }
    if (tighten && ::chmod(folder.c_str(), 0700) != 0) {
        set_last_os_error(os_error_from_errno());
        return false;
    }
    return true;
}

bool force_file_directory(std::string_view file_path) {
    const std::string folder = extract_dir(file_path);
    return folder.empty() || force_directories(folder);
}

std::shared_ptr<IFileInformations> new_file_informations(std::string_view path, bool with_time) {
    return std::make_shared<TFileInformations>(path, with_time);
}

}  // namespace zorv
