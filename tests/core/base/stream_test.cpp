#include <gtest/gtest.h>

#include <array>

#include "core/base/stream.hpp"

namespace zorv {
namespace {

TEST(MemoryStream, WritesPastTheEndAndReadsUpToIt) {
    TMemoryStream stream(bytes_of("abc"));
    EXPECT_EQ(stream.Seek(2, TSeekOrigin::soEnd), 5);
    stream.Write(bytes_of("z"));
    EXPECT_EQ(stream.text(), std::string_view("abc\0\0z", 6));

    std::array<std::byte, 10> buffer{};
    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(stream.Read(buffer), 6U);
    stream.SetSize(2);
    EXPECT_EQ(stream.position(), 2);
    stream.Seek(INT64_MAX, TSeekOrigin::soEnd);
    EXPECT_EQ(stream.Read(buffer), 0U);
}

}  // namespace
}  // namespace zorv
