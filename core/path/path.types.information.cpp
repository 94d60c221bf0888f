#include "core/path/path.types.information.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <array>

#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.kinds.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {
namespace {

using enum ENodeInfo;

constexpr auto texts = std::to_array<std::string_view>(
    {"path", "name", "size", "attributes", "access rights", "file id", "volume id", "short name", "target name",
     "allocation size", "link count", "user id", "group id", "creation time", "last access time", "last write time",
     "change time"});

// The items that one statx call gives.
const ENodeInfos from_statx = {ninf_name,          ninf_size,          ninf_attribs,      ninf_access,
                               ninf_fileid,        ninf_volumeid,      ninf_allocsize,    ninf_nblink,
                               ninf_userid,        ninf_groupid,       ninf_creationtime, ninf_lastaccesstime,
                               ninf_lastwritetime, ninf_lastchangetime};

timespec stamp_of(const statx_timestamp& time) noexcept {
    return {static_cast<time_t>(time.tv_sec), static_cast<long>(time.tv_nsec)};
}

TDateTime utc_of(const timespec& stamp) noexcept {
    const double milliseconds =
        static_cast<double>(stamp.tv_sec) * 1000 +
        static_cast<double>(stamp.tv_nsec / 1'000'000);  // NOLINT(bugprone-integer-division): whole milliseconds
    return unix_to_date_time(milliseconds / 1000);
}

TDateTime local_of(const timespec& stamp) {
    return utc_to_local(utc_of(stamp));
}

std::string last_component(std::string_view path) {
    return extract_filename(exclude_trailing_delimiter(path));
}

/// A relative link target starts at the link's folder.
std::string resolve_target(std::string_view link, std::string_view target) {
    if (is_absolute_path(target)) {
        return std::string(target);
    }
    const std::string folder = extract_dir(exclude_trailing_delimiter(link));
    std::vector<std::string> components;
    const EPathKind kind = split_path_components(folder, components);
    split_path_components(target, components);
    return join_path_components(components, kind);
}

}  // namespace

std::string_view node_info_text(ENodeInfo item) noexcept {
    const auto index = static_cast<std::size_t>(item);
    return index < texts.size() ? texts[index] : std::string_view();
}

void TPathInformation::clear() {
    *this = TPathInformation{};
}

bool TPathInformation::init(std::string_view path, ENodeInfos wanted, bool follow_links) {
    Available = {};
    Name.clear();
    return complete(path, wanted, follow_links);
}

bool TPathInformation::set_error(bool success) noexcept {
    if (!success) {
        error_code = static_cast<std::int32_t>(last_os_error());
    }
    return success;
}

void TPathInformation::fill_from_statx(const struct statx& info, std::string_view path, ENodeInfos wanted) {
    const auto has = [&](unsigned mask) { return (info.stx_mask & mask) == mask; };
    const auto take = [&](ENodeInfo item, unsigned mask, const auto& store) {
        if (wanted.contains(item) && has(mask)) {
            store();
            Available.insert(item);
        }
    };
    take(ninf_name, 0, [&] { Name = last_component(path); });
    take(ninf_size, STATX_SIZE, [&] { Size = info.stx_size; });
    take(ninf_allocsize, STATX_BLOCKS, [&] { AllocationSize = info.stx_blocks * 512; });
    take(ninf_nblink, STATX_NLINK, [&] { NbLinks = info.stx_nlink; });
    take(ninf_userid, STATX_UID, [&] { UserID = info.stx_uid; });
    take(ninf_groupid, STATX_GID, [&] { GroupID = info.stx_gid; });
    take(ninf_fileid, STATX_INO, [&] {
        FileID = {};
        FileID.set_Q(0, info.stx_ino);
    });
    take(ninf_volumeid, 0, [&] { VolumeID = makedev(info.stx_dev_major, info.stx_dev_minor); });
    take(ninf_attribs, STATX_TYPE | STATX_MODE, [&] {
        const TFileAttributes rights = Attributes & rights_attributes();
        Attributes = attributes_from_statx(info, path, false) | rights;
    });
    take(ninf_access, STATX_MODE, [&] { Attributes |= rights_from_unix_mode(info.stx_mode); });
    take(ninf_lastaccesstime, STATX_ATIME, [&] {
        last_access_stamp = stamp_of(info.stx_atime);
        LastAccessTime = local_of(last_access_stamp);
    });
    take(ninf_lastwritetime, STATX_MTIME, [&] {
        last_write_stamp = stamp_of(info.stx_mtime);
        LastWriteTime = local_of(last_write_stamp);
    });
    take(ninf_lastchangetime, STATX_CTIME, [&] {
        last_change_stamp = stamp_of(info.stx_ctime);
        LastChangeTime = local_of(last_change_stamp);
    });
    take(ninf_creationtime, STATX_MTIME, [&] {
        creation_stamp = stamp_of(has(STATX_BTIME) ? info.stx_btime : info.stx_mtime);
        CreationTime = local_of(creation_stamp);
    });
}

