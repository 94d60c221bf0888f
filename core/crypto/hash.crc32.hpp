#pragma once

// "crc-32" behind the hash interface. Kept as stored data has it: polynomial 0x04C11DB7, most significant bit first,
// start 0, no final XOR, so "123456789" gives the digest bytes 89 A1 89 7F. This is not the CRC-32 of zip and gzip;
// with `le` set it is the reflected CRC over 0xEDB88320, still without inversions.

#include "core/crypto/crc.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

class TCRC32 : public THash {
public:
    explicit TCRC32(std::string_view name = {}) : THash(hash_support(), name) {}
    TCRC32(ByOid tag, ByteView oid) : THash(hash_support(), tag, oid) {}
    /// A burned 32-bit object with this start value and no name.
    [[nodiscard]] static std::unique_ptr<TCRC32> FastCreate(std::uint32_t StartValue);
    ~TCRC32() override;

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    using THash::Update;
    void Update(const void* buffer, std::int64_t len) override;
    /// The register, least significant byte first. A burned object writes 0 and raises nothing.
    void Finish(void* digest) override;
    void Burn() override;
    [[nodiscard]] TBytes getoid() const override;

    [[nodiscard]] bool le() const noexcept { return Fle; }
    void set_le(bool le) noexcept { Fle = le; }

private:
    explicit TCRC32(std::uint32_t start_value) noexcept : THash(32), FStartValue(start_value) {}

    TFastCrc FastCRC;
    std::uint32_t FStartValue = 0;
    std::uint32_t FValue = 0;
    bool Fle = false;
};

}  // namespace zorv
