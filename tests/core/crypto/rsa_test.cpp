#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <tuple>

#include "core/crypto/asn1.pkcs1.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/crypto/rsa.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TBytes bytes_from(std::string_view text) {
    return to_bytes(text);
}

TBytes from_hex(std::string_view hex) {
    return hex_to_bytes(hex).value;
}

// Keys made by OpenSSL once for the whole program: a 2048-bit key with e = 65537 and a 1024-bit key with e = 3.
class OpenSslKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<test::Sandbox>("keys");
        for (const auto& [name, bits, exponent] :
             {std::tuple{"rsa", "2048", "-F4"}, std::tuple{"rsa3", "1024", "-3"}}) {
            const std::string key = file(std::string(name) + ".pem");
            (void)test::output_of({"openssl", "genrsa", "-traditional", exponent, "-out", key, bits});
            (void)test::output_of({"openssl", "rsa", "-in", key, "-pubout", "-out", file(std::string(name) + ".pub")});
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::string file(std::string_view name) { return folder_->path(name); }
    static std::string write(std::string_view name, std::string_view content) { return folder_->write(name, content); }

    static std::shared_ptr<IRSAKey> loaded(std::string_view name) {
        auto key = new_rsa_key();
        EXPECT_TRUE(key->LoadFromFile(file(name)));
        return key;
    }

    /// OpenSSL's raw RSA of a whole block with the private key (a decryption without padding): the signature of any
    /// block we like.
    static TBytes raw_private(std::string_view key, ByteView block) {
        const std::string input = write("block.bin", text_of(block));
        return bytes_from(test::output_of({"openssl", "pkeyutl", "-decrypt", "-inkey", file(key), "-pkeyopt",
                                           "rsa_padding_mode:none", "-in", input}));
    }

private:
    static inline std::unique_ptr<test::Sandbox> folder_;
};

TEST_F(OpenSslKeys, SignaturesEqualOpenSslsByteForByte) {
    const auto key = loaded("rsa.pem");
    ASSERT_TRUE(key->have_private_key());
    ASSERT_TRUE(key->have_public_key());
    EXPECT_TRUE(key->check(0));
    EXPECT_TRUE(key->check(3));
    const auto public_key = loaded("rsa.pub");
    ASSERT_TRUE(public_key->have_public_key());
    ASSERT_FALSE(public_key->have_private_key());
    EXPECT_FALSE(public_key->check(1));

    for (std::string_view hash : {"sha1", "sha256", "sha512"}) {
        for (std::string_view message :
             {std::string_view(), std::string_view("a signed request"), std::string_view("x=1&y=\xC3\xA9\r\n")}) {
            const std::string input = write("message.txt", message);
            const TBytes expected = bytes_from(
                test::output_of({"openssl", "dgst", "-" + std::string(hash), "-sign", file("rsa.pem"), input}));
            const TBytes signature = key->sign(message, hash);
            EXPECT_EQ(signature, expected) << hash << " " << message;
            EXPECT_EQ(signature.size(), 256U);
            EXPECT_TRUE(public_key->check_sign(message, expected)) << hash;
            EXPECT_FALSE(public_key->check_sign(std::string(message) + "!", expected)) << hash;
        }
    }
    // The hash name is looked up in any letter case; an unknown one signs nothing.
    EXPECT_EQ(key->sign("m", "SHA256"), key->sign("m", "sha256"));
    EXPECT_TRUE(key->sign("m", "whirlpool").empty());

    // A list of hashes refuses a signature under any other, however sound.
    const std::array<std::string_view, 2> sha_family = {"sha1", "sha256"};
    const std::string input = write("message.txt", "m");
    for (const auto& [hash, accepted] :
         {std::pair{"sha1", true}, {"sha256", true}, {"md5", false}, {"sha512", false}}) {
        const TBytes signature =
            bytes_from(test::output_of({"openssl", "dgst", "-" + std::string(hash), "-sign", file("rsa.pem"), input}));
        EXPECT_TRUE(public_key->check_sign(bytes_of("m"), signature)) << hash;
        EXPECT_EQ(public_key->check_sign(bytes_of("m"), signature, sha_family), accepted) << hash;
    }

    // A stretch of a longer text, given by its ends.
    const std::string answer = "head|signed part|tail";
    const TBytes signature = key->sign("signed part", "sha1");
    EXPECT_TRUE(public_key->check_sign(answer.data() + 5, answer.data() + 16, signature));
    EXPECT_FALSE(public_key->check_sign(answer.data() + 5, answer.data() + 15, signature));
}

