#pragma once

#include <cstdint>

namespace zorv {

/// Keeps the disk busy with a long file while it is still being written, so that the fsync that ends the write finds
/// little left to do.
///
/// The writer calls `written` after each write with the offset its bytes now reach. Each time a further `stretch`
/// bytes are written, the kernel starts writing them back. Handing a stretch over holds the writer while the disk's
/// queue is full, so a source faster than the disk slows down to it and the file never holds more than about a stretch
/// of dirty memory. All of it is a hint that never fails: the writer still ends with fsync, which reports any error.
/// A descriptor for which the kernel refuses (a pipe, a file system without the call) is left alone from then on.
class TWriteBehind {
public:
    static constexpr std::int64_t default_stretch = 8 << 20;

    /// `from` is where the writer starts in the file (a resumed download starts past its stored bytes).
    explicit TWriteBehind(int file, std::int64_t from = 0, std::int64_t stretch = default_stretch) noexcept;

    /// The bytes before `end` are written. An `end` before what was seen (the file was cut or rewound) starts over
    /// from there.
    void written(std::int64_t end) noexcept;

    /// Where the write-back started so far ends.
    [[nodiscard]] std::int64_t started() const noexcept { return started_; }
    /// False once the kernel refused the descriptor.
    [[nodiscard]] bool active() const noexcept { return file_ >= 0; }

private:
    int file_;
    std::int64_t stretch_;
    std::int64_t started_;
};

}  // namespace zorv
