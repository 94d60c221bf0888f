#include "core/platform/os_error.hpp"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace zorv {
namespace {

// Which call gave the number: a file or process call, a socket call (errno as well), or the resolver (EAI_).
enum class Source : std::uint8_t { file, socket, resolver };

struct Row {
    int posix;
    OsError code;
    Source source = Source::file;
};

// An errno takes the code of its first row of its source, and a code the message of its first row. A socket call
// whose errno has no socket row takes the file row.
constexpr auto rows = std::to_array<Row>({
    {0, os_error::success},
    {ENOENT, os_error::file_not_found},
    {ENOENT, os_error::path_not_found},
    {ENOTDIR, os_error::path_not_found},
    {EMFILE, os_error::too_many_open_files},
    {EACCES, os_error::access_denied},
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
    {EDQUOT, os_error::disk_quota},
    {EFBIG, os_error::file_too_large},
    {ENOTEMPTY, os_error::dir_not_empty},
    {ENAMETOOLONG, os_error::filename_too_long},
    {ECANCELED, os_error::request_aborted},
    {EINTR, os_error::wsa_interrupted, Source::socket},
    {EBADF, os_error::wsa_bad_descriptor, Source::socket},
    {EACCES, os_error::wsa_access, Source::socket},
    {EFAULT, os_error::wsa_fault, Source::socket},
    {EINVAL, os_error::wsa_invalid, Source::socket},
    {EMFILE, os_error::wsa_too_many_sockets, Source::socket},
    {EAGAIN, os_error::wsa_would_block, Source::socket},
    {EINPROGRESS, os_error::wsa_in_progress, Source::socket},
    {EALREADY, os_error::wsa_already, Source::socket},
    {ENOTSOCK, os_error::wsa_not_socket, Source::socket},
    {EDESTADDRREQ, os_error::wsa_destination_required, Source::socket},
    {EMSGSIZE, os_error::wsa_message_size, Source::socket},
    {EPROTOTYPE, os_error::wsa_protocol_type, Source::socket},
    {ENOPROTOOPT, os_error::wsa_no_protocol_option, Source::socket},
    {EPROTONOSUPPORT, os_error::wsa_protocol_unsupported, Source::socket},
    {EOPNOTSUPP, os_error::wsa_operation_unsupported, Source::socket},
    {EAFNOSUPPORT, os_error::wsa_family_unsupported, Source::socket},
    {EADDRINUSE, os_error::wsa_address_in_use, Source::socket},
    {EADDRNOTAVAIL, os_error::wsa_address_not_available, Source::socket},
    {ENETDOWN, os_error::wsa_network_down, Source::socket},
    {ENETUNREACH, os_error::wsa_network_unreachable, Source::socket},
    {ENETRESET, os_error::wsa_network_reset, Source::socket},
    {ECONNABORTED, os_error::wsa_connection_aborted, Source::socket},
    {ECONNRESET, os_error::wsa_connection_reset, Source::socket},
    {ENOBUFS, os_error::wsa_no_buffers, Source::socket},
    {EISCONN, os_error::wsa_connected, Source::socket},
    {ENOTCONN, os_error::wsa_not_connected, Source::socket},
    {EPIPE, os_error::wsa_shut_down, Source::socket},
    {ETIMEDOUT, os_error::wsa_timed_out, Source::socket},
    {ECONNREFUSED, os_error::wsa_connection_refused, Source::socket},
    {EHOSTUNREACH, os_error::wsa_host_unreachable, Source::socket},
    {EAI_NONAME, os_error::wsa_host_not_found, Source::resolver},
    {EAI_NODATA, os_error::wsa_host_not_found, Source::resolver},
    {EAI_AGAIN, os_error::wsa_try_again, Source::resolver},
    {EAI_FAIL, os_error::wsa_no_recovery, Source::resolver},
    {EAI_SERVICE, os_error::wsa_type_not_found, Source::resolver},
    {EAI_FAMILY, os_error::wsa_family_unsupported, Source::resolver},
    {EAI_SOCKTYPE, os_error::wsa_socket_type_unsupported, Source::resolver},
    {EAI_BADFLAGS, os_error::wsa_invalid, Source::resolver},
    {EAI_MEMORY, os_error::not_enough_memory, Source::resolver},
});

// Codes that no errno leads to.
constexpr auto own_messages = std::to_array<std::pair<OsError, std::string_view>>({
    {os_error::invalid_data, "Invalid data"},
    {os_error::no_more_files, "No more files"},
    {os_error::not_supported, "Operation not supported"},
    {os_error::gen_failure, "The operation failed"},
    {os_error::wait_timeout, "The wait timed out"},
    {os_error::directory, "The directory name is invalid"},
    {os_error::io_pending, "Operation in progress"},
    {os_error::wsa_io_incomplete, "The operation is not complete yet"},
    {os_error::wsa_no_more, "No more results"},
    {os_error::timeout, "The operation timed out"},
    {os_error::cancelled, "The operation was cancelled by the user"},
});

thread_local OsError last_error = os_error::success;

}  // namespace

OsError os_error_from_errno(int error, Transfer transfer) noexcept {
    if (error == EIO && transfer == Transfer::write) {
        return os_error::write_fault;
    }
    const auto* row =
        std::ranges::find_if(rows, [&](const Row& r) { return r.posix == error && r.source == Source::file; });
    return row != rows.end() ? row->code : os_error::errno_base + static_cast<OsError>(error);
}

OsError socket_error_from_errno(int error) noexcept {
    const auto* row =
        std::ranges::find_if(rows, [&](const Row& r) { return r.posix == error && r.source == Source::socket; });
    return row != rows.end() ? row->code : os_error_from_errno(error);
}

OsError socket_error_from_resolver(int eai_code, int error) noexcept {
    if (eai_code == 0) {
        return os_error::success;
    }
    if (eai_code == EAI_SYSTEM) {
        return socket_error_from_errno(error);
    }
    const auto* row =
        std::ranges::find_if(rows, [&](const Row& r) { return r.posix == eai_code && r.source == Source::resolver; });
    return row != rows.end() ? row->code : os_error::wsa_no_recovery;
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
        return row->source == Source::resolver ? std::string(::gai_strerror(row->posix))
                                               : std::generic_category().message(row->posix);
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
