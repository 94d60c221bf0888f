#pragma once

// Tar archives of 512-byte blocks: listing, safe extraction into a folder, and building.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.waits.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/stream.hpp"
#include "core/base/task_group.hpp"

namespace zorv {

ZORV_ENUM(ETarFileType, std::uint8_t, "tarball", tarfiletype_unknown, tarfiletype_regular, tarfiletype_hardlink,
          tarfiletype_symlink, tarfiletype_chardevice, tarfiletype_blockdevice, tarfiletype_directory, tarfiletype_pipe,
          tarfiletype_contfile, tarfiletype_gnu_dumpdir, tarfiletype_gnu_longlink, tarfiletype_gnu_longname,
          tarfiletype_gnu_multivol, tarfiletype_gnu_sparse, tarfiletype_gnu_volhdr, tarfiletype_pax_extended,
          tarfiletype_pax_global, tarfiletype_sol_extended);

ZORV_ENUM(EtarFormat, std::uint8_t, "tarball", tar_auto, tar_ustar, tar_gnu, tar_pax);

/// "TAR header error": a numeric field or checksum that cannot be read, or a value that cannot be written.
ZORV_EXCEPTION(ETarHeaderError, EStreamError);
/// "Path too long for TAR ustar encoding".
ZORV_EXCEPTION(ETarPathTooLong, ETarHeaderError);
/// An entry that cannot be extracted safely or whole; the text names the entry and the reason.
ZORV_EXCEPTION(ETarExtractError, EStreamError);

/// The type character of a header block and back ("0" for a regular file).
[[nodiscard]] ETarFileType tar_type_of(char flag) noexcept;
[[nodiscard]] char tar_type_char(ETarFileType type) noexcept;

/// A numeric header field of `field.size()` bytes: octal, or base-256 behind 0x80 (0xFF negative). Raises
/// `ETarHeaderError`; a field that begins with a blank is invalid.
[[nodiscard]] std::int64_t tar_read_number(ByteView field);
/// Writes `value` into the whole field; raises `ETarHeaderError` when it does not fit.
void tar_write_number(std::span<std::byte> field, std::int64_t value);
/// One pax record "LEN key=value\n", its length counting itself.
[[nodiscard]] std::string tar_pax_record(std::string_view key, std::string_view value);

class TTarBallDict;

/// One entry of an archive: read from a header, or made from a file or from bytes for the writer.
class TTarBallItem {
public:
    TTarBallItem() = default;

    [[nodiscard]] std::int32_t index() const noexcept { return Findex; }
    [[nodiscard]] const std::string& archive_path() const noexcept { return Farchive_path; }
    /// The path up to and including the last "/" before the last component; empty at the top.
    [[nodiscard]] std::string parent_path() const;
    [[nodiscard]] const std::string& link_name() const noexcept { return Flink_name; }
    [[nodiscard]] const std::string& user_name() const noexcept { return Fuser_name; }
    [[nodiscard]] const std::string& group_name() const noexcept { return Fgroup_name; }
    [[nodiscard]] std::uint32_t mode() const noexcept { return Fmode; }
    [[nodiscard]] std::uint32_t uid() const noexcept { return Fuid; }
    [[nodiscard]] std::uint32_t gid() const noexcept { return Fgid; }
    [[nodiscard]] std::int64_t size() const noexcept { return Fsize; }
    /// Unix seconds; nothing when not known.
    [[nodiscard]] std::optional<double> mtime() const noexcept { return Fmtime; }
    [[nodiscard]] std::optional<double> ctime() const noexcept { return Fctime; }
    [[nodiscard]] std::optional<double> atime() const noexcept { return Fatime; }
    [[nodiscard]] ETarFileType type() const noexcept { return Ftype; }
    [[nodiscard]] EtarFormat tar_format() const noexcept { return Ftar_format; }
    [[nodiscard]] bool valid() const noexcept { return Fvalid; }
    [[nodiscard]] bool is_root() const noexcept { return Findex < 0; }
    [[nodiscard]] bool is_directory() const noexcept { return Ftype == ETarFileType::tarfiletype_directory; }

    /// Offset of the first header block (with "L", "K" and "x" blocks), -1 when unknown.
    [[nodiscard]] std::int64_t header_start() const noexcept { return Fheader_start; }
    [[nodiscard]] std::int64_t header_len();
    [[nodiscard]] std::int64_t data_start() { return Fheader_start + header_len(); }
    /// Header length plus the data rounded up to 512 (no data for a directory).
    [[nodiscard]] std::int64_t total_length();
    [[nodiscard]] std::int64_t next_start() { return Fheader_start + total_length(); }

