#pragma once

// What is known about one file-system entry, and which of it is valid.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"
#include "core/base/guid.hpp"
#include "core/path/path.types.attributes.hpp"

namespace zorv {

ZORV_ENUM(ENodeInfo, std::uint8_t, "path.types", ninf_path, ninf_name, ninf_size, ninf_attribs, ninf_access,
          ninf_fileid, ninf_volumeid, ninf_shortname, ninf_target, ninf_allocsize, ninf_nblink, ninf_userid,
          ninf_groupid, ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime);
using ENodeInfos = EnumSet<ENodeInfo>;

/// "path", "allocation size", "change time"...: the words of error messages.
[[nodiscard]] std::string_view node_info_text(ENodeInfo item) noexcept;

/// A 16-byte file identifier. Here the first 64-bit word is the inode number and the rest is 0.
struct TFileID {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] TGUID G() const noexcept { return view<TGUID>(0); }
    [[nodiscard]] std::uint64_t Q(std::size_t index) const noexcept { return view<std::uint64_t>(index * 8); }
    [[nodiscard]] std::uint32_t D(std::size_t index) const noexcept { return view<std::uint32_t>(index * 4); }
    [[nodiscard]] std::uint16_t W(std::size_t index) const noexcept { return view<std::uint16_t>(index * 2); }
    void set_Q(std::size_t index, std::uint64_t value) noexcept { std::memcpy(&bytes[index * 8], &value, 8); }

    friend bool operator==(const TFileID&, const TFileID&) = default;

private:
    template <class Word>
    [[nodiscard]] Word view(std::size_t offset) const noexcept {
        Word word{};
        std::memcpy(&word, &bytes[offset], sizeof(Word));
        return word;
    }
};

/// One entry. `complete` fills the items that are missing, with one `statx` for all of them; `Available` tells which
/// hold values. Times are local; the system's own stamps are kept beside them, so that copying times loses nothing.
struct TPathInformation {
    ENodeInfos Available;
    std::uint32_t Index = 0;
    /// The device number of the volume.
    std::uint64_t VolumeID = 0;
    /// The full path; the last component; the path again (there are no short names); the target of a link.
    std::string Path, Name, ShortName, Target;
    std::uint64_t Size = 0;
    std::uint64_t AllocationSize = 0;
    /// With `ninf_access`, the rights too.
    TFileAttributes Attributes;
    std::uint32_t UserID = 0, GroupID = 0, NbLinks = 0;
    TFileID FileID;
    /// The creation time is the birth time where the file system keeps one, else the write time.
    TDateTime CreationTime = 0, LastAccessTime = 0, LastWriteTime = 0, LastChangeTime = 0;
    timespec creation_stamp{}, last_access_stamp{}, last_write_stamp{}, last_change_stamp{};
    /// The error code of the last step that failed.
    std::int32_t error_code = 0;

    void clear();
    /// Starts over with nothing available, then `complete`.
    bool init(std::string_view path, ENodeInfos wanted, bool follow_links);
    /// Adds the wanted items that are missing and tells whether all of them are available now. The entry is `Path`
    /// when that is available, else `path` joined with `Name` when the name is, else `path`. Raises the path errors
    /// of `TPlatformMarshall` for an invalid path.
    bool complete(std::string_view path, ENodeInfos wanted, bool follow_links);
    /// Stores `last_os_error` when `success` is false; gives `success`.
    bool set_error(bool success) noexcept;
    /// Fills the items that `info` holds and `wanted` asks for, for the entry at `path` (for a directory walk).
    void fill_from_statx(const struct statx& info, std::string_view path, ENodeInfos wanted);

    [[nodiscard]] TDateTime creation_time_utc() const;
    [[nodiscard]] TDateTime last_access_time_utc() const;
    [[nodiscard]] TDateTime last_change_time_utc() const;
    [[nodiscard]] TDateTime last_write_time_utc() const;
    /// `Path`, or `Name` while the path is empty.
    [[nodiscard]] std::string display_path() const { return Path.empty() ? Name : Path; }
};

