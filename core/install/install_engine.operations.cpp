// The file operations of the engine: delete, copy and move, each through the parent folder's descriptor with the
// rights that the path calls for.

#include "core/install/install_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/base/guid.hpp"
#include "core/install/install_engine.operations.hpp"
#include "core/install/install_engine.paths.hpp"

namespace zorv::install_engine {

namespace {

constexpr std::size_t block_size = 256 * 1024;
constexpr OsError empty_source = 4294967295U;

bool option(const IRemoteOperationPerformer& operation, std::string_view name) {
    return operation.params_asbool(name);
}

// Copies into a new file beside the target and puts it in the target's place; the target always exists.
OsError copy_into(IRemoteOperationPerformer& operation, const TEnginePath& source, const TEnginePath& target,
                  const TEngineCaller& caller, bool fail_if_exists) {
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
    const std::string temporary = "." + target.name + "." + guid_to_text(new_guid()).substr(1, 8) + ".part";
    Descriptor output(
        ::openat(target.parent.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output) {
        return os_error_for_path(target.path);
    }
    operation.start_op(0, status.st_size);
    std::vector<char> buffer(block_size);
    std::int64_t done = 0;
    OsError error = os_error::success;
    std::string first;
    while (error == os_error::success) {
        if (operation.user_cancelled()) {
            error = os_error::request_aborted;
            break;
        }
        const ssize_t got = retry_on_interrupt([&] { return ::read(input.get(), buffer.data(), buffer.size()); });
        if (got <= 0) {
            error = got == 0 ? os_error::success : os_error_from_errno();
            break;
        }
        if (done == 0) {
            first.assign(buffer.data(), static_cast<std::size_t>(std::min<ssize_t>(got, 4)));
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = retry_on_interrupt([&] {
                return ::write(output.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
            });
            if (put <= 0) {
                error = os_error_from_errno(errno, Transfer::write);
                break;
            }
            written += put;
        }
        done += got;
        operation.set_cur_value(done);
    }
    // A file installed among root's takes the mode of the one it replaces, never set-id or write bits for others.
    mode_t mode = replaces ? old.st_mode & 07777 : status.st_mode & 07777;
    if (target.root_only && !source.root_only) {
        mode = (replaces ? old.st_mode & 0755 : new_file_mode(first)) & ~static_cast<mode_t>(S_ISUID | S_ISGID | 022);
    }
    if (error == os_error::success &&
        (::fchmod(output.get(), mode) != 0 || ::fsync(output.get()) != 0 ||
         ::renameat(target.parent.get(), temporary.c_str(), target.parent.get(), target.name.c_str()) != 0)) {
        error = os_error_from_errno(errno, Transfer::write);
    }
    if (error != os_error::success) {
        ::unlinkat(target.parent.get(), temporary.c_str(), 0);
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
