#include "core/base/json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

namespace json = boost::json;

/// Builds a value as the library's own parser does, but reads fractions exactly: the library may be off in the last
/// place, and a stored date-time must come back as it was.
class Builder {
public:
    static constexpr std::size_t max_array_size = JsonArray::max_size();
    static constexpr std::size_t max_object_size = JsonObject::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    Builder() { stack_.reset(); }
    JsonValue release() { return stack_.release(); }

    using Error = json::error_code;
    using Text = json::string_view;
    bool on_document_begin(Error&) { return true; }
    bool on_document_end(Error&) { return true; }
    bool on_array_begin(Error&) { return true; }
    bool on_array_end(std::size_t size, Error&) { return stack_.push_array(size), true; }
    bool on_object_begin(Error&) { return true; }
    bool on_object_end(std::size_t size, Error&) { return stack_.push_object(size), true; }
    bool on_key_part(Text text, std::size_t, Error&) { return stack_.push_chars(text), true; }
    bool on_key(Text text, std::size_t, Error&) { return stack_.push_key(text), true; }
    bool on_string_part(Text text, std::size_t, Error&) { return stack_.push_chars(text), true; }
    bool on_string(Text text, std::size_t, Error&) { return stack_.push_string(text), true; }
    bool on_number_part(Text text, Error&) { return number_.append(text), true; }
    bool on_int64(std::int64_t value, Text, Error&) { return number_.clear(), stack_.push_int64(value), true; }
    bool on_uint64(std::uint64_t value, Text, Error&) { return number_.clear(), stack_.push_uint64(value), true; }
    bool on_double(double value, Text text, Error&) {
        stack_.push_double(parse_double(number_.append(text)).value_or(value));
        number_.clear();
        return true;
    }
    bool on_bool(bool value, Error&) { return stack_.push_bool(value), true; }
    bool on_null(Error&) { return stack_.push_null(), true; }
    bool on_comment_part(Text, Error&) { return true; }
    bool on_comment(Text, Error&) { return true; }

private:
    json::value_stack stack_;
    std::string number_;
};

/// The same text, of the same length, with each escaped surrogate that has no partner replaced.
std::string mend_surrogates(std::string_view text) {
    const auto is_escape_of = [&](std::size_t at, unsigned first) {
        return at + 6 <= text.size() && text.substr(at, 2) == "\\u" &&
               (parse_integer<unsigned>(text.substr(at + 2, 4), 16).value_or(0) & 0xFC00) == first;
    };
    std::string result(text);
    for (std::size_t at = 0; (at = text.find('\\', at)) != std::string_view::npos; at += 2) {
        if (is_escape_of(at, 0xD800) && is_escape_of(at + 6, 0xDC00)) {
            at += 6;
        } else if (is_escape_of(at, 0xD800) || is_escape_of(at, 0xDC00)) {
            result.replace(at, 6, "\\ufffd");
        }
    }
    return result;
}

struct Parsed {
    std::optional<JsonValue> value;
    std::size_t consumed = 0;
    json::error_code error;
};

Parsed run_parser(std::string_view text) {
    json::parse_options options;
    options.max_depth = 1024;
    options.allow_comments = options.allow_trailing_commas = options.allow_invalid_utf8 = true;
    json::basic_parser<Builder> parser(options);
    Parsed parsed;
    parsed.consumed = parser.write_some(false, text.empty() ? "" : text.data(), text.size(), parsed.error);
    if (!parsed.error) {
        parsed.value.emplace(parser.handler().release());
    }
    return parsed;
}

Parsed parse_prefix(std::string_view text) {
    Parsed parsed = run_parser(text);
    if (parsed.error && (contains(text, "\\ud") || contains(text, "\\uD"))) {
        return run_parser(mend_surrogates(text));
    }
    return parsed;
}

class Writer {
public:
    explicit Writer(JsonStyle style) : style_(style) {}

    std::string take() { return std::move(out_); }

    void write(const JsonValue& value) {
        switch (value.kind()) {
            case json::kind::object:
                return write_object(value.get_object());
            case json::kind::array:
                return write_list(value.get_array(), "[]", [this](const JsonValue& element) { write(element); });
            case json::kind::string:
                return write_string(value.get_string());
            case json::kind::double_:
                return write_double(value.get_double());
            case json::kind::int64:
                return write_raw(std::to_string(value.get_int64()));
            case json::kind::uint64:
                return write_raw(std::to_string(value.get_uint64()));
            case json::kind::bool_:
                return write_raw(value.get_bool() ? "true" : "false");
            case json::kind::null:
                return write_raw("null");
        }
    }

    void write_object(const JsonObject& object) {
        write_list(object, "{}", [this](const json::key_value_pair& member) {
            write_string(member.key());
            out_ += style_.indent > 0 ? ": " : ":";
            write(member.value());
        });
    }

private:
    void write_raw(std::string_view text) { out_ += text; }

    void write_list(const auto& items, std::string_view brackets, const auto& write_item) {
        out_ += brackets[0];
        ++depth_;
        for (const auto& item : items) {
            out_ += &item == items.begin() ? "" : ",";
            break_line();
            write_item(item);
        }
        --depth_;
        if (!items.empty()) {
            break_line();
        }
        out_ += brackets[1];
    }

    void break_line() {
        if (style_.indent > 0) {
            out_.append(1, '\n').append(depth_ * style_.indent, ' ');
        }
    }

