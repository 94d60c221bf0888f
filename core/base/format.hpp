#pragma once

// The formatter for texts that are chosen at run time: translations and log lines. Fixed formats use fmt.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zorv {

/// The numbers are stored in log files.
enum class EVarRecKind : std::uint8_t {
    integer,
    boolean,
    ansi_char,
    extended,
    short_string,
    pointer,
    ansi_char_pointer,
    object,
    class_reference,
    wide_char,
    wide_char_pointer,
    ansi_string,
    currency,
    variant,
    interface_reference,
    wide_string,
    int64,
    unicode_string,
};

/// One formatting argument. It owns its value, so it may outlive what it was made from.
class TVarRec {
public:
    /// Text kinds hold UTF-8, `extended` a double, and the others an integer (`currency` in ten-thousandths).
    using Payload = std::variant<std::int64_t, double, std::string>;

    TVarRec() = default;
    TVarRec(EVarRecKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    TVarRec(bool value) : TVarRec(EVarRecKind::boolean, std::int64_t{value}) {}
    TVarRec(char value) : TVarRec(EVarRecKind::ansi_char, std::int64_t{static_cast<unsigned char>(value)}) {}
    TVarRec(char16_t value) : TVarRec(EVarRecKind::wide_char, std::int64_t{value}) {}
    template <std::integral Integer>
    TVarRec(Integer value)
        : TVarRec(
              sizeof(Integer) <= 4 && std::in_range<std::int32_t>(+value) ? EVarRecKind::integer : EVarRecKind::int64,
              static_cast<std::int64_t>(value)) {}
    /// An enumeration member stands for its ordinal.
    template <class Enum>
    requires std::is_enum_v<Enum> TVarRec(Enum value) : TVarRec(+static_cast<std::underlying_type_t<Enum>>(value)) {}
    TVarRec(double value) : TVarRec(EVarRecKind::extended, value) {}
    TVarRec(std::string value) : TVarRec(EVarRecKind::unicode_string, std::move(value)) {}
    TVarRec(std::string_view value) : TVarRec(std::string(value)) {}
    TVarRec(const char* value) : TVarRec(std::string(value != nullptr ? value : "")) {}
    TVarRec(const void* value) : TVarRec(EVarRecKind::pointer, reinterpret_cast<std::int64_t>(value)) {}

    [[nodiscard]] EVarRecKind kind() const noexcept { return kind_; }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
    /// The value of an integer payload, else 0.
    [[nodiscard]] std::int64_t integer() const noexcept;
    /// The value of a floating-point or currency argument, else 0.
    [[nodiscard]] double number() const noexcept;
    /// The value in its plain form: what "%s", "%d", "%g" or "%p" gives, and "True" or "False".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const TVarRec&, const TVarRec&) = default;

private:
    EVarRecKind kind_ = EVarRecKind::integer;
    Payload payload_;
};

using TVarRecArray = std::vector<TVarRec>;
using FormatArgs = std::span<const TVarRec>;

struct TFormatSettings {
    std::string_view decimal_separator = ".";
    std::string_view thousand_separator = ",";
};

/// Fills in the directives "%" [index ":"] ["-"] [width] ["." precision] type, and turns "%%" into "%".
///
/// Types, in either case: d or i, u and x (upper case) take integers; e, f, g, n (grouped) and m (money) take
/// floating-point numbers; s takes texts and characters; p takes pointers. The index counts from 0, and later
/// directives go on from it. A width that begins with "0" fills a number with zeros; "*" takes the width or precision
/// from the arguments. Widths count code points.
///
/// Raises `EConvertError` for a malformed directive, a missing argument or one of the wrong kind.
[[nodiscard]] std::string vformat_text(std::string_view format, FormatArgs args, const TFormatSettings& settings = {});

template <class... Args>
[[nodiscard]] std::array<TVarRec, sizeof...(Args)> make_format_args(Args&&... args) {
    return {TVarRec(std::forward<Args>(args))...};
}

template <class... Args>
[[nodiscard]] std::string format_text(std::string_view format, Args&&... args) {
    return vformat_text(format, make_format_args(std::forward<Args>(args)...));
}

/// The general form, as "%g": at most `digits` significant digits, no trailing zeros, "1E20" for large numbers.
[[nodiscard]] std::string float_to_text(double value, int digits = 15);

}  // namespace zorv
