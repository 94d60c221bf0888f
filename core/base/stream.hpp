#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "core/base/bytes.hpp"

namespace zorv {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

/// A sequence of bytes with a position. A stream is not safe for use by two threads at once.
class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    /// Returns the number of bytes read: fewer than asked only at the end or after a failure.
    virtual std::size_t Read(std::span<std::byte> buffer) = 0;
    /// Returns the number of bytes written: fewer than given only after a failure.
    virtual std::size_t Write(ByteView bytes) = 0;
    /// Returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    /// By default found by seeking to the end and back.
    [[nodiscard]] virtual std::int64_t GetSize();
    /// By default raises `EStreamError`.
    virtual void SetSize(std::int64_t size);

    [[nodiscard]] std::int64_t position() { return Seek(0, TSeekOrigin::soCurrent); }
    void set_position(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    /// The number of bytes between the position and the end.
    [[nodiscard]] std::int64_t remaining();
};

/// A stream that owns its bytes. The position may lie past the end; a write there fills the gap with zeros.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(TBytes bytes) : bytes_(std::move(bytes)) {}
    explicit TMemoryStream(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t GetSize() override { return std::ssize(bytes_); }
    void SetSize(std::int64_t size) override;

    /// The views last until the stream is next changed.
    [[nodiscard]] ByteView bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::string_view text() const noexcept { return text_of(bytes_); }
    /// Hands the content over and leaves the stream empty.
    [[nodiscard]] TBytes take() noexcept;
    void Clear() noexcept;

private:
    TBytes bytes_;
    std::size_t position_ = 0;
};

/// Where a seek leads in a stream of `size` bytes that stands at `position`: never below 0, and without overflow.
[[nodiscard]] std::int64_t seek_target(std::int64_t offset, TSeekOrigin origin, std::int64_t position,
                                       std::int64_t size) noexcept;

}  // namespace zorv