    void write_double(double value) {
        const std::string text = std::isfinite(value) ? fmt::format("{}", value) : "null";
        out_ += text;
        // A whole number keeps a fraction, so that it is read back as the same type.
        out_ += text.find_first_not_of("-0123456789") == std::string::npos ? ".0" : "";
    }

    void write_string(std::string_view text) {
        out_ += '"';
        for (std::size_t position = 0; position < text.size();) {
            const char c = text[position];
            if (c >= ' ' && c < '\x7F' && c != '"' && c != '\\') {
                out_ += text[position++];
            } else {
                write_special(next_code_point(text, position));
            }
        }
        out_ += '"';
    }

    void write_special(char32_t code) {
        constexpr std::u32string_view escaped = U"\"\\\b\f\n\r\t";
        if (const std::size_t index = escaped.find(code); index != escaped.npos) {
            out_.append(1, '\\').append(1, "\"\\bfnrt"[index]);
        } else if (code > 0x7F && !style_.ascii) {
            append_utf8(out_, code);
        } else if (const auto value = static_cast<unsigned>(code); value > 0xFFFF) {
            out_ += fmt::format("\\u{:04x}\\u{:04x}", 0xD7C0 + (value >> 10), 0xDC00 + (value & 0x3FF));
        } else {
            out_ += fmt::format("\\u{:04x}", value);
        }
    }

    JsonStyle style_;
    std::size_t depth_ = 0;
    std::string out_;
};

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text, std::string* error) {
    text = skip_byte_order_mark(text);
    Parsed parsed = parse_prefix(text);
    if (!parsed.error && parsed.consumed == text.size()) {
        return std::move(parsed.value);
    }
    if (error != nullptr) {
        *error = fmt::format("{} at offset {}", parsed.error ? parsed.error.message() : "extra data", parsed.consumed);
    }
    return std::nullopt;
}

std::optional<JsonObject> parse_json_object(std::string_view text) {
    auto value = parse_json(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return std::move(value->get_object());
}

std::optional<JsonValue> take_json(std::string_view& text) {
    const std::string_view start = skip_byte_order_mark(text);
    Parsed parsed = parse_prefix(start);
    if (parsed.value) {
        text = start.substr(parsed.consumed);
    }
    return std::move(parsed.value);
}

std::string write_json(const JsonValue& value, JsonStyle style) {
    Writer writer(style);
    writer.write(value);
    return writer.take();
}

JsonView JsonView::operator[](std::string_view name) const noexcept {
    const JsonValue* member = object().if_contains(name);
    return member != nullptr ? JsonView(*member) : JsonView();
}

JsonView JsonView::operator[](std::size_t index) const noexcept {
    return index < array().size() ? JsonView(array()[index]) : JsonView();
}

std::string JsonView::text(std::string_view fallback) const {
    if (is_null()) {
        return std::string(fallback);
    }
    if (is_string()) {
        return {value_->get_string().data(), value_->get_string().size()};
    }
    Writer writer({});
    is_object() ? writer.write_object(*object_) : writer.write(*value_);
    return writer.take();
}

std::int64_t JsonView::integer(std::int64_t fallback) const noexcept {
    switch (value_ != nullptr ? value_->kind() : json::kind::null) {
        case json::kind::int64:
            return value_->get_int64();
        case json::kind::uint64:
            return static_cast<std::int64_t>(
                std::min<std::uint64_t>(value_->get_uint64(), std::numeric_limits<std::int64_t>::max()));
        case json::kind::double_:
            return round_to_int64(value_->get_double());
        case json::kind::bool_:
            return value_->get_bool() ? 1 : 0;
        case json::kind::string:
            return parse_integer(trim(value_->get_string())).value_or(fallback);
        default:
            return fallback;
    }
}

std::int32_t JsonView::int32(std::int32_t fallback) const noexcept {
    using Limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(integer(fallback), Limits::min(), Limits::max()));
}

double JsonView::number(double fallback) const noexcept {
    switch (value_ != nullptr ? value_->kind() : json::kind::null) {
        case json::kind::double_:
            return value_->get_double();
        case json::kind::uint64:
            return static_cast<double>(value_->get_uint64());
        case json::kind::int64:
        case json::kind::bool_:
            return static_cast<double>(integer());
        case json::kind::string:
            return parse_double(trim(value_->get_string())).value_or(fallback);
        default:
            return fallback;
    }
}

bool JsonView::boolean(bool fallback) const noexcept {
    if (is_null()) {
        return fallback;
    }
    return is_string() ? !value_->get_string().empty() : number(1) != 0;
}

const JsonObject& JsonView::object() const noexcept {
    static const JsonObject none;
    return is_object() ? *object_ : none;
}

const JsonArray& JsonView::array() const noexcept {
    static const JsonArray none;
    return is_array() ? value_->get_array() : none;
}

std::vector<std::string> JsonView::texts() const {
    std::vector<std::string> result;
    result.reserve(array().size());
    for (const JsonView element : array()) {
        result.push_back(element.text());
    }
    return result;
}

JsonValue JsonView::copy() const {
    if (value_ != nullptr) {
        return *value_;
    }
    return is_object() ? JsonValue(*object_) : JsonValue();
}

JsonArray to_json_array(const std::vector<std::string>& texts) {
    JsonArray array;
    array.reserve(texts.size());
    for (const std::string& text : texts) {
        array.emplace_back(std::string_view(text));
    }
    return array;
}

}  // namespace zorv
