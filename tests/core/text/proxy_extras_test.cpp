#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/base/fast_runtime.lower_case.hpp"
#include "core/base/threading.utils.mrew_value.hpp"
#include "core/text/utils.text.marshall.hpp"

namespace zorv {
namespace {

TEST(Utf8Marshall, KeepsBothFormsInStep) {
    TUTF8Marshall name(std::string_view("clé"));
    EXPECT_EQ(name.GetAsUnicodeString(), u"clé");
    name.SetAsString("ça");
    EXPECT_EQ(name.GetAsUTF8String(), "ça");
    EXPECT_EQ(name.GetAsUnicodeString(), u"ça");
    name.SetAsPWideChar(u"ü");
    EXPECT_STREQ(name.GetAsPUTF8Char(), "ü");
    const TUTF8Marshall from_buffer("x\xC3\xA9");
    EXPECT_EQ(std::u16string(from_buffer.GetAsPWideChar()), u"xé");
    EXPECT_EQ(TUTF8Marshall().GetAsPUTF8Char(), nullptr);
    EXPECT_EQ(TUTF8Marshall().GetAsPWideChar(), nullptr);
}

class HeldBoolean : public TMREWValue<bool> {
public:
    using TMREWValue::TMREWValue;
    std::shared_mutex& lock() { return FLock; }
};

TEST(MrewValue, TryOperationsNeverWait) {
    HeldBoolean flag(false);
    EXPECT_EQ(flag.TryRead(), false);
    {
        const std::shared_lock reader(flag.lock());
        std::thread([&] {
            EXPECT_FALSE(flag.TryWrite(true));
            EXPECT_EQ(flag.TryRead(), false);
        }).join();
    }
    {
        const std::unique_lock writer(flag.lock());
        std::thread([&] { EXPECT_EQ(flag.TryRead(), std::nullopt); }).join();
    }
    EXPECT_TRUE(flag.TryWrite(true));
    EXPECT_TRUE(flag.value());
    const auto shared = new_mrew_boolean(true);
    shared->set_value(false);
    EXPECT_FALSE(shared->value());
}

TEST(FastRuntime, LowerCaseAndSetSearch) {
    char buffer[] = "AbC\xC9z";
    copy_lower_case_a(buffer, buffer);
    EXPECT_STREQ(buffer, "abc\xC9z");
    std::string lowered;
    ansi_lower_case(lowered, std::string_view("X-Y\0Z", 5));
    EXPECT_EQ(lowered, std::string_view("x-y\0z", 5));
    const char* page = "line one\r\nline two";
    EXPECT_EQ(strpbrk_a(page, "\r\n"), page + 8);
    EXPECT_EQ(strpbrk_a(page, "#"), nullptr);
    EXPECT_EQ(strpbrk_a(nullptr, "#"), nullptr);
    EXPECT_EQ(strpbrk_a(page, nullptr), nullptr);
}

}  // namespace
}  // namespace zorv
