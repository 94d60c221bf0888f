#include "core/crypto/rsa.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/exception.hpp"
#include "core/crypto/asn1.hpp"
#include "core/crypto/asn1.pkcs1.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/platform/os_error.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

constexpr std::uint8_t tag_integer = 0x02;
constexpr std::uint8_t tag_bit_string = 0x03;
constexpr std::uint8_t tag_oid = 0x06;
constexpr std::uint8_t tag_sequence = 0x30;
constexpr std::size_t private_key_integers = 9;
// 00 01, eight FF bytes at the least, 00: no DigestInfo fits in fewer bytes beside them.
constexpr std::size_t block_overhead = 11;

constexpr std::string_view private_marker =
    "// **************** Do not copy below this line for public application ****************\r\n";

[[nodiscard]] bool is_odd(const BigInt& x) noexcept {
    return x.get_bit(0) != 0;
}

/// `value` as exactly `k` bytes, most significant first.
TBytes fixed_length(const BigInt& value, std::size_t k) {
    TBytes bytes(k);
    value.write_binary(bytes, ByteOrder::big_endian);
    return bytes;
}

/// The hash that the DigestInfo at `offset` of `block` names.
IHash hash_of_digest_info(ByteView block, std::size_t offset) {
    TASN1Sequence digest_info;
    if (!digest_info.Parse(block, offset)) {
        return nullptr;
    }
    const auto* algorithm = dynamic_cast<const TASN1Sequence*>(digest_info.GetTagValues(tag_sequence, 0));
    const TASN1BaseValue* oid = algorithm == nullptr ? nullptr : algorithm->GetTagValues(tag_oid, 0);
    return oid == nullptr ? nullptr : find_hash_by_oid(oid->Data());
}

}  // namespace

TRSAKey::~TRSAKey() {
    clear();
}

void TRSAKey::clear() {
    for (BigInt* part : {&Fmodulus, &FpublicExponent, &FprivateExponent, &Fprime1, &Fprime2, &Fexponent1, &Fexponent2,
                         &Fcoefficient}) {
        part->free(true);
    }
}

bool TRSAKey::have_private_key() const {
    return !Fmodulus.is_zero() && !FprivateExponent.is_zero();
}

bool TRSAKey::have_public_key() const {
    return !Fmodulus.is_zero() && !FpublicExponent.is_zero();
}

bool TRSAKey::Load(std::string_view key) {
    clear();
    std::string header;
    TASN1Sequence sequence;
    if (!pem_decode(key, header, sequence)) {
        return false;
    }
    if (sequence.GetTagCount(tag_integer) >= private_key_integers) {
        // RSAPrivateKey: version, n, e, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p, taken by position.
        Fversion = static_cast<std::int32_t>(sequence.GetValues(0).AsInteger());
        const std::array<BigInt*, private_key_integers - 1> parts = {&Fmodulus,   &FpublicExponent, &FprivateExponent,
                                                                     &Fprime1,    &Fprime2,         &Fexponent1,
                                                                     &Fexponent2, &Fcoefficient};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            sequence.GetValues(i + 1).Write(*parts[i]);
        }
    } else if (const TASN1BaseValue* bits = sequence.GetTagValues(tag_bit_string, 0)) {
        // SubjectPublicKeyInfo: the BIT STRING holds RSAPublicKey after its unused-bits byte, which the parse skips.
        TASN1Sequence public_key;
        if (public_key.Parse(bits->Data(), 0) && public_key.GetTagCount(tag_integer) >= 2) {
            public_key.GetTagValues(tag_integer, 0)->Write(Fmodulus);
            public_key.GetTagValues(tag_integer, 1)->Write(FpublicExponent);
        }
    }
    return true;
}

bool TRSAKey::LoadFromFile(std::string_view name) {
    std::string text;
    TTextFileEncoding encoding = TTextFileEncoding::automatic;
    if (!read_text_file_ex(name, text, encoding)) {
        throw EStreamError(
            fmt::format("The key file \"{}\" can't be read: {}", name, os_error_message(last_os_error())));
    }
    const bool loaded = Load(text);
    explicit_bzero(text.data(), text.size());
    return loaded;
}

void TRSAKey::LoadPrivateKey(BigEndianBytes modulus, BigEndianBytes private_exp) {
    clear();
    Fmodulus.read(modulus.bytes, ByteOrder::big_endian);
    FprivateExponent.read(private_exp.bytes, ByteOrder::big_endian);
}

void TRSAKey::LoadPublicKey(BigEndianBytes modulus, BigEndianBytes public_exp) {
    clear();
    Fmodulus.read(modulus.bytes, ByteOrder::big_endian);
    FpublicExponent.read(public_exp.bytes, ByteOrder::big_endian);
}

void TRSAKey::LoadPublicKey(LittleEndianBytes modulus, LittleEndianBytes public_exp) {
    clear();
    Fmodulus.read(modulus.bytes, ByteOrder::little_endian);
    FpublicExponent.read(public_exp.bytes, ByteOrder::little_endian);
}

TBytes TRSAKey::sign(ByteView msg, std::string_view hash) {
    const BigInt* exponent = have_private_key() ? &FprivateExponent : have_public_key() ? &FpublicExponent : nullptr;
    if (exponent == nullptr || !is_odd(Fmodulus)) {
        return {};
    }
    const std::size_t k = Fmodulus.size();
    const std::optional<TBytes> block = pkcs1_pad_block(msg, k, hash);
    if (!block) {
        return {};
    }
    BigInt m;
    m.read(*block, ByteOrder::big_endian);
    // A modulus whose top byte is 01 can lie below the block; RSA can't sign such a representative.
    if (m.cmp_abs(Fmodulus) >= 0) {
        return {};
    }
    BigInt s;
    s.exp_mod(m, *exponent, Fmodulus);
    return fixed_length(s, k);
}

