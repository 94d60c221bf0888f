// The file operations of the engine: delete, copy and move, each through the parent folder's descriptor with the
// rights that the path calls for.

#include "libs/install/install_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>

#include "core/base/guid.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"

namespace zorv::install_engine {

namespace {

constexpr OsError empty_source = 4294967295U;

bool option(const IRemoteOperationPerformer& operation, std::string_view name) {
    return operation.params_asbool(name);
}

// The copy's options, each a Boolean parameter of the operation; an absent one is false.
struct TCopyOptions {
    bool preserve_time = false;  ///< the source's access and write times
    bool preserve_attr = false;  ///< the source's mode, within the rules of the target's folder
    bool no_buffering = false;   ///< keep the copied bytes out of the page cache
    bool copy_symlink = false;   ///< a link is copied as a link; otherwise a link as source is refused
};

TCopyOptions copy_options(const IRemoteOperationPerformer& operation) {
    return {option(operation, "preserve_time"), option(operation, "preserve_attr"), option(operation, "no_buffering"),
            option(operation, "copy_symlink")};
}

std::string temporary_name(const TEnginePath& target) {
    return "." + target.name + "." + guid_to_text(new_guid()).substr(1, 8) + ".part";
}

// Puts a new link with the source link's text in the target's place.
OsError copy_link(const TEnginePath& source, const TEnginePath& target, const TEngineCaller& caller,
                  bool fail_if_exists) {
    std::string text(PATH_MAX, '\0');
    ssize_t length = 0;
    {
        const TCallerRights rights(caller, !source.root_only);
        length = ::readlinkat(source.parent.get(), source.name.c_str(), text.data(), text.size());
    }
    if (length < 0) {
        return os_error_for_path(source.path);
    }
    text.resize(static_cast<std::size_t>(length));
    const TCallerRights rights(caller, !target.root_only);
    const std::string temporary = temporary_name(target);
    if (::symlinkat(text.c_str(), target.parent.get(), temporary.c_str()) != 0) {
        return os_error_for_path(target.path);
    }
    const unsigned flags = fail_if_exists ? RENAME_NOREPLACE : 0;
    if (::renameat2(target.parent.get(), temporary.c_str(), target.parent.get(), target.name.c_str(), flags) != 0) {
        const OsError error = errno == EEXIST ? os_error::file_exists : os_error_from_errno(errno, Transfer::write);
        ::unlinkat(target.parent.get(), temporary.c_str(), 0);
        return error;
    }
    return os_error::success;
}

// Copies into a new file beside the target and puts it in the target's place; the target always exists.
OsError copy_into(IRemoteOperationPerformer& operation, const TEnginePath& source, const TEnginePath& target,
                  const TEngineCaller& caller, bool fail_if_exists) {
    const TCopyOptions options = copy_options(operation);
    if (options.copy_symlink) {
        struct stat link {};
        const TCallerRights rights(caller, !source.root_only);
        if (::fstatat(source.parent.get(), source.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            operation.start_op(0, 0);
            return copy_link(source, target, caller, fail_if_exists);
        }
    }
    Descriptor input;
    struct stat status {};
    if (const OsError error = open_engine_source(source, caller, input, status)) {
        return error;
    }
    const TCallerRights rights(caller, !target.root_only);
    struct stat old {};
    const bool replaces = ::fstatat(target.parent.get(), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces && (fail_if_exists || !S_ISREG(old.st_mode))) {
        return fail_if_exists ? os_error::file_exists : os_error::access_denied;
    }
    const std::string temporary = temporary_name(target);
    Descriptor output(
        ::openat(target.parent.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output) {
        return os_error_for_path(target.path);
    }
    if (options.no_buffering) {
        ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_NOREUSE);
    }
    operation.start_op(0, status.st_size);
    // The first bytes decide the mode of a new file among root's.
    std::array<char, 4> head{};
    const ssize_t head_size = retry_on_interrupt([&] { return ::pread(input.get(), head.data(), head.size(), 0); });
    const std::string first(head.data(), static_cast<std::size_t>(std::max<ssize_t>(head_size, 0)));
    OsError error = copy_descriptor_content(input.get(), output.get(), status.st_size, &operation, true);
    // A file installed among root's from a user's folder is a new file: never set-id bits or write bits for others.
    // Otherwise it takes the mode of the file it replaces, or of its source when asked.
    mode_t mode = replaces ? old.st_mode & 07777 : new_file_mode(first);
    if (options.preserve_attr) {
        mode = status.st_mode & 07777;
    }
    if (target.root_only && !source.root_only) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX | 022);
    }
    const std::array<timespec, 2> times{status.st_atim, status.st_mtim};
    if (error == os_error::success &&
        (::fchmod(output.get(), mode) != 0 || (options.preserve_time && ::futimens(output.get(), times.data()) != 0) ||
         ::fsync(output.get()) != 0 ||
         ::renameat(target.parent.get(), temporary.c_str(), target.parent.get(), target.name.c_str()) != 0)) {
        error = os_error_from_errno(errno, Transfer::write);
    }
    if (error != os_error::success) {
        ::unlinkat(target.parent.get(), temporary.c_str(), 0);
    } else if (options.no_buffering) {
        ::posix_fadvise(output.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    return error;
}

}  // namespace

OsError delete_path(const std::string& path, const TEngineCaller& caller) {
    if (path.empty()) {
        return empty_source;
    }
    TEnginePath place;
    if (const OsError error = open_engine_path(path, caller, false, place)) {
        return error;
    }
    const TCallerRights rights(caller, !place.root_only);
    // Setting the attributes to normal has no counterpart here.
    if (::unlinkat(place.parent.get(), place.name.c_str(), 0) != 0) {
        return errno == EISDIR ? os_error::access_denied : os_error_for_path(path);
    }
    return os_error::success;
}

OsError copy_path(IRemoteOperationPerformer& operation, const TEngineCaller& caller, bool move) {
    TEnginePath source;
    TEnginePath target;
    if (const OsError error = open_engine_path(operation.source(), caller, false, source)) {
        return error;
    }
    if (const OsError error = open_engine_path(operation.target(), caller, false, target)) {
        return error;
    }
    if (move && option(operation, "delay_until_reboot")) {
        return os_error::not_supported;
    }
    const bool fail_if_exists = move ? !option(operation, "replace_existing") : option(operation, "fail_if_exist");
    // Within one trust class a move is a rename; out of a user's folder into root's it is always a new file.
    if (move && source.root_only == target.root_only) {
        const TCallerRights rights(caller, !target.root_only);
        operation.start_op(0, 0);
        const int flags = fail_if_exists ? RENAME_NOREPLACE : 0;
        if (::renameat2(source.parent.get(), source.name.c_str(), target.parent.get(), target.name.c_str(), flags) ==
            0) {
            return os_error::success;
        }
        if (errno != EXDEV || !option(operation, "copy_allowed")) {
            return errno == EEXIST ? os_error::file_exists : os_error_for_path(target.path);
        }
    }
    if (const OsError error = copy_into(operation, source, target, caller, fail_if_exists)) {
        return error;
    }
    if (move) {
        const TCallerRights rights(caller, !source.root_only);
        if (::unlinkat(source.parent.get(), source.name.c_str(), 0) != 0) {
            return os_error_for_path(source.path);
        }
    }
    return os_error::success;
}

}  // namespace zorv::install_engine