    [[nodiscard]] const TBytes& data() const noexcept { return Fdata; }
    /// Non-empty bytes replace the local file.
    void set_data(TBytes data);
    [[nodiscard]] const std::string& local_path() const noexcept { return Flocal_path; }
    /// A non-empty path replaces the bytes.
    void set_local_path(std::string path);
    /// Extra pax records for the writer; changing them changes the header length.
    [[nodiscard]] const std::map<std::string, std::string>& metadata() const noexcept { return FMetadata; }
    void set_metadata(std::string key, std::string value);
    void set_archive_path(std::string path);
    void set_link_name(std::string link);
    void set_mode(std::uint32_t mode) noexcept { Fmode = mode; }
    void set_mode_755() noexcept { Fmode = 0755; }
    void set_mtime(std::optional<double> seconds);
    void set_owner(std::uint32_t uid, std::uint32_t gid, std::string user, std::string group);
    void set_type(ETarFileType type) noexcept { Ftype = type; }
    void set_size(std::int64_t size);
    void clear();

    /// Reads the entry at `header_start` (or at the stream position rounded up to 512 when unknown), with the "L",
    /// "K" and pax "x" blocks before it; a "g" block is an entry of its own. False at the end of the archive, at a
    /// short or damaged block, and at a type it cannot list; `end_block` tells the first from the others.
    bool ReadHeaderFromStream(TStream& stream, bool* end_block = nullptr);
    /// A window of `tar` over the entry's data.
    [[nodiscard]] std::unique_ptr<TStream> CreateReadStream(TStream& tar);

    using TProgress = std::function<void(const TTarBallItem& entry, std::int64_t written)>;
    /// Writes the entry at the stream position rounded up to 512: its pax header when it has records, its header,
    /// its data and the padding. Answers the bytes written; a negative count when its file cannot be opened.
    std::int64_t WriteToStream(TStream& stream, const TProgress& progress = {});

private:
    friend class TTarBallDict;
    friend class TTarballWriter;
    friend class TTarBallReader;

    [[nodiscard]] std::string build_pax_data() const;
    void changed() noexcept;
    void apply_pax(std::string_view records);

