#pragma once

// HAVAL (version 1, 1992): 3, 4 or 5 passes and digests of 128 to 256 bits, fifteen members named "haval" + bits +
// "." + passes ("haval128.3" to "haval256.5").

#include <array>
#include <memory>

#include "core/crypto/hash.block.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

class THaval : public THash {
public:
    /// "haval128.3" by default; a bit size alone gives the 3-pass member of that size.
    explicit THaval(std::string_view name = {}) : THash(hash_support(), name) {}
    THaval(ByOid tag, ByteView oid) : THash(hash_support(), tag, oid) {}
    ~THaval() override;

    /// A 5-pass HAVAL-256 that departs from the published one in three fixed ways, kept for the data that relies on
    /// them: the end marker is 0x80, the length field holds the bits of every message this object has finished
    /// (the current one included), and `Finish` leaves the object initialised, so that a following `Update`
    /// continues from the last digest. The registry never makes one.
    [[nodiscard]] static std::unique_ptr<THaval> create_buggy();

    [[nodiscard]] static THashDescriptions hash_support();
    [[nodiscard]] THashDescriptions GetHashList() const override { return hash_support(); }
    void Init() override;
    using THash::Update;
    void Update(const void* buffer, std::int64_t len) override;
    void Finish(void* digest) override;
    void Burn() override;
    [[nodiscard]] TBytes getoid() const override;

    [[nodiscard]] bool buggy() const noexcept { return Fbuggy; }

private:
    void tailor();

    std::uint64_t Flen = 0;
    std::array<std::uint32_t, 8> CurrentHash{};
    std::array<std::byte, 128> HashBuffer{};
    bool Fbuggy = false;
    std::uint64_t FLen_Offset = 0;
    TCompressProc compress_proc = nullptr;
};

}  // namespace zorv
