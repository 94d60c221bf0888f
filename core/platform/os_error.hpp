#pragma once

// Error codes as callers compare them and as the install engine's messages carry them. The numbers are fixed.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

/// 0 is success. An errno that has no number of its own is `os_error::errno_base` + errno.
using OsError = std::uint32_t;

namespace os_error {
inline constexpr OsError success = 0;
inline constexpr OsError file_not_found = 2;
inline constexpr OsError path_not_found = 3;
inline constexpr OsError too_many_open_files = 4;
inline constexpr OsError access_denied = 5;
inline constexpr OsError invalid_handle = 6;
inline constexpr OsError not_enough_memory = 8;
inline constexpr OsError invalid_data = 13;
inline constexpr OsError out_of_memory = 14;
inline constexpr OsError not_same_device = 17;
inline constexpr OsError no_more_files = 18;
inline constexpr OsError write_protect = 19;
inline constexpr OsError not_ready = 21;
inline constexpr OsError write_fault = 29;
inline constexpr OsError read_fault = 30;
inline constexpr OsError gen_failure = 31;
inline constexpr OsError sharing_violation = 32;
inline constexpr OsError handle_disk_full = 39;
inline constexpr OsError not_supported = 50;
inline constexpr OsError file_exists = 80;
inline constexpr OsError already_assigned = 85;
inline constexpr OsError invalid_parameter = 87;
inline constexpr OsError broken_pipe = 109;
inline constexpr OsError disk_full = 112;
inline constexpr OsError invalid_name = 123;
inline constexpr OsError dir_not_empty = 145;
inline constexpr OsError already_exists = 183;
inline constexpr OsError filename_too_long = 206;
inline constexpr OsError file_too_large = 223;
inline constexpr OsError wait_timeout = 258;
inline constexpr OsError directory = 267;
inline constexpr OsError io_pending = 997;
inline constexpr OsError cancelled = 1223;
inline constexpr OsError request_aborted = 1235;
inline constexpr OsError disk_quota = 1295;
inline constexpr OsError timeout = 1460;
inline constexpr OsError errno_base = 0x2000'0000;
// "Operation not permitted" and "Is a directory" keep their own words; neither is "Permission denied".
inline constexpr OsError not_permitted = errno_base + EPERM;
inline constexpr OsError is_a_directory = errno_base + EISDIR;

// Socket and resolver codes, as the proxy's callers compare them.
inline constexpr OsError wsa_io_incomplete = 996;
inline constexpr OsError wsa_interrupted = 10004;
inline constexpr OsError wsa_bad_descriptor = 10009;
inline constexpr OsError wsa_access = 10013;
inline constexpr OsError wsa_fault = 10014;
inline constexpr OsError wsa_invalid = 10022;
inline constexpr OsError wsa_too_many_sockets = 10024;
inline constexpr OsError wsa_would_block = 10035;
inline constexpr OsError wsa_in_progress = 10036;
inline constexpr OsError wsa_already = 10037;
inline constexpr OsError wsa_not_socket = 10038;
inline constexpr OsError wsa_destination_required = 10039;
inline constexpr OsError wsa_message_size = 10040;
inline constexpr OsError wsa_protocol_type = 10041;
inline constexpr OsError wsa_no_protocol_option = 10042;
inline constexpr OsError wsa_protocol_unsupported = 10043;
inline constexpr OsError wsa_socket_type_unsupported = 10044;
inline constexpr OsError wsa_operation_unsupported = 10045;
inline constexpr OsError wsa_family_unsupported = 10047;
inline constexpr OsError wsa_address_in_use = 10048;
inline constexpr OsError wsa_address_not_available = 10049;
inline constexpr OsError wsa_network_down = 10050;
inline constexpr OsError wsa_network_unreachable = 10051;
inline constexpr OsError wsa_network_reset = 10052;
inline constexpr OsError wsa_connection_aborted = 10053;
inline constexpr OsError wsa_connection_reset = 10054;
inline constexpr OsError wsa_no_buffers = 10055;
inline constexpr OsError wsa_connected = 10056;
inline constexpr OsError wsa_not_connected = 10057;
inline constexpr OsError wsa_shut_down = 10058;
inline constexpr OsError wsa_timed_out = 10060;
inline constexpr OsError wsa_connection_refused = 10061;
inline constexpr OsError wsa_host_unreachable = 10065;
inline constexpr OsError wsa_no_more = 10102;
inline constexpr OsError wsa_type_not_found = 10109;
inline constexpr OsError wsa_host_not_found = 11001;
inline constexpr OsError wsa_try_again = 11002;
inline constexpr OsError wsa_no_recovery = 11003;
}  // namespace os_error

/// Tells the two input/output errors apart.
enum class Transfer { read, write };

[[nodiscard]] OsError os_error_from_errno(int error = errno, Transfer transfer = Transfer::read) noexcept;
/// For a socket call: the socket codes first (EADDRINUSE is 10048, EINVAL 10022), else the file ones.
[[nodiscard]] OsError socket_error_from_errno(int error = errno) noexcept;
/// For a `getaddrinfo` or `getnameinfo` result: EAI_NONAME 11001, EAI_AGAIN 11002...; EAI_SYSTEM takes `error`.
[[nodiscard]] OsError socket_error_from_resolver(int eai_code, int error = errno) noexcept;
/// For a call that was given `path`: a missing folder on the way is `path_not_found`, not `file_not_found`.
[[nodiscard]] OsError os_error_for_path(std::string_view path, int error = errno, Transfer transfer = Transfer::read);

/// A write that failed for want of room: the volume is full, the user's quota is used up, or the file is larger than
/// the volume can hold.
[[nodiscard]] constexpr bool is_out_of_space(OsError error) noexcept {
    return error == os_error::disk_full || error == os_error::handle_disk_full || error == os_error::disk_quota ||
           error == os_error::file_too_large;
}

/// Refused by the rights on a file or folder, or by the system's rules for it (EACCES, EPERM).
[[nodiscard]] constexpr bool is_access_denied(OsError error) noexcept {
    return error == os_error::access_denied || error == os_error::not_permitted;
}

/// The system's words for a code, without a line end; empty for an unknown one.
[[nodiscard]] std::string os_error_message(OsError error);

/// The calling thread's last error, for functions whose result has no room for one.
[[nodiscard]] OsError last_os_error() noexcept;
/// Returns `error`.
OsError set_last_os_error(OsError error) noexcept;

/// Repeats a system call for as long as a signal interrupts it.
auto retry_on_interrupt(const auto& call) {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

}  // namespace zorv
