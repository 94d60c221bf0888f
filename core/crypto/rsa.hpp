#pragma once

// RSA keys that sign with PKCS #1 v1.5 (RFC 8017) and verify such signatures. A key loads from a PEM key text
// ("-----BEGIN RSA PRIVATE KEY-----" or "-----BEGIN PUBLIC KEY-----", or the bare Base64 of their DER) or from the
// bytes of its numbers, and can be printed as array constants for program source. Signing and verifying use n, e and
// d only. A key object has no lock: one thread uses it at a time. Every part is wiped when it is released.
//
// A key has a public key when n and e are not zero, a private key when n and d are not zero.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/bigint.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

/// The bytes of a number, most significant first; leading zero bytes are ignored.
struct BigEndianBytes {
    ByteView bytes;
};
/// The bytes of a number, least significant first, as `ExtractKeysForBinStorage` prints them.
struct LittleEndianBytes {
    ByteView bytes;
};

class IRSAKey {
public:
    IRSAKey() = default;
    IRSAKey(const IRSAKey&) = delete;
    IRSAKey& operator=(const IRSAKey&) = delete;
    virtual ~IRSAKey() = default;

    /// A new pair with e = 65537 from two primes of `keysize` / 2 bits whose top `msb_min` bits are set; `msb_min` >= 2
    /// gives a modulus of exactly `keysize` bits for an even `keysize`. Raises `EBnError` when `keysize` / 2 lies
    /// outside 3 to 16384.
    virtual bool Generate(std::int32_t keysize, std::int32_t msb_min) = 0;
    /// Signs and checks random numbers in rounds until one fails or `nb_test` (at least one) passed; false without
    /// both halves.
    [[nodiscard]] virtual bool check(std::int32_t nb_test) = 0;
    /// Wipes and releases every part.
    virtual void clear() = 0;

    /// Reads the file as text and loads it. Raises `EStreamError` when it can't be read.
    virtual bool LoadFromFile(std::string_view name) = 0;
    /// A sequence of at least nine INTEGERs is a private key (PKCS #1 RSAPrivateKey), one with a BIT STRING a public
    /// key (SubjectPublicKeyInfo). False only when the text does not decode to a DER sequence; any other sequence
    /// loads nothing and still answers true, so callers test `have_public_key` or `have_private_key`.
    virtual bool Load(std::string_view key) = 0;
    /// n and d.
    virtual void LoadPrivateKey(BigEndianBytes modulus, BigEndianBytes private_exp) = 0;
    /// n and e.
    virtual void LoadPublicKey(BigEndianBytes modulus, BigEndianBytes public_exp) = 0;
    virtual void LoadPublicKey(LittleEndianBytes modulus, LittleEndianBytes public_exp) = 0;

    /// The signature of exactly the modulus's byte length, made with d, or with e when the key has only a public
    /// half. Empty without a key, for an unknown hash name, for a modulus too short for the DigestInfo, and for an
    /// even modulus.
    [[nodiscard]] virtual TBytes sign(ByteView msg, std::string_view hash) = 0;
    /// Text is signed as its UTF-8 bytes.
    [[nodiscard]] TBytes sign(std::string_view msg, std::string_view hash) { return sign(bytes_of(msg), hash); }

    /// RFC 8017 verification under the hash that the signature's DigestInfo names. False, never an exception, for a
    /// key without a public half, a signature longer than the modulus or not below it, a block other than the one
    /// that signing the message gives, or an unknown hash.
    [[nodiscard]] virtual bool check_sign(ByteView msg, ByteView signature) = 0;
    [[nodiscard]] bool check_sign(std::string_view msg, ByteView signature) {
        return check_sign(bytes_of(msg), signature);
    }
    /// The same, and only under a hash whose name (as the registry gives it: "sha1", "sha256"...) is listed.
    [[nodiscard]] virtual bool check_sign(ByteView msg, ByteView signature,
                                          std::span<const std::string_view> hash_names) = 0;
    /// The bytes from `msg_start` up to, not including, `next`.
    [[nodiscard]] bool check_sign(const char* msg_start, const char* next, ByteView signature) {
        return check_sign(std::string_view(msg_start, static_cast<std::size_t>(next - msg_start)), signature);
    }

    /// The parts as array constants ("NAME_modulus: Array[0..127-1] of byte = ..."), least significant byte first,
    /// each block followed by CR LF; the private parts after a warning line. Empty for a key without modulus.
    [[nodiscard]] virtual std::string ExtractKeysForBinStorage(std::string_view kn_prefix) const = 0;

    [[nodiscard]] virtual bool have_private_key() const = 0;
    [[nodiscard]] virtual bool have_public_key() const = 0;
};

class TRSAKey final : public IRSAKey {
public:
    TRSAKey() = default;
    ~TRSAKey() override;

    bool Generate(std::int32_t keysize, std::int32_t msb_min) override;
    [[nodiscard]] bool check(std::int32_t nb_test) override;
    void clear() override;
    bool LoadFromFile(std::string_view name) override;
    bool Load(std::string_view key) override;
    void LoadPrivateKey(BigEndianBytes modulus, BigEndianBytes private_exp) override;
    void LoadPublicKey(BigEndianBytes modulus, BigEndianBytes public_exp) override;
    void LoadPublicKey(LittleEndianBytes modulus, LittleEndianBytes public_exp) override;
    using IRSAKey::sign;
    [[nodiscard]] TBytes sign(ByteView msg, std::string_view hash) override;
    using IRSAKey::check_sign;
    [[nodiscard]] bool check_sign(ByteView msg, ByteView signature) override;
    [[nodiscard]] bool check_sign(ByteView msg, ByteView signature,
                                  std::span<const std::string_view> hash_names) override;
    [[nodiscard]] std::string ExtractKeysForBinStorage(std::string_view kn_prefix) const override;
    [[nodiscard]] bool have_private_key() const override;
    [[nodiscard]] bool have_public_key() const override;

    /// The version number of a loaded private key text; kept, never used.
    [[nodiscard]] std::int32_t version() const noexcept { return Fversion; }
    [[nodiscard]] const BigInt& modulus() const noexcept { return Fmodulus; }
    [[nodiscard]] const BigInt& public_exponent() const noexcept { return FpublicExponent; }

private:
    /// The hash of a signature that verifies; nothing otherwise.
    [[nodiscard]] IHash verified_hash(ByteView msg, ByteView signature);

    std::int32_t Fversion = 0;
    BigInt Fmodulus;
    BigInt FpublicExponent;
    BigInt FprivateExponent;
    BigInt Fprime1;  ///< p, the larger prime after `Generate`
    BigInt Fprime2;
    BigInt Fexponent1;    ///< d mod (p - 1)
    BigInt Fexponent2;    ///< d mod (q - 1)
    BigInt Fcoefficient;  ///< q^-1 mod p
};

[[nodiscard]] std::shared_ptr<IRSAKey> new_rsa_key();

}  // namespace zorv
