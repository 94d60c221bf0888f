#include "core/platform/os_error.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace zorv {
namespace {

struct Row {
    int posix;
    OsError code;
};

// An errno takes the code of its first row, and a code the message of its first row.
constexpr auto rows = std::to_array<Row>({
    {0, os_error::success},
    {ENOENT, os_error::file_not_found},
    {ENOENT, os_error::path_not_found},
    {ENOTDIR, os_error::path_not_found},
    {EMFILE, os_error::too_many_open_files},
    {EACCES, os_error::access_denied},
    {EPERM, os_error::access_denied},
    {EISDIR, os_error::access_denied},
    {EBADF, os_error::invalid_handle},
    {ENOMEM, os_error::not_enough_memory},
    {EXDEV, os_error::not_same_device},
    {EROFS, os_error::write_protect},
    {ENODEV, os_error::not_ready},
    {ENXIO, os_error::not_ready},
    {EIO, os_error::read_fault},
    {EIO, os_error::write_fault},
    {EBUSY, os_error::sharing_violation},
    {ETXTBSY, os_error::sharing_violation},
    {EEXIST, os_error::file_exists},
    {EEXIST, os_error::already_exists},
    {EINVAL, os_error::invalid_parameter},
    {EINVAL, os_error::invalid_name},
    {EPIPE, os_error::broken_pipe},
    {ENOSPC, os_error::disk_full},
    {ENOSPC, os_error::handle_disk_full},
    {EDQUOT, os_error::disk_full},
    {ENOTEMPTY, os_error::dir_not_empty},
    {ENAMETOOLONG, os_error::filename_too_long},
    {ECANCELED, os_error::request_aborted},
});

// Codes that no errno leads to.
constexpr auto own_messages = std::to_array<std::pair<OsError, std::string_view>>({
    {os_error::invalid_data, "Invalid data"},
    {os_error::no_more_files, "No more files"},
    {os_error::not_supported, "Operation not supported"},
    {os_error::wait_timeout, "The wait timed out"},
    {os_error::directory, "The directory name is invalid"},
    {os_error::io_pending, "Operation in progress"},
    {os_error::timeout, "The operation timed out"},
    {os_error::cancelled, "The operation was cancelled by the user"},
});

thread_local OsError last_error = os_error::success;

}  // namespace

OsError os_error_from_errno(int error, Transfer transfer) noexcept {
    if (error == EIO && transfer == Transfer::write) {
        return os_error::write_fault;
    }
    const auto* row = std::ranges::find(rows, error, &Row::posix);
    return row != rows.end() ? row->code : os_error::errno_base + static_cast<OsError>(error);
}

OsError os_error_for_path(std::string_view path, int error, Transfer transfer) {
    const std::size_t slash = path.rfind('/', path.find_last_not_of('/'));
    if (error == ENOENT && slash != std::string_view::npos &&
        ::access(std::string(path.substr(0, slash + 1)).c_str(), F_OK) != 0) {
        return os_error::path_not_found;
    }
    return os_error_from_errno(error, transfer);
}

std::string os_error_message(OsError error) {
    if (const auto* row = std::ranges::find(rows, error, &Row::code); row != rows.end()) {
        return std::generic_category().message(row->posix);
    }
    if (error > os_error::errno_base && error < os_error::errno_base + 4096) {
        return std::generic_category().message(static_cast<int>(error - os_error::errno_base));
    }
    const auto* own = std::ranges::find_if(own_messages, [&](const auto& entry) { return entry.first == error; });
    return std::string(own != own_messages.end() ? own->second : "");
}

OsError last_os_error() noexcept {
    return last_error;
}

OsError set_last_os_error(OsError error) noexcept {
    return last_error = error;
}

}  // namespace zorv
