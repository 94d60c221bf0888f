#pragma once

// Free functions that every byte format is read and written with, on any stream. Values without "be" in their name are
// little-endian; "be" values are big-endian. The "checked" forms and the exact transfers raise `EReadError` or
// `EWriteError` on a short transfer; the plain forms answer false or nothing instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/stream.hpp"

namespace zorv {

/// A value read from a stream and the number of bytes that it took.
template <class Value>
struct StreamRead {
    Value value{};
    std::size_t length = 0;
};

/// One `Read` of the whole buffer. Raises `EReadError` when fewer bytes arrive; otherwise returns their number.
std::size_t read_exact(TStream& stream, std::span<std::byte> buffer);
/// One `Write` of all the bytes. Raises `EWriteError` when the stream takes fewer.
std::size_t write_exact(TStream& stream, ByteView bytes);

// Variable-length integers, 1 to 9 bytes. The reads raise on a short stream; a value that has no encoding (2^63 - 1
// and above unsigned, beyond 62 bits signed) writes nothing and returns 0.
[[nodiscard]] StreamRead<std::uint32_t> read_vint32(TStream& stream);
[[nodiscard]] StreamRead<std::int32_t> read_svint32(TStream& stream);
[[nodiscard]] StreamRead<std::uint64_t> read_vint64(TStream& stream);
std::size_t write_vint(TStream& stream, std::uint64_t value);
std::size_t write_svint(TStream& stream, std::int64_t value);

/// A byte string behind its length. Raises `EReadError`, before allocating, when the stream holds fewer bytes than
/// the length announces.
[[nodiscard]] StreamRead<std::string> read_sized_raw(TStream& stream);
/// The same, for a UTF-8 text; the bytes are not checked.
[[nodiscard]] StreamRead<std::string> read_utf8_string(TStream& stream);
std::size_t write_sized_raw(TStream& stream, std::string_view bytes);
std::size_t write_utf8_string(TStream& stream, std::string_view text);
/// These write the characters alone, without a length. A UTF-16 text is given as its code units.
std::size_t write_wide_chars(TStream& stream, std::u16string_view text);
std::size_t write_ansi_chars(TStream& stream, std::string_view bytes);
std::size_t write_utf8_chars(TStream& stream, std::string_view text);

// Fixed-size values. A plain read gives nothing and a plain write false after a short transfer.
[[nodiscard]] std::optional<std::uint8_t> read_u8(TStream& stream);
[[nodiscard]] std::optional<std::uint32_t> read_u32(TStream& stream);
[[nodiscard]] std::optional<std::uint16_t> read_be16(TStream& stream);
[[nodiscard]] std::optional<std::uint32_t> read_be32(TStream& stream);
[[nodiscard]] std::optional<std::uint64_t> read_be64(TStream& stream);
/// Reads through short transfers until the buffer is full or the stream ends.
[[nodiscard]] bool read_bytes(TStream& stream, std::span<std::byte> buffer);
[[nodiscard]] bool write_u8(TStream& stream, std::uint8_t value);
[[nodiscard]] bool write_u8_from(TStream& stream, const std::byte& value);
[[nodiscard]] bool write_u32(TStream& stream, std::uint32_t value);
[[nodiscard]] bool write_zeros(TStream& stream, std::int64_t count);

std::uint8_t read_u8_checked(TStream& stream);
std::uint8_t read_u8_value(TStream& stream);
void read_u8_into_checked(TStream& stream, std::uint8_t& value);
std::uint32_t read_u32_checked(TStream& stream);
std::uint64_t read_be64_checked(TStream& stream);
/// Fills the whole array.
void read_bytes_checked(TStream& stream, TBytes& bytes);
void write_u8_checked(TStream& stream, std::uint8_t value);
void write_u8_from_checked(TStream& stream, const std::byte& value);
void write_u32_checked(TStream& stream, std::uint32_t value);
void write_zeros_checked(TStream& stream, std::int64_t count);

/// The exception of a short transfer at the stream's position; it names the calling thread's last error when there
/// is one.
[[noreturn]] void raise_read_failure(TStream& stream);
[[noreturn]] void raise_write_failure(TStream& stream);

// Positions and placeholders.
/// Whether the position moved exactly `count` bytes forward; true at once for 0.
[[nodiscard]] bool skip(TStream& stream, std::int64_t count);
/// Whether the position had to move.
bool seek_to(TStream& stream, std::int64_t position);
/// Skips a 4-byte placeholder and returns the position behind it, the mark of `patch_u32_distance`.
[[nodiscard]] std::int64_t reserve_u32(TStream& stream);
/// Writes into the placeholder before `mark` how far the position lies behind it, and comes back. Raises
/// `EWriteError` when that is more than 32 bits can hold.
void patch_u32_distance(TStream& stream, std::int64_t mark);
/// Reads a placeholder's value; returns where its block ends.
[[nodiscard]] std::int64_t read_u32_end_offset(TStream& stream);
/// Writes zeros up to the next multiple of `alignment`, a power of two, and returns their number.
std::int64_t write_align_padding(TStream& stream, std::uint32_t alignment);

// Whole streams.
/// With `from_start` the whole stream must equal `bytes`; otherwise the bytes from the position must begin with them.
[[nodiscard]] bool matches_bytes(TStream& stream, ByteView bytes, bool from_start);
/// The stream's bytes from its start: at most `limit` of them when `limit` is positive, none when `limit` is negative
/// and the stream holds more than -`limit`. With `restore_position` the position comes back, also after a failure.
[[nodiscard]] std::string read_raw_string(TStream& stream, bool restore_position, std::int64_t limit = 0);

/// Told before each block: (source, destination, bytes copied so far, total).
using TCopyProgressCallback = std::function<void(TStream&, TStream&, std::int64_t, std::int64_t)>;
/// Copies `count` bytes from the source's position, or the whole source when `count` is below 1, in blocks of
/// `buffer_size` (4096 when below 1). An `EAbort` from the callback ends the copy quietly; other exceptions pass on.
/// Returns the bytes copied, whole blocks only.
std::int64_t copy_with_progress(TStream& destination, TStream& source, const TCopyProgressCallback& callback = {},
                                std::int64_t count = 0, int buffer_size = 0);

/// Writes the whole of `source` into the file, whose folders are created and which ends where the content does; the
/// source's position comes back. False when the file cannot be opened; a failed copy raises.
bool save_to_file(TStream& source, std::string_view file_name);

}  // namespace zorv
