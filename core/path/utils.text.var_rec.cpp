#include "core/path/utils.text.var_rec.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/base/asm_helpers.hpp"
#include "core/base/exception.hpp"
#include "core/base/unicode.hpp"
#include "core/path/utils.streams.hpp"

namespace zorv {
namespace {

using enum EVarRecKind;

/// How each kind's value travels after the kind byte.
enum class Payload { svint, one_byte, two_bytes, eight_bytes, float_bytes, byte_string, utf8_string };

struct KindRow {
    std::string_view label;
    bool quoted;
    Payload payload;
};

// Indexed by the stored kind number.
constexpr std::array<KindRow, 18> kind_rows = {{
    {"Integer = ", false, Payload::svint},
    {"Boolean = ", false, Payload::one_byte},
    {"Ansichar = ", true, Payload::one_byte},
    {"Extended = ", false, Payload::float_bytes},
    {"ShortString = ", true, Payload::byte_string},
    {"Pointer = $", false, Payload::eight_bytes},
    {"PAnsichar = ", true, Payload::byte_string},
    {"Tobject = $", false, Payload::eight_bytes},
    {"TClass = $", false, Payload::eight_bytes},
    {"Widechar = ", true, Payload::two_bytes},
    {"PWidechar = ", true, Payload::utf8_string},
    {"Ansistring = ", true, Payload::byte_string},
    {"Currency = ", false, Payload::eight_bytes},
    {"Variant = ", false, Payload::utf8_string},
    {"Interface = $", false, Payload::eight_bytes},
    {"Widestring = ", true, Payload::utf8_string},
    {"Int64 = ", false, Payload::eight_bytes},
    {"Widestring = ", true, Payload::utf8_string},
}};

const KindRow* row_of(EVarRecKind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return index < kind_rows.size() ? &kind_rows[index] : nullptr;
}

std::string value_text(const TVarRec& argument) {
    switch (argument.kind()) {
        case integer:
        case int64:
            return std::to_string(argument.integer());
        case boolean:
            return argument.integer() != 0 ? "-1" : "0";
        case ansi_char:
            return fmt::format("{}\" (#${:02X})", argument.text(), static_cast<std::uint8_t>(argument.integer()));
        case wide_char:
            return fmt::format("{}\" (#${:04X})", argument.text(), static_cast<std::uint16_t>(argument.integer()));
        case extended:
        case currency:
            return float_to_text(argument.number());
        case pointer:
        case object:
        case class_reference:
        case interface_reference:
            return fmt::format("{:032X}", static_cast<std::uint64_t>(argument.integer()));
        case variant:
            return argument.text();
        default:
            return argument.text() + "\"";
    }
}

void write_fixed(TStream& stream, std::uint64_t value, std::size_t size) {
    std::array<std::byte, 8> bytes{};
    write_little_endian<8>(value, bytes);
    write_exact(stream, std::span(bytes).first(size));
}

std::uint64_t read_fixed(TStream& stream, std::size_t size) {
    std::array<std::byte, 8> bytes{};
    read_exact(stream, std::span(bytes).first(size));
    return read_little_endian<8>(bytes);
}

}  // namespace

TVarRecArray copy_var_rec_array(std::span<const TVarRec> arguments) {
    return {arguments.begin(), arguments.end()};
}

void free_var_rec_array(TVarRecArray& arguments) noexcept {
    arguments.clear();
}

std::string var_rec_to_text(const TVarRec& argument) {
    const KindRow* row = row_of(argument.kind());
    if (row == nullptr) {
        return fmt::format("unknow type ({}) data = ${:032X}", static_cast<int>(argument.kind()),
                           static_cast<std::uint64_t>(argument.integer()));
    }
    return std::string(row->label) + (row->quoted ? "\"" : "") + value_text(argument);
}

std::size_t write_var_rec(TStream& stream, const TVarRec& argument) {
    const KindRow* row = row_of(argument.kind());
    if (row == nullptr) {
        throw EConvertError(
            fmt::format("A formatting argument of kind {} has no stored form", static_cast<int>(argument.kind())));
    }
    const std::int64_t start = stream.position();
    write_u8_checked(stream, static_cast<std::uint8_t>(argument.kind()));
    switch (row->payload) {
        case Payload::svint:
            write_svint(stream, argument.integer());
            break;
        case Payload::one_byte:
            write_fixed(stream, static_cast<std::uint64_t>(argument.integer()), 1);
            break;
        case Payload::two_bytes:
            write_fixed(stream, static_cast<std::uint64_t>(argument.integer()), 2);
            break;
        case Payload::eight_bytes:
            // A currency is stored in ten-thousandths, from the value that it shows, whatever form it was given in.
            write_fixed(stream,
                        static_cast<std::uint64_t>(argument.kind() == EVarRecKind::currency
                                                       ? std::llround(argument.number() * 10'000)
                                                       : argument.integer()),
                        8);
            break;
        case Payload::float_bytes:
            write_fixed(stream, std::bit_cast<std::uint64_t>(argument.number()), 8);
            break;
        case Payload::byte_string:
        case Payload::utf8_string:
            write_sized_raw(stream, argument.text());
            break;
    }
    return static_cast<std::size_t>(stream.position() - start);
}

TVarRec read_var_rec(TStream& stream) {
    const auto kind = static_cast<EVarRecKind>(read_u8_checked(stream));
    const KindRow* row = row_of(kind);
    if (row == nullptr) {
        throw EConvertError(
            fmt::format("A stored formatting argument has the unknown kind {}", static_cast<int>(kind)));
    }
    switch (row->payload) {
        case Payload::svint:
            return {kind, std::int64_t{read_svint32(stream).value}};
        case Payload::one_byte:
            return {kind, static_cast<std::int64_t>(read_fixed(stream, 1))};
        case Payload::two_bytes:
            return {kind, static_cast<std::int64_t>(read_fixed(stream, 2))};
        case Payload::eight_bytes:
            return {kind, static_cast<std::int64_t>(read_fixed(stream, 8))};
        case Payload::float_bytes:
            return {kind, std::bit_cast<double>(read_fixed(stream, 8))};
        case Payload::byte_string:
            return {kind, read_sized_raw(stream).value};
        case Payload::utf8_string:
            return {kind, to_valid_utf8(read_sized_raw(stream).value)};
    }
    return {};
}

}  // namespace zorv
