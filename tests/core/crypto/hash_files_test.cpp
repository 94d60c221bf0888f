#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/crypto/hash.files.hpp"
#include "core/crypto/hash.hmac.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/platform/descriptor.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

std::string sha1sum(const std::string& path) {
    return test::output_of({"sha1sum", path}).substr(0, 40);
}

std::string sampled(const std::string& path) {
    const auto digest = TSha1().hash_file(path);
    return digest ? bytes_to_hex(*digest) : "none";
}

TEST(HashFiles, WholeFilesEqualSha1sumWhereSamplingDoesNot) {
    const test::Sandbox home;
    std::string content = pattern(3000000);
    const std::string path = home.write("big.bin", content);
    EXPECT_EQ(sha1_file_hex(path), sha1sum(path));
    EXPECT_EQ(bytes_to_hex(sha1_file(path)), sha1sum(path));
    EXPECT_EQ(sha1_text_hex(path), sha1sum(path));
    const std::string sampled_before = sampled(path);
    content[100000] = static_cast<char>(content[100000] ^ 0x40);
    home.write("big.bin", content);
    EXPECT_EQ(sha1_file_hex(path), sha1sum(path));
    EXPECT_EQ(sampled(path), sampled_before);
    // The samples: the first, middle and last 32 KiB.
    content[1500000 + 5] = static_cast<char>(content[1500000 + 5] ^ 1);
    home.write("big.bin", content);
    EXPECT_NE(sampled(path), sampled_before);
}

TEST(HashFiles, FilesUpToOneMebibyteAreHashedWhole) {
    const test::Sandbox home;
    std::string content = pattern(1048576);
    const std::string path = home.write("whole.bin", content);
    EXPECT_EQ(sampled(path), sha1sum(path));
    content += "x";
    home.write("whole.bin", content);
    const std::string samples = sampled(path);
    const std::string bytes_sampled =
        content.substr(0, 32768) + content.substr(524288, 32768) + content.substr(content.size() - 32768);
    EXPECT_EQ(samples, TSha1().hash_AsHex(bytes_sampled));
    EXPECT_EQ(sampled(home.path("missing")), "none");
    std::array<std::byte, 20> untouched{};
    EXPECT_FALSE(TSha1().hash_file(home.path("missing"), untouched.data()));
    EXPECT_EQ(untouched, (std::array<std::byte, 20>{}));
}

TEST(HashFiles, ListsAndFailures) {
    const test::Sandbox home;
    const std::string a = home.write("a", pattern(70000));
    const std::string b = home.write("b", "tail");
    const std::string both = home.write("ab", pattern(70000) + "tail");
    const TFilesSha1 none = sha1_files({});
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(bytes_to_hex(none.digest).starts_with("da39a3ee"));
    const std::vector<std::string> two = {a, b};
    const TFilesSha1 joined = sha1_files(two);
    EXPECT_EQ(joined.total, 70004);
    EXPECT_EQ(bytes_to_hex(joined.digest), sha1sum(both));
    const std::vector<std::string> broken = {a, home.path("missing"), b};
    const TFilesSha1 failed = sha1_files(broken);
    EXPECT_EQ(failed.total, -1);
    EXPECT_TRUE(failed.digest.empty());
    EXPECT_THROW((void)sha1_file_hex(home.path("missing")), EStreamError);
    EXPECT_THROW((void)sha1_text_hex(home.path("")), EStreamError);
    EXPECT_TRUE(sha1_utf8_hex("").starts_with("da39a3ee"));
    EXPECT_EQ(sha1_utf8_hex("\u00E9"), TSha1().hash_AsHex(to_bytes("\xC3\xA9")));
}

TEST(HashFiles, FileOpenForWritingIsHashedAsItStands) {
    const test::Sandbox home;
    const std::string path = home.write("growing", "abc");
    const Descriptor writer = Descriptor::open(path, O_WRONLY | O_APPEND);
    ASSERT_TRUE(writer);
    EXPECT_EQ(sha1_text_hex(path), sha1_utf8_hex("abc"));
    EXPECT_EQ(sha1_file_hex(path), sha1_utf8_hex("abc"));
}

TEST(HashFiles, HmacMeetsRfc2202) {
    const struct {
        const char* hash;
        std::string key, data;
        const char* expected;
    } cases[] = {
        {"md5", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"md5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {"md5", std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"md5", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"sha1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"SHA1", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"sha1", std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"sha1", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_to_hex(hmac(c.hash, bytes_of(c.key), bytes_of(c.data))), c.expected) << c.hash << c.data;
    }
    EXPECT_THROW((void)hmac("sha3", {}, {}), EHashException);
}

TEST(HashFiles, HmacOfWideBlockHashesEqualsPython) {
    const std::string key(131, 'k');
    const std::string expected = test::python_output(R"(
import hmac, sys
for name in sys.argv[1:]:
    for key in (b"short", b"k" * 131):
        print(hmac.new(key, b"message", name).hexdigest())
)",
                                                     {"sha256", "sha384", "sha512"});
    std::string ours;
    for (const char* name : {"sha256", "sha384", "sha512"}) {
        for (const std::string& k : {std::string("short"), key}) {
            ours += bytes_to_hex(hmac(name, bytes_of(k), bytes_of("message"))) + "\n";
        }
    }
    EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace zorv
