#include "core/path/utils.streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "core/base/asm_helpers.hpp"
#include "core/base/exception.hpp"
#include "core/base/scope_exit.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {
namespace {

constexpr std::size_t compare_chunk = 131072;

template <class Value>
std::array<std::byte, sizeof(Value)> little_endian(Value value) {
    std::array<std::byte, sizeof(Value)> bytes{};
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        bytes[i] = static_cast<std::byte>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
    return bytes;
}

template <class Value>
std::optional<Value> read_ordered(TStream& stream, bool big_endian) {
    std::array<std::byte, sizeof(Value)> bytes{};
    if (stream.Read(bytes) != bytes.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        const std::size_t index = big_endian ? i : sizeof(Value) - 1 - i;
        value = (value << 8) | std::to_integer<std::uint64_t>(bytes[index]);
    }
    return static_cast<Value>(value);
}

std::string transfer_failure(std::string_view what, std::int64_t position) {
    std::string message = fmt::format("{} error at position {}(0x{:08X})", what, position, position);
    if (const OsError error = last_os_error(); error != os_error::success) {
        message += fmt::format(" syserror: 0x{:08X} [{}]", error, os_error_message(error));
    }
    return message;
}

template <class Value>
Value checked(std::optional<Value> value, TStream& stream) {
    if (!value) {
        raise_read_failure(stream);
    }
    return *value;
}

void checked_write(bool written, TStream& stream) {
    if (!written) {
        raise_write_failure(stream);
    }
}

}  // namespace

std::size_t read_exact(TStream& stream, std::span<std::byte> buffer) {
    const std::size_t count = stream.Read(buffer);
    if (count != buffer.size()) {
        throw EReadError(
            fmt::format("Read error at offset {}. Expected size {}, got {}", stream.position(), buffer.size(), count));
    }
    return count;
}

std::size_t write_exact(TStream& stream, ByteView bytes) {
    // A short write loses data as surely as a failed one.
    const std::size_t count = stream.Write(bytes);
    if (count != bytes.size()) {
        throw EWriteError(
            fmt::format("Write error at offset {}. Expected size {}, got {}", stream.position(), bytes.size(), count));
    }
    return count;
}

namespace {

using VintBytes = std::array<std::byte, vint_max_length>;

/// Reads the bytes of one VINT into `bytes`: its first byte tells how many follow.
ByteView read_vint_bytes(TStream& stream, VintBytes& bytes) {
    read_exact(stream, std::span(bytes).first(1));
    const std::size_t length = vint_length(bytes[0]);
    read_exact(stream, std::span(bytes).subspan(1, length - 1));
    return std::span(bytes).first(length);
}

StreamRead<std::uint64_t> read_vint_bits(TStream& stream) {
    VintBytes bytes{};
    const auto decoded = vint_decode_unsigned(read_vint_bytes(stream, bytes));
    return {decoded->value, decoded->length};
}

std::size_t write_encoded(TStream& stream, std::span<std::byte> buffer, std::size_t length) {
    return length == 0 ? 0 : write_exact(stream, buffer.first(length));
}

}  // namespace

StreamRead<std::uint64_t> read_vint64(TStream& stream) {
    return read_vint_bits(stream);
}

StreamRead<std::uint32_t> read_vint32(TStream& stream) {
    const auto read = read_vint_bits(stream);
    return {static_cast<std::uint32_t>(read.value), read.length};
}

StreamRead<std::int32_t> read_svint32(TStream& stream) {
    VintBytes bytes{};
    const auto decoded = vint_decode_signed(read_vint_bytes(stream, bytes));
    return {static_cast<std::int32_t>(decoded->value), decoded->length};
}

std::size_t write_vint(TStream& stream, std::uint64_t value) {
    std::array<std::byte, vint_max_length> bytes{};
    return write_encoded(stream, bytes, vint_encode_unsigned(value, bytes));
}

std::size_t write_svint(TStream& stream, std::int64_t value) {
    std::array<std::byte, vint_max_length> bytes{};
    return write_encoded(stream, bytes, vint_encode_signed(value, bytes));
}

