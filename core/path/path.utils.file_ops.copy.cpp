#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/system_random.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.streams.hpp"
#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/write_behind.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {
namespace {

constexpr OsError unexpected_failure = 0x8000'FFFF;
constexpr std::int64_t large_file = 536'870'912;
constexpr std::size_t progress_block = 61'440;
constexpr std::size_t plain_block = 1'048'576;
// Large enough to go at the kernel's pace, small enough to notice a pause or a cancel soon.
constexpr std::size_t system_chunk = 16 * 1'048'576;
constexpr std::uint32_t pause_check_ms = 10'000;

/// A parameter of the performer as a Boolean: a number, or "true" and "false"; `fallback` when missing or unreadable.
bool parameter(const IRemoteOperationPerformer* performer, std::string_view name, bool fallback) {
    if (performer == nullptr) {
        return fallback;
    }
    const std::string full = performer->params(name);
    const std::string_view text = trim(full);
    if (equals_nocase(text, "true")) {
        return true;
    }
    if (equals_nocase(text, "false")) {
        return false;
    }
    const auto number = parse_integer<std::int64_t>(text);
    return number ? *number != 0 : fallback;
}

/// Waits while the operation is paused; true when it was cancelled.
bool paused_or_cancelled(IRemoteOperationPerformer* performer) {
    if (performer == nullptr) {
        return false;
    }
    while (performer->wait_paused(pause_check_ms)) {
    }
    return performer->user_cancelled();
}

/// Clears the cancel flag and names the two files where the performer does not know them yet.
void prepare(IRemoteOperationPerformer* performer, std::string_view source, std::string_view destination) {
    if (performer == nullptr) {
        return;
    }
    performer->cancel_ptr()->store(0);
    if (performer->source().empty()) {
        performer->set_source(source);
    }
    if (performer->target().empty()) {
        performer->set_target(destination);
    }
}

OsError finish(IRemoteOperationPerformer* performer, OsError result) {
    if (performer != nullptr) {
        performer->stop_op(result);
    }
    return result;
}

struct FileStatus {
    struct stat status {};
    [[nodiscard]] bool same_file(const FileStatus& other) const noexcept {
        return status.st_dev == other.status.st_dev && status.st_ino == other.status.st_ino;
    }
};

std::optional<FileStatus> status_of(std::string_view path, bool follow_links = true) {
    const TPlatformMarshall system_path = TPlatformMarshall::PathCreate(path);
    FileStatus result;
    const int done = follow_links ? ::stat(system_path, &result.status) : ::lstat(system_path, &result.status);
    if (done != 0) {
        return std::nullopt;
    }
    return result;
}

/// The system copy: the kernel moves the bytes, and a failed copy leaves no destination behind.
OsError system_copy(const std::string& source, const std::string& destination, bool fail_if_exists,
                    IRemoteOperationPerformer* performer, bool write_behind = false) {
    const TPlatformMarshall source_path = TPlatformMarshall::PathCreate(source);
    const TPlatformMarshall target_path = TPlatformMarshall::PathCreate(destination);
    const auto link = status_of(source, false);
    if (link && S_ISLNK(link->status.st_mode) && parameter(performer, "copy_symlink", true)) {
        const std::string target = read_link_target(source);
        if (!fail_if_exists) {
            ::unlink(target_path);
        }
        return ::symlink(target.c_str(), target_path) == 0 ? os_error::success : os_error_for_path(destination);
    }
    Descriptor input = Descriptor::open(source, O_RDONLY);
    if (!input) {
        return last_os_error();
    }
    struct stat status {};
    ::fstat(input.get(), &status);
    if (performer != nullptr) {
        performer->start_op(0, status.st_size);
    }
    const bool no_buffering = parameter(performer, "no_buffering", status.st_size > large_file);
    ::posix_fadvise(input.get(), 0, 0, no_buffering ? POSIX_FADV_NOREUSE : POSIX_FADV_SEQUENTIAL);
    Descriptor output =
        Descriptor::open(destination, O_WRONLY | O_CREAT | O_TRUNC | (fail_if_exists ? O_EXCL : 0), 0600);
    if (!output) {
        return last_os_error();
    }
    OsError result = copy_descriptor_content(input.get(), output.get(), status.st_size, performer, write_behind);
    if (result == os_error::success) {
        const std::array<timespec, 2> times = {status.st_atim, status.st_mtim};
        if (::futimens(output.get(), times.data()) != 0 || ::fchmod(output.get(), status.st_mode & 0777) != 0) {
            result = os_error_from_errno();
        }
    }
    if (result != os_error::success) {
        ::unlink(target_path);
    }
    return result;
}

/// The stream copy, through the file streams; a failure leaves what was written.
OsError stream_copy(const std::string& source, const std::string& destination, IRemoteOperationPerformer* performer) {
    TPathInformation info;
    const bool have_info = get_path_information(
        source, info,
        {ENodeInfo::ninf_size, ENodeInfo::ninf_attribs, ENodeInfo::ninf_access, ENodeInfo::ninf_creationtime,
         ENodeInfo::ninf_lastaccesstime, ENodeInfo::ninf_lastwritetime, ENodeInfo::ninf_lastchangetime});
    if (performer != nullptr && have_info) {
        performer->start_op(0, static_cast<std::int64_t>(info.Size));
    }
    TZorvFileStream input(source, EFileAccess::read_access, EFileShareMode::share_allow_read,
                          EFileOpenMode::fom_open_existing, {}, 2000);
    if (!input.opened()) {
        return input.last_error();
    }
    OsError result = os_error::success;
    {
        TZorvFileStream output(destination, EFileAccess::write_access, EFileShareMode::share_deny,
                               EFileOpenMode::fom_create_always, {}, 2000);
        if (!output.opened()) {
            return output.last_error();
        }
        const std::int64_t size = input.GetSize();
        if (performer != nullptr && !have_info) {
            performer->start_op(0, size);
        }
        try {
            if (performer != nullptr) {
                TBytes block(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, progress_block)));
                for (std::int64_t done = 0; done < size;) {
                    const auto part = std::span(block).first(
                        static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(block), size - done)));
                    read_exact(input, part);
                    write_exact(output, part);
                    done += std::ssize(part);
                    performer->set_cur_value(done);
                    if (paused_or_cancelled(performer)) {
                        result = os_error::request_aborted;
                        break;
                    }
                }
            } else if (copy_with_progress(output, input, {}, size, static_cast<int>(plain_block)) != size) {
                result = unexpected_failure;
            }
        } catch (const EStreamError&) {
            result = output.last_error() != 0 ? output.last_error() : input.last_error();
            if (result == os_error::success) {
                result = os_error::write_fault;
            }
        } catch (const std::bad_alloc&) {
            result = os_error::not_enough_memory;
        }
        if (have_info && parameter(performer, "preserve_time", true)) {
            set_file_times_from_info(output.Handle(), info);
        }
    }
    if (have_info && parameter(performer, "preserve_attr", true)) {
        set_file_attributes(destination, info.Attributes);
    }
    return result;
}

}  // namespace

