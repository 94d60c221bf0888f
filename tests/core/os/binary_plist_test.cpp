#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "core/os/MacApi.BinaryPlist.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// Written by Python's own writer.
TBytes python_plist(std::string_view expression) {
    const std::string hex = test::python_output(
        "import plistlib, datetime, sys\n"
        "value = " +
        std::string(expression) + "\nprint(plistlib.dumps(value, fmt=plistlib.FMT_BINARY).hex(), end='')");
    return hex_to_bytes(hex).value;
}

bool load(TBinaryPlist& plist, const TBytes& bytes) {
    TMemoryStream stream(bytes);
    return plist.LoadFromStream(stream);
}

TEST(BinaryPlist, PythonListsReadBackEqual) {
    const TBytes bytes = python_plist(
        "{'CFBundleVersion': '6.0.0.12', 'ZORVPid': '68', 'name': 'Zorv Downloader – été', 'long': 'x' * 40,"
        " 'small': 7, 'two': 258, 'big': 2**40, 'negative': -5, 'ratio': 0.5, 'yes': True, 'no': False,"
        " 'blob': b'\\x00\\x01abc', 'when': datetime.datetime(2024, 3, 2, 14, 5, 1),"
        " 'list': [1, 'a'], 'nested': {'inner': 'deep'}}");
    TBinaryPlist plist;
    ASSERT_TRUE(load(plist, bytes));
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"CFBundleVersion", "6.0.0.12"},
        {"ZORVPid", "68"},
        {"name", "Zorv Downloader – été"},
        {"small", "7"},
        {"two", "258"},
        {"big", "1099511627776"},
        {"negative", "-5"},
        {"ratio", "0.5"},
        {"yes", "True"},
        {"no", "False"},
        {"blob", "AAFhYmM="},
        {"when", "2024-03-02T14:05:01.000Z"},
        {"inner", "deep"},  // only the nested dictionary holds it
    };
    for (const auto& [key, text] : expected) {
        std::string value;
        EXPECT_TRUE(plist.GetDictValue(key, value)) << key;
        EXPECT_EQ(value, text) << key;
    }
    std::string value;
    EXPECT_TRUE(plist.GetDictValue("long", value));
    EXPECT_EQ(value, std::string(40, 'x'));
    EXPECT_FALSE(plist.GetDictValue("absent", value));
    EXPECT_FALSE(plist.GetDictValue("cfbundleversion", value));

    const auto root = plist.dict();
    ASSERT_TRUE(root);
    const auto list = std::dynamic_pointer_cast<TCfBinaryObject>(root->getvalue("list"));
    ASSERT_TRUE(list);
    const auto members = list->array_value();
    ASSERT_EQ(members.size(), 2U);
    EXPECT_EQ(members[1]->as_string(), "a");
}

TEST(BinaryPlist, SmallAndEmptyObjects) {
    TBinaryPlist plist;
    ASSERT_TRUE(load(plist, python_plist("[[], {}]")));
    ASSERT_EQ(plist.objects().size(), 3U);
    EXPECT_EQ(plist.objects()[0]->record().as_string(&plist), "[[],<dict>]");
    EXPECT_TRUE(plist.objects()[1]->array_value().empty());

    TCFIntRecord two{0x11, {std::byte{1}, std::byte{2}}};
    EXPECT_EQ(two.as_uint64(true), 258U);
    EXPECT_THROW(static_cast<void>(TCFIntRecord({0x11, TBytes(2)}).as_byte(true)), EPlistError);

    TCFBinaryRecord date{0x33, TBytes(8), {}, 0};
    EXPECT_DOUBLE_EQ(date.as_date(), 36892.0);  // 2001-01-01 00:00:00 UTC

    // A file of 33 bytes, or one with another magic, is no list.
    EXPECT_FALSE(load(plist, TBytes(33)));
    TBytes other = python_plist("{'a': 1}");
    other[0] = std::byte{'X'};
    EXPECT_FALSE(load(plist, other));
}