TEST_F(OpenSslKeys, KeyTextsLoadByTheirLayout) {
    // PKCS #8, OpenSSL's default private form, and PKCS #1 RSAPublicKey are sequences without a key we read.
    const std::string pkcs8 = file("pkcs8.pem");
    (void)test::output_of({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", file("rsa.pem"), "-out", pkcs8});
    const std::string pkcs1_public = file("pkcs1.pub");
    (void)test::output_of({"openssl", "rsa", "-in", file("rsa.pem"), "-RSAPublicKey_out", "-out", pkcs1_public});
    for (const std::string& path : {pkcs8, pkcs1_public}) {
        auto key = new_rsa_key();
        EXPECT_TRUE(key->LoadFromFile(path)) << path;
        EXPECT_FALSE(key->have_public_key()) << path;
        EXPECT_FALSE(key->have_private_key()) << path;
    }

    // The bare Base64 of the DER, and a public key under another algorithm identifier, load too.
    const std::string pem = test::output_of({"openssl", "rsa", "-pubin", "-in", file("rsa.pub")});
    const std::string body = std::regex_replace(pem, std::regex("-----[^-]+-----|\\s"), "");
    auto bare = new_rsa_key();
    EXPECT_TRUE(bare->Load(body));
    EXPECT_TRUE(bare->have_public_key());
    TBytes der = base64_decode(body).value;
    const TBytes rsa_encryption = from_hex("2a864886f70d010101");
    const auto oid = std::search(der.begin(), der.end(), rsa_encryption.begin(), rsa_encryption.end());
    ASSERT_NE(oid, der.end());
    oid[8] = std::byte{0x0A};
    auto other_algorithm = new_rsa_key();
    EXPECT_TRUE(other_algorithm->Load(base64_encode(der)));
    const TBytes signature = loaded("rsa.pem")->sign("m", "sha256");
    EXPECT_TRUE(other_algorithm->check_sign("m", signature));

    auto broken = new_rsa_key();
    EXPECT_FALSE(broken->Load("-----BEGIN PUBLIC KEY-----\n*not base64*\n-----END PUBLIC KEY-----\n"));
    EXPECT_FALSE(broken->Load(base64_encode(from_hex("020101"))));
    EXPECT_THROW((void)broken->LoadFromFile(file("missing.pem")), EStreamError);
}

TEST_F(OpenSslKeys, SigningWithOnlyThePublicHalfUsesE) {
    const auto public_key = loaded("rsa.pub");
    const std::optional<TBytes> block = pkcs1_pad_block(bytes_of("m"), 256, "sha256");
    ASSERT_TRUE(block);
    const std::string input = write("block.bin", text_of(*block));
    const TBytes expected =
        bytes_from(test::output_of({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", file("rsa.pub"), "-pkeyopt",
                                    "rsa_padding_mode:none", "-in", input}));
    EXPECT_EQ(public_key->sign("m", "sha256"), expected);
}

TEST_F(OpenSslKeys, ForgeriesAreRefused) {
    const auto key = loaded("rsa3.pem");
    const auto public_key = loaded("rsa3.pub");
    constexpr std::size_t k = 128;
    const std::string message = "update manifest";
    const TBytes digest_info = find_hash("sha1")->hash(bytes_of(message), DigestForm::der);
    const TBytes good = *pkcs1_pad_block(bytes_of(message), k, "sha1");
    const TBytes good_signature = key->sign(message, "sha1");
    ASSERT_EQ(raw_private("rsa3.pem", good), good_signature);
    ASSERT_TRUE(public_key->check_sign(message, good_signature));

    // Blocks in which a lax check finds the right DigestInfo, each signed with the private key.
    const auto block_of = [&](std::uint8_t type, std::uint8_t separator, const TBytes& info, std::size_t trailing) {
        TBytes block = {std::byte{0}, std::byte{type}};
        block.insert(block.end(), k - 3 - info.size() - trailing, std::byte{0xFF});
        block.push_back(std::byte{separator});
        block.insert(block.end(), info.begin(), info.end());
        block.insert(block.end(), trailing, std::byte{0xAB});
        return block;
    };
    TBytes zero_padding(k - digest_info.size(), std::byte{0});
    zero_padding.insert(zero_padding.end(), digest_info.begin(), digest_info.end());
    // The digest followed by more bytes, inside a DigestInfo whose lengths say so.
    TBytes longer_digest = digest_info;
    longer_digest.insert(longer_digest.end(), 4, std::byte{0x11});
    longer_digest[1] = static_cast<std::byte>(std::to_integer<int>(longer_digest[1]) + 4);
    longer_digest[digest_info.size() - 21] = std::byte{24};
    const std::vector<std::pair<std::string, TBytes>> blocks = {
        {"zeros in place of the padding", zero_padding},
        {"trailing bytes", block_of(1, 0, digest_info, 3)},
        {"an over-long digest", block_of(1, 0, longer_digest, 0)},
        {"block type 2", block_of(2, 0, digest_info, 0)},
        {"no zero after the padding", block_of(1, 0xFF, digest_info, 0)},
    };
    for (const auto& [what, block] : blocks) {
        ASSERT_EQ(block.size(), k) << what;
        EXPECT_FALSE(public_key->check_sign(message, raw_private("rsa3.pem", block))) << what;
    }

    // A cube root that gives 00 01 FF 00 DigestInfo and then garbage, made without the private key.
    const std::string forged_hex = test::python_output(R"(
import sys
k, info = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
prefix = b"\x00\x01\xff\x00" + info
low = int.from_bytes(prefix + b"\x00" * (k - len(prefix)), "big")
high = int.from_bytes(prefix + b"\xff" * (k - len(prefix)), "big")
root = 1 << ((high.bit_length() + 2) // 3)
while True:
    step = (2 * root + high // (root * root)) // 3
    if step >= root:
        break
    root = step
assert low <= root ** 3 <= high
print(root.to_bytes(k, "big").hex())
)",
                                                       {std::to_string(k), bytes_to_hex(digest_info)});
    const TBytes forged = from_hex(forged_hex.substr(0, forged_hex.find('\n')));
    EXPECT_FALSE(public_key->check_sign(message, forged));

    // S + n, and signatures that are empty or too long.
    const auto* rsa = dynamic_cast<const TRSAKey*>(public_key.get());
    BigInt s_plus_n;
    s_plus_n.read(good_signature, ByteOrder::big_endian);
    s_plus_n.add_bn(s_plus_n, rsa->modulus());
    EXPECT_FALSE(public_key->check_sign(message, s_plus_n.write(ByteOrder::big_endian)));
    TBytes padded_too_long = good_signature;
    padded_too_long.insert(padded_too_long.begin(), std::byte{0});
    EXPECT_FALSE(public_key->check_sign(message, padded_too_long));
    EXPECT_FALSE(public_key->check_sign(message, TBytes{}));
    EXPECT_FALSE(public_key->check_sign(message, TBytes(100000, std::byte{0xFF})));
    EXPECT_FALSE(public_key->check_sign(message, TBytes(k, std::byte{0xFF})));
}

TEST(RsaKey, GeneratedPairSurvivesTheArrayConstants) {
    TRSAKey key;
    ASSERT_TRUE(key.Generate(1024, 2));
    EXPECT_EQ(key.modulus().msb(), 1024U);
    EXPECT_TRUE(key.check(4));
    const std::string text = key.ExtractKeysForBinStorage("svc");

    // Every block's bytes, least significant first.
    std::map<std::string, TBytes> values;
    const std::regex block(R"((\w+): Array\[0\.\.(\d+)-1\] of byte =   \(\r\n    ([^;]*)\r\n  \);\r\n)");
    std::size_t covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
        const std::string digits = std::regex_replace((*it)[3].str(), std::regex(R"([$, \r\n])"), "");
        values[(*it)[1]] = from_hex(digits);
        EXPECT_EQ(values[(*it)[1]].size(), std::stoul((*it)[2])) << (*it)[1];
        covered += (*it).length();
    }
    const std::string marker =
        "// **************** Do not copy below this line for public application ****************\r\n";
    EXPECT_EQ(covered + marker.size(), text.size());
    EXPECT_NE(text.find("svc_publicExponent: Array[0..3-1] of byte =   (\r\n    $01, $00, $01\r\n  );\r\n" + marker +
                        "svc_private: "),
              std::string::npos);
    for (std::string_view name : {"svc_modulus", "svc_publicExponent", "svc_private", "svc_prime1", "svc_prime2",
                                  "svc_exponent1", "svc_exponent2", "svc_coeff"}) {
        EXPECT_TRUE(values.contains(std::string(name))) << name;
    }

    // Python checks the arithmetic of the pair.
    std::vector<std::string> numbers;
    for (std::string_view name : {"svc_modulus", "svc_publicExponent", "svc_private", "svc_prime1", "svc_prime2",
                                  "svc_exponent1", "svc_exponent2", "svc_coeff"}) {
        numbers.push_back(bytes_to_hex(values[std::string(name)]));
    }
    EXPECT_EQ(test::python_output(R"(
import sys
n, e, d, p, q, dp, dq, qi = (int.from_bytes(bytes.fromhex(a), "little") for a in sys.argv[1:])
assert n == p * q and p > q and e == 65537
assert e * d % ((p - 1) * (q - 1)) == 1
assert dp == d % (p - 1) and dq == d % (q - 1) and qi * q % p == 1
print("ok")
)",
                                  numbers),
              "ok\n");

    // The buffer form reads what was printed; the array form reads the same bytes the other way round.
    auto verifier = new_rsa_key();
    verifier->LoadPublicKey(LittleEndianBytes{values["svc_modulus"]}, LittleEndianBytes{values["svc_publicExponent"]});
    const TBytes signature = key.sign("payload", "sha256");
    EXPECT_TRUE(verifier->check_sign("payload", signature));
    EXPECT_EQ(verifier->ExtractKeysForBinStorage("svc"), text.substr(0, text.find(marker)));
    TBytes modulus = values["svc_modulus"], exponent = values["svc_publicExponent"];
    std::ranges::reverse(modulus);
    std::ranges::reverse(exponent);
    auto big_endian = new_rsa_key();
    big_endian->LoadPublicKey(BigEndianBytes{modulus}, BigEndianBytes{exponent});
    EXPECT_TRUE(big_endian->check_sign("payload", signature));
    big_endian->LoadPublicKey(BigEndianBytes{values["svc_modulus"]}, BigEndianBytes{values["svc_publicExponent"]});
    EXPECT_FALSE(big_endian->check_sign("payload", signature));

    // A private key from its raw parts signs the same; it has no public half, so it verifies nothing.
    auto raw_private = new_rsa_key();
    TBytes d = values["svc_private"];
    std::ranges::reverse(d);
    raw_private->LoadPrivateKey(BigEndianBytes{modulus}, BigEndianBytes{d});
    EXPECT_EQ(raw_private->sign("payload", "sha256"), signature);
    EXPECT_FALSE(raw_private->have_public_key());
    EXPECT_FALSE(raw_private->check_sign("payload", signature));
}

TEST(RsaKey, SignaturesKeepTheirLengthAndShortOnesVerify) {
    TRSAKey key;
    ASSERT_TRUE(key.Generate(512, 2));
    auto verifier = new_rsa_key();
    verifier->LoadPublicKey(BigEndianBytes{key.modulus().write(ByteOrder::big_endian)},
                            BigEndianBytes{key.public_exponent().write(ByteOrder::big_endian)});
    // About one signature in 256 begins with a zero byte.
    bool found = false;
    for (int i = 0; i < 5000 && !found; ++i) {
        const std::string message = "message " + std::to_string(i);
        const TBytes signature = key.sign(message, "sha1");
        ASSERT_EQ(signature.size(), 64U);
        if (signature[0] == std::byte{0}) {
            found = true;
            EXPECT_TRUE(verifier->check_sign(message, ByteView(signature).subspan(1)));
            EXPECT_TRUE(verifier->check_sign(message, signature));
        }
    }
    EXPECT_TRUE(found);
}

TEST(RsaKey, SmallAndBrokenKeys) {
    auto key = new_rsa_key();
    EXPECT_TRUE(key->sign("m", "sha1").empty());
    EXPECT_FALSE(key->check_sign("m", TBytes(8, std::byte{1})));
    EXPECT_EQ(key->ExtractKeysForBinStorage("k"), "");
    EXPECT_FALSE(key->check(1));

    // 256 bits can't hold a SHA-256 DigestInfo of 51 bytes; an even modulus signs and verifies nothing.
    TRSAKey small;
    ASSERT_TRUE(small.Generate(256, 2));
    EXPECT_EQ(small.modulus().msb(), 256U);
    EXPECT_TRUE(small.sign("m", "sha256").empty());
    TRSAKey medium;
    ASSERT_TRUE(medium.Generate(512, 2));
    EXPECT_EQ(medium.sign("m", "md5").size(), 64U);
    TBytes even = medium.modulus().write(ByteOrder::big_endian);
    even.back() &= std::byte{0xFE};
    key->LoadPublicKey(BigEndianBytes{even}, BigEndianBytes{from_hex("010001")});
    EXPECT_TRUE(key->sign("m", "md5").empty());
    EXPECT_FALSE(key->check_sign("m", TBytes(64, std::byte{1})));

    // A public key's text: two blocks, 16 bytes a line, and no marker.
    TBytes modulus(17);
    for (std::size_t i = 0; i < modulus.size(); ++i) {
        modulus[i] = static_cast<std::byte>(0xE0 + i);
    }
    key->LoadPublicKey(LittleEndianBytes{modulus}, LittleEndianBytes{from_hex("03")});
    EXPECT_EQ(key->ExtractKeysForBinStorage("k"),
              "k_modulus: Array[0..17-1] of byte =   (\r\n"
              "    $E0, $E1, $E2, $E3, $E4, $E5, $E6, $E7, $E8, $E9, $EA, $EB, $EC, $ED, $EE, $EF,\r\n"
              "    $F0\r\n"
              "  );\r\n"
              "k_publicExponent: Array[0..1-1] of byte =   (\r\n"
              "    $03\r\n"
              "  );\r\n");
    EXPECT_THROW((void)key->Generate(4, 2), EBnError);
}

}  // namespace
}  // namespace zorv