/// Copies the bytes of one descriptor to another with the kernel, or by reading and writing where it cannot. With
/// `write_behind` (a copy that ends in fsync) the disk writes the copy while it goes.
OsError copy_descriptor_content(int source, int target, std::int64_t size, IRemoteOperationPerformer* performer,
                                bool write_behind) {
    std::int64_t done = 0;
    std::optional<TWriteBehind> behind;
    if (write_behind) {
        behind.emplace(target);
    }
    bool kernel_copy = true;
    TBytes buffer;
    for (;;) {
        if (paused_or_cancelled(performer)) {
            return os_error::request_aborted;
        }
        ssize_t count = 0;
        if (kernel_copy) {
            count = retry_on_interrupt(
                [&] { return ::copy_file_range(source, nullptr, target, nullptr, system_chunk, 0); });
            if (count < 0 && done == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                kernel_copy = false;
                buffer.resize(plain_block);
                continue;
            }
        } else {
            count = retry_on_interrupt([&] { return ::read(source, buffer.data(), buffer.size()); });
            if (count > 0) {
                if (const OsError error = write_all(target, ByteView(buffer).first(static_cast<std::size_t>(count)));
                    error != os_error::success) {
                    return error;
                }
            }
        }
        if (count < 0) {
            return os_error_from_errno(errno, Transfer::write);
        }
        if (count == 0) {
            return os_error::success;
        }
        done += count;
        if (behind) {
            behind->written(done);
        }
        if (performer != nullptr) {
            performer->set_progress(done, 0, std::max(size, done));
        }
    }
}

