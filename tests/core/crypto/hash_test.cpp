#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/hash.sha512.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// The same bytes as the peers' scripts make: byte i is the top byte of i * 0x9E3779B1 modulo 2^32.
TBytes sample(std::size_t size) {
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(static_cast<std::uint32_t>(i * 0x9E3779B1U) >> 24);
    }
    return bytes;
}
constexpr const char* sample_python =
    "def sample(n): return bytes(((i * 0x9E3779B1) & 0xFFFFFFFF) >> 24 for i in range(n))\n";

constexpr std::size_t megabyte = 1000000;

std::vector<std::size_t> table_lengths() {
    std::vector<std::size_t> lengths(301);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths.push_back(megabyte);
    return lengths;
}

// Hashes `bytes` through `Update` calls of random sizes, cut by `random`.
std::string split_digest(THash& hash, ByteView bytes, std::mt19937& random) {
    hash.Init();
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t most = bytes.size() - at;
        const std::size_t piece =
            std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(most, 300))(random);
        hash.Update(bytes.subspan(at, piece));
        at += piece;
    }
    return bytes_to_hex(hash.finalize(), LetterCase::lower);
}

std::string ripemd128_by_peer(ByteView bytes) {
    hash_state state;
    rmd128_init(&state);
    rmd128_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<unsigned long>(bytes.size()));
    std::array<std::byte, 16> digest;
    rmd128_done(&state, reinterpret_cast<unsigned char*>(digest.data()));
    return bytes_to_hex(digest, LetterCase::lower);
}

TEST(Hashes, EqualTheirPeersForEveryLengthAndSplit) {
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<THash>()>>> algorithms = {
        {"md5", [] { return std::make_unique<TMD5>(); }},
        {"sha1", [] { return std::make_unique<TSha1>(); }},
        {"sha224", [] { return std::make_unique<Tsha2>("sha224"); }},
        {"sha256", [] { return std::make_unique<Tsha2>(); }},
        {"sha384", [] { return std::make_unique<TSha512>("sha384"); }},
        {"sha512", [] { return std::make_unique<TSha512>(); }},
        {"sha512_224", [] { return std::make_unique<TSha512>("sha512-224"); }},
        {"sha512_256", [] { return std::make_unique<TSha512>("sha512-256"); }},
        {"ripemd160", [] { return std::make_unique<TRipeMD>(); }},
    };
    const std::string expected = test::python_output(std::string(sample_python) + R"(
import hashlib, sys
data = sample(1000000)
for name in sys.argv[1:]:
    for n in list(range(301)) + [len(data)]:
        print(hashlib.new(name, data[:n]).hexdigest())
)",
                                                     [&] {
                                                         std::vector<std::string> names;
                                                         names.reserve(algorithms.size());
                                                         for (const auto& [name, make] : algorithms) {
                                                             names.push_back(name);
                                                         }
                                                         return names;
                                                     }());
    std::istringstream lines(expected);
    const TBytes data = sample(megabyte);
    std::mt19937 random(20261228);
    for (const auto& [name, make] : algorithms) {
        const auto hash = make();
        for (const std::size_t length : table_lengths()) {
            std::string line;
            std::getline(lines, line);
            ASSERT_EQ(split_digest(*hash, ByteView(data).first(length), random), line) << name << ", " << length;
        }
    }
    TRipeMD ripemd128("rmd128");
    for (const std::size_t length : table_lengths()) {
        const ByteView bytes = ByteView(data).first(length);
        ASSERT_EQ(split_digest(ripemd128, bytes, random), ripemd128_by_peer(bytes)) << "rmd128, " << length;
    }
}

TEST(Hashes, HavalEqualsRecordedValues) {
    std::ifstream vectors(ZORV_CRYPTO_DATA "/haval_vectors.txt");
    ASSERT_TRUE(vectors);
    const TBytes data = TBytes(1000);
    std::string line;
    int checked = 0;
    std::mt19937 random(7);
    while (std::getline(vectors, line)) {
        if (line.starts_with('#')) {
            continue;
        }
        std::istringstream fields(line);
        std::string member, digest;
        std::size_t length = 0;
        fields >> member >> length >> digest;
        TBytes message(length);
        for (std::size_t i = 0; i < length; ++i) {
            message[i] = static_cast<std::byte>((i * 7 + 3) % 256);
        }
        THaval haval(member);
        EXPECT_EQ(split_digest(haval, message, random), digest) << member << ", " << length;
        ++checked;
    }
    EXPECT_EQ(checked, 15 * 6);
    EXPECT_EQ(THaval("haval128.3").hash_AsHex("abc"), "9e40ed883fb63e985d299b40cda2b8f2");
    EXPECT_EQ(THaval("haval160.4").hash_AsHex("abc"), "77aca22f5b12cc09010afc9c0797308638b1cb9b");
}

TEST(Hashes, BuggyHavalKeepsItsRunningLength) {
    const auto buggy = THaval::create_buggy();
    EXPECT_EQ(buggy->hash_name(), "haval256.5");
    EXPECT_TRUE(bytes_to_hex(buggy->hash("abc"), LetterCase::lower).starts_with("4abaef95a29102e6"));
    EXPECT_TRUE(bytes_to_hex(buggy->hash("abc"), LetterCase::lower).starts_with("33c277d63a745de8"));
    // The empty message adds nothing to the running length.
    const TBytes first_empty = buggy->hash("");
    EXPECT_EQ(buggy->hash(""), first_empty);
    EXPECT_EQ(buggy->hash_state(), EHashState::hashstate_initialized);
    EXPECT_FALSE(THaval(THash::by_oid, THaval().GetHashList().back().OID).buggy());
}

}  // namespace
}  // namespace zorv