StreamRead<std::string> read_sized_raw(TStream& stream) {
    const auto length = read_vint64(stream);
    // A damaged or hostile length must not become an allocation: refuse it when the stream is known to be shorter,
    // and otherwise let the text grow only as its bytes arrive.
    const std::int64_t size = stream.GetSize();
    const std::int64_t left = size >= 0 ? std::max<std::int64_t>(size - stream.position(), 0) : -1;
    if (left >= 0 && length.value > static_cast<std::uint64_t>(left)) {
        throw EReadError(
            fmt::format("Read error at offset {}. Expected size {}, got {}", stream.position(), length.value, left));
    }
    std::string bytes;
    for (std::uint64_t missing = length.value; missing > 0;) {
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(missing, compare_chunk));
        const std::size_t start = bytes.size();
        bytes.resize(start + block);
        read_exact(stream, std::as_writable_bytes(std::span(bytes)).subspan(start));
        missing -= block;
    }
    return {std::move(bytes), length.length + static_cast<std::size_t>(length.value)};
}

StreamRead<std::string> read_utf8_string(TStream& stream) {
    return read_sized_raw(stream);
}

std::size_t write_sized_raw(TStream& stream, std::string_view bytes) {
    const std::size_t length = write_svint(stream, static_cast<std::int64_t>(bytes.size()));
    return bytes.empty() ? length : length + write_exact(stream, bytes_of(bytes));
}

std::size_t write_utf8_string(TStream& stream, std::string_view text) {
    return write_sized_raw(stream, text);
}

std::size_t write_wide_chars(TStream& stream, std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return write_exact(stream, bytes_of(bytes));
}

std::size_t write_ansi_chars(TStream& stream, std::string_view bytes) {
    return write_exact(stream, bytes_of(bytes));
}

std::size_t write_utf8_chars(TStream& stream, std::string_view text) {
    return write_exact(stream, bytes_of(text));
}

std::optional<std::uint8_t> read_u8(TStream& stream) {
    return read_ordered<std::uint8_t>(stream, false);
}
std::optional<std::uint32_t> read_u32(TStream& stream) {
    return read_ordered<std::uint32_t>(stream, false);
}
std::optional<std::uint16_t> read_be16(TStream& stream) {
    return read_ordered<std::uint16_t>(stream, true);
}
std::optional<std::uint32_t> read_be32(TStream& stream) {
    return read_ordered<std::uint32_t>(stream, true);
}
std::optional<std::uint64_t> read_be64(TStream& stream) {
    return read_ordered<std::uint64_t>(stream, true);
}

bool read_bytes(TStream& stream, std::span<std::byte> buffer) {
    while (!buffer.empty()) {
        const std::size_t count = stream.Read(buffer);
        if (count == 0) {
            return false;
        }
        buffer = buffer.subspan(count);
    }
    return true;
}

bool write_u8(TStream& stream, std::uint8_t value) {
    const std::byte byte{value};
    return stream.Write({&byte, 1}) == 1;
}
bool write_u8_from(TStream& stream, const std::byte& value) {
    return stream.Write({&value, 1}) == 1;
}
bool write_u32(TStream& stream, std::uint32_t value) {
    return stream.Write(little_endian(value)) == 4;
}

bool write_zeros(TStream& stream, std::int64_t count) {
    static constexpr std::array<std::byte, 4096> zeros{};
    while (count > 0) {
        const auto block = static_cast<std::size_t>(std::min<std::int64_t>(count, zeros.size()));
        if (stream.Write(ByteView(zeros).first(block)) != block) {
            return false;
        }
        count -= static_cast<std::int64_t>(block);
    }
    return true;
}

std::uint8_t read_u8_checked(TStream& stream) {
    return checked(read_u8(stream), stream);
}
std::uint8_t read_u8_value(TStream& stream) {
    return read_u8_checked(stream);
}
void read_u8_into_checked(TStream& stream, std::uint8_t& value) {
    value = read_u8_checked(stream);
}
std::uint32_t read_u32_checked(TStream& stream) {
    return checked(read_u32(stream), stream);
}
std::uint64_t read_be64_checked(TStream& stream) {
    return checked(read_be64(stream), stream);
}
void read_bytes_checked(TStream& stream, TBytes& bytes) {
    if (!read_bytes(stream, bytes)) {
        raise_read_failure(stream);
    }
}
void write_u8_checked(TStream& stream, std::uint8_t value) {
    checked_write(write_u8(stream, value), stream);
}
void write_u8_from_checked(TStream& stream, const std::byte& value) {
    checked_write(write_u8_from(stream, value), stream);
}
void write_u32_checked(TStream& stream, std::uint32_t value) {
    checked_write(write_u32(stream, value), stream);
}
void write_zeros_checked(TStream& stream, std::int64_t count) {
    checked_write(write_zeros(stream, count), stream);
}

