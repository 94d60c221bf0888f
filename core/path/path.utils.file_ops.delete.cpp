#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/base/utils.highres_time.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.walk.hpp"
#include "core/path/utils.text.platform_marshall.hpp"

namespace zorv {

OsError delete_file_error(std::string_view path) {
    if (path.empty()) {
        return no_path_given;
    }
    const TPlatformMarshall system_path = TPlatformMarshall::PathCreate(path);
    if (::unlink(system_path) != 0) {
        return set_last_os_error(os_error_for_path(path));
    }
    return os_error::success;
}

OsError delete_file_retry_error(std::string_view path, std::uint32_t timeout_ms) {
    if (path.empty()) {
        return os_error::success;
    }
    if (timeout_ms == 0) {
        return delete_file_error(path);
    }
    THRTimeOut timer;
    timeout_start(timer, timeout_ms);
    const auto pause = std::chrono::milliseconds(timeout_ms >= 40 ? timeout_ms / 8 : 5);
    for (;;) {
        const OsError error = delete_file_error(path);
        if (error == os_error::file_not_found || error == os_error::path_not_found) {
            return os_error::success;
        }
        // Only a lock is worth waiting for: a refused access stays refused here.
        if (error != os_error::sharing_violation || timeout_expired(timer)) {
            return error;
        }
        std::this_thread::sleep_for(pause);
    }
}

bool delete_file_retry(std::string_view path, std::uint32_t timeout_ms) {
    return delete_file_retry_error(path, timeout_ms) == os_error::success;
}

bool is_existing_file(std::string_view path, bool follow_links) {
    return file_exists(path, follow_links);
}

bool set_attributes_if_exists(std::string_view path, TFileAttributes attributes, bool follow_links) {
    return file_exists(path, follow_links) && set_file_attributes(path, attributes, follow_links);
}

namespace {

/// Removes what a folder holds, through descriptors, so that no link on the way is ever followed.
struct TreeDeletion {
    TDirectoryStats& stats;
    bool delete_files;
    bool recursive;

    void fail(OsError error) { stats.error_code = error; }

    void remove_folder_at(int parent, const char* name) {
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) {
            ++stats.dirs;
        } else {
            fail(os_error_from_errno());
            ++stats.dirs_failed;
        }
    }

    void remove_content(int folder) {
        DIR* listing = ::fdopendir(folder);
        if (listing == nullptr) {
            fail(os_error_from_errno());
            ::close(folder);
            return;
        }
        while (const dirent* item = ::readdir(listing)) {
            if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
                continue;
            }
            struct stat status {};
            if (::fstatat(folder, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(os_error_from_errno());
                continue;
            }
            if (S_ISLNK(status.st_mode)) {
                if (::unlinkat(folder, item->d_name, 0) == 0) {
                    ++stats.links;
                } else {
                    fail(os_error_from_errno());
                    ++stats.links_failed;
                }
            } else if (S_ISDIR(status.st_mode)) {
                if (recursive) {
                    const int inner = ::openat(folder, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (inner >= 0) {
                        remove_content(inner);
                    } else {
                        fail(os_error_from_errno());
                    }
                }
                remove_folder_at(folder, item->d_name);
            } else if (delete_files) {
                if (::unlinkat(folder, item->d_name, 0) == 0) {
                    ++stats.files;
                    stats.bytes += static_cast<std::uint64_t>(status.st_size);
                } else {
                    fail(os_error_from_errno());
                    ++stats.files_failed;
                    stats.bytes_failed += static_cast<std::uint64_t>(status.st_size);
                }
            }
        }
        ::closedir(listing);
    }
};

void remove_folder(TDirectoryStats& stats, const std::string& path) {
    const TPlatformMarshall system_path = TPlatformMarshall::PathCreate(path);
    if (::rmdir(system_path) == 0) {
        ++stats.dirs;
    } else {
        stats.error_code = os_error_from_errno();
        ++stats.dirs_failed;
    }
}

}  // namespace

void delete_directory_tree(TDirectoryStats& stats, std::string_view path, bool delete_files, bool recursive,
                           bool remove_empty_parents) {
    stats = {};
    // "folder/" would name the target of a link called "folder", not the link.
    const std::string folder = exclude_trailing_delimiter(path);
    const TPlatformMarshall system_path = TPlatformMarshall::PathCreate(folder);
    struct stat status {};
    if (::lstat(system_path, &status) != 0) {
        stats.error_code = os_error_for_path(folder);
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        if (::stat(system_path, &target) != 0 || !S_ISDIR(target.st_mode)) {
            stats.error_code = os_error::directory;
            return;
        }
        if (::unlink(system_path) == 0) {
            ++stats.links;
        } else {
            stats.error_code = os_error_from_errno();
            ++stats.links_failed;
        }
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        stats.error_code = os_error::directory;
        return;
    }
    const int descriptor = ::open(system_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        stats.error_code = os_error_from_errno();
        ++stats.dirs_failed;
        return;
    }
    TreeDeletion{stats, delete_files, recursive}.remove_content(descriptor);
    remove_folder(stats, folder);

    if (!remove_empty_parents || !stats.succeeded()) {
        return;
    }
    for (std::string parent = extract_dir(folder); !parent.empty() && parent != "/" && is_directory_empty(parent);
         parent = extract_dir(parent)) {
        remove_folder(stats, parent);
        if (!stats.succeeded()) {
            break;
        }
    }
}

}  // namespace zorv
