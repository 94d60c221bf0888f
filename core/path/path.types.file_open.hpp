#pragma once

// How a file stream opens its file. The ordinals are fixed: stored requests and messages carry them.

#include <cstdint>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

/// Attribute access opens the node itself, without its content.
ZORV_ENUM(EFileAccess, std::uint8_t, "path.types", no_access, read_attr_access, read_access, write_attr_access,
          write_access, rw_attr_access, rw_access, all_access);

/// What other openers may do while the file is open. The file's lock says it: a writer that denies writing, and
/// `share_deny`, hold it exclusively; a reader that denies writing, and a writer that allows writing, share it.
ZORV_ENUM(EFileShareMode, std::uint8_t, "path.types", share_deny, share_allow_read, share_allow_write,
          share_allow_readwrite, share_allow_all);

ZORV_ENUM(EFileOpenMode, std::uint8_t, "path.types", fom_create_always, fom_create_new, fom_open_always,
          fom_open_existing, fom_truncate_existing);

/// Of the attributes only `attr_readonly` (mode 0444) and `attr_temporary` (mode 0600) change the new file; the
/// others are accepted and have no counterpart here.
ZORV_ENUM(EFileFlags, std::uint8_t, "path.types", attr_archive, attr_encrypted, attr_hidden, attr_normal, attr_offline,
          attr_readonly, attr_system, attr_temporary, flag_force_directories, flag_backup_semantics,
          flag_delete_on_close, flag_no_buffering, flag_open_reparse_point, flag_overlapped, flag_posix_semantics,
          flag_random_access, flag_sequential_scan, flag_write_through);

using EFileFlagSet = EnumSet<EFileFlags>;

}  // namespace zorv
