#include "core/crypto/hash.md_family.hpp"

#include <algorithm>

namespace zorv {

using block_words::store_be32;
using block_words::store_be64;
using block_words::store_le32;
using block_words::store_le64;

namespace {

constexpr std::array<std::uint32_t, 4> md5_initial = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
constexpr std::array<std::uint32_t, 5> sha1_initial = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr std::array<std::uint32_t, 8> sha256_initial = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<std::uint32_t, 8> sha224_initial = {0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939,
                                                         0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4};

const TBytes sha2_arc = oid_octets({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02});

TBytes sha2_oid(std::uint8_t member) {
    TBytes oid = sha2_arc;
    oid.push_back(static_cast<std::byte>(member));
    return oid;
}

}  // namespace

TMd4Family_Hash::~TMd4Family_Hash() {
    TMd4Family_Hash::Burn();
}

void TMd4Family_Hash::start(TCompressProc compress, std::span<const std::uint32_t> initial) {
    if (hash_state() == EHashState::hashstate_initialized) {
        Burn();
    }
    compress_proc = compress;
    std::copy(initial.begin(), initial.end(), CurrentHash.begin());
    set_state(EHashState::hashstate_initialized);
}

void TMd4Family_Hash::Update(const void* buffer, std::int64_t len) {
    ensure_initialized();
    if (len <= 0) {
        return;
    }
    const std::size_t pending = FLen % 64;
    FLen += static_cast<std::uint64_t>(len);
    block_words::absorb_blocks(
        std::span(HashBuffer), pending, static_cast<const std::byte*>(buffer), static_cast<std::uint64_t>(len),
        [this](const std::byte* blocks, std::size_t n) { compress_proc(CurrentHash.data(), blocks, n); });
}

void TMd4Family_Hash::finish_blocks(bool big_endian_length) {
    check_initialized();
    const std::size_t pending = FLen % 64;
    HashBuffer[pending] = std::byte{0x80};
    if (pending >= 56) {
        compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
        HashBuffer.fill(std::byte{0});
    }
    const std::uint64_t bits = FLen * 8;
    (big_endian_length ? store_be64 : store_le64)(HashBuffer.data() + 56, bits);
    compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
}

void TMd4Family_Hash::Finish(void* digest) {
    finish_blocks(true);
    auto out = static_cast<std::byte*>(digest);
    for (std::int32_t i = 0; i < hash_bitsize() / 32; ++i) {
        store_be32(out + 4 * i, CurrentHash[static_cast<std::size_t>(i)]);
    }
    Burn();
}

void TMd4Family_Hash::Burn() {
    if (hash_state() != EHashState::hashstate_initialized) {
        return;
    }
    set_state(EHashState::hashstate_burned);
    burn_memory(CurrentHash.data(), sizeof CurrentHash);
    burn_memory(HashBuffer.data(), sizeof HashBuffer);
    FLen = 0;
}

std::unique_ptr<TMD5> TMD5::FastCreate() {
    return std::unique_ptr<TMD5>(new TMD5(Fast{}));
}

THashDescriptions TMD5::hash_support() {
    return {{"md5", oid_octets({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}), 128, 0}};
}

void TMD5::Init() {
    start(md5_compress, md5_initial);
}

void TMD5::Finish(void* digest) {
    finish_blocks(false);
    auto out = static_cast<std::byte*>(digest);
    for (std::int32_t i = 0; i < hash_bitsize() / 32; ++i) {
        store_le32(out + 4 * i, CurrentHash[static_cast<std::size_t>(i)]);
    }
    Burn();
}

TBytes TMD5::getoid() const {
    return hash_support().front().OID;
}

THashDescriptions TSha1::hash_support() {
    return {{"sha1", oid_octets({0x2B, 0x0E, 0x03, 0x02, 0x1A}), 160, 0}};
}

void TSha1::Init() {
    start(sha1_compress, sha1_initial);
}

TBytes TSha1::getoid() const {
    return hash_support().front().OID;
}

THashDescriptions Tsha2::hash_support() {
    return {{"sha256", sha2_oid(1), 256, 0}, {"sha224", sha2_oid(4), 224, 0}};
}

void Tsha2::Init() {
    start(sha256_compress, hash_bitsize() == 224 ? std::span(sha224_initial) : std::span(sha256_initial));
}

TBytes Tsha2::getoid() const {
    return sha2_oid(hash_bitsize() == 224 ? 4 : 1);
}

THashDescriptions TRipeMD::hash_support() {
    return {{"rmd160", oid_octets({0x2B, 0x24, 0x03, 0x02, 0x01}), 160, 0},
            {"rmd128", oid_octets({0x2B, 0x24, 0x03, 0x02, 0x02}), 128, 0}};
}

void TRipeMD::Init() {
    if (hash_bitsize() == 128) {
        start(rmd128_compress, md5_initial);
    } else {
        start(rmd160_compress, sha1_initial);
    }
}

TBytes TRipeMD::getoid() const {
    return oid_octets({0x2B, 0x24, 0x03, 0x02, static_cast<std::uint8_t>(hash_bitsize() == 128 ? 2 : 1)});
}

}  // namespace zorv
