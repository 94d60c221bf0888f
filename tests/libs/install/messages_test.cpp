#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/os/utils.remote_operations.hpp"
#include "libs/install/install_engine.messages.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace install_engine;

std::string hex(ByteView bytes) {
    std::string text;
    for (const std::byte each : bytes) {
        text += fmt::format("{:02x}", std::to_integer<int>(each));
    }
    return text;
}

// The Python client that tests drive the engine with, written from the message layout alone.
std::string client(std::string_view body, const std::vector<std::string>& arguments = {}) {
    return test::python_output("import sys; sys.path.insert(0, '" + test::source_dir +
                                   "/tests/libs/install'); import installer_client as c\n" + std::string(body),
                               arguments);
}

TEST(InstallMessages, RecordsHaveTheStoredLayouts) {
    EXPECT_EQ(stored_size(type_info_of<TInstallItem>()), 128);
    EXPECT_EQ(stored_size(type_info_of<TInstallerMessage>()), 40);
    EXPECT_EQ(stored_size(type_info_of<TRemoteLogEntry>()), 48);
    EXPECT_EQ(hex(layout_signature(type_info_of<TInstallerMessage>())), "36b49e57");
    EXPECT_EQ(hex(layout_signature(type_info_of<TInstallItem>())), "c5a72b6c");
    EXPECT_EQ(hex(layout_signature(type_info_of<TRemoteOpRecord>())), "886788f8");
    // The published values of the hash behind the signatures, as the peer computes them.
    EXPECT_EQ(client("s = b'Four score and seven years ago'\n"
                     "print('%08x %08x %s' % (c.lookup3(s, 0), c.lookup3(s, 1), c.message_signature().hex()))"),
              "17770551 cd628161 36b49e57\n");
    EXPECT_EQ(operation_name(EOperation_code::opcode_download), "opcode_download");
    EXPECT_EQ(result_name(EOperation_result::opres_invalid_parameter), "opres_invalid_parameter");
}

TEST(InstallMessages, PeersReadEachOthersMessages) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_download;
    message.infos = "été 100%";
    message.params = {{"source_url", "http://127.0.0.1/a%20b"}, {"_hdr_Referer", ""}, {"x", std::string(80, 'y')}};
    message.blob = {std::byte{0}, std::byte{0xFF}};
    const std::string decoded = client(
        "cmd, res, infos, params, blob = c.decode(bytes.fromhex(sys.argv[1]))\n"
        "print(cmd, res, infos, params, blob.hex())",
        {hex(installer_message_to_bytes(message))});
    EXPECT_EQ(decoded, "6 0 été 100% [('source_url', 'http://127.0.0.1/a%20b'), ('_hdr_Referer', ''), ('x', '" +
                           std::string(80, 'y') + "')] 00ff\n");

    const std::string image = client(
        "print(c.encode(12, 'op', [('action', 'cancel'), ('action', 'pause')], b'\\x01\\x02', 4).hex(), end='')");
    TBytes bytes;
    for (std::size_t at = 0; at + 1 < image.size(); at += 2) {
        bytes.push_back(static_cast<std::byte>(std::stoi(image.substr(at, 2), nullptr, 16)));
    }
    TInstallerMessage back;
    ASSERT_TRUE(installer_message_from_bytes(bytes, back));
    EXPECT_EQ(back.command, EOperation_code::opcode_action);
    EXPECT_EQ(back.response, EOperation_result::opres_action_failed);
    EXPECT_EQ(back.infos, "op");
    EXPECT_EQ(back.param("action"), "pause");
    EXPECT_EQ(back.param("missing"), std::nullopt);
    EXPECT_EQ(back.blob, (TBytes{std::byte{1}, std::byte{2}}));
    // Another header decodes, and says so.
    std::copy_n("ZRVINSTX", 8, back.HDR.bytes.begin());
    TInstallerMessage other;
    EXPECT_FALSE(installer_message_from_bytes(installer_message_to_bytes(back), other));
    EXPECT_EQ(other.infos, "op");
}

TEST(InstallMessages, InstallListsAndRepliesKeepTheirContent) {
    TInstallItems items(2);
    items[0].id = "cookie";
    items[1].target_path = "/opt/zorv/bin";
    items[1].file_size = 3000;
    items[1].approx_size = true;
    items[1].release_date = 46000.5;
    const TInstallItems back = install_items_from_bytes(install_items_to_bytes(items));
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[0].id, "cookie");
    EXPECT_EQ(back[1].target_path, "/opt/zorv/bin");
    EXPECT_EQ(back[1].file_size, 3000);
    EXPECT_TRUE(back[1].approx_size);
    EXPECT_EQ(back[1].release_date, 46000.5);
    EXPECT_TRUE(install_items_from_bytes(install_items_to_bytes({})).empty());
    EXPECT_EQ(hex(shutdown_reply()), "01000000");

    TInstallerMessage reply;
    reply.command = EOperation_code::opcode_getop;
    reply.response = EOperation_result::opres_success;
    reply.infos = "kept?";
    reply.params = {{"a", "b"}};
    reply.init_response();
    EXPECT_EQ(reply.HDR.text(), message_header);
    EXPECT_EQ(reply.command, EOperation_code::opcode_getop);
    EXPECT_EQ(reply.response, EOperation_result::opres_success);
    EXPECT_TRUE(reply.infos.empty() && reply.params.empty());
}

TEST(InstallMessages, DamagedImagesAreRefusedWithoutCrashing) {
    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_install;
    message.params = {{"nb_res", "2"}};
    message.blob = install_items_to_bytes(TInstallItems(2));
    const TBytes image = installer_message_to_bytes(message);
    // Every byte changed, with the digest corrected by the Python peer, either loads or raises.
    const std::string mutated = client(
        "import hashlib\n"
        "image = bytes.fromhex(sys.argv[1])\n"
        "for at in range(32, len(image)):\n"
        "  for value in (0, 0x7f, 0x80, 0xff):\n"
        "    data = bytearray(image[32:]); data[at - 32] = value\n"
        "    print((image[:12] + hashlib.md5(data).digest() + image[28:32] + bytes(data)).hex())",
        {hex(image)});
    std::size_t count = 0;
    for (std::size_t start = 0; start < mutated.size();) {
        const std::size_t end = mutated.find('\n', start);
        TBytes bytes;
        for (std::size_t at = start; at + 1 < end; at += 2) {
            bytes.push_back(static_cast<std::byte>(std::stoi(mutated.substr(at, 2), nullptr, 16)));
        }
        start = end + 1;
        ++count;
        TInstallerMessage target;
        try {
            if (installer_message_from_bytes(bytes, target) && target.command == EOperation_code::opcode_install) {
                (void)install_items_from_bytes(target.blob);
            }
        } catch (const ERecordLoaderError&) {
        } catch (const EStreamError&) {
        } catch (const std::exception& error) {
            ADD_FAILURE() << "mutation " << count - 1 << ": " << error.what();
        }
    }
    EXPECT_EQ(count, (image.size() - 32) * 4);
}

}  // namespace
}  // namespace zorv