    std::int32_t Findex = -1;
    TTarBallDict* FDict = nullptr;
    std::int64_t Fheader_start = -1;
    std::int64_t Fheaders_size = 0;
    std::string Flocal_path;
    TBytes Fdata;
    bool Fvalid = false;
    std::string Farchive_path;
    std::string Fuser_name;
    std::string Fgroup_name;
    std::string Flink_name;
    std::uint32_t Fmode = 0;
    std::uint32_t Fuid = 0;
    std::uint32_t Fgid = 0;
    std::int64_t Fsize = 0;
    std::optional<double> Fmtime;
    std::optional<double> Fctime;
    std::optional<double> Fatime;
    ETarFileType Ftype = ETarFileType::tarfiletype_regular;
    EtarFormat Ftar_format = EtarFormat::tar_auto;
    std::map<std::string, std::string> FMetadata;
    bool Fdirty = true;
};

using TTarBallItemPtr = std::shared_ptr<TTarBallItem>;

/// The entries of an archive by path and in order.
class TTarBallDict {
public:
    [[nodiscard]] std::size_t count() const noexcept { return FList.size(); }
    [[nodiscard]] const std::vector<TTarBallItemPtr>& items() const noexcept { return FList; }
    /// The sum of the entries' total lengths plus the two closing blocks.
    [[nodiscard]] std::int64_t total_size();
    [[nodiscard]] std::int64_t data_size() const noexcept { return Fdata_size; }
    /// The entry's index, or -1 when its path is listed already (it is then not listed).
    std::int32_t Add(const TTarBallItemPtr& entry);
    [[nodiscard]] TTarBallItemPtr Find(std::string_view path) const;
    void Clear() noexcept;
    void mark_dirty_size() noexcept { Ftotal_size = -1; }

private:
    std::map<std::string, TTarBallItemPtr, std::less<>> FDict;
    std::vector<TTarBallItemPtr> FList;
    std::int64_t Fdata_size = 0;
    std::int64_t Ftotal_size = 0;
};

/// Progress of an extraction; raising `EAbort` from it ends the extraction quietly.
using TExtractCB = std::function<void(const TTarBallItem& entry, std::int64_t position, std::int64_t total)>;

/// Lists and extracts an archive, reading forward.
///
/// Extraction never writes outside its folder: leading "/" are dropped, a ".." component fails, every folder is
/// opened without following links, and each file is written under a temporary name and renamed. A symbolic link is
/// made only when its target is relative and stays inside the folder; a hard link only to a file of the same run;
/// devices and FIFOs fail. Modes keep their permission bits, less the umask; owners are never set.
class TTarBallReader : public std::enable_shared_from_this<TTarBallReader> {
public:
    [[nodiscard]] std::size_t count() const noexcept { return FDict.count(); }
    [[nodiscard]] TTarBallDict& dict() noexcept { return FDict; }
    void clear() noexcept;
    /// False when no stream was given.
    bool OpenFromStream(TStream* stream);
    bool OpenFromStream(std::unique_ptr<TStream> stream);
    /// The next entry; nothing at the end of the archive or at the first entry that cannot be read.
    [[nodiscard]] TTarBallItemPtr next();
    /// True once the listing met the closing zero block, rather than a damaged or short one.
    [[nodiscard]] bool end_block_reached() const noexcept { return Fend_block; }
    /// Extracts every entry into `destination` (which must exist) and answers the number of files written whole.
    /// Raises `ETarExtractError` for an entry that cannot be written safely or whole (a file cut short by the end of
    /// the archive among them), leaving the entries before it in place. The listing stops quietly at a damaged
    /// header or a missing closing block: only `end_block_reached` tells that the whole archive was seen.
    std::int64_t extract(std::string_view destination, const TExtractCB& callback = {});
    /// `extract` on a thread of its own, which keeps the reader alive; `wait` completes with (true, count), or with
    /// (false, -1) when it raised. The reader must be held by a `shared_ptr`.
    void extract_async(std::string destination, TExtractCB callback,
                       std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait);

private:
    std::unique_ptr<TStream> Fowned;
    TStream* Ftar_stream = nullptr;
    bool Feof = false;
    bool Fend_block = false;
    TTarBallItemPtr FCurrent;
    TTarBallDict FDict;
    TaskGroup FTasks;  // last, so that a running extraction ends before the rest goes
};

[[nodiscard]] std::shared_ptr<TTarBallReader> create_tar_reader();

/// Builds an archive from files, folders and bytes. Paths that the ustar fields cannot hold get a pax "path" or
/// "linkpath" record when the entry has pax records, else GNU "L" and "K" entries; the POSIX magic is written
/// whenever the prefix field is used.
class TTarballWriter : public std::enable_shared_from_this<TTarballWriter> {
public:
    using TAddCB = std::function<void(const TTarBallItem& entry, std::size_t count, std::int64_t data_size)>;
    using TBuildCB = std::function<void(const TTarBallItem& entry, std::int64_t written, std::int64_t total)>;

    [[nodiscard]] std::size_t count() const noexcept { return FDict.count(); }
    [[nodiscard]] std::int64_t data_size() const noexcept { return FDict.data_size(); }
    [[nodiscard]] std::int64_t total_size() { return FDict.total_size(); }
    [[nodiscard]] TTarBallDict& dict() noexcept { return FDict; }
    [[nodiscard]] const std::string& base_path() const noexcept { return Fbase_path; }
    void set_base_path(std::string path);
    std::uint32_t default_uid = 1000;
    std::uint32_t default_gid = 1000;
    std::uint32_t default_mode = 0777;
    std::string default_username;
    std::string default_groupname;
    EtarFormat tar_format = EtarFormat::tar_auto;

    void clear() noexcept { FDict.Clear(); }
    TTarBallItemPtr add_data(TBytes bytes, std::string_view archive_name);
    TTarBallItemPtr add_text(std::string_view text, std::string_view archive_name);
    /// A file, link or folder with everything below it, from lstat and readlink. The archive path is relative to
    /// `base_path` unless `archive_name` is given. Nothing when the path does not exist.
    TTarBallItemPtr add_file(std::string_view path, std::string_view archive_name = {}, const TAddCB& callback = {});
    /// Writes every entry and the two closing blocks; answers the entry count, or minus the entries written before
    /// one that failed.
    std::int64_t build(TStream& stream, const TBuildCB& callback = {});

    // These run on a thread of their own, which keeps the writer (held by a `shared_ptr`) alive, and complete `wait`
    // with (false, -1) when they raise.
    /// Completes with (entries added > 0, entries added).
    void add_file_async(std::string path, TAddCB callback, std::string archive_name,
                        std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait);
    /// Completes with (result >= 0, result); the stream goes with the last reference to it.
    void build_async(std::shared_ptr<TStream> stream, TBuildCB callback,
                     std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait);

private:
    std::string Fbase_path;
    TTarBallDict FDict;
    TaskGroup FTasks;  // last, so that running work ends before the rest goes
};

}  // namespace zorv
