#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/stream.hpp"
#include "core/path/utils.streams.hpp"
#include "core/storage/utils.rtti_storage.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// Records with the layouts of the install engine's message and install item, whose images other programs read.
ZORV_ENUM(EOpCode, std::uint8_t, "storage.test", op_nop, op_version, op_copy);
ZORV_ENUM(EOpResult, std::uint8_t, "storage.test", res_pending, res_success);

struct TMessage {
    TRawField<8> HDR;
    EOpCode command = EOpCode::op_nop;
    EOpResult response = EOpResult::res_pending;
    std::string infos;
    std::vector<std::pair<std::string, std::string>> params;
    TBytes blob;
};
ZORV_DESCRIBE_RECORD(TMessage, "storage.test", HDR, command, response, infos, params, blob);

struct TItem {
    std::int32_t rr_version = 0;
    std::string id, release_note, file_name, file_version, file_hash, download_link;
    std::int64_t file_size = 0;
    std::int64_t target_size = 0;
    std::string target_path, pre_action, ok_action, ko_action;
    bool approx_size = false;
    double release_date = 0;
    std::string release_flav;
};
ZORV_DESCRIBE_RECORD(TItem, "storage.test", rr_version, id, release_note, file_name, file_version, file_hash,
                     download_link, file_size, target_size, target_path, pre_action, ok_action, ko_action, approx_size,
                     release_date, release_flav);

struct TPlain {
    std::int64_t start = 0;
    std::int32_t running = 0;
};
ZORV_DESCRIBE_RECORD(TPlain, "storage.test", start, running);

// One record as an older and a newer program define it: the fields in another order, and one more.
namespace older {
struct TVersioned {
    std::string name;
    std::int32_t size = 0;
    TLongBool done;
    TPlain plain;
    std::vector<std::string> lines;
    std::array<std::int16_t, 3> triple{};
};
ZORV_DESCRIBE_RECORD(TVersioned, "storage.old", name, size, done, plain, lines, triple);
}  // namespace older

namespace newer {
struct TVersioned {
    std::array<std::int16_t, 3> triple{};
    std::vector<std::string> lines;
    TPlain plain;
    TLongBool done;
    std::int32_t size = 0;
    std::string name;
    std::string extra = "kept";
};
ZORV_DESCRIBE_RECORD(TVersioned, "storage.new", triple, lines, plain, done, size, name, extra);
}  // namespace newer

using TForward = older::TVersioned;
using TBackward = newer::TVersioned;

constexpr std::uint8_t flags_9 = rsf::utf8 | rsf::digest;

template <class T>
TBytes image_of(const T& record, std::uint8_t flags) {
    TMemoryStream stream;
    save_record(record, stream, flags);
    return stream.take();
}

template <class T>
T load_image(const TBytes& image, std::uint8_t flags) {
    T record{};
    TMemoryStream stream(image);
    load_record(record, stream, flags);
    EXPECT_EQ(stream.position(), std::ssize(image));
    return record;
}

std::string hex(ByteView bytes) {
    std::string text;
    for (const std::byte each : bytes) {
        text += fmt::format("{:02x}", std::to_integer<int>(each));
    }
    return text;
}

TMessage sample_message() {
    TMessage message;
    std::copy_n("ZRVINSTM", 8, message.HDR.bytes.begin());
    message.command = EOpCode::op_copy;
    message.response = EOpResult::res_success;
    message.infos = "copie d'été: " + std::string(70, 'x');
    message.params = {{"source_path", "/tmp/a b"}, {"target_path", ""}, {"options", "ünï"}};
    message.blob = {std::byte{0}, std::byte{0xFF}, std::byte{7}};
    return message;
}

TEST(RecordStorage, StoredLayoutsHaveTheirFixedSizesAndSignatures) {
    EXPECT_EQ(stored_size(type_info_of<std::pair<std::string, std::string>>()), 16);
    EXPECT_EQ(stored_size(type_info_of<std::string>()), 8);
    EXPECT_EQ(stored_size(type_info_of<TItem>()), 128);
    EXPECT_EQ(stored_size(type_info_of<TMessage>()), 40);
    EXPECT_EQ(stored_offsets(type_info_of<TMessage>()), (std::vector<std::int32_t>{0, 8, 9, 16, 24, 32}));
    EXPECT_EQ(hex(layout_signature(type_info_of<TMessage>())), "36b49e57");
    EXPECT_EQ(hex(layout_signature(type_info_of<TItem>())), "c5a72b6c");
}

TEST(RecordStorage, AnEmptyMessageIsTheSeventyBytesThatPeersExpect) {
    TMessage message;
    std::copy_n("ZRVINSTM", 8, message.HDR.bytes.begin());
    message.command = EOpCode::op_version;
    const TBytes image = image_of(message, flags_9);
    ASSERT_EQ(image.size(), 70U);
    const std::string all = hex(image);
    EXPECT_EQ(all.substr(0, 24),
              "52454348"
              "0600"
              "01"
              "01"
              "36b49e57");
    EXPECT_EQ(all.substr(56, 8), "26000000");  // 38 bytes of data
    EXPECT_EQ(all.substr(64), "0088" + hex(bytes_of("ZRVINSTM")) +
                                  "038101"
                                  "038100"
                                  "120180"
                                  "11"
                                  "05000000"
                                  "8e019080"
                                  "82"
                                  "11"
                                  "04000000"
                                  "01018180");
    // The digest is MD5 of the data block, as any other implementation computes it.
    const std::string data_hex = all.substr(64);
    const std::string md5 = test::python_output(
        "import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest(), end='')", {data_hex});
    EXPECT_EQ(all.substr(24, 32), md5);
}