bool TRSAKey::check_sign(ByteView msg, ByteView signature) {
    return verified_hash(msg, signature) != nullptr;
}

bool TRSAKey::check_sign(ByteView msg, ByteView signature, std::span<const std::string_view> hash_names) {
    const IHash hash = verified_hash(msg, signature);
    return hash && std::find(hash_names.begin(), hash_names.end(), hash->hash_name()) != hash_names.end();
}

IHash TRSAKey::verified_hash(ByteView msg, ByteView signature) {
    if (!have_public_key() || !is_odd(Fmodulus)) {
        return nullptr;
    }
    const std::size_t k = Fmodulus.size();
    if (k < block_overhead || signature.empty() || signature.size() > k) {
        return nullptr;
    }
    try {
        BigInt s;
        s.read(signature, ByteOrder::big_endian);
        if (s.cmp_abs(Fmodulus) >= 0) {
            return nullptr;
        }
        BigInt m;
        m.exp_mod(s, FpublicExponent, Fmodulus);
        const TBytes block = fixed_length(m, k);

        // 00 01 FF ... FF 00, then the DigestInfo that names the hash; the block that signing the message under
        // that hash gives must then equal this one in all k bytes.
        if (block[0] != std::byte{0x00} || block[1] != std::byte{0x01}) {
            return nullptr;
        }
        std::size_t at = 2;
        while (at < k && block[at] == std::byte{0xFF}) {
            ++at;
        }
        if (at == k || block[at] != std::byte{0x00}) {
            return nullptr;
        }
        const IHash hash = hash_of_digest_info(block, at + 1);
        if (!hash) {
            return nullptr;
        }
        const std::optional<TBytes> expected = pkcs1_pad_block(msg, k, *hash);
        return expected && *expected == block ? hash : nullptr;
    } catch (const EBnError&) {
        return nullptr;
    }
}

bool TRSAKey::check(std::int32_t nb_test) {
    if (!have_private_key() || !have_public_key() || !is_odd(Fmodulus)) {
        return false;
    }
    bool passed = false;
    std::int32_t rounds = 0;
    BigInt m, s, r;
    do {
        m.random_range(Fmodulus, true);
        s.exp_mod(m, FprivateExponent, Fmodulus);
        r.exp_mod(s, FpublicExponent, Fmodulus);
        passed = s.cmp_bn(m) != 0 && r.cmp_bn(m) == 0;
        ++rounds;
    } while (passed && rounds < nb_test);
    return passed;
}

bool TRSAKey::Generate(std::int32_t keysize, std::int32_t msb_min) {
    clear();
    FpublicExponent.lset(std::int64_t{65537});
    const auto nbits = static_cast<std::size_t>(std::max(keysize / 2, 0));
    const auto msb_set = static_cast<std::size_t>(std::max(msb_min, 0));
    BigInt p_1, q_1, g, phi;
    const auto prime_fits = [&](const BigInt& prime, BigInt& less_one) {
        less_one.sub_int(prime, 1);
        g.gcd(less_one, FpublicExponent);
        return g.cmp_int(1) == 0;
    };
    for (;;) {
        Fprime1.gen_prime(nbits, false, msb_set, true);
        if (!prime_fits(Fprime1, p_1)) {
            continue;
        }
        do {
            Fprime2.gen_prime(nbits, false, msb_set, true);
        } while (!prime_fits(Fprime2, q_1));
        const int order = Fprime1.cmp_bn(Fprime2);
        if (order == 0) {
            continue;
        }
        if (order < 0) {
            Fprime1.swap(Fprime2);
            p_1.swap(q_1);
        }
        Fmodulus.mul_bn(Fprime1, Fprime2);
        phi.mul_bn(p_1, q_1);
        FprivateExponent.inv_mod(FpublicExponent, phi);
        if (!FprivateExponent.is_zero()) {
            break;
        }
    }
    Fexponent1.mod_bn(FprivateExponent, p_1);
    Fexponent2.mod_bn(FprivateExponent, q_1);
    Fcoefficient.inv_mod(Fprime2, Fprime1);
    for (BigInt* temporary : {&p_1, &q_1, &g, &phi}) {
        temporary->free(true);
    }
    return true;
}

std::string TRSAKey::ExtractKeysForBinStorage(std::string_view kn_prefix) const {
    if (Fmodulus.is_zero()) {
        return {};
    }
    std::string text;
    const auto add = [&](const BigInt& value, std::string_view suffix) {
        TBytes bytes = value.write(ByteOrder::little_endian);
        text += dump_bytes_pascal(bytes, fmt::format("{}{}", kn_prefix, suffix));
        text += "\r\n";
        explicit_bzero(bytes.data(), bytes.size());
    };
    add(Fmodulus, "_modulus");
    if (!FpublicExponent.is_zero()) {
        add(FpublicExponent, "_publicExponent");
    }
    if (FprivateExponent.is_zero()) {
        return text;
    }
    text += private_marker;
    add(FprivateExponent, "_private");
    const std::array<std::pair<const BigInt*, std::string_view>, 5> parts = {{{&Fprime1, "_prime1"},
                                                                              {&Fprime2, "_prime2"},
                                                                              {&Fexponent1, "_exponent1"},
                                                                              {&Fexponent2, "_exponent2"},
                                                                              {&Fcoefficient, "_coeff"}}};
    for (const auto& [part, suffix] : parts) {
        if (!part->is_zero()) {
            add(*part, suffix);
        }
    }
    return text;
}

std::shared_ptr<IRSAKey> new_rsa_key() {
    return std::make_shared<TRSAKey>();
}

}  // namespace zorv
