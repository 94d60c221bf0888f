#include <gtest/gtest.h>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"

namespace zorv {
namespace {

struct Case {
    std::string_view format;
    TVarRecArray args;
    std::string_view expected;
};

TEST(Format, Directives) {
    const std::vector<Case> cases = {
        {"%d|%i|%D|100%%", {1, -2, 3}, "1|-2|3|100%"},
        {"%02d|%.2d|%5d|%-5d|%05d|%5.3d", {7, 7, 7, 7, -7, -7}, "07|07|    7|7    |-0007| -007"},
        {"%x|%.8X|%u|%x", {255, -1, -1, std::int64_t{-1}}, "FF|FFFFFFFF|4294967295|FFFFFFFFFFFFFFFF"},
        {"%d|%d", {0xFFFF'FFFFU, std::numeric_limits<std::int64_t>::min()}, "4294967295|-9223372036854775808"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%*.*f", {7, 1, 2.26}, "    2.3"},
        {"%f|%.0f|%.1f|%n|%m", {1.0, 2.6, -0.01, -1234567.891, 999.0}, "1.00|3|0.0|-1,234,567.89|999.00"},
        {"%g|%g|%1.2g|%g|%.3e", {0.1, 1e20, 1.256, 1e-7, 1234.0}, "0.1|1E20|1.3|1E-7|1.23E+003"},
        {"%4s|%-4s|%.2s|%s%s", {"é", "é", "日本語", 'c', u'€'}, "   é|é   |日本|c€"},
        {"%p", {reinterpret_cast<const void*>(0xAB)}, "00000000000000AB"},
        {"%s", {"%d %n"}, "%d %n"},
    };
    for (const auto& [format, args, expected] : cases) {
        EXPECT_EQ(vformat_text(format, args), expected) << format;
    }
    EXPECT_EQ(vformat_text("%n", make_format_args(1234.5), {",", "."}), "1.234,50");
}

TEST(Format, WhatDoesNotFitRaises) {
    const std::vector<Case> cases = {{"%s", {}},     {"%d", {"x"}}, {"%s", {1}},       {"%f", {1}},
                                     {"%2:d", {1}},  {"%", {1}},    {"%q", {1}},       {"%99999999999d", {1}},
                                     {"%d", {true}}, {"%5", {1}},   {"%*d", {"x", 1}}, {"%.65536d", {1}}};
    for (const Case& each : cases) {
        EXPECT_THROW(static_cast<void>(vformat_text(each.format, each.args)), EConvertError) << each.format;
    }
    EXPECT_EQ(EConvertError("x").class_name(), "EConvertError");
}

}  // namespace
}  // namespace zorv
