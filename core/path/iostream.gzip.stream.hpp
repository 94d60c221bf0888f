#pragma once

// A ".gz" file read or written as the stream of its uncompressed bytes.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/describe.hpp"
#include "core/path/iostream.classes.file_stream.hpp"

namespace zorv {

ZORV_ENUM(EGZIPStrategy, std::uint8_t, "iostream.gzip", gzs_default, gzs_filtered, gzs_huffman, gzs_rle, gzs_fixed,
          gzs_stored);

/// zlib's mode text for a gzip file opened so: "rb", "wb" or "ab", the level's digit when it is 1 to 9, and the
/// strategy's letter. Raises `EStreamError` for an access that reads and writes, or none.
[[nodiscard]] std::string gzip_mode_text(EFileAccess access, EFileOpenMode open_mode, std::uint8_t level,
                                         EGZIPStrategy strategy);

/// `last_error` holds zlib's error number (its negative codes as their 32-bit pattern). A gzip file is read or
/// written, never both, and takes no lock.
class TGzipStream : public TZorvFileStream {
public:
    /// An existing file. A file that cannot be opened leaves `opened` false.
    [[nodiscard]] static std::unique_ptr<TGzipStream> CreateReader(std::string_view file_name);
    /// A new or emptied file; `level` 1 to 9, any other value zlib's default.
    [[nodiscard]] static std::unique_ptr<TGzipStream> CreateWriter(std::string_view file_name, std::uint8_t level,
                                                                   EGZIPStrategy strategy);
    /// Any other combination; raises `EStreamError` for an access that reads and writes, or none.
    TGzipStream(std::string_view file_name, EFileAccess access, EFileOpenMode open_mode, std::uint8_t level,
                EGZIPStrategy strategy);
    ~TGzipStream() override;

    /// Uncompressed bytes; fewer only at the end or after an error.
    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    /// In uncompressed bytes, from the beginning or the current position; -1 from the end, or on a failure.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    /// The uncompressed size that the file's trailer recorded when it was opened, 4294967295 when that cannot be
    /// true (it is smaller than the compressed file), 0 for a file that did not exist.
    [[nodiscard]] std::int64_t GetSize() override { return Fsize; }
    void SetSize(std::int64_t size) override;

    [[nodiscard]] bool opened() const noexcept override { return Fgz != nullptr; }
    [[nodiscard]] EGZIPStrategy strategy() const noexcept { return Fstrategy; }
    [[nodiscard]] std::uint8_t level() const noexcept { return Flevel; }
    /// Ends the file now; afterwards `last_error` holds the result of the close.
    void close_file() noexcept;

protected:
    OsError open(std::string_view file_name) override;

private:
    void read_recorded_size();

    EGZIPStrategy Fstrategy;
    std::uint8_t Flevel;
    std::uint32_t Fsize = 0;
    gzFile Fgz = nullptr;
};

}  // namespace zorv
