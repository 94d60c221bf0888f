#pragma once

// The attribute and rights set of a file-system entry, and its conversions to the stored Windows bits, to text and to
// a mode. All of these are pure.

#include <cstdint>
#include <string>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

/// Stored as 32 bits, bit n for the member with ordinal n.
ZORV_ENUM(TFileAttribute, std::uint8_t, "path.types", faNormal, faDirectory, faSymLink, faHidden, faReadOnly,
          faOwnerRead, faOwnerWrite, faOwnerExecute, faGroupRead, faGroupWrite, faGroupExecute, faOthersRead,
          faOthersWrite, faOthersExecute, faSystem, faArchive, faDevice, faTemporary, faSparseFile, faReparsePoint,
          faCompressed, faOffline, faNotContentIndexed, faEncrypted, faInvalid);
using TFileAttributes = EnumSet<TFileAttribute>;

/// All bits set give `faInvalid` alone; FILE_ATTRIBUTE_REPARSE_POINT gives `faSymLink`.
[[nodiscard]] TFileAttributes attributes_from_win32(std::uint32_t win32_attributes) noexcept;
/// All bits set for a set with `faInvalid`; rights and `faReparsePoint` give no bit.
[[nodiscard]] std::uint32_t attributes_to_win32(TFileAttributes attributes) noexcept;
/// The present tests joined with ",", such as "directory,pure".
[[nodiscard]] std::string attributes_to_text(TFileAttributes attributes);
/// The nine rights as the bits 0777.
[[nodiscard]] std::uint32_t attributes_to_unix_mode(TFileAttributes attributes) noexcept;
/// The rights members of the bits 0777 of `mode`.
[[nodiscard]] TFileAttributes rights_from_unix_mode(std::uint32_t mode) noexcept;
/// The nine rights members.
[[nodiscard]] TFileAttributes rights_attributes() noexcept;

// clang-format off
[[nodiscard]] constexpr bool is_directory_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faDirectory); }
[[nodiscard]] constexpr bool is_hidden_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faHidden); }
[[nodiscard]] constexpr bool is_invalid_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faInvalid); }
[[nodiscard]] constexpr bool is_normal_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faNormal); }
[[nodiscard]] constexpr bool is_readonly_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faReadOnly); }
[[nodiscard]] constexpr bool is_symlink_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faSymLink); }
[[nodiscard]] constexpr bool is_archive_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faArchive); }
[[nodiscard]] constexpr bool is_compressed_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faCompressed); }
[[nodiscard]] constexpr bool is_device_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faDevice); }
[[nodiscard]] constexpr bool is_encrypted_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faEncrypted); }
[[nodiscard]] constexpr bool is_not_content_indexed_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faNotContentIndexed); }
[[nodiscard]] constexpr bool is_offline_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faOffline); }
[[nodiscard]] constexpr bool is_reparse_point_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faReparsePoint); }
[[nodiscard]] constexpr bool is_sparse_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faSparseFile); }
[[nodiscard]] constexpr bool is_system_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faSystem); }
[[nodiscard]] constexpr bool is_temporary_attr(TFileAttributes a) noexcept { return a.contains(TFileAttribute::faTemporary); }
// clang-format on
constexpr void clear_attributes(TFileAttributes& attributes) noexcept {
    attributes = {};
}
/// Not empty, and no folder, device or invalid entry.
[[nodiscard]] constexpr bool is_file_attr(TFileAttributes a) noexcept {
    return !a.empty() &&
           !a.intersects({TFileAttribute::faDirectory, TFileAttribute::faDevice, TFileAttribute::faInvalid});
}
/// A folder that is no link.
[[nodiscard]] constexpr bool is_pure_directory_attr(TFileAttributes a) noexcept {
    return a.contains(TFileAttribute::faDirectory) && !a.contains(TFileAttribute::faSymLink);
}

}  // namespace zorv
