#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/base/asm_helpers.hpp"
#include "core/base/cpu_info.hpp"
#include "core/crypto/crc.hpp"
#include "core/crypto/hash.crc32.hpp"
#include "core/crypto/hash.registry.hpp"
#include "tests/support/cannot_run.hpp"

namespace zorv {
namespace {

const std::string check_text = "123456789";

std::uint32_t crc_of(TCrcStyle style, bool le, std::string_view text, std::uint32_t start = 0) {
    TFastCrc crc;
    EXPECT_TRUE(crc.init(style, le));
    return crc.update(bytes_of(text), start);
}

// Bit by bit, straight from the definition, in the register form of the engine.
std::uint32_t crc_by_bits(std::int32_t bits, std::uint32_t poly, bool le, ByteView bytes, std::uint32_t start) {
    if (le) {
        std::uint32_t r = start;
        for (const std::byte b : bytes) {
            r ^= std::to_integer<std::uint32_t>(b);
            for (int k = 0; k < 8; ++k) {
                r = (r >> 1) ^ ((r & 1) != 0 ? poly : 0);
            }
        }
        return r;
    }
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    const std::uint64_t mask = (top << 1) - 1;
    std::uint64_t r = bswap32(start) >> (32 - bits);
    for (const std::byte b : bytes) {
        for (int k = 7; k >= 0; --k) {
            const bool bit = ((std::to_integer<unsigned>(b) >> k) & 1) != 0;
            const bool out = (r & top) != 0;
            r = ((r << 1) & mask) ^ (out != bit ? poly : 0);
        }
    }
    return bswap32(static_cast<std::uint32_t>(r << (32 - bits)));
}

TEST(Crc, GivesTheCheckValues) {
    TCRC32 crc("crc-32");
    EXPECT_EQ(bytes_to_hex(crc.hash(check_text)), "89a1897f");
    crc.set_le(true);
    EXPECT_EQ(bytes_to_hex(crc.hash(check_text)), "882dfd2d");
    const auto zip = TCRC32::FastCreate(0xFFFFFFFF);
    zip->set_le(true);
    zip->Update(check_text);
    const std::uint32_t zip_register = zip->Finish32();
    EXPECT_EQ(zip_register, 0x340BC6D9U);
    EXPECT_EQ(~zip_register, 0xCBF43926U);
    EXPECT_EQ(bytes_to_hex(TCRC32::FastCreate(0xFFFFFFFF)->hash(check_text)), "0376e6e7");

    EXPECT_EQ(crc_of(TCrcStyle::CRC32C, true, check_text), 0x58E3FA20U);
    EXPECT_EQ(~crc_of(TCrcStyle::CRC32C, true, check_text, 0xFFFFFFFF), 0xE3069283U);
    EXPECT_EQ(crc_of(TCrcStyle::CRC16_IBM, true, check_text), 0xBB3DU);
    EXPECT_EQ(bswap32(crc_of(TCrcStyle::CRC16_IBM, false, check_text)) >> 16, 0xFEE8U);
}

TEST(Crc, ReflectedIeeeWithInversionsEqualsZlib) {
    std::mt19937 random(4);
    TFastCrc crc;
    ASSERT_TRUE(crc.init(TCrcStyle::CRC32_IEEE, true));
    for (const std::size_t size : {0, 1, 3, 4, 5, 63, 1000, 65537}) {
        TBytes bytes(size);
        for (std::byte& b : bytes) {
            b = static_cast<std::byte>(random());
        }
        const auto expected = ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size));
        EXPECT_EQ(~crc.update(bytes, 0xFFFFFFFF), expected) << size;
    }
}

TEST(Crc, InstructionAndTablesAgree) {
    if (!cpu_info::features().contains(ESseFeature::sf_sse42)) {
        ZORV_CANNOT_RUN("The processor lacks SSE4.2");
    }
    std::mt19937 random(5);
    TBytes bytes(4099);
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(random());
    }
    const TCrcTables& tables = get_crc_table(32, 0x82F63B78, true).table;
    for (std::size_t offset = 0; offset < 9; ++offset) {
        for (const std::size_t size : {0, 1, 7, 8, 9, 4090}) {
            const std::uint32_t start = random();
            EXPECT_EQ(crc32c_sse42(bytes.data() + offset, size, start),
                      crc_sliced(tables, bytes.data() + offset, size, start))
                << offset << ", " << size;
        }
    }
}