bool TPathInformation::complete(std::string_view path, ENodeInfos wanted, bool follow_links) {
    if (Available.contains_all(wanted)) {
        return true;
    }
    if (wanted.contains(ninf_target)) {
        wanted.insert(ninf_attribs);
    }
    ENodeInfos missing = wanted - Available;
    const std::string query = Available.contains(ninf_path)   ? Path
                              : Available.contains(ninf_name) ? path_combine(path, Name)
                                                              : std::string(path);
    TPlatformMarshall prepared;
    prepared.Build_Path(query);
    if (missing.contains(ninf_path)) {
        Path = expand_full_path(prepared.Str);
        Available.set(ninf_path, !Path.empty());
    }
    if (const ENodeInfos items = missing & from_statx; !items.empty()) {
        struct statx info {};
        const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::statx(AT_FDCWD, prepared, flags, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
            fill_from_statx(info, query, items);
            // As a link that is not followed, one to a folder still counts as a folder.
            if (items.contains(ninf_attribs) && S_ISLNK(info.stx_mode)) {
                Attributes.set(TFileAttribute::faDirectory, directory_exists(query, true));
            }
        } else {
            set_last_os_error(os_error_for_path(query));
            set_error(false);
        }
    }
    if (missing.contains(ninf_shortname)) {
        ShortName = Available.contains(ninf_path) ? Path : prepared.Str;
        Available.insert(ninf_shortname);
    }
    if (missing.contains(ninf_target) && Available.contains(ninf_attribs)) {
        if (!Attributes.contains(TFileAttribute::faSymLink)) {
            Target = prepared.Str;
            Available.insert(ninf_target);
        } else if (const std::string target = read_link_target(query); set_error(!target.empty())) {
            Target = resolve_target(query, target);
            Available.insert(ninf_target);
        }
    }
    return Available.contains_all(wanted);
}

TDateTime TPathInformation::creation_time_utc() const {
    return Available.contains(ninf_creationtime) ? utc_of(creation_stamp) : local_to_utc(CreationTime);
}

TDateTime TPathInformation::last_access_time_utc() const {
    return Available.contains(ninf_lastaccesstime) ? utc_of(last_access_stamp) : local_to_utc(LastAccessTime);
}

TDateTime TPathInformation::last_change_time_utc() const {
    return Available.contains(ninf_lastchangetime) ? utc_of(last_change_stamp) : local_to_utc(LastChangeTime);
}

TDateTime TPathInformation::last_write_time_utc() const {
    return Available.contains(ninf_lastwritetime) ? utc_of(last_write_stamp) : local_to_utc(LastWriteTime);
}

TFileInformations::TFileInformations(std::string_view path, bool with_time) {
    ENodeInfos wanted = {ninf_path, ninf_name, ninf_size, ninf_attribs};
    if (with_time) {
        wanted |= {ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime};
    }
    FRec.init(expand_full_path(path), wanted, true);
}

void TFileInformations::set_infos(ENodeInfos items) {
    FRec.complete({}, items, true);
}

const TPathInformation& TFileInformations::get(ENodeInfo item) {
    if (!FRec.complete({}, {item}, true)) {
        const auto error = static_cast<OsError>(FRec.error_code);
        throw EPathException::CreateFmtWithError(FRec.error_code, "Can't get %s for \"%s\" (%s)",
                                                 std::string(node_info_text(item)), FRec.display_path(),
                                                 os_error_message(error));
    }
    return FRec;
}

}  // namespace zorv