OsError copy_file_ex(std::string_view source, std::string_view destination, bool use_system_copy,
                     IRemoteOperationPerformer* performer) {
    prepare(performer, source, destination);
    const std::string from(source);
    const std::string to(destination);
    const bool fail_if_exists = parameter(performer, "fail_if_exist", false);
    const auto source_status = status_of(from);
    const auto target_status = status_of(to, false);
    // Opening the destination follows its links, so a link onto the source (or onto a link to it) would be truncated
    // and empty the source itself.
    const auto written_status = status_of(to);
    const auto same_as_source = [&](const std::optional<FileStatus>& status) {
        return source_status && status && source_status->same_file(*status);
    };
    if (same_as_source(target_status) || same_as_source(written_status)) {
        return finish(performer, os_error::sharing_violation);
    }
    if (fail_if_exists && target_status) {
        return finish(performer, os_error::file_exists);
    }
    const bool system = parameter(performer, "shell_copy", use_system_copy);
    return finish(performer,
                  system ? system_copy(from, to, fail_if_exists, performer) : stream_copy(from, to, performer));
}

namespace {

constexpr std::size_t staging_random_bytes = 6;

/// Where a move across file systems writes before the final rename: beside the destination, so that the rename stays
/// on one file system.
std::string staging_name(const std::string& destination) {
    std::array<std::byte, staging_random_bytes> random{};
    fill_system_random(random);
    return extract_dir(destination, true) + "." + extract_filename(destination) + "." + bytes_to_hex(random) + ".part";
}

bool is_staging_name_of(std::string_view name, std::string_view destination_name) {
    const std::string prefix = "." + std::string(destination_name) + ".";
    constexpr std::string_view suffix = ".part";
    if (name.size() != prefix.size() + 2 * staging_random_bytes + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view random = name.substr(prefix.size(), 2 * staging_random_bytes);
    return std::ranges::all_of(random, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void sync_folder_of(const std::string& path) {
    const Descriptor folder =
        Descriptor::open(extract_dir(path, true).empty() ? "." : extract_dir(path, true), O_RDONLY | O_DIRECTORY);
    if (folder) {
        ::fsync(folder.get());
    }
}

OsError rename_path(const std::string& source, const std::string& destination, bool replace) {
    const TPlatformMarshall from = TPlatformMarshall::PathCreate(source);
    const TPlatformMarshall to = TPlatformMarshall::PathCreate(destination);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, replace ? 0 : RENAME_NOREPLACE) != 0) {
        return os_error_for_path(destination);
    }
    return os_error::success;
}

OsError move_across(const std::string& source, const std::string& destination, bool replace, bool write_through,
                    IRemoteOperationPerformer* performer) {
    const auto status = status_of(source, false);
    if (!status) {
        return os_error_for_path(source);
    }
    if (S_ISDIR(status->status.st_mode)) {
        return os_error::not_same_device;
    }
    if (!replace && status_of(destination, false)) {
        return os_error::file_exists;
    }
    const std::string staging = staging_name(destination);
    OsError result = system_copy(source, staging, true, performer, true);  // synced below
    if (result == os_error::success && !S_ISLNK(status->status.st_mode)) {
        const Descriptor written = Descriptor::open(staging, O_RDONLY);
        if (!written || ::fsync(written.get()) != 0) {
            result = os_error_from_errno(errno, Transfer::write);
        }
    }
    if (result == os_error::success) {
        result = rename_path(staging, destination, replace);
    }
    if (result != os_error::success) {
        ::unlink(staging.c_str());
        return result;
    }
    if (write_through) {
        sync_folder_of(destination);
    }
    return delete_file_error(source);
}

}  // namespace

std::size_t remove_move_staging(std::string_view destination) {
    const std::string target(destination);
    const std::string folder = extract_dir(target, true);
    const std::string name = extract_filename(target);
    std::size_t removed = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ignored)) {
        if (is_staging_name_of(entry.path().filename().string(), name) && entry.is_regular_file(ignored) &&
            ::unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

OsError move_file_ex(std::string_view source, std::string_view destination, bool /*unused*/,
                     IRemoteOperationPerformer* performer) {
    prepare(performer, source, destination);
    const std::string from(source);
    const std::string to(destination);
    const bool replace = parameter(performer, "replace_existing", true);
    const bool copy_allowed = parameter(performer, "copy_allowed", true);
    const bool write_through = parameter(performer, "write_through", true);
    OsError result = rename_path(from, to, replace);
    if (result == os_error::not_same_device && copy_allowed) {
        result = move_across(from, to, replace, write_through, performer);
    } else if (result == os_error::success && write_through) {
        sync_folder_of(to);
    }
    return finish(performer, result);
}

bool move_file_with_options(std::string_view source, std::string_view destination, bool /*use_system_copy*/,
                            IRemoteOperationPerformer* performer) {
    // One root holds every path here: a move is a rename, or a copy when the rename crosses file systems.
    return move_file_ex(source, destination, false, performer) == os_error::success;
}

OsError move_file(std::string_view source, std::string_view destination) {
    return move_file_ex(source, destination);
}

}  // namespace zorv
