#include "core/base/format.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

// Formats come from translation and log files: a width must not be able to exhaust the memory.
constexpr int max_width = 65'535;
constexpr int max_significant_digits = 17;

struct Directive {
    bool left_aligned = false;
    bool zero_filled = false;
    std::size_t width = 0;
    std::optional<int> precision;
    char type = 0;
};

bool is_integer(EVarRecKind kind) {
    return kind == EVarRecKind::integer || kind == EVarRecKind::int64;
}

bool is_number(EVarRecKind kind) {
    return kind == EVarRecKind::extended || kind == EVarRecKind::currency;
}

bool is_text(const TVarRec& arg) {
    return std::holds_alternative<std::string>(arg.payload()) || arg.kind() == EVarRecKind::ansi_char ||
           arg.kind() == EVarRecKind::wide_char;
}

std::string integer_text(const TVarRec& arg, const Directive& directive) {
    const int digits = std::max(directive.precision.value_or(1), 1);
    const std::int64_t value = arg.integer();
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint64_t as_unsigned = arg.kind() == EVarRecKind::integer ? bits & 0xFFFF'FFFF : bits;
    switch (directive.type) {
        case 'u':
            return fmt::format("{:0{}}", as_unsigned, digits);
        case 'x':
            return fmt::format("{:0{}X}", as_unsigned, digits);
        default:
            return fmt::format("{}{:0{}}", value < 0 ? "-" : "", value < 0 ? 0 - bits : bits, digits);
    }
}

std::string scientific_text(double value, int digits) {
    const std::string text = fmt::format("{:.{}E}", value, std::clamp(digits, 1, max_significant_digits) - 1);
    const std::size_t mark = text.find('E');
    return fmt::format("{}E{:+04}", text.substr(0, mark), *parse_integer(text.substr(mark + 1)));
}

std::string number_text(double value, const Directive& directive, const TFormatSettings& settings) {
    if (!std::isfinite(value)) {
        return float_to_text(value);
    }
    std::string text = directive.type == 'g'   ? float_to_text(value, directive.precision.value_or(15))
                       : directive.type == 'e' ? scientific_text(value, directive.precision.value_or(15))
                                               : fmt::format("{:.{}f}", value, directive.precision.value_or(2));
    if (text.starts_with('-') && text.find_first_of("123456789") == std::string::npos) {
        text.erase(0, 1);
    }
    std::size_t point = text.find('.');
    if (point != std::string::npos) {
        text.replace(point, 1, settings.decimal_separator);
    }
    if (directive.type == 'n' || directive.type == 'm') {
        const std::size_t first_digit = text.starts_with('-') ? 1 : 0;
        for (point = std::min(point, text.size()); point > first_digit + 3;) {
            text.insert(point -= 3, settings.thousand_separator);
        }
    }
    return text;
}

class Formatter {
public:
    Formatter(std::string_view format, FormatArgs args, const TFormatSettings& settings)
        : format_(format), rest_(format), args_(args), settings_(settings) {}

    std::string run() {
        std::string result;
        for (std::size_t mark = 0; (mark = rest_.find('%')) != std::string_view::npos;) {
            result += rest_.substr(0, mark);
            rest_.remove_prefix(mark + 1);
            if (skip('%')) {
                result += '%';
            } else {
                const Directive directive = read_directive();
                result += pad(convert(next_argument(), directive), directive);
            }
        }
        return result.append(rest_);
    }

private:
    [[noreturn]] void fail() const {
        throw EConvertError(fmt::format("Format '{}' invalid or incompatible with argument", format_));
    }

    bool skip(char c) {
        const bool found = rest_.starts_with(c);
        rest_.remove_prefix(found ? 1 : 0);
        return found;
    }

    const TVarRec& next_argument() {
        if (next_ >= args_.size()) {
            throw EConvertError(fmt::format("No argument for format '{}'", format_));
        }
        return args_[next_++];
    }

