#include "core/path/path.utils.touch.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/strings.hpp"
#include "core/base/system_random.hpp"
#include "core/path/iostream.classes.file_stream.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.texts.hpp"

namespace zorv {
namespace {

using enum ETouchResult;

constexpr std::size_t max_test_bytes = 4096;
constexpr std::size_t random_characters = 10;
// A name that is taken gets random characters; a few tries are plenty.
constexpr int name_attempts = 8;

std::string user_name() {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    return ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
               ? std::string(found->pw_name)
               : std::string();
}

/// Folders under which a missing folder is a volume that is not there.
bool is_mount_root(std::string_view folder) {
    const std::string user = user_name();
    return folder == "/mnt" || folder == "/media" || (!user.empty() && folder == "/media/" + user) ||
           (!user.empty() && folder == "/run/media/" + user);
}

ETouchResult open_failure(OsError error) {
    return is_sharing_violation(error) ? TOUCH_FILE_BUSY : TOUCH_ACCESS_DENIED;
}

/// Why a new test file could not be made. A missing folder is no question of rights.
ETouchResult create_failure(OsError error) {
    switch (error) {
        case os_error::file_not_found:
        case os_error::path_not_found:
            return TOUCH_DRIVE_NOT_MOUNTED;
        default:
            return is_out_of_space(error) ? TOUCH_INSUFFICIENT_SPACE : open_failure(error);
    }
}

/// Opens an existing file for writing, without changing it.
ETouchResult open_existing(const std::string& target) {
    TZorvFileStream stream(target, EFileAccess::all_access, EFileShareMode::share_allow_read,
                           EFileOpenMode::fom_open_existing, {EFileFlags::attr_normal}, 200);
    return stream.opened() ? TOUCH_OK : open_failure(stream.last_error());
}

ETouchResult volume_check(std::string_view target, std::int64_t size) {
    const auto space = get_disk_free_space(extract_dir(target));
    if (!space) {
        return is_access_denied(last_os_error()) ? TOUCH_ACCESS_DENIED : TOUCH_DRIVE_NOT_MOUNTED;
    }
    return size > 0 && space->free_bytes < static_cast<std::uint64_t>(size) ? TOUCH_INSUFFICIENT_SPACE : TOUCH_OK;
}

struct TestFile {
    ETouchResult result = TOUCH_OK;
    std::string path;
};

/// Creates the test file exclusively, beside any file of the same name, and writes the test bytes.
TestFile write_test_file(const std::string& wanted, std::string_view suffix, std::int64_t size) {
    std::string path = wanted + std::string(suffix);
    for (int attempt = 0;; ++attempt) {
        auto stream =
            std::make_unique<TZorvFileStream>(path, EFileAccess::write_access, EFileShareMode::share_allow_readwrite,
                                              EFileOpenMode::fom_create_new, EFileFlagSet{}, 0);
        stream->set_ignore_error(true);
        if (!stream->opened()) {
            if (stream->last_error() != os_error::file_exists || attempt + 1 == name_attempts) {
                return {create_failure(stream->last_error()), {}};
            }
            path = wanted;
            random_name(path, random_characters);
            path += suffix;
            continue;
        }
        const std::size_t count = size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(size), max_test_bytes) : 0;
        const std::string content(count, 'i');
        const bool written = count == 0 || stream->Write(bytes_of(content)) == count;
        stream.reset();
        if (!written) {
            ::unlink(path.c_str());
            return {TOUCH_WRITE_ERROR, {}};
        }
        return {TOUCH_OK, path};
    }
}

ETouchResult directory_attempt(const std::string& folder, std::string_view file_name, std::int64_t size,
                               std::string& target) {
    bool exists = false;
    if (file_name.empty() && file_exists(folder, true)) {
        target = folder;
        exists = true;
    } else if (file_name.empty()) {
        std::string name = "touch_";
        random_name(name, random_characters);
        target = path_combine(folder, name);
    } else {
        target = path_combine(folder, file_name);
        if (directory_exists(target, true)) {
            return TOUCH_DIR_OBSTRUCTION;
        }
        exists = file_exists(target, true);
    }
    if (exists) {
        return open_existing(target);
    }
    if (const ETouchResult volume = volume_check(target, size); volume != TOUCH_OK) {
        return volume;
    }
    const TestFile test = write_test_file(target, {}, size);
    if (test.result != TOUCH_OK) {
        return test.result;
    }
    const bool reopened = TZorvFileStream(test.path, EFileAccess::rw_access, EFileShareMode::share_allow_readwrite,
                                          EFileOpenMode::fom_open_existing, EFileFlagSet{}, 800)
                              .opened();
    ::unlink(test.path.c_str());
    return reopened ? TOUCH_OK : TOUCH_WRITE_ERROR;
}

ETouchResult file_attempt(const std::string& path, std::int64_t size) {
    if (directory_exists(path, true)) {
        return TOUCH_DIR_OBSTRUCTION;
    }
    const bool exists = file_exists(path, true);
    if (const ETouchResult volume = volume_check(path, size); volume != TOUCH_OK) {
        return volume;
    }
    if (exists) {
        // Replacing the file means writing its folder.
        const std::string folder = extract_dir(path);
        if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            return TOUCH_ACCESS_DENIED;
        }
        const ETouchResult opened = open_existing(path);
        if (opened == TOUCH_FILE_BUSY) {
            // A running program refuses writers, but an update renames a new file over it.
            const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (probe < 0 && errno == ETXTBSY) {
                return TOUCH_OK;
            }
            if (probe >= 0) {
                ::close(probe);
            }
        }
        return opened;
    }
    const TestFile test = write_test_file(path, ".part", size);
    if (test.result != TOUCH_OK) {
        return test.result;
    }
    // Never over a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, test.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        ::unlink(test.path.c_str());
        return TOUCH_WRITE_ERROR;
    }
    ::unlink(path.c_str());
    return TOUCH_OK;
}

