#include <gtest/gtest.h>

#include <cstring>

#include "core/path/path.utils.kinds.hpp"
#include "core/path/utils.text.platform_marshall.hpp"

namespace zorv {
namespace {

using enum EPathKind;

TEST(PathKinds, OnlyALeadingSlashMakesAPathAbsolute) {
    const std::vector<std::pair<std::string_view, EPathKind>> cases = {
        {"", pk_relative},     {"a", pk_relative},          {"C:", pk_relative},
        {"C:/x", pk_relative}, {"\\\\srv\\s", pk_relative}, {"\\\\?\\UNC\\s", pk_relative},
        {"/x", pk_rooted},     {"//srv/share", pk_rooted},  {"/", pk_rooted},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(classify_path(path), kind) << path;
        EXPECT_EQ(is_absolute_path(path), kind == pk_rooted) << path;
        EXPECT_EQ(is_relative_path(path), kind == pk_relative) << path;
        EXPECT_EQ(path_root_length(path), 0U);
    }
    const std::string long_path = "/" + std::string(300, 'a');
    EXPECT_EQ(long_path_form(long_path), long_path);
    EXPECT_EQ(long_path_form("a/../b", false), "a/../b");
}

TEST(PlatformMarshall, RefusesPathsThatTheSystemWouldMisread) {
    TPlatformMarshall record;
    EXPECT_THROW(record.Build_Path(""), EPathException);
    try {
        record.Build_Path(std::string_view("/tmp/a\0b", 8));
        ADD_FAILURE() << "an embedded zero byte passed";
    } catch (const EPathException& error) {
        EXPECT_EQ(error.ErrorCode(), 123);
        EXPECT_EQ(std::string(error.what()).substr(0, 12), "Path \"/tmp/a");
        EXPECT_EQ(error.class_name(), "EPathException");
    }
    EXPECT_STREQ(record.Build_Path("/" + std::string(32765, 'p')), ("/" + std::string(32765, 'p')).c_str());
    EXPECT_EQ(record.get_len(), 32766);
    EXPECT_THROW(record.Build_Path(std::string(32767, 'p')), EPathTooLongException);
    EXPECT_EQ(TPlatformMarshall::PathCreate("/x").get_text(), "/x");
}

TEST(PlatformMarshall, ServesAsABufferForTheSystem) {
    TPlatformMarshall record;
    EXPECT_EQ(record.path_pchar(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(record), "");
    EXPECT_EQ(record.GetOffset(0), nullptr);

    record.Alloc(0);
    EXPECT_EQ(record.Str.size(), 260U);
    record.Allocate(0);
    EXPECT_EQ(record.Str.size(), 261U);

    char* buffer = record.Allocz(100);
    std::memcpy(buffer, "abc", 4);
    EXPECT_EQ(record.m_len, -1);
    EXPECT_EQ(record.ZTToString(), "abc");
    EXPECT_EQ(record.get_len(), 3);
    EXPECT_EQ(record.adjustsize(-1), 3);
    EXPECT_EQ(record.get_text(), "abc");
    char copy[8] = {};
    EXPECT_EQ(record.Copy(copy), 3U);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(record.AsSubString(2), "ab");
    EXPECT_STREQ(record.path_pchar(), "abc");

    const TPlatformMarshall text = std::string_view("name");
    EXPECT_EQ(std::string(text), "name");
    EXPECT_EQ(text.m_len, 4);
}

}  // namespace
}  // namespace zorv
