#include "core/crypto/hash.haval.hpp"

#include <algorithm>
#include <bit>

#include "core/crypto/hash.haval.constants.hpp"

namespace zorv {

namespace {

constexpr std::array<std::int32_t, 5> haval_sizes = {128, 160, 192, 224, 256};

TBytes haval_oid(std::uint8_t member) {
    return oid_octets({0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, member});
}

}  // namespace

THaval::~THaval() {
    THaval::Burn();
}

std::unique_ptr<THaval> THaval::create_buggy() {
    auto haval = std::make_unique<THaval>("haval256.5");
    haval->Fbuggy = true;
    return haval;
}

THashDescriptions THaval::hash_support() {
    THashDescriptions list;
    std::uint8_t member = 0;
    for (const std::int32_t passes : {3, 4, 5}) {
        for (const std::int32_t bits : haval_sizes) {
            list.push_back(
                {"haval" + std::to_string(bits) + "." + std::to_string(passes), haval_oid(++member), bits, passes});
        }
    }
    return list;
}

TBytes THaval::getoid() const {
    return haval_oid(static_cast<std::uint8_t>(hash_bitsize() / 32 + 5 * hash_tag() - 18));
}

void THaval::Init() {
    if (hash_state() == EHashState::hashstate_initialized) {
        Burn();
    }
    compress_proc = hash_tag() == 3 ? haval_compress3 : hash_tag() == 4 ? haval_compress4 : haval_compress5;
    std::copy_n(haval_pi_words.begin(), 8, CurrentHash.begin());
    set_state(EHashState::hashstate_initialized);
}

void THaval::Update(const void* buffer, std::int64_t len) {
    ensure_initialized();
    if (len <= 0) {
        return;
    }
    const std::size_t pending = Flen % 128;
    Flen += static_cast<std::uint64_t>(len);
    block_words::absorb_blocks(
        std::span(HashBuffer), pending, static_cast<const std::byte*>(buffer), static_cast<std::uint64_t>(len),
        [this](const std::byte* blocks, std::size_t n) { compress_proc(CurrentHash.data(), blocks, n); });
}

void THaval::Finish(void* digest) {
    check_initialized();
    const std::size_t pending = Flen % 128;
    HashBuffer[pending] = std::byte{static_cast<std::uint8_t>(Fbuggy ? 0x80 : 0x01)};
    if (pending >= 118) {
        compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
        HashBuffer.fill(std::byte{0});
    }
    const auto bits = static_cast<std::uint32_t>(hash_bitsize());
    HashBuffer[118] =
        std::byte{static_cast<std::uint8_t>((bits % 4) * 64 + static_cast<std::uint32_t>(hash_tag()) * 8 + 1)};
    HashBuffer[119] = std::byte{static_cast<std::uint8_t>(bits / 4)};
    Flen *= 8;
    std::uint64_t length_field = Flen;
    if (Fbuggy) {
        FLen_Offset += Flen;
        length_field = FLen_Offset;
    }
    block_words::store_le64(HashBuffer.data() + 120, length_field);
    compress_proc(CurrentHash.data(), HashBuffer.data(), 1);
    tailor();
    auto out = static_cast<std::byte*>(digest);
    for (std::size_t i = 0; i < bits / 32; ++i) {
        block_words::store_le32(out + 4 * i, CurrentHash[i]);
    }
    Flen = 0;
    if (!Fbuggy) {
        Burn();
    }
}

// HAVAL's output tailoring: the top words, cut into bit fields, are added into the leading ones.
void THaval::tailor() {
    using std::rotr;
    auto& d = CurrentHash;
    switch (hash_bitsize()) {
        case 128: {
            d[0] += rotr((d[7] & 0x000000FF) | (d[6] & 0xFF000000) | (d[5] & 0x00FF0000) | (d[4] & 0x0000FF00), 8);
            d[1] += rotr((d[7] & 0x0000FF00) | (d[6] & 0x000000FF) | (d[5] & 0xFF000000) | (d[4] & 0x00FF0000), 16);
            d[2] += rotr((d[7] & 0x00FF0000) | (d[6] & 0x0000FF00) | (d[5] & 0x000000FF) | (d[4] & 0xFF000000), 24);
            d[3] += (d[7] & 0xFF000000) | (d[6] & 0x00FF0000) | (d[5] & 0x0000FF00) | (d[4] & 0x000000FF);
            break;
        }
        case 160: {
            d[0] += rotr((d[7] & 0x3F) | (d[6] & (0x7FU << 25)) | (d[5] & (0x3FU << 19)), 19);
            d[1] += rotr((d[7] & (0x3FU << 6)) | (d[6] & 0x3F) | (d[5] & (0x7FU << 25)), 25);
            d[2] += (d[7] & (0x7FU << 12)) | (d[6] & (0x3FU << 6)) | (d[5] & 0x3F);
            d[3] += ((d[7] & (0x3FU << 19)) | (d[6] & (0x7FU << 12)) | (d[5] & (0x3FU << 6))) >> 6;
            d[4] += ((d[7] & (0x7FU << 25)) | (d[6] & (0x3FU << 19)) | (d[5] & (0x7FU << 12))) >> 12;
            break;
        }
        case 192: {
            d[0] += rotr((d[7] & 0x1F) | (d[6] & (0x3FU << 26)), 26);
            d[1] += (d[7] & (0x1FU << 5)) | (d[6] & 0x1F);
            d[2] += ((d[7] & (0x3FU << 10)) | (d[6] & (0x1FU << 5))) >> 5;
            d[3] += ((d[7] & (0x1FU << 16)) | (d[6] & (0x3FU << 10))) >> 10;
            d[4] += ((d[7] & (0x1FU << 21)) | (d[6] & (0x1FU << 16))) >> 16;
            d[5] += ((d[7] & (0x3FU << 26)) | (d[6] & (0x1FU << 21))) >> 21;
            break;
        }
        case 224: {
            d[0] += (d[7] >> 27) & 0x1F;
            d[1] += (d[7] >> 22) & 0x1F;
            d[2] += (d[7] >> 18) & 0x0F;
            d[3] += (d[7] >> 13) & 0x1F;
            d[4] += (d[7] >> 9) & 0x0F;
            d[5] += (d[7] >> 4) & 0x1F;
            d[6] += d[7] & 0x0F;
            break;
        }
        default:
            break;
    }
}

void THaval::Burn() {
    if (hash_state() != EHashState::hashstate_initialized) {
        return;
    }
    Flen = 0;
    burn_memory(HashBuffer.data(), sizeof HashBuffer);
    burn_memory(CurrentHash.data(), sizeof CurrentHash);
    set_state(EHashState::hashstate_burned);
}

}  // namespace zorv
