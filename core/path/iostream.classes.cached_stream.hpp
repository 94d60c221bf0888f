#pragma once

#include <cstdint>
#include <string_view>

#include "core/path/iostream.classes.file_stream.hpp"

namespace zorv {

/// A file stream with a write-back buffer: small reads and writes go through the buffer, those at least as large as
/// the buffer go straight to the file. What a reader sees is always what was written last, buffered or not; the
/// buffer reaches the file before every direct transfer, every resize and at the end.
class TZORVCachedFileStream : public TZorvFileStream {
public:
    /// The buffer is `cache_size` bytes; 0 means 32 MiB.
    TZORVCachedFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                          EFileOpenMode open_mode, EFileFlagSet flags, int cache_size);
    ~TZORVCachedFileStream() override;

    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    /// Clamps the target to the stream's size. The file's own position does not move.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t GetSize() override;
    /// A position beyond the new size comes back to it.
    void SetSize(std::int64_t size) override;

    [[nodiscard]] std::uint32_t Capacity() const noexcept { return FCapacity; }
    /// Writes the buffer back first; 0 means 32 MiB.
    void set_capacity(std::uint32_t capacity);
    /// Writes the buffered bytes to the file.
    void flush();

private:
    [[nodiscard]] bool used_up() const noexcept { return Fcache_ptr >= Fcache_size; }
    [[nodiscard]] std::int64_t window_end() const noexcept { return Fcache_position + Fcache_size; }
    void restart_window() noexcept;
    void refill();
    std::size_t read_direct(std::span<std::byte> buffer);
    std::size_t write_direct(ByteView bytes);

    std::int64_t Fposition = 0;
    std::int64_t Fsize = 0;
    TBytes Fcache;
    std::uint32_t FCapacity = 0;
    std::int64_t Fcache_position = 0;
    std::uint32_t Fcache_size = 0;
    std::uint32_t Fcache_ptr = 0;
    bool FDirty = false;
};

}  // namespace zorv
