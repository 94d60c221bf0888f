#pragma once

// The SHA-512 family of FIPS 180-4: SHA-512, SHA-384, SHA-512/224 and SHA-512/256.

#include <array>

#include "core/crypto/hash.block.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

/// The engine of hashes with 64-bit words and 128-byte blocks: a 128-bit byte count, the chaining value and the
/// pending block.
class T64BitsFamily_Hash : public THash {
public:
    ~T64BitsFamily_Hash() override;

    using THash::Update;
    void Update(const void* buffer, std::int64_t len) override;
    void Finish(void* digest) override;
    void Burn() override;

protected:
    using THash::THash;

    std::uint64_t FTotalHi = 0;
    std::uint64_t FTotalLo = 0;
    std::array<std::uint64_t, 8> CurrentHash{};
    std::array<std::byte, 128> HashBuffer{};
    TCompressProc64 compress_proc = nullptr;
};

/// SHA-512 by default; "sha384", "sha512-224" and "sha512-256" by name, by bit size or by identifier.
class TSha512 : public T64BitsFamily_Hash {
public:
    explicit TSha512(std::string_view name = {}) : T64BitsFamily_Hash(hash_support(), name) {}
    TSha512(ByOid tag, ByteView oid) : T64BitsFamily_Hash(hash_support(), tag, oid) {}

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    [[nodiscard]] TBytes getoid() const override;
};

}  // namespace zorv
