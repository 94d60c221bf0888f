#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/path/path.types.file_open.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {

/// An open file and whether this opener holds its lock, which must be given up before the file is closed.
struct OpenedFile {
    Descriptor file;
    bool locked = false;
};

/// Opens `file_name` with the lock that `share_mode` asks for (see `EFileShareMode`), and gives its absolute path in
/// `full_path`. A file that exists is cut only once its lock is held, so a refused writer changes nothing.
///
/// While another holder's lock refuses it (error 32), it tries again until `timeout_ms` have passed (0: once,
/// 0xFFFFFFFF: without end); other errors end it at once. After a failure the descriptor is empty and
/// `last_os_error` says why. Raises `EInvalidArgument` for values outside the enumerations, and the path
/// preparation's exception for a path that cannot reach the system.
[[nodiscard]] OpenedFile open_file_handle(std::string_view file_name, std::string& full_path, EFileAccess access,
                                          EFileShareMode share_mode, EFileOpenMode open_mode, EFileFlagSet flags,
                                          std::uint32_t timeout_ms);

/// Whether `access` lets the content be written.
[[nodiscard]] bool writes_content(EFileAccess access) noexcept;

}  // namespace zorv