/// Whether the caller wants another attempt after `result`.
bool ask_again(ITouchResultNotify* notify, std::string& path, ETouchResult result) {
    if (notify == nullptr) {
        return false;
    }
    bool retry = true;
    notify->notify_touch_result(path, result, retry);
    return retry;
}

}  // namespace

ETouchResult touch_directory(std::string& folder, std::string_view file_name, std::int64_t size,
                             ITouchResultNotify* notify) {
    for (;;) {
        std::string target;
        const ETouchResult result = directory_attempt(folder, file_name, size, target);
        if (result == TOUCH_OK || !ask_again(notify, target, result)) {
            return result;
        }
        folder = extract_dir(target, true);
    }
}

ETouchResult touch_file(std::string_view path, std::int64_t size, ITouchResultNotify* notify) {
    std::string target(path);
    for (;;) {
        const ETouchResult result = file_attempt(target, size);
        if (result == TOUCH_OK || !ask_again(notify, target, result)) {
            return result;
        }
    }
}

ETouchResult touch_result_from_os_error(OsError error) noexcept {
    switch (error) {
        case os_error::success:
            return TOUCH_OK;
        case os_error::file_not_found:
        case os_error::path_not_found:
        case 15:  // no such drive
            return TOUCH_DRIVE_NOT_MOUNTED;
        case os_error::access_denied:
        case os_error::not_permitted:
            return TOUCH_ACCESS_DENIED;
        case os_error::write_protect:
        case os_error::not_ready:
        case os_error::sharing_violation:
            return TOUCH_FILE_BUSY;
        default:
            return is_out_of_space(error) ? TOUCH_INSUFFICIENT_SPACE : TOUCH_WRITE_ERROR;
    }
}

std::optional<DiskSpace> get_disk_free_space(std::string_view path) {
    std::string folder = expand_full_path(trim(path));
    if (folder.empty()) {
        folder = current_folder();
    }
    bool climbed = false;
    while (!folder.empty() && !directory_exists(folder, true)) {
        folder = extract_dir(exclude_trailing_delimiter(folder));
        climbed = true;
    }
    if (folder.empty() || (climbed && is_mount_root(exclude_trailing_delimiter(folder)))) {
        set_last_os_error(os_error::path_not_found);
        return std::nullopt;
    }
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        set_last_os_error(os_error_for_path(folder));
        return std::nullopt;
    }
    return DiskSpace{static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize,
                     static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize};
}

void random_name(std::string& text, std::size_t count) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    std::array<std::byte, 64> random{};
    while (count > 0) {
        fill_system_random(random);
        for (const std::byte byte : random) {
            // 248 is the largest multiple of 62 below 256: no letter comes up more often than another.
            if (const auto value = std::to_integer<unsigned>(byte); value < 248 && count > 0) {
                text += alphabet[value % alphabet.size()];
                --count;
            }
        }
    }
}

}  // namespace zorv
