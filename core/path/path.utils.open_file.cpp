#include "core/path/path.utils.open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/base/exception.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/file_lock.hpp"

namespace zorv {
namespace {

bool attribute_only(EFileAccess access) {
    return access == EFileAccess::no_access || access == EFileAccess::read_attr_access ||
           access == EFileAccess::write_attr_access || access == EFileAccess::rw_attr_access;
}

bool creates(EFileOpenMode mode) {
    return mode == EFileOpenMode::fom_create_always || mode == EFileOpenMode::fom_create_new ||
           mode == EFileOpenMode::fom_open_always;
}

bool truncates(EFileOpenMode mode) {
    return mode == EFileOpenMode::fom_create_always || mode == EFileOpenMode::fom_truncate_existing;
}

int open_flags(EFileAccess access, EFileOpenMode open_mode, EFileFlagSet flags) {
    int result = 0;
    if (attribute_only(access)) {
        result = O_PATH;
    } else if (access == EFileAccess::read_access && !truncates(open_mode)) {
        result = O_RDONLY;
    } else if (access == EFileAccess::read_access || writes_content(access)) {
        // A reader that replaces the file must be able to cut it.
        result = access == EFileAccess::write_access ? O_WRONLY : O_RDWR;
    }
    if (creates(open_mode)) {
        result |= O_CREAT;
    }
    if (open_mode == EFileOpenMode::fom_create_new) {
        result |= O_EXCL;
    }
    if (flags.contains(EFileFlags::flag_write_through)) {
        result |= O_DSYNC;
    }
    if (flags.contains(EFileFlags::flag_open_reparse_point)) {
        result |= O_NOFOLLOW;
    }
    return result;
}

mode_t creation_mode(EFileFlagSet flags) {
    if (flags.contains(EFileFlags::attr_readonly)) {
        return 0444;
    }
    return flags.contains(EFileFlags::attr_temporary) ? 0600 : 0666;
}

std::optional<LockMode> lock_for(EFileAccess access, EFileShareMode share_mode) {
    if (attribute_only(access)) {
        return std::nullopt;
    }
    const bool writer = writes_content(access);
    switch (share_mode) {
        case EFileShareMode::share_deny:
            return LockMode::exclusive;
        case EFileShareMode::share_allow_read:
            return writer ? LockMode::exclusive : LockMode::shared;
        default:
            return writer ? std::optional(LockMode::shared) : std::nullopt;
    }
}

void give_hints(int descriptor, EFileFlagSet flags) {
    if (flags.contains(EFileFlags::flag_random_access)) {
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
    }
    if (flags.contains(EFileFlags::flag_sequential_scan)) {
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (flags.contains(EFileFlags::flag_no_buffering)) {
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_NOREUSE);
    }
}

/// One try. A lock that another holder keeps gives `os_error::sharing_violation` and leaves the file as it was.
OsError try_open(const std::string& path, EFileAccess access, EFileShareMode share_mode, EFileOpenMode open_mode,
                 EFileFlagSet flags, OpenedFile& opened) {
    Descriptor file = Descriptor::open(path, open_flags(access, open_mode, flags), creation_mode(flags));
    if (!file) {
        return last_os_error();
    }
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode) &&
        !flags.contains(EFileFlags::flag_backup_semantics)) {
        return os_error::access_denied;
    }
    bool locked = false;
    if (const auto mode = lock_for(access, share_mode)) {
        const OsError error = flock_descriptor(file.get(), *mode, std::chrono::milliseconds(0));
        if (error != os_error::success && error != os_error::not_supported) {
            return error;
        }
        locked = error == os_error::success;
    }
    if (truncates(open_mode) && S_ISREG(status.st_mode) &&
        retry_on_interrupt([&] { return ::ftruncate(file.get(), 0); }) != 0) {
        const OsError error = os_error_from_errno(errno, Transfer::write);
        if (locked) {
            unflock_descriptor(file.get());
        }
        return error;
    }
    give_hints(file.get(), flags);
    opened = {std::move(file), locked};
    return os_error::success;
}

}  // namespace

bool writes_content(EFileAccess access) noexcept {
    return access == EFileAccess::write_access || access == EFileAccess::rw_access || access == EFileAccess::all_access;
}

OpenedFile open_file_handle(std::string_view file_name, std::string& full_path, EFileAccess access,
                            EFileShareMode share_mode, EFileOpenMode open_mode, EFileFlagSet flags,
                            std::uint32_t timeout_ms) {
    full_path.clear();
    if (static_cast<unsigned>(access) > 7 || static_cast<unsigned>(share_mode) > 4 ||
        static_cast<unsigned>(open_mode) > 4) {
        throw EInvalidArgument("Access privileges, Sharing mode or open mode arguments are out of range.");
    }
    TPlatformMarshall system_path;
    system_path.Build_Path(file_name);
    full_path = expand_full_path(file_name);
    const bool writes = writes_content(access) || access == EFileAccess::rw_attr_access;
    if (flags.contains(EFileFlags::flag_force_directories) && writes && creates(open_mode) &&
        !force_file_directory(full_path)) {
        return {};
    }
    THRTimeOut timer;
    timeout_start(timer, timeout_ms);
    OpenedFile opened;
    for (;;) {
        const OsError error = try_open(system_path.Str, access, share_mode, open_mode, flags, opened);
        if (error == os_error::success) {
            return opened;
        }
        set_last_os_error(error);
        // Only a lock is worth waiting for: a refused access stays refused here.
        if (error != os_error::sharing_violation || timeout_expired(timer)) {
            return {};
        }
        timeout_sleep_slice(timer);
    }
}

}  // namespace zorv
