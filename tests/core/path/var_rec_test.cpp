#include <gtest/gtest.h>

#include "core/base/exception.hpp"
#include "core/path/utils.streams.hpp"
#include "core/path/utils.text.var_rec.hpp"

namespace zorv {
namespace {

using enum EVarRecKind;

TEST(VarRec, EveryKindComesBackFromAStreamAsItWent) {
    const TVarRecArray arguments = {
        TVarRec(-70000),
        TVarRec(true),
        TVarRec('A'),
        TVarRec(2.5),
        TVarRec(short_string, std::string("short")),
        TVarRec(pointer, std::int64_t{0x7FFF'0000'1234}),
        TVarRec(ansi_char_pointer, std::string("zero\0ended", 10)),
        TVarRec(object, std::int64_t{-1}),
        TVarRec(class_reference, std::int64_t{8}),
        TVarRec(u'€'),
        TVarRec(wide_char_pointer, std::string("wide é")),
        TVarRec(ansi_string, std::string("\xFF\x01 bytes", 8)),
        TVarRec(currency, std::int64_t{12'345'678}),
        TVarRec(variant, std::string("3.25")),
        TVarRec(interface_reference, std::int64_t{0x10}),
        TVarRec(wide_string, std::string("com")),
        TVarRec(std::int64_t{-9'000'000'000}),
        TVarRec(std::string("unicode 😀")),
    };
    TMemoryStream stream;
    for (const TVarRec& argument : arguments) {
        const std::int64_t before = stream.position();
        const std::size_t written = write_var_rec(stream, argument);
        EXPECT_EQ(written, static_cast<std::size_t>(stream.position() - before));
    }
    stream.set_position(0);
    for (const TVarRec& argument : arguments) {
        EXPECT_EQ(read_var_rec(stream), argument) << var_rec_to_text(argument);
    }
    EXPECT_EQ(stream.remaining(), 0);
    EXPECT_EQ(copy_var_rec_array(arguments), arguments);
}

TEST(VarRec, ACurrencyGivenAsANumberIsStoredAsItShows) {
    const TVarRec money(currency, -1234.5678);
    TMemoryStream stream;
    write_var_rec(stream, money);
    stream.set_position(0);
    const TVarRec back = read_var_rec(stream);
    EXPECT_EQ(back.kind(), currency);
    EXPECT_DOUBLE_EQ(back.number(), money.number());
    EXPECT_EQ(var_rec_to_text(back), var_rec_to_text(money));
    EXPECT_EQ(var_rec_to_text(back), "Currency = -1234.5678");
}

TEST(VarRec, StoredBytesAreLittleEndianAfterTheKind) {
    TMemoryStream stream;
    write_var_rec(stream, TVarRec(std::int64_t{-9'000'000'000}));
    write_var_rec(stream, TVarRec(u'€'));
    write_var_rec(stream, TVarRec(true));
    EXPECT_EQ(stream.text(), std::string_view("\x10\x00\xE6\x8E\xE7\xFD\xFF\xFF\xFF"
                                              "\x09\xAC\x20"
                                              "\x01\x01",
                                              14));

    TMemoryStream expected;
    expected.Write(bytes_of("\x0B"));
    write_sized_raw(expected, "ab");
    TMemoryStream written;
    write_var_rec(written, TVarRec(ansi_string, std::string("ab")));
    EXPECT_EQ(written.text(), expected.text());
}

TEST(VarRec, DumpLines) {
    const std::pair<TVarRec, std::string_view> cases[] = {
        {TVarRec(42), "Integer = 42"},
        {TVarRec(true), "Boolean = -1"},
        {TVarRec(false), "Boolean = 0"},
        {TVarRec('A'), "Ansichar = \"A\" (#$41)"},
        {TVarRec(u'€'), "Widechar = \"€\" (#$20AC)"},
        {TVarRec(ansi_string, std::string("ab")), "Ansistring = \"ab\""},
        {TVarRec(std::string("é")), "Widestring = \"é\""},
        {TVarRec(pointer, std::int64_t{255}), "Pointer = $000000000000000000000000000000FF"},
        {TVarRec(2.5), "Extended = 2.5"},
        {TVarRec(variant, std::string("v")), "Variant = v"},
        {TVarRec(static_cast<EVarRecKind>(40), std::int64_t{1}),
         "unknow type (40) data = $00000000000000000000000000000001"},
    };
    for (const auto& [argument, line] : cases) {
        EXPECT_EQ(var_rec_to_text(argument), line);
    }
}

TEST(VarRec, DamagedDataRaises) {
    TMemoryStream unknown(to_bytes("\x30"));
    EXPECT_THROW((void)read_var_rec(unknown), EConvertError);
    TMemoryStream cut(to_bytes(std::string_view("\x10\x01\x02", 3)));
    EXPECT_THROW((void)read_var_rec(cut), EReadError);
    TMemoryStream huge_string(to_bytes("\x11\x7F"));
    EXPECT_THROW((void)read_var_rec(huge_string), EReadError);
    TMemoryStream sink;
    EXPECT_THROW(write_var_rec(sink, TVarRec(static_cast<EVarRecKind>(40), std::int64_t{1})), EConvertError);
}

}  // namespace
}  // namespace zorv
