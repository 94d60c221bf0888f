#include "core/crypto/hash.sha512.hpp"

#include <algorithm>

namespace zorv {

namespace {

using Initial = std::array<std::uint64_t, 8>;

constexpr Initial sha512_initial = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
                                    0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};
constexpr Initial sha384_initial = {0xCBBB9D5DC1059ED8, 0x629A292A367CD507, 0x9159015A3070DD17, 0x152FECD8F70E5939,
                                    0x67332667FFC00B31, 0x8EB44A8768581511, 0xDB0C2E0D64F98FA7, 0x47B5481DBEFA4FA4};
constexpr Initial sha512_224_initial = {0x8C3D37C819544DA2, 0x73E1996689DCD4D6, 0x1DFAB7AE32FF9C82, 0x679DD514582F9FCF,
                                        0x0F6D2B697BD44DA8, 0x77E36F7304C48942, 0x3F9D85A86A1D36C8, 0x1112E6AD91D692A1};
constexpr Initial sha512_256_initial = {0x22312194FC2BF72C, 0x9F555FA3C84C64C2, 0x2393B86B6F53B151, 0x963877195940EABD,
                                        0x96283EE2A88EFFE3, 0xBE5E1E2553863992, 0x2B0199FC2C85B8AA, 0x0EB72DDC81C52CA2};

// The last octet of each member's identifier under 2.16.840.1.101.3.4.2.
std::uint8_t member_octet(std::int32_t bits) {
    switch (bits) {
        case 384:
            return 2;
        case 224:
            return 5;
        case 256:
            return 6;
        default:
            return 3;
    }
}

TBytes sha512_oid(std::int32_t bits) {
    return oid_octets({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, member_octet(bits)});
}

}  // namespace

T64BitsFamily_Hash::~T64BitsFamily_Hash() {
    T64BitsFamily_Hash::Burn();
}

void T64BitsFamily_Hash::Update(const void* buffer, std::int64_t len) {
    ensure_initialized();
    if (len <= 0) {
        return;
    }
    const std::size_t pending = FTotalLo % 128;
    FTotalLo += static_cast<std::uint64_t>(len);
    if (FTotalLo < static_cast<std::uint64_t>(len)) {
        ++FTotalHi;
    }
    block_words::absorb_blocks(
        std::span(HashBuffer), pending, static_cast<const std::byte*>(buffer), static_cast<std::uint64_t>(len),
        [this](const std::byte* blocks, std::size_t n) { compress_proc(CurrentHash.data(), blocks, n); });
}

void T64BitsFamily_Hash::Finish(void* digest) {
    check_initialized();
    const std::size_t pending = FTotalLo % 128;
    HashBuffer[pending] = std::byte{0x80};
    if (pending >= 112) {
        compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
        HashBuffer.fill(std::byte{0});
    }
    block_words::store_be64(HashBuffer.data() + 112, FTotalHi * 8 + (FTotalLo >> 61));
    block_words::store_be64(HashBuffer.data() + 120, FTotalLo * 8);
    compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
    auto out = static_cast<std::byte*>(digest);
    const auto whole_words = static_cast<std::size_t>(hash_bitsize() / 64);
    for (std::size_t i = 0; i < whole_words; ++i) {
        block_words::store_be64(out + 8 * i, CurrentHash[i]);
    }
    if (hash_bitsize() % 64 != 0) {
        block_words::store_be32(out + 8 * whole_words, static_cast<std::uint32_t>(CurrentHash[whole_words] >> 32));
    }
    Burn();
}

void T64BitsFamily_Hash::Burn() {
    if (hash_state() != EHashState::hashstate_initialized) {
        return;
    }
    set_state(EHashState::hashstate_burned);
    burn_memory(CurrentHash.data(), sizeof CurrentHash);
    burn_memory(HashBuffer.data(), sizeof HashBuffer);
    FTotalHi = 0;
    FTotalLo = 0;
}

THashDescriptions TSha512::hash_support() {
    return {{"sha512", sha512_oid(512), 512, 0},
            {"sha384", sha512_oid(384), 384, 0},
            {"sha512-224", sha512_oid(224), 224, 0},
            {"sha512-256", sha512_oid(256), 256, 0}};
}

void TSha512::Init() {
    if (hash_state() == EHashState::hashstate_initialized) {
        Burn();
    }
    compress_proc = sha512_compress;
    switch (hash_bitsize()) {
        case 384:
            CurrentHash = sha384_initial;
            break;
        case 224:
            CurrentHash = sha512_224_initial;
            break;
        case 256:
            CurrentHash = sha512_256_initial;
            break;
        default:
            CurrentHash = sha512_initial;
            break;
    }
    set_state(EHashState::hashstate_initialized);
}

TBytes TSha512::getoid() const {
    return sha512_oid(hash_bitsize());
}

}  // namespace zorv