    /// Digits or "*"; 0 when there are neither.
    int read_count() {
        std::int64_t count = 0;
        if (skip('*')) {
            const TVarRec& arg = next_argument();
            count = is_integer(arg.kind()) ? arg.integer() : -1;
        } else {
            for (; !rest_.empty() && is_ascii_digit(rest_.front()) && count <= max_width; rest_.remove_prefix(1)) {
                count = count * 10 + (rest_.front() - '0');
            }
        }
        if (count < 0 || count > max_width) {
            fail();
        }
        return static_cast<int>(count);
    }

    Directive read_directive() {
        if (const std::size_t end = rest_.find_first_not_of("0123456789"); end < rest_.size() && rest_[end] == ':') {
            next_ = static_cast<std::size_t>(read_count());
            skip(':');
        }
        Directive directive;
        directive.left_aligned = skip('-');
        directive.zero_filled = skip('0');
        directive.width = static_cast<std::size_t>(read_count());
        if (skip('.')) {
            directive.precision = read_count();
        }
        if (rest_.empty()) {
            fail();
        }
        directive.type = ascii_lower(rest_.front());
        rest_.remove_prefix(1);
        return directive;
    }

    std::string convert(const TVarRec& arg, const Directive& directive) const {
        const auto is_one_of = [&](std::string_view types) { return types.find(directive.type) != types.npos; };
        if (is_one_of("diux") && is_integer(arg.kind())) {
            return integer_text(arg, directive);
        }
        if (is_one_of("efgnm") && is_number(arg.kind())) {
            return number_text(arg.number(), directive, settings_);
        }
        if (directive.type == 's' && is_text(arg)) {
            return directive.precision ? std::string(first_code_points(arg.text(), *directive.precision)) : arg.text();
        }
        if (directive.type == 'p' && arg.kind() == EVarRecKind::pointer) {
            return arg.text();
        }
        fail();
    }

    static std::string pad(std::string text, const Directive& directive) {
        const std::size_t length = directive.width == 0 ? 0 : count_code_points(text);
        const std::size_t missing = directive.width - std::min(directive.width, length);
        if (directive.left_aligned) {
            text.append(missing, ' ');
        } else if (directive.zero_filled && directive.type != 's') {
            text.insert(text.starts_with('-') ? 1 : 0, missing, '0');
        } else {
            text.insert(0, missing, ' ');
        }
        return text;
    }

    std::string_view format_;
    std::string_view rest_;
    FormatArgs args_;
    const TFormatSettings& settings_;
    std::size_t next_ = 0;
};

}  // namespace

std::int64_t TVarRec::integer() const noexcept {
    const auto* value = std::get_if<std::int64_t>(&payload_);
    return value != nullptr ? *value : 0;
}

double TVarRec::number() const noexcept {
    if (const auto* value = std::get_if<double>(&payload_)) {
        return *value;
    }
    return kind_ == EVarRecKind::currency ? static_cast<double>(integer()) / 10'000 : 0;
}

std::string TVarRec::text() const {
    if (const auto* text = std::get_if<std::string>(&payload_)) {
        return *text;
    }
    switch (kind_) {
        case EVarRecKind::integer:
        case EVarRecKind::int64:
            return std::to_string(integer());
        case EVarRecKind::boolean:
            return integer() != 0 ? "True" : "False";
        case EVarRecKind::ansi_char:
            return {static_cast<char>(integer())};
        case EVarRecKind::wide_char:
            return utf16_to_utf8(std::u16string(1, static_cast<char16_t>(integer())));
        case EVarRecKind::extended:
        case EVarRecKind::currency:
            return float_to_text(number());
        default:
            return fmt::format("{:016X}", static_cast<std::uint64_t>(integer()));
    }
}

std::string vformat_text(std::string_view format, FormatArgs args, const TFormatSettings& settings) {
    return Formatter(format, args, settings).run();
}

std::string float_to_text(double value, int digits) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NAN" : value < 0 ? "-INF" : "INF";
    }
    const std::string text =
        fmt::format("{:.{}G}", value == 0 ? 0.0 : value, std::clamp(digits, 1, max_significant_digits));
    const std::size_t mark = text.find('E');
    return mark == std::string::npos
               ? text
               : fmt::format("{}E{}", text.substr(0, mark), *parse_integer(text.substr(mark + 1)));
}

}  // namespace zorv
