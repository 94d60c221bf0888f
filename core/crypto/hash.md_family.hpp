#pragma once

// The hashes over 64-byte blocks of 32-bit words: MD5 (RFC 1321), SHA-1, SHA-224 and SHA-256 (FIPS 180-4),
// RIPEMD-128 and RIPEMD-160. The program's one MD5 and one SHA-1 are `TMD5` and `TSha1`.

#include <array>

#include "core/crypto/hash.block.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

/// The engine shared by the classes below: byte count, chaining state, pending block and block function.
class TMd4Family_Hash : public THash {
public:
    ~TMd4Family_Hash() override;

    using THash::Update;
    void Update(const void* buffer, std::int64_t len) override;
    /// The big-endian ending of SHA-1 and SHA-2.
    void Finish(void* digest) override;
    void Burn() override;

protected:
    using THash::THash;
    /// Pads the last block, with the bit count in the given byte order, and compresses it.
    void finish_blocks(bool big_endian_length);
    void start(TCompressProc compress, std::span<const std::uint32_t> initial);

    std::uint64_t FLen = 0;
    std::array<std::uint32_t, 8> CurrentHash{};
    std::array<std::byte, 64> HashBuffer{};
    TCompressProc compress_proc = nullptr;
};

class TMD5 : public TMd4Family_Hash {
public:
    explicit TMD5(std::string_view name = {}) : TMd4Family_Hash(hash_support(), name) {}
    TMD5(ByOid tag, ByteView oid) : TMd4Family_Hash(hash_support(), tag, oid) {}
    /// An MD5 object without a name, made without looking at descriptions.
    [[nodiscard]] static std::unique_ptr<TMD5> FastCreate();

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    /// The little-endian ending of MD5 and RIPEMD.
    void Finish(void* digest) override;
    [[nodiscard]] TBytes getoid() const override;

protected:
    TMD5(const THashDescriptions& support, std::string_view name) : TMd4Family_Hash(support, name) {}
    TMD5(const THashDescriptions& support, ByOid tag, ByteView oid) : TMd4Family_Hash(support, tag, oid) {}

private:
    struct Fast {};
    explicit TMD5(Fast /*unused*/) : TMd4Family_Hash(128) {}
};

class TSha1 : public TMd4Family_Hash {
public:
    explicit TSha1(std::string_view name = {}) : TMd4Family_Hash(hash_support(), name) {}
    TSha1(ByOid tag, ByteView oid) : TMd4Family_Hash(hash_support(), tag, oid) {}

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    [[nodiscard]] TBytes getoid() const override;
};

/// SHA-256 by default, SHA-224 by name, bit size or identifier.
class Tsha2 : public TMd4Family_Hash {
public:
    explicit Tsha2(std::string_view name = {}) : TMd4Family_Hash(hash_support(), name) {}
    Tsha2(ByOid tag, ByteView oid) : TMd4Family_Hash(hash_support(), tag, oid) {}

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    [[nodiscard]] TBytes getoid() const override;
};

/// RIPEMD-160 by default, RIPEMD-128 by name, bit size or identifier.
class TRipeMD : public TMD5 {
public:
    explicit TRipeMD(std::string_view name = {}) : TMD5(hash_support(), name) {}
    TRipeMD(ByOid tag, ByteView oid) : TMD5(hash_support(), tag, oid) {}

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    [[nodiscard]] TBytes getoid() const override;
};

}  // namespace zorv
