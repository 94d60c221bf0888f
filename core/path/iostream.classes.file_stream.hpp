#pragma once

// The file stream that every file of the programs is read and written through.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/stream.hpp"
#include "core/path/iostream.interfaces.hpp"
#include "core/path/path.types.file_open.hpp"
#include "core/path/path.types.information.hpp"
#include "core/path/path.utils.open_file.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

/// A stream over a file descriptor, opened once by its constructor and closed by its destructor.
///
/// A failed open raises nothing: `opened` is false and `last_error` says why. A failed read, write or resize raises
/// `EStreamError`, naming the file and the error, unless `ignore_error` is set; then only `last_error` tells.
/// Reads and writes never split or buffer: a read stops short only at the end, a write only after a failure.
class TZorvFileStream : public TStream, public IChMod, public IStreamClone, public IFileName {
public:
    /// See `open_file_handle` for the lock, the retries within `io_timeout` ms and what raises.
    TZorvFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode, EFileOpenMode open_mode,
                    EFileFlagSet flags, std::uint32_t io_timeout);
    ~TZorvFileStream() override;

    /// An existing file, shared with everybody; retried for 2 s.
    [[nodiscard]] static std::unique_ptr<TZorvFileStream> CreateToRead(std::string_view file_name);
    /// A new or emptied file, its folders created. Without `allow_sharing` nobody else may hold it; retried for 2 s
    /// unless `no_retry`.
    [[nodiscard]] static std::unique_ptr<TZorvFileStream> CreateToWrite(std::string_view file_name,
                                                                        bool allow_sharing = false,
                                                                        bool no_retry = false);
    /// A new or emptied private file (0600) that, with `delete_on_close`, goes with the stream.
    [[nodiscard]] static std::unique_ptr<TZorvFileStream> CreateTemporary(std::string_view file_name,
                                                                          bool delete_on_close);

    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    /// -1 when the descriptor cannot seek.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    /// -1 when it cannot be found.
    [[nodiscard]] std::int64_t GetSize() override;
    /// Leaves the position where it was.
    void SetSize(std::int64_t size) override;
    /// Makes the file at least `size` bytes long, with the room reserved where the file system can.
    bool Preallocate(std::int64_t size);

    /// A stream on the same file with the same access, sharing and time-out, which opens the existing file and never
    /// deletes it.
    [[nodiscard]] std::unique_ptr<TStream> Clone() override;
    std::int32_t ChMod() override { return 0; }
    [[nodiscard]] std::string BaseDir() override;
    [[nodiscard]] std::string Path() override;

    /// What is known of the open file, without its times; nothing when the stream did not open.
    [[nodiscard]] std::shared_ptr<IFileInformations> fileinfo();

    [[nodiscard]] int Handle() const noexcept { return FHandle.file.get(); }
    [[nodiscard]] virtual bool opened() const noexcept { return static_cast<bool>(FHandle.file); }
    [[nodiscard]] OsError last_error() const noexcept { return Flast_error; }
    [[nodiscard]] bool delete_on_close() const noexcept { return FFlags.contains(EFileFlags::flag_delete_on_close); }
    [[nodiscard]] bool ignore_error() const noexcept { return Fignore_error; }
    void set_ignore_error(bool ignore) noexcept { Fignore_error = ignore; }
    [[nodiscard]] std::uint32_t io_timeout() const noexcept { return FioTimeout; }
    void set_io_timeout(std::uint32_t timeout_ms) noexcept { FioTimeout = timeout_ms; }

    [[nodiscard]] EFileAccess access() const noexcept { return FAccess; }
    [[nodiscard]] EFileShareMode share_mode() const noexcept { return FShareMode; }
    [[nodiscard]] EFileOpenMode open_mode() const noexcept { return FOpenMode; }
    [[nodiscard]] EFileFlagSet flags() const noexcept { return FFlags; }

protected:
    struct OpenLater {};
    /// Stores the parameters without opening: a subclass opens in its own constructor.
    TZorvFileStream(OpenLater, EFileAccess access, EFileShareMode share_mode, EFileOpenMode open_mode,
                    EFileFlagSet flags, std::uint32_t io_timeout);

    /// Opens the file with the stored parameters; answers and keeps the error.
    virtual OsError open(std::string_view file_name);
    /// Raises `EStreamError` for `last_error` with `info` added, unless there is none or errors are ignored.
    void report_failure(std::string_view info);
    void set_last_error(OsError error) noexcept { Flast_error = error; }
    void set_full_path(std::string path) { FFqPath = std::move(path); }
    /// Closes the file now: its lock goes first, then, with delete-on-close, its name.
    void close() noexcept;

private:
    std::size_t transfer(std::span<std::byte> buffer, Transfer direction);

    OpenedFile FHandle;
    OsError Flast_error = os_error::success;
    std::string FFqPath;
    EFileAccess FAccess;
    EFileShareMode FShareMode;
    EFileOpenMode FOpenMode;
    EFileFlagSet FFlags;
    bool Fignore_error = false;
    std::uint32_t FioTimeout;
};

}  // namespace zorv
