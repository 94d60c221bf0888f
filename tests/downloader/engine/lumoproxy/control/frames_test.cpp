#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TProxyApiKey test_key() {
    TProxyApiKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::byte>(0xA0 + i);
    }
    return key;
}

tproxy_command_header sample() {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_peek_client_data);
    header.tag = 0x1122334455667788ULL;
    header.api_version = 3;
    header.proxy_version = 4;
    header.param1 = 0x01020304;
    header.set_param64(2, 0x0000000A0000000BULL);
    header.param6 = 6;
    header.data_length = 5;
    return header;
}

TEST(ProxyFrames, LayoutIsLittleEndianWithoutPadding) {
    const auto bytes = sample().to_bytes();
    EXPECT_EQ(bytes[8], std::byte{0x88});
    EXPECT_EQ(bytes[15], std::byte{0x11});
    EXPECT_EQ(bytes[16], std::byte{5});
    EXPECT_EQ(bytes[18], std::byte{3});
    EXPECT_EQ(bytes[19], std::byte{4});
    EXPECT_EQ(bytes[20], std::byte{0x04});
    EXPECT_EQ(bytes[24], std::byte{0x0B});
    EXPECT_EQ(bytes[28], std::byte{0x0A});
    EXPECT_EQ(bytes[40], std::byte{6});
    EXPECT_EQ(bytes[44], std::byte{5});
    const tproxy_command_header back = tproxy_command_header::from_bytes(bytes);
    EXPECT_EQ(back.to_bytes(), bytes);
    EXPECT_EQ(back.param64(2), 0x0000000A0000000BULL);
}

TEST(ProxyFrames, SignaturesCoverTheHeaderAndTheData) {
    const TProxyApiKey key = test_key();
    tproxy_command_header header = sample();
    header.sign(key);
    const std::string data = "hello";
    header.sign_data(key, bytes_of(data));
    ASSERT_TRUE(header.check_signature(key));
    EXPECT_TRUE(header.check_data_signature(key, bytes_of(data)));
    EXPECT_FALSE(header.check_data_signature(key, bytes_of("hellO")));
    EXPECT_FALSE(header.check_data_signature(key, bytes_of("hell")));

    const auto good = header.to_bytes();
    for (std::size_t bit = 0; bit < 48 * 8; ++bit) {
        auto bytes = good;
        bytes[bit / 8] ^= static_cast<std::byte>(1U << (bit % 8));
        ASSERT_FALSE(tproxy_command_header::from_bytes(bytes).check_signature(key)) << bit;
    }
    auto tail = good;
    tail[70] ^= std::byte{0xFF};
    EXPECT_TRUE(tproxy_command_header::from_bytes(tail).check_signature(key));
    TProxyApiKey other = key;
    other[0] ^= std::byte{1};
    EXPECT_FALSE(header.check_signature(other));

    const TSignature first = header.header_signature;
    header.sign(key);
    EXPECT_NE(header.header_signature, first);

    tproxy_command_header empty;
    empty.init(eproxy_command_op::proxy_command_ping);
    empty.data_signature[0] = std::byte{0x5A};
    empty.sign_data(key, bytes_of("ignored"));
    EXPECT_EQ(empty.data_signature[0], std::byte{0x5A});
    EXPECT_TRUE(empty.check_data_signature(key, {}));
}

TEST(ProxyFrames, SignatureMatchesPythonsHmac) {
    const TProxyApiKey key = test_key();
    const std::string data = "{\"json\":true}";
    const TSignature signature = proxy_api_sign(key, bytes_of(data));
    const std::string expected = test::python_output(
        "import hmac, sys\nkey = bytes(range(0xA0, 0xB0))\n"
        "print(hmac.new(key, sys.stdin.buffer.read(), 'md5').hexdigest())",
        {}, data);
    EXPECT_EQ(bytes_to_hex(ByteView(signature)) + "\n", expected);
}

TEST(ProxyFrames, KeyFileIsMadeOnceAndPrivate) {
    const std::string file = proxy_api_key_file();
    const std::optional<TProxyApiKey> first = load_or_create_proxy_api_key();
    ASSERT_TRUE(first);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_size, 16);
    EXPECT_EQ(load_or_create_proxy_api_key(), first);

    const std::string broken = file + ".short";
    ASSERT_EQ(replace_file(broken, bytes_of("short"), 0600), os_error::success);
    EXPECT_EQ(load_or_create_proxy_api_key(broken), std::nullopt);
}

}  // namespace
}  // namespace zorv
