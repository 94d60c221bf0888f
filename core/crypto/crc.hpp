#pragma once

// A table-driven CRC engine for any width from 1 to 32 bits, any polynomial and either bit order. Bind a `TFastCrc`
// to a definition once, then run it over any number of buffers. Tables are built on first use and kept for the
// life of the process; binding is safe from any thread, and bound engines only read. CRC-32C in reflected order runs
// on the processor's CRC32 instruction where SSE4.2 is present.
//
// The register carries no implicit inversion: pass the start value and apply any final XOR yourself. For a reflected
// definition the register is the CRC in its low bits. For a normal one it is the CRC left-aligned in 32 bits with its
// bytes reversed, so that one update loop serves both orders: the CRC is `bswap32(register) >> (32 - bits)`, and a
// start value is given in the same form.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.hpp"

namespace zorv {

enum class TCrcStyle : std::uint8_t {
    CRC1,
    CRC4_ITU,
    CRC5_EPC,
    CRC5_ITU,
    CRC5_USB,
    CRC6_ITU,
    CRC7,
    CRC8_CCIT,
    CRC8_Dallas,
    CRC8,
    CRC8_SAE,
    CRC8_WCDMA,
    CRC10,
    CRC11,
    CRC12,
    CRC15_CAN,
    CRC16_IBM,
    CRC16_CCITT,
    CRC16_T10_DIF,
    CRC16_DNP,
    CRC16_DECT,
    CRC24,
    CRC24_Radix_64,
    CRC30,
    CRC32_IEEE,
    CRC32C,
    CRC32K,
    CRC32Q,
    CRC64_ISO,
    CRC64_ECMA_182,
};

struct TCrcStyleRow {
    std::int32_t width;
    std::uint64_t normal;     ///< most significant bit first
    std::uint64_t reflected;  ///< the bit reversal of `normal` over the width
};

/// One row per style, in declaration order. The engine refuses the two 64-bit rows.
extern const std::array<TCrcStyleRow, 30> crc_styles;

using TCrcTables = std::array<std::array<std::uint32_t, 256>, 4>;

/// One cached definition: the basic table and three slicing tables.
struct Tcrctable32 {
    bool initialized = false;
    bool little_endian = false;  ///< the reflected bit order
    std::uint8_t nb_bits = 0;
    std::uint8_t reserved = 0;
    std::uint32_t polynom = 0;  ///< as given to `init`
    TCrcTables table{};

    void init(std::int32_t bits, std::uint32_t poly, bool le) noexcept;
};

/// The cached tables of a definition, built on the first request. The entry never moves.
[[nodiscard]] const Tcrctable32& get_crc_table(std::int32_t bits, std::uint32_t poly, bool le);
/// How many definitions the cache holds.
[[nodiscard]] std::size_t crc_table_count();

/// The table update, four bytes a step.
[[nodiscard]] std::uint32_t crc_sliced(const TCrcTables& tables, const void* buffer, std::size_t len,
                                       std::uint32_t start_crc) noexcept;
/// Reflected CRC-32C on the processor's instruction. Only where SSE4.2 is present.
[[nodiscard]] std::uint32_t crc32c_sse42(const void* buffer, std::size_t len, std::uint32_t start_crc) noexcept;

/// A CRC engine bound to one definition. Unbound after `Clear`, bound after a successful `init`.
struct TFastCrc {
    using TCrcFunc = std::uint32_t (*)(const TCrcTables* tables, const void* buffer, std::size_t len,
                                       std::uint32_t start_crc);

    TCrcFunc Fcrcfunc = nullptr;
    const TCrcTables* pCrcTable = nullptr;  ///< unset on the instruction path

    /// False, and the binding unchanged, unless 1 <= bits <= 32 and poly < 2^bits.
    bool init(std::int32_t bits, std::uint32_t poly, bool le);
    /// The style's reflected polynomial when `le`, else its normal one.
    bool init(TCrcStyle style, bool le);
    void Clear() noexcept { *this = {}; }
    [[nodiscard]] bool bound() const noexcept { return Fcrcfunc != nullptr; }

    /// The register after `len` more bytes. The engine must be bound.
    [[nodiscard]] std::uint32_t update(const void* buffer, std::size_t len, std::uint32_t start_crc) const noexcept {
        return Fcrcfunc(pCrcTable, buffer, len, start_crc);
    }
    [[nodiscard]] std::uint32_t update(ByteView bytes, std::uint32_t start_crc) const noexcept {
        return update(bytes.data(), bytes.size(), start_crc);
    }
};

}  // namespace zorv
