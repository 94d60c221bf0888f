#include "core/crypto/crc.hpp"

#include <nmmintrin.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "core/base/asm_helpers.hpp"
#include "core/base/cpu_info.hpp"

namespace zorv {

const std::array<TCrcStyleRow, 30> crc_styles = {{
    {1, 0x1, 0x1},
    {4, 0x3, 0xC},
    {5, 0x9, 0x12},
    {5, 0x15, 0x15},
    {5, 0x5, 0x14},
    {6, 0x3, 0x30},
    {7, 0x9, 0x48},
    {8, 0x7, 0xE0},
    {8, 0x31, 0x8C},
    {8, 0xD5, 0xAB},
    {8, 0x1D, 0xB8},
    {8, 0x9B, 0xD9},
    {10, 0x233, 0x331},
    {11, 0x385, 0x50E},
    {12, 0x80F, 0xF01},
    {15, 0x4599, 0x4CD1},
    {16, 0x8005, 0xA001},
    {16, 0x1021, 0x8408},
    {16, 0x8BB7, 0xEDD1},
    {16, 0x3D65, 0xA6BC},
    {16, 0x589, 0x91A0},
    {24, 0x5D6DCB, 0xD3B6BA},
    {24, 0x864CFB, 0xDF3261},
    {30, 0x2030B9C7, 0x38E74301},
    {32, 0x04C11DB7, 0xEDB88320},
    {32, 0x1EDC6F41, 0x82F63B78},
    {32, 0x741B8CD7, 0xEB31D82E},
    {32, 0x814141AB, 0xD5828281},
    {64, 0x1B, 0xD800000000000000},
    {64, 0x42F0E1EBA9EA3693, 0xC96C5795D7870F42},
}};

namespace {

constexpr std::uint32_t castagnoli_reflected = 0x82F63B78;

struct TableCache {
    std::mutex lock;
    std::deque<Tcrctable32> tables;  // a deque never moves what it holds when it grows at its end
};

TableCache& table_cache() {
    static TableCache cache;
    return cache;
}

std::uint32_t by_table(const TCrcTables* tables, const void* buffer, std::size_t len, std::uint32_t start_crc) {
    return crc_sliced(*tables, buffer, len, start_crc);
}

std::uint32_t by_instruction(const TCrcTables* /*tables*/, const void* buffer, std::size_t len,
                             std::uint32_t start_crc) {
    return crc32c_sse42(buffer, len, start_crc);
}

}  // namespace

void Tcrctable32::init(std::int32_t bits, std::uint32_t poly, bool le) noexcept {
    nb_bits = static_cast<std::uint8_t>(bits);
    polynom = poly;
    little_endian = le;
    auto& t0 = table[0];
    if (le) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c >> 1) ^ ((c & 1) != 0 ? poly : 0);
            }
            t0[i] = c;
        }
    } else {
        const std::uint32_t top = poly << ((32 - bits) % 32);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) {
                c = (c << 1) ^ ((c & 0x80000000U) != 0 ? top : 0);
            }
            t0[i] = bswap32(c);
        }
    }
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 256; ++i) {
            table[j + 1][i] = (table[j][i] >> 8) ^ t0[table[j][i] & 0xFF];
        }
    }
    initialized = true;
}

const Tcrctable32& get_crc_table(std::int32_t bits, std::uint32_t poly, bool le) {
    TableCache& cache = table_cache();
    const std::lock_guard guard(cache.lock);
    for (const Tcrctable32& entry : cache.tables) {
        if (entry.initialized && entry.little_endian == le && entry.polynom == poly && entry.nb_bits == bits) {
            return entry;
        }
    }
    Tcrctable32& entry = cache.tables.emplace_back();
    entry.init(bits, poly, le);
    return entry;
}

std::size_t crc_table_count() {
    TableCache& cache = table_cache();
    const std::lock_guard guard(cache.lock);
    return cache.tables.size();
}

std::uint32_t crc_sliced(const TCrcTables& tables, const void* buffer, std::size_t len,
                         std::uint32_t start_crc) noexcept {
    const auto& [t0, t1, t2, t3] = tables;
    auto bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t r = start_crc;
    for (; len >= 4; len -= 4, bytes += 4) {
        std::uint32_t w;
        std::memcpy(&w, bytes, sizeof w);
        r ^= w;
        r = t3[r & 0xFF] ^ t2[(r >> 8) & 0xFF] ^ t1[(r >> 16) & 0xFF] ^ t0[r >> 24];
    }
    for (; len > 0; --len, ++bytes) {
        r = (r >> 8) ^ t0[(r ^ *bytes) & 0xFF];
    }
    return r;
}

__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(const void* buffer, std::size_t len,
                                                             std::uint32_t start_crc) noexcept {
    auto bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t r = start_crc;
    for (; len >= 8; len -= 8, bytes += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes, sizeof w);
        r = _mm_crc32_u64(r, w);
    }
    auto r32 = static_cast<std::uint32_t>(r);
    for (; len > 0; --len, ++bytes) {
        r32 = _mm_crc32_u8(r32, *bytes);
    }
    return r32;
}

bool TFastCrc::init(std::int32_t bits, std::uint32_t poly, bool le) {
    if (bits < 1 || bits > 32 || (bits < 32 && poly >= (std::uint32_t{1} << bits))) {
        return false;
    }
    if (bits == 32 && poly == castagnoli_reflected && le && cpu_info::features().contains(ESseFeature::sf_sse42)) {
        Fcrcfunc = by_instruction;
        pCrcTable = nullptr;
        return true;
    }
    pCrcTable = &get_crc_table(bits, poly, le).table;
    Fcrcfunc = by_table;
    return true;
}

bool TFastCrc::init(TCrcStyle style, bool le) {
    const TCrcStyleRow& row = crc_styles[static_cast<std::size_t>(style)];
    if (row.width > 32) {
        return false;
    }
    return init(row.width, static_cast<std::uint32_t>(le ? row.reflected : row.normal), le);
}

}  // namespace zorv