TEST(Crc, EveryStyleEqualsTheBitwiseDefinitionAtAnyAlignment) {
    std::mt19937 random(6);
    TBytes bytes(40);
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(random());
    }
    for (std::size_t style = 0; style < crc_styles.size(); ++style) {
        const TCrcStyleRow& row = crc_styles[style];
        for (const bool le : {false, true}) {
            TFastCrc crc;
            const bool bound = crc.init(static_cast<TCrcStyle>(style), le);
            ASSERT_EQ(bound, row.width <= 32) << style;
            if (!bound) {
                continue;
            }
            const auto poly = static_cast<std::uint32_t>(le ? row.reflected : row.normal);
            for (std::size_t offset = 0; offset < 4; ++offset) {
                for (std::size_t size = 0; size <= 9; ++size) {
                    const ByteView part = ByteView(bytes).subspan(offset, size);
                    EXPECT_EQ(crc.update(part, 0), crc_by_bits(row.width, poly, le, part, 0))
                        << style << (le ? " reflected, " : " normal, ") << offset << ", " << size;
                }
            }
        }
    }
}

TEST(Crc, RefusesWhatDoesNotFitAndKeepsItsBinding) {
    TFastCrc crc;
    ASSERT_TRUE(crc.init(TCrcStyle::CRC16_IBM, true));
    EXPECT_FALSE(crc.init(16, 0x18005, false));
    EXPECT_FALSE(crc.init(0, 1, true));
    EXPECT_FALSE(crc.init(33, 1, true));
    EXPECT_FALSE(crc.init(TCrcStyle::CRC64_ISO, true));
    EXPECT_EQ(crc.update(bytes_of(check_text), 0), 0xBB3DU);
    crc.Clear();
    EXPECT_FALSE(crc.bound());
}

TEST(Crc, TablesAreBuiltOncePerDefinitionAndNeverMove) {
    TFastCrc first;
    ASSERT_TRUE(first.init(TCrcStyle::CRC24, false));
    const std::size_t before = crc_table_count();
    TFastCrc again;
    ASSERT_TRUE(again.init(TCrcStyle::CRC24, false));
    EXPECT_EQ(again.pCrcTable, first.pCrcTable);
    EXPECT_EQ(crc_table_count(), before);
    const std::uint32_t value = first.update(bytes_of(check_text), 0);
    std::vector<TFastCrc> many(33);
    for (std::uint32_t i = 0; i < many.size(); ++i) {
        ASSERT_TRUE(many[i].init(20, 0x1000 + 2 * i + 1, (i % 2) != 0));
    }
    EXPECT_EQ(crc_table_count(), before + 33);
    EXPECT_EQ(first.update(bytes_of(check_text), 0), value);
    for (std::uint32_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i].update(bytes_of(check_text), 7),
                  crc_by_bits(20, 0x1000 + 2 * i + 1, (i % 2) != 0, bytes_of(check_text), 7));
    }
}

TEST(Crc, Crc32IsTheFirstRegisteredHash) {
    const IHash crc = find_hash("crc-32");
    ASSERT_TRUE(crc);
    EXPECT_EQ(hash_list().classes().front(), hash_class_of<TCRC32>());
    // Input right after construction starts from the start value.
    crc->Update(check_text);
    EXPECT_EQ(bytes_to_hex(crc->finalize()), "89a1897f");
    // A burned object finishes with 0 and raises nothing.
    EXPECT_EQ(bytes_to_hex(crc->finalize()), "00000000");
    EXPECT_EQ(bytes_to_hex(crc->getoid()), "2b06010401da470e01");
}

}  // namespace
}  // namespace zorv