TEST(BinaryPlist, ThreeByteReferencesAreRefused) {
    TBytes bytes = python_plist("{'a': 1}");
    // The trailer's second byte is the size of a reference.
    bytes[bytes.size() - 25] = std::byte{3};
    TBinaryPlist plist;
    try {
        load(plist, bytes);
        ADD_FAILURE() << "loaded";
    } catch (const EPlistError& error) {
        EXPECT_STREQ(error.what(), "Unsupporte byte size (3) for refs. Must be 1,2,4 or 8");
    }
}

TEST(BinaryPlist, ACycleIsReadSafely) {
    // An array whose only member is itself: offset table at 10, one object.
    TBytes bytes = to_bytes("bplist00");
    for (const int each : {0xA1, 0x00, 0x08}) {  // array of 1, member 0, then the offset table: object 0 at 8
        bytes.push_back(std::byte(each));
    }
    const std::array<int, 26> trailer = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    for (const int each : trailer) {
        bytes.push_back(std::byte(each));
    }
    TBinaryPlist plist;
    ASSERT_TRUE(load(plist, bytes));
    const std::string text = plist.objects()[0]->record().as_string(&plist);
    EXPECT_TRUE(text.starts_with("[[[[")) << text;
    EXPECT_NE(text.find("ref:0"), std::string::npos);
}

TEST(BinaryPlist, DamagedListsNeverCrash) {
    const TBytes bytes =
        python_plist("{'CFBundleVersion': '1.2', 'items': [1, 2.5, 'é' * 20, b'x' * 30, {'k': [True, None]}]}");
    const auto attempt = [](const TBytes& input) {
        TBinaryPlist plist;
        try {
            if (load(plist, input)) {
                std::string value;
                static_cast<void>(plist.GetDictValue("CFBundleVersion", value));
                for (const auto& object : plist.objects()) {
                    static_cast<void>(object->record().as_string(&plist));
                }
            }
        } catch (const Exception&) {
        }
    };
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        attempt(TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const int value : {0x00, 0x0F, 0x7F, 0xFF}) {
            TBytes mutated = bytes;
            mutated[at] = std::byte(value);
            attempt(mutated);
        }
    }
}

TEST(BinaryPlist, DatesBeyondTheCalendarReadAsEmptyTexts) {
    const TBytes bytes = python_plist("{'when': datetime.datetime(2024, 3, 2, 14, 5, 1)}");
    const auto marker = std::find(bytes.begin() + 8, bytes.end(), std::byte{0x33});
    ASSERT_LE(marker + 9, bytes.end());
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "2001-01-01T00:00:00.000Z"},
        {252423993599.0, "9999-12-31T23:59:59.000Z"},
        {1e300, ""},
        {-1e300, ""},
        {252423993600.0, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& [seconds, text] : cases) {
        TBytes patched = bytes;
        const auto raw = std::bit_cast<std::uint64_t>(seconds);
        for (int at = 0; at < 8; ++at) {
            *(patched.begin() + (marker - bytes.begin()) + 1 + at) = std::byte(raw >> (56 - 8 * at));
        }
        TBinaryPlist plist;
        ASSERT_TRUE(load(plist, patched));
        std::string value;
        EXPECT_TRUE(plist.GetDictValue("when", value));
        EXPECT_EQ(value, text) << seconds;
    }
    // A damaged list whose date lies past the years that a text can show.
    const TBytes found = base64_decode(
                             "YnBsaXN0MDDVAQIDBAUGBwgJEV8QGkNGQnVuZGxlU2hvcnRWZXJzaW9uU3RyaW5nXxAPQ0ZCZW5kemVWZXJzaW9uV"
                             "ERhdGVUTGlzdFdaT1JW"
                             "UGlkUzYuMFU2LjAuMF8QKHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHiIh4eMeHh4eHh4eHh4eHilCgsMDQ4QASNAB"
                             "AAAAAAAAAlCAAHRDxBR"
                             "a1F2EEQIEzBCV0xUWF6Jj5Gam56jAAChpQAAAAABAQAAAAAAAAASAAAAAAAAAAAAAAAAAAAApw==")
                             .value;
    TBinaryPlist plist;
    ASSERT_TRUE(load(plist, found));
    std::string value;
    for (const std::string_view key : {"CFBundleShortVersionString", "Date", "List", "ZORVPid"}) {
        static_cast<void>(plist.GetDictValue(key, value));
    }
}

}  // namespace
}  // namespace zorv
