#pragma once

// An ".xz" file read as the stream of its uncompressed bytes.

#include <lzma.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/path/iostream.classes.file_stream.hpp"

namespace zorv {

/// Reads an ".xz" file, several streams in a row decoding as one. Decoder failures raise `EStreamError` with
/// "decoder: CONTEXT (TEXT)" unless `ignore_error` is set; then the operation answers what it has and `last_error`
/// holds liblzma's result plus 4096.
///
/// A seek only moves the position: decoding happens at the next read. A position behind the bytes decoded so far
/// restarts the decoder from the file's start.
class TXZFileReaderStream : public TZorvFileStream {
public:
    /// An existing file, shared with everybody; `opened` is false when it cannot be opened. Raises `EStreamError`
    /// "lzma internal error" when the decoder cannot start.
    [[nodiscard]] static std::unique_ptr<TXZFileReaderStream> CreateReader(std::string_view file_name);
    explicit TXZFileReaderStream(std::string_view file_name);
    ~TXZFileReaderStream() override;

    /// Decompressed bytes: fewer than asked only at the end of the data; 0 after a failure.
    std::size_t Read(std::span<std::byte> buffer) override;
    /// Writes nothing.
    std::size_t Write(ByteView bytes) override;
    /// The target in decompressed bytes; from the end needs `GetSize`.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    /// The decompressed size, summed from the index of every stream in the file; computed once. The next read
    /// continues where it would have.
    [[nodiscard]] std::int64_t GetSize() override;

    /// liblzma's last failed result plus 4096, else the file's last error.
    [[nodiscard]] OsError last_error() const noexcept;

protected:
    OsError open(std::string_view file_name) override;

private:
    void start_decoder();
    void end_decoder() noexcept;
    void restart_decoder();
    /// Decodes into `out`; answers the bytes produced, or nothing after a failure that is not raised.
    std::optional<std::size_t> decode(std::span<std::byte> out, std::string_view context);
    /// False when the step should stop: the end, or a failure that is not raised.
    bool check(lzma_ret result, std::string_view context);
    void fail(lzma_ret result, std::string_view context);
    std::int64_t compute_size();

    lzma_stream strm = LZMA_STREAM_INIT;
    bool Fstarted = false;
    bool Fended = false;
    std::array<std::uint8_t, 32768> in_buff{};
    lzma_action action = LZMA_RUN;
    std::int64_t fposition = 0;
    std::int64_t fsize = -1;
    std::int64_t fskip_to = 0;
    lzma_ret flzma_last = LZMA_OK;
};

}  // namespace zorv
