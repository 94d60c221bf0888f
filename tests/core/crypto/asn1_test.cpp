#include <gtest/gtest.h>

#include <random>

#include "core/crypto/asn1.hpp"
#include "core/crypto/bigint.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TBytes bytes(std::string_view hex) {
    return hex_to_bytes(hex).value;
}

TEST(Asn1, ParsesTheShapesOfKeysAndRefusesOthers) {
    TASN1Sequence sequence;
    ASSERT_TRUE(sequence.Parse(bytes("3003020105")));
    ASSERT_EQ(sequence.Count(), 1U);
    EXPECT_EQ(sequence.GetValues(0).Tag(), 2);
    BigInt five;
    sequence.GetValues(0).Write(five);
    EXPECT_EQ(five.get_int(), 5);
    EXPECT_EQ(sequence.GetTagCount(2), 1U);
    EXPECT_EQ(sequence.GetTagValues(2, 1), nullptr);
    EXPECT_NE(sequence.GetTagValues(2, 0), nullptr);
    EXPECT_THROW((void)sequence.GetValues(1), std::out_of_range);

    const struct {
        const char* hex;
        bool valid;
        std::size_t consumed;
    } cases[] = {
        {"3080", true, 2},                   // the indefinite form: an empty sequence
        {"3003a00100", false, 0},            // a context tag inside
        {"00003000", true, 4},               // zero bytes before the value are skipped
        {"3089", false, 0},                  // nine length bytes
        {"3084ffffffff", false, 0},          // longer than the buffer
        {"3088ffffffffffffffff", false, 0},  // a length that would wrap
        {"30050201", false, 0},              // content cut short
        {"", false, 0},
        {"310302010500", true, 5},  // a set; bytes after the value are ignored
        {"0a0101", false, 0},       // ENUMERATED is not read
    };
    for (const auto& c : cases) {
        TASN1Sequence parsed;
        const TBytes data = bytes(c.hex);
        EXPECT_EQ(parsed.Parse(data), c.valid) << c.hex;
        if (c.valid) {
            ByteView rest = ByteView(data).subspan(c.hex == std::string_view("00003000") ? 2 : 0);
            ASSERT_TRUE(TASN1Sequence().parse_ptr(rest));
            EXPECT_EQ(data.size() - rest.size(), c.consumed) << c.hex;
        }
    }
    EXPECT_FALSE(TASN1Sequence().Parse(bytes("3000"), 2));  // an offset at or past the end

    TBytes long_content = bytes("0482 0100");
    long_content.resize(4 + 256, std::byte{7});
    TASN1BaseValue octets;
    ASSERT_TRUE(octets.Parse(long_content));
    EXPECT_EQ(octets.Data().size(), 256U);
}

TEST(Asn1, IntegersAndIdentifiers) {
    TASN1BaseValue value;
    value.set_Data(bytes("0102"));
    EXPECT_EQ(value.AsInteger(), 0x0201U);
    value.set_AsInteger(0x0201);
    EXPECT_EQ(bytes_to_hex(value.Data()), "0102");
    value.set_AsInteger(0);
    EXPECT_EQ(bytes_to_hex(value.Data()), "00");
    value.set_AsOID("1.2.840.113549.1.1.1");
    EXPECT_EQ(bytes_to_hex(value.Data()), "2a864886f70d010101");
    EXPECT_EQ(value.AsOID(), "1.2.840.113549.1.1.1");
    BigInt big;
    big.read_string("-0100FF", 16);
    value.Read(big);
    EXPECT_EQ(bytes_to_hex(value.Data()), "0100ff");
}

TEST(Asn1, DeepOrMutatedInputNeverCrashes) {
    // 32 levels are read; one more is refused rather than recursing on.
    auto nested = [](int levels) {
        TBytes data;
        for (int i = 0; i < levels; ++i) {
            data.insert(data.begin(), {std::byte{0x30}, std::byte{static_cast<std::uint8_t>(2 * i)}});
        }
        return data;
    };
    EXPECT_TRUE(TASN1Sequence().Parse(nested(32)));
    EXPECT_FALSE(TASN1Sequence().Parse(nested(33)));
    // 100000 levels, each header with a four-byte length.
    constexpr std::uint32_t levels = 100000;
    TBytes deep;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t length = 6 * (levels - 1 - level);
        deep.insert(deep.end(), {std::byte{0x30}, std::byte{0x84}, static_cast<std::byte>(length >> 24),
                                 static_cast<std::byte>(length >> 16), static_cast<std::byte>(length >> 8),
                                 static_cast<std::byte>(length)});
    }
    EXPECT_FALSE(TASN1Sequence().Parse(deep));

    const TBytes key = bytes(
        "3082013a020100024100c4f1ba3b2c4a9b7d3e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c"
        "4d"
        "5e6f708192a3b4c5d6e7f809102030100010240112233445566778899aabbccddeeff00112233445566778899aabbccddeeff001122334"
        "4"
        "5566778899aabbccddeeff00112233445566778899aabbccddeeff0102210100f1e2d3c4b5a6978877665544332211ffeeddccbbaa9988"
        "776"
        "65544332211");
    std::mt19937 random(8);
    for (int round = 0; round < 20000; ++round) {
        TBytes mutated = key;
        for (int k = 0; k < 3; ++k) {
            mutated[random() % mutated.size()] = static_cast<std::byte>(random());
        }
        mutated.resize(random() % (mutated.size() + 1));
        TASN1Sequence sequence;
        (void)sequence.Parse(mutated, random() % 4);
    }
}

TEST(Asn1, DecodesKeyTexts) {
    const std::string der_base64 = test::python_output(R"(
import base64
print(base64.b64encode(bytes.fromhex("300602010102017f")).decode())
)");
    const std::string body = std::string(der_base64.substr(0, der_base64.find('\n')));
    TASN1Sequence sequence;
    std::string header;
    ASSERT_TRUE(pem_decode("-----BEGIN RSA PUBLIC KEY-----\r\n" + body.substr(0, 4) + "\n" + body.substr(4) +
                               "\n-----END RSA PUBLIC KEY-----\n",
                           header, sequence));
    EXPECT_EQ(header, "-----BEGIN RSA PUBLIC KEY-----");
    EXPECT_EQ(sequence.Count(), 2U);
    EXPECT_EQ(sequence.GetValues(1).AsInteger(), 0x7FU);
    header.clear();
    ASSERT_TRUE(pem_decode("  \n" + body, header, sequence));
    EXPECT_EQ(header, "");
    EXPECT_EQ(sequence.Count(), 2U);  // cleared before parsing
    EXPECT_FALSE(pem_decode("-----BEGIN RSA PUBLIC KEY-----\n-----END RSA PUBLIC KEY-----\n", header, sequence));
    EXPECT_FALSE(pem_decode("-----BEGIN X-----\n%%%%\n", header, sequence));
}

}  // namespace
}  // namespace zorv
