#pragma once

// The project's one way to read and write JSON. Values are Boost.JSON's; objects keep their members in document order.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

using JsonValue = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

/// Accepts a byte-order mark, comments, trailing commas and invalid UTF-8; a lone escaped surrogate reads as U+FFFD.
/// Nothing for any other fault (nesting beyond 1024 levels too), with the reason in `error`.
[[nodiscard]] std::optional<JsonValue> parse_json(std::string_view text, std::string* error = nullptr);
/// As `parse_json`, but nothing unless the text is an object.
[[nodiscard]] std::optional<JsonObject> parse_json_object(std::string_view text);
/// Reads the value with which `text` begins and removes it from `text`, whatever follows it.
[[nodiscard]] std::optional<JsonValue> take_json(std::string_view& text);

struct JsonStyle {
    bool ascii = false;  ///< write everything beyond ASCII as \u escapes
    int indent = 0;      ///< blanks per level; 0 gives one line
};

/// Always gives valid JSON: invalid UTF-8 becomes U+FFFD, and a number that is not finite null.
[[nodiscard]] std::string write_json(const JsonValue& value, JsonStyle style = {});

/// Lenient reading of a value that may be absent. It never raises: what is absent, null or cannot be converted gives
/// the fallback. The view must not outlive the value.
///
///     const std::string url = JsonView(document)["formats"][0]["url"].text();
class JsonView {
public:
    JsonView() = default;
    JsonView(const JsonValue& value) noexcept : value_(&value), object_(value.if_object()) {}
    JsonView(const JsonObject& object) noexcept : object_(&object) {}

    /// Absent unless this is an object with that member, or an array with that element.
    [[nodiscard]] JsonView operator[](std::string_view name) const noexcept;
    [[nodiscard]] JsonView operator[](std::size_t index) const noexcept;

    /// True also for a null.
    [[nodiscard]] bool exists() const noexcept { return value_ != nullptr || object_ != nullptr; }
    /// Absent or null.
    [[nodiscard]] bool is_null() const noexcept { return !exists() || (value_ != nullptr && value_->is_null()); }
    [[nodiscard]] bool is_object() const noexcept { return object_ != nullptr; }
    [[nodiscard]] bool is_array() const noexcept { return value_ != nullptr && value_->is_array(); }
    [[nodiscard]] bool is_string() const noexcept { return value_ != nullptr && value_->is_string(); }
    [[nodiscard]] bool is_number() const noexcept { return value_ != nullptr && value_->is_number(); }
    [[nodiscard]] bool is_bool() const noexcept { return value_ != nullptr && value_->is_bool(); }

    /// A string gives itself, any other value its compact JSON text.
    [[nodiscard]] std::string text(std::string_view fallback = {}) const;
    /// A Boolean gives 0 or 1, a fraction the nearest integer (halves to even), a string the integer that it spells.
    /// Numbers out of range are clamped.
    [[nodiscard]] std::int64_t integer(std::int64_t fallback = 0) const noexcept;
    [[nodiscard]] std::int32_t int32(std::int32_t fallback = 0) const noexcept;
    [[nodiscard]] double number(double fallback = 0) const noexcept;
    /// A number is true unless 0, a string unless empty; objects and arrays are true.
    [[nodiscard]] bool boolean(bool fallback = false) const noexcept;

    /// Empty when the value is of another type.
    [[nodiscard]] const JsonObject& object() const noexcept;
    [[nodiscard]] const JsonArray& array() const noexcept;
    /// The `text` of each element.
    [[nodiscard]] std::vector<std::string> texts() const;
    /// A copy of the value; null when absent.
    [[nodiscard]] JsonValue copy() const;

private:
    const JsonValue* value_ = nullptr;
    const JsonObject* object_ = nullptr;
};

[[nodiscard]] JsonArray to_json_array(const std::vector<std::string>& texts);

}  // namespace zorv
