#include "core/crypto/hash.crc32.hpp"

#include "core/crypto/hash.block.hpp"

namespace zorv {

std::unique_ptr<TCRC32> TCRC32::FastCreate(std::uint32_t StartValue) {
    return std::unique_ptr<TCRC32>(new TCRC32(StartValue));
}

TCRC32::~TCRC32() {
    TCRC32::Burn();
}

THashDescriptions TCRC32::hash_support() {
    return {{"crc-32", oid_octets({0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0E, 0x01}), 32, 0}};
}

TBytes TCRC32::getoid() const {
    return hash_support().front().OID;
}

void TCRC32::Init() {
    Burn();
    FastCRC.init(TCrcStyle::CRC32_IEEE, Fle);
    FValue = FStartValue;
    set_state(EHashState::hashstate_initialized);
}

void TCRC32::Update(const void* buffer, std::int64_t len) {
    ensure_initialized();
    if (len > 0) {
        FValue = FastCRC.update(buffer, static_cast<std::size_t>(len), FValue);
    }
}

void TCRC32::Finish(void* digest) {
    block_words::store_le32(static_cast<std::byte*>(digest), FValue);
    Burn();
}

void TCRC32::Burn() {
    FastCRC.Clear();
    FValue = 0;
    set_state(EHashState::hashstate_burned);
}

}  // namespace zorv
