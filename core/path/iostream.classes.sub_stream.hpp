#pragma once

#include <cstdint>
#include <memory>

#include "core/base/stream.hpp"

namespace zorv {

/// A window onto a part of another stream: positions count from the window's start, and no transfer passes its end.
/// The source is positioned before each transfer, so others may move it in between.
class TsubStream : public TStream {
public:
    /// The window starts at `start_pos`, or at the source's end when that lies before it, and holds what the source
    /// holds after its start, at most `size` bytes unless `size` is negative.
    TsubStream(TStream& source, std::int64_t start_pos, std::int64_t size);
    /// The same over a source that the window owns.
    TsubStream(std::unique_ptr<TStream> source, std::int64_t start_pos, std::int64_t size);

    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    /// Clamps the target to the window.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t GetSize() override { return Fsize; }
    /// Shrinks or widens the window within what the source holds after its start; the source itself stays as it is.
    void SetSize(std::int64_t size) override;

    [[nodiscard]] std::int64_t start_pos() const noexcept { return Fstart_pos; }
    [[nodiscard]] std::int64_t source_size() { return Fsrc->GetSize(); }

private:
    /// The part of `wanted` bytes that the window has room for, with the source placed at the window's position.
    std::size_t prepare_transfer(std::size_t wanted);

    std::unique_ptr<TStream> Fowned;
    TStream* Fsrc;
    std::int64_t Fstart_pos = 0;
    std::int64_t Fsize = 0;
    std::int64_t Fcur_pos = 0;
};

}  // namespace zorv