TEST(RecordStorage, RecordsAndListsComeBackWithEveryFlagCombination) {
    const TMessage message = sample_message();
    std::vector<TItem> items(3);
    items[1].id = "cookie";
    items[1].file_size = -5;
    items[1].approx_size = true;
    items[1].release_date = 45000.25;
    items[2].target_path = "%programdata%/Zorv";
    for (const std::uint8_t flags : {0, 1, 2, 3, 4, 8, 9, 15}) {
        SCOPED_TRACE(flags);
        const TMessage back = load_image<TMessage>(image_of(message, flags), flags);
        EXPECT_EQ(back.HDR, message.HDR);
        EXPECT_EQ(back.command, message.command);
        EXPECT_EQ(back.response, message.response);
        EXPECT_EQ(back.infos, message.infos);
        EXPECT_EQ(back.params, message.params);
        EXPECT_EQ(back.blob, message.blob);
        const auto list = load_image<std::vector<TItem>>(image_of(items, flags), flags);
        ASSERT_EQ(list.size(), 3U);
        EXPECT_EQ(list[1].id, "cookie");
        EXPECT_EQ(list[1].file_size, -5);
        EXPECT_TRUE(list[1].approx_size);
        EXPECT_EQ(list[1].release_date, 45000.25);
        EXPECT_EQ(list[2].target_path, "%programdata%/Zorv");
        const auto none = load_image<std::vector<TItem>>(image_of(std::vector<TItem>{}, flags), flags);
        EXPECT_TRUE(none.empty());
    }
}

TEST(RecordStorage, NamedFieldsFindTheirPlaceInAnotherOrder) {
    TForward forward{"name", 42, true, {-7, 3}, {"a", "", "ç"}, {1, -2, 3}};
    const TBytes image = image_of(forward, rsf::names | rsf::utf8);
    const auto back = load_image<TBackward>(image, rsf::names);
    EXPECT_EQ(back.name, "name");
    EXPECT_EQ(back.size, 42);
    EXPECT_EQ(back.done.value, -1);
    EXPECT_EQ(back.plain.start, -7);
    EXPECT_EQ(back.plain.running, 3);
    EXPECT_EQ(back.lines, forward.lines);
    EXPECT_EQ(back.triple, forward.triple);
    EXPECT_EQ(back.extra, "kept");
    // Without names the layouts differ, and the image says so.
    TMemoryStream other(image_of(forward, flags_9));
    TBackward target;
    EXPECT_THROW(
        {
            try {
                load_record(target, other, flags_9);
            } catch (const ERecordLoaderError& error) {
                EXPECT_STREQ(error.what(), "record signature doesn't match");
                throw;
            }
        },
        ERecordLoaderError);
}

TEST(RecordStorage, LongTextsTakeTwoLengthBytes) {
    TForward record;
    record.name = std::string(64, 'n');
    const TBytes image = image_of(record, rsf::utf8);
    // Behind the header of 12 bytes and the data length: kind, encoding, then the length.
    EXPECT_EQ(hex(std::span(image).subspan(16, 4)),
              "1201"
              "4040");
    EXPECT_EQ(load_image<TForward>(image, rsf::utf8).name, record.name);
}

TEST(RecordStorage, DamageIsRefusedWithoutCrashing) {
    const TBytes image = image_of(sample_message(), flags_9);
    TBytes changed = image;
    changed.back() ^= std::byte{1};
    TMemoryStream stream(changed);
    TMessage message;
    try {
        load_record(message, stream, flags_9);
        ADD_FAILURE() << "loaded a changed image";
    } catch (const ERecordLoaderError& error) {
        EXPECT_STREQ(error.what(), "Hash of data doesn't match");
    }
    // Without a digest the reader meets the damage itself: every cut and every changed byte raises or loads, and
    // never reads beyond the image or allocates what a length claims.
    const TBytes plain = image_of(sample_message(), rsf::utf8);
    for (std::size_t cut = 0; cut < plain.size(); ++cut) {
        TMemoryStream part(ByteView(plain).first(cut));
        TMessage partial;
        EXPECT_ANY_THROW(load_record(partial, part, rsf::utf8)) << cut;
    }
    for (std::size_t at = 0; at < plain.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            TBytes mutated = plain;
            mutated[at] = std::byte{value};
            TMemoryStream input(mutated);
            TMessage target;
            try {
                load_record(target, input, rsf::utf8);
            } catch (const EStreamError&) {
            } catch (const ERecordLoaderError&) {
            }
        }
    }
}

TEST(RecordStorage, WhatCannotBeStoredIsNamed) {
    TMemoryStream stream;
    const int number = 0;
    EXPECT_THROW(save_record(&number, &type_info_of<int>(), stream, 0), ERecordSaverError);
    EXPECT_THROW(save_record(&number, nullptr, stream, 0), ERecordSaverError);
    save_record(nullptr, &type_info_of<TMessage>(), stream, 0);
    EXPECT_EQ(stream.GetSize(), 0);
}

}  // namespace
}  // namespace zorv
