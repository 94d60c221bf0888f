#include <gtest/gtest.h>

#include "core/base/stream.hpp"
#include "core/crypto/hash.crc32.hpp"
#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/crypto/hash.sha512.hpp"

namespace zorv {
namespace {

std::string hex(ByteView bytes) {
    return bytes_to_hex(bytes);
}

std::string message_of(const auto& call) {
    try {
        call();
    } catch (const EHashException& error) {
        return error.what();
    }
    return "no exception";
}

TEST(HashCore, ConstructionSelectsByNameBitSizeOrIdentifier) {
    EXPECT_EQ(Tsha2().hash_name(), "sha256");
    EXPECT_EQ(Tsha2().hash_bitsize(), 256);
    EXPECT_EQ(Tsha2("224").hash_name(), "sha224");
    EXPECT_EQ(TSha512("224").hash_name(), "sha512-224");
    EXPECT_EQ(THaval("256").hash_name(), "haval256.3");
    EXPECT_EQ(TRipeMD("128").hash_name(), "rmd128");
    EXPECT_EQ(Tsha2(THash::by_oid, Tsha2("sha224").getoid()).hash_bitsize(), 224);
    EXPECT_EQ(hex(THaval("haval224.4").getoid()).substr(22), "09");
    EXPECT_EQ(THaval(THash::by_oid, THaval("haval256.5").getoid()).hash_name(), "haval256.5");
    EXPECT_EQ(message_of([] { Tsha2 hash("SHA256"); }), "The hash method \"SHA256\" is unsupported by this object.");
    EXPECT_EQ(message_of([] { Tsha2 hash(" 224"); }), "The hash method \" 224\" is unsupported by this object.");
    EXPECT_EQ(message_of([] {
                  TMD5 hash(THash::by_oid, oid_octets({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x06}));
              }),
              "The hash method \"1.2.840.113549.2.6\" is unsupported by this object.");
}

TEST(HashCore, StatesFollowTheComputation) {
    TMD5 md5;
    EXPECT_EQ(md5.hash_state(), EHashState::hashstate_burned);
    EXPECT_EQ(message_of([&] { md5.Finish(nullptr); }), "Can't finish an uninitialized hash");
    md5.Update("", 0);  // an empty input still starts a computation
    EXPECT_EQ(md5.hash_state(), EHashState::hashstate_initialized);
    EXPECT_EQ(hex(md5.finalize()), "d41d8cd98f00b204e9800998ecf8427e");
    md5.Update("ignored");
    md5.Init();
    md5.Update("abc");
    EXPECT_EQ(hex(md5.finalize()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5.hash_AsHex("abc", LetterCase::upper), "900150983CD24FB0D6963F7D28E17F72");

    const auto fast = TMD5::FastCreate();
    EXPECT_EQ(fast->hash_name(), "");
    fast->Update("abc");
    EXPECT_EQ(fast->hex_string(), "900150983cd24fb0d6963f7d28e17f72");
    for (THash* hash : std::initializer_list<THash*>{new TSha512, new THaval}) {
        const std::unique_ptr<THash> owned(hash);
        hash->Update("x");
        (void)hash->finalize();
        EXPECT_EQ(message_of([&] { (void)hash->finalize(); }), "Can't finish an uninitialized hash")
            << hash->hash_name();
    }
}

TEST(HashCore, InputFormsAndDigestForms) {
    TSha1 sha1;
    sha1.Update("\u00E9");
    TSha1 bytes;
    bytes.Update(to_bytes("\xC3\xA9"));
    EXPECT_EQ(sha1.finalize(), bytes.finalize());

    std::array<std::byte, 4> four{};
    sha1.Update("abc");
    EXPECT_EQ(sha1.finalize(four), 20);
    EXPECT_EQ(hex(four), "a9993e36");

    EXPECT_EQ(Tsha2().hash_AsB64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(Tsha2().hash_AsB64("abc", Base64Alphabet::url_safe), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=");

    const struct {
        const char* name;
        std::size_t size;
        const char* prefix;
    } der_cases[] = {
        {"sha256", 51, "3031300d060960864801650304020105000420"},
        {"md5", 34, "3020300c06082a864886f70d020505000410"},
        {"sha1", 35, "3021300906052b0e03021a05000414"},
    };
    for (const auto& c : der_cases) {
        const IHash hash = find_hash(c.name);
        const TBytes info = hash->hash("abc", DigestForm::der);
        EXPECT_EQ(info.size(), c.size) << c.name;
        EXPECT_TRUE(hex(info).starts_with(c.prefix)) << c.name;
        EXPECT_TRUE(hex(info).ends_with(hash->hash_AsHex("abc"))) << c.name;
    }
}

TEST(HashCore, StreamsAreReadFromTheirPosition) {
    TMemoryStream stream(to_bytes(std::string(200000, 'z') + "abc"));
    stream.set_position(200000);
    EXPECT_EQ(hex(TMD5().hash(stream)), "900150983cd24fb0d6963f7d28e17f72");
    stream.set_position(200000);
    TMD5 md5;
    md5.Update(stream, 1000);  // more than remains: no error
    EXPECT_EQ(hex(md5.finalize()), "900150983cd24fb0d6963f7d28e17f72");
    stream.set_position(0);
    md5.Update(stream, 0);
    EXPECT_EQ(stream.position(), 0);
    EXPECT_EQ(md5.hash_state(), EHashState::hashstate_burned);
    EXPECT_THROW(md5.Update(stream, -1), std::length_error);
}

TEST(HashCore, FoldsToFixedWidths) {
    // Values of the CityHash-style combination computed independently from the SHA-1 of "abc".
    TSha1 sha1;
    sha1.Update("abc");
    EXPECT_EQ(sha1.Finish64(), 0x14E2DF6DCFD38A58U);
    sha1.Update("abc");
    EXPECT_EQ(sha1.Finish32(), 0xC52FFC8FU);
    sha1.Update("abc");
    EXPECT_EQ(sha1.Finish16(), 0x6BBDU);
    sha1.Update("abc");
    EXPECT_EQ(sha1.Finish08(), 0xACU);
    // A CRC-32 digest stays as it is at its own width, and is zero-extended to a wider one.
    TCRC32 crc;
    crc.Update("123456789");
    EXPECT_EQ(crc.Finish32(), 0x7F89A189U);
    crc.Update("123456789");
    EXPECT_EQ(crc.Finish64(), 0x7F89A189U);
}

TEST(HashCore, RegistryFindsByNameAndIdentifier) {
    THashList& list = hash_list();
    const THashClass* sha1 = list.find("SHA1");
    ASSERT_NE(sha1, nullptr);
    EXPECT_EQ(*sha1, hash_class_of<TSha1>());
    // Found under any letter case, the object is made with the registered name.
    const IHash upper = find_hash("SHA1");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->hash_name(), "sha1");
    EXPECT_EQ(find_hash("sha1")->hash_bitsize(), 160);
    EXPECT_EQ(find_hash("Haval192.4")->hash_name(), "haval192.4");
    EXPECT_FALSE(find_hash("sha3-256"));
    EXPECT_FALSE(find_hash_by_oid({}));
    EXPECT_EQ(list.find(ByteView{}), nullptr);
    const IHash sha384 = find_hash_by_oid(oid_octets({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}));
    ASSERT_TRUE(sha384);
    EXPECT_EQ(sha384->hash_name(), "sha384");
    EXPECT_EQ(sha384->hash_bitsize(), 384);
    EXPECT_EQ(find_hash_by_oid(Tsha2("sha224").getoid())->hash_bitsize(), 224);
    for (const THashClass& hash_class : list.classes()) {
        for (const THashDescription& description : hash_class.hash_support()) {
            const IHash by_name = find_hash(description.name);
            const IHash by_oid = find_hash_by_oid(description.OID);
            ASSERT_TRUE(by_name && by_oid) << description.name;
            EXPECT_EQ(by_name->hash_name(), description.name);
            EXPECT_EQ(by_oid->hash_name(), description.name);
            EXPECT_EQ(by_name->getoid(), description.OID) << description.name;
        }
    }

    THashList own;
    EXPECT_TRUE(own.registerHash(hash_class_of<TMD5>()));
    EXPECT_FALSE(own.registerHash(hash_class_of<TMD5>()));
    EXPECT_EQ(own.classes().size(), 1U);
    EXPECT_FALSE(own.unregisterHash(hash_class_of<TRipeMD>()));
    EXPECT_TRUE(own.unregisterHash(hash_class_of<TMD5>()));
    EXPECT_FALSE(own.find_hash("md5"));
}

}  // namespace
}  // namespace zorv