void raise_read_failure(TStream& stream) {
    throw EReadError(transfer_failure("Read", stream.position()));
}

void raise_write_failure(TStream& stream) {
    throw EWriteError(transfer_failure("Write", stream.position()));
}

bool skip(TStream& stream, std::int64_t count) {
    if (count == 0) {
        return true;
    }
    const std::int64_t start = stream.position();
    return stream.Seek(count, TSeekOrigin::soCurrent) == start + count;
}

bool seek_to(TStream& stream, std::int64_t position) {
    if (stream.position() == position) {
        return false;
    }
    stream.set_position(position);
    return true;
}

std::int64_t reserve_u32(TStream& stream) {
    stream.Seek(4, TSeekOrigin::soCurrent);
    return stream.position();
}

void patch_u32_distance(TStream& stream, std::int64_t mark) {
    const std::int64_t here = stream.position();
    const std::int64_t distance = here - mark;
    if (distance > std::numeric_limits<std::uint32_t>::max()) {
        throw EWriteError(fmt::format("Write error at offset {}. Distance exceed 4 Gb. Use 64 bits values", mark));
    }
    stream.set_position(mark - 4);
    write_u32_checked(stream, static_cast<std::uint32_t>(distance));
    stream.set_position(here);
}

std::int64_t read_u32_end_offset(TStream& stream) {
    const std::uint32_t size = read_u32_checked(stream);
    return stream.position() + size;
}

std::int64_t write_align_padding(TStream& stream, std::uint32_t alignment) {
    const auto low = static_cast<std::uint32_t>(stream.position());
    const std::uint32_t remainder = low & (alignment - 1);
    const std::int64_t pad = remainder == 0 ? 0 : alignment - remainder;
    write_zeros_checked(stream, pad);
    return pad;
}

bool matches_bytes(TStream& stream, ByteView bytes, bool from_start) {
    if (from_start) {
        stream.set_position(0);
        if (stream.GetSize() != std::ssize(bytes)) {
            return false;
        }
    } else if (stream.remaining() < std::ssize(bytes)) {
        return false;
    }
    TBytes chunk(std::min(bytes.size(), compare_chunk));
    while (!bytes.empty()) {
        const std::span<std::byte> part = std::span(chunk).first(std::min(bytes.size(), chunk.size()));
        if (stream.Read(part) != part.size() || !std::ranges::equal(part, bytes.first(part.size()))) {
            return false;
        }
        bytes = bytes.subspan(part.size());
    }
    return true;
}

std::string read_raw_string(TStream& stream, bool restore_position, std::int64_t limit) {
    const std::int64_t size = stream.GetSize();
    if (limit < 0 && size > -limit) {
        return {};
    }
    const std::int64_t start = stream.position();
    const ScopeExit restore([&] {
        if (restore_position) {
            stream.set_position(start);
        }
    });
    stream.set_position(0);
    const std::int64_t wanted = limit > 0 ? std::min(limit, size) : size;
    std::string result(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0)), '\0');
    const std::size_t count = stream.Read(std::as_writable_bytes(std::span(result)));
    result.resize(count);
    return result;
}

std::int64_t copy_with_progress(TStream& destination, TStream& source, const TCopyProgressCallback& callback,
                                std::int64_t count, int buffer_size) {
    if (buffer_size < 1) {
        buffer_size = 4096;
    }
    if (count < 1) {
        source.set_position(0);
        count = source.GetSize();
    }
    TBytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(buffer_size, count)));
    std::int64_t copied = 0;
    try {
        while (copied < count) {
            if (callback) {
                callback(source, destination, copied, count);
            }
            const auto block = std::span(buffer).first(
                static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(buffer), count - copied)));
            read_exact(source, block);
            write_exact(destination, block);
            copied += std::ssize(block);
        }
    } catch (const EAbort&) {
    }
    return copied;
}

}  // namespace zorv