/// An entry whose items are fetched on demand. A reader raises `EPathException` ("Can't get size for ...") when
/// its item cannot be had.
class IFileInformations {
public:
    virtual ~IFileInformations() = default;
    virtual std::uint64_t AllocationSize() = 0;
    virtual TFileAttributes Attributes() = 0;
    virtual TDateTime CreationTime() = 0;
    virtual std::int32_t error_code() = 0;
    virtual TFileID FileID() = 0;
    virtual std::uint32_t GroupID() = 0;
    virtual ENodeInfos infos() = 0;
    virtual TDateTime LastAccessTime() = 0;
    virtual TDateTime LastChangeTime() = 0;
    virtual TDateTime LastWriteTime() = 0;
    virtual std::string Name() = 0;
    virtual std::uint32_t NbLinks() = 0;
    virtual std::string Path() = 0;
    virtual std::string ShortName() = 0;
    virtual std::uint64_t Size() = 0;
    virtual std::string Target() = 0;
    virtual std::uint32_t UserID() = 0;
    virtual std::uint64_t VolumeID() = 0;
    /// Fetches the items; whether that succeeds shows in `infos`.
    virtual void set_infos(ENodeInfos items) = 0;
    virtual TDateTime CreationTimeUTC() = 0;
    virtual TDateTime LastAccessTimeUTC() = 0;
    virtual TDateTime LastChangeTimeUTC() = 0;
    virtual TDateTime LastWriteTimeUTC() = 0;
};

class TFileInformations final : public IFileInformations {
public:
    /// The path is made absolute; path, name, size and attributes are fetched at once, and the times `with_time`.
    TFileInformations(std::string_view path, bool with_time);

    std::uint64_t AllocationSize() override { return get(ENodeInfo::ninf_allocsize).AllocationSize; }
    TFileAttributes Attributes() override { return get(ENodeInfo::ninf_attribs).Attributes; }
    TDateTime CreationTime() override { return get(ENodeInfo::ninf_creationtime).CreationTime; }
    std::int32_t error_code() override { return FRec.error_code; }
    TFileID FileID() override { return get(ENodeInfo::ninf_fileid).FileID; }
    std::uint32_t GroupID() override { return get(ENodeInfo::ninf_groupid).GroupID; }
    ENodeInfos infos() override { return FRec.Available; }
    TDateTime LastAccessTime() override { return get(ENodeInfo::ninf_lastaccesstime).LastAccessTime; }
    TDateTime LastChangeTime() override { return get(ENodeInfo::ninf_lastchangetime).LastChangeTime; }
    TDateTime LastWriteTime() override { return get(ENodeInfo::ninf_lastwritetime).LastWriteTime; }
    std::string Name() override { return get(ENodeInfo::ninf_name).Name; }
    std::uint32_t NbLinks() override { return get(ENodeInfo::ninf_nblink).NbLinks; }
    std::string Path() override { return get(ENodeInfo::ninf_path).Path; }
    std::string ShortName() override { return get(ENodeInfo::ninf_shortname).ShortName; }
    std::uint64_t Size() override { return get(ENodeInfo::ninf_size).Size; }
    std::string Target() override { return get(ENodeInfo::ninf_target).Target; }
    std::uint32_t UserID() override { return get(ENodeInfo::ninf_userid).UserID; }
    std::uint64_t VolumeID() override { return get(ENodeInfo::ninf_volumeid).VolumeID; }
    void set_infos(ENodeInfos items) override;
    TDateTime CreationTimeUTC() override { return get(ENodeInfo::ninf_creationtime).creation_time_utc(); }
    TDateTime LastAccessTimeUTC() override { return get(ENodeInfo::ninf_lastaccesstime).last_access_time_utc(); }
    TDateTime LastChangeTimeUTC() override { return get(ENodeInfo::ninf_lastchangetime).last_change_time_utc(); }
    TDateTime LastWriteTimeUTC() override { return get(ENodeInfo::ninf_lastwritetime).last_write_time_utc(); }

private:
    const TPathInformation& get(ENodeInfo item);

    TPathInformation FRec;
};

}  // namespace zorv
