#include "downloader/settings/utils.tvalue.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "core/base/describe.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.rtti.hpp"

namespace zorv {

namespace {

using enum TTypeKind;

[[nodiscard]] bool plain_size(std::size_t size) noexcept {
    return size == 1 || size == 2 || size == 4 || size == 8;
}

[[nodiscard]] bool has_plain_data(const TValue& value) noexcept {
    return !value.empty() && !value.type()->managed && value.data() != nullptr;
}

[[nodiscard]] std::string_view kind_name(TTypeKind kind) {
    return enum_name(kind);
}

[[nodiscard]] std::size_t element_count(const TValue& value) {
    const TTypeInfo& type = *value.type();
    return type.length != nullptr ? type.length(value.data()) : 0;
}

[[nodiscard]] TValue element_of(const TValue& value, std::size_t index) {
    const TTypeInfo& type = *value.type();
    return TValue(*type.element, type.element_at(value.data(), index));
}

[[nodiscard]] std::string reference_text(const TValue& value) {
    std::uint64_t bits = 0;
    std::int32_t size = 0;
    if (!tvalue_get_ordinal_bits(value, bits, size)) {
        return {};
    }
    return fmt::format("${:016X}", bits);
}

[[nodiscard]] std::string float_text(double number) {
    return fmt::format("{:.15g}", number);
}

void set_text(TValue& target, std::string_view text) {
    if (target.type() != nullptr && target.type()->set_text != nullptr) {
        target.type()->set_text(target.data(), text);
    } else {
        target = TValue::from(std::string(text));
    }
}

/// The text of a value as a text kind gives it, or its text form.
[[nodiscard]] std::string text_of_value(const TValue& value) {
    if (!value.empty() && value.type()->get_text != nullptr) {
        return std::string(value.type()->get_text(value.data()));
    }
    return tvalue_to_text(value);
}

void put_value_member(JsonObject& object, const TValue& value) {
    const TTypeKind kind = value.kind();
    const TTypeInfo* type = value.type();
    std::uint64_t bits = 0;
    std::int32_t size = 0;
    switch (kind) {
        case tkInteger:
            object["v"] = static_cast<std::int32_t>(type->get_ordinal(value.data()));
            return;
        case tkInt64:
            object["v"] = type->get_ordinal(value.data());
            return;
        case tkEnumeration:
        case tkSet:
            if (tvalue_get_ordinal_bits(value, bits, size)) {
                object["v"] = static_cast<std::int64_t>(bits);
            }
            return;
        case tkFloat:
            object["v"] = type->get_float(value.data());
            return;
        case tkChar:
        case tkWChar:
        case tkString:
        case tkLString:
        case tkWString:
        case tkUString:
            object["v"] = text_of_value(value);
            return;
        case tkClass:
        case tkMethod:
        case tkInterface:
        case tkClassRef:
        case tkPointer:
        case tkProcedure:
            if (tvalue_get_ordinal_bits(value, bits, size)) {
                object["v"] = reference_text(value);
            }
            return;
        case tkVariant:
            object["v"] = tvalue_to_text(value);
            return;
        default:
            object["v"] = nullptr;
    }
}

bool read_array(TValue& target, const JsonObject& object) {
    const JsonView view(object);
    const TTypeInfo& type = *target.type();
    const std::int64_t count = view["ni"].integer();
    const std::int32_t item_kind = view["itk"].int32();
    if (count < 1) {
        if (type.resize != nullptr) {
            type.resize(target.data(), 0);
        }
        return true;
    }
    if (type.resize == nullptr && static_cast<std::int64_t>(type.static_length) != count) {
        return false;
    }
    if (!view["v"].is_array() || type.element == nullptr) {
        return false;
    }
    const JsonArray& items = view["v"].array();
    const TTypeInfo& element = *type.element;
    if (is_record_kind(static_cast<TTypeKind>(item_kind))) {
        const std::string name = view["iqn"].text();
        if (find_type(name) == nullptr || name != element.qualified_name) {
            return false;
        }
    } else {
        TValue probe;
        if (item_kind == 0 || !tvalue_empty_of_kind(item_kind, probe)) {
            return false;
        }
    }
    if (type.resize == nullptr && items.size() != type.static_length) {
        return false;
    }
    std::vector<TValue> read;
    read.reserve(items.size());
    bool complete = true;
    for (const JsonValue& item : items) {
        TValue value(element);
        const bool same = static_cast<std::int32_t>(element.kind) == item_kind ||
                          (is_integer_kind(element.kind) && is_integer_kind(static_cast<TTypeKind>(item_kind)));
        bool ok = false;
        if (item.is_object()) {
            if (same) {
                ok = tvalue_from_json(value, item.as_object());
            } else {
                // Elements of another kind are read in their own kind and converted.
                TValue other;
                ok = tvalue_empty_of_kind(item_kind, other) && tvalue_from_json(other, item.as_object()) &&
                     tvalue_assign(value, other);
            }
        }
        if (!ok) {
            complete = false;
            break;
        }
        read.push_back(std::move(value));
    }
    if (type.resize == nullptr && read.size() != type.static_length) {
        return false;
    }
    if (type.resize != nullptr) {
        type.resize(target.data(), read.size());
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        element.assign(type.at(target.data(), i), read[i].data());
    }
    return complete;
}

bool read_record(TValue& target, const JsonObject& object) {
    const JsonView view(object);
    const TTypeInfo& type = *target.type();
    const bool count_matches = view["nf"].integer(-1) == static_cast<std::int64_t>(type.fields.size());
    if (!view["v"].is_object()) {
        return false;
    }
    const JsonObject& members = view["v"].object();
    for (const TFieldInfo& field : type.fields) {
        const auto found = members.find(field.name);
        if (found == members.end() || !found->value().is_object()) {
            continue;
        }
        TValue value = field.get(target.data());
        if (tvalue_from_json(value, found->value().as_object())) {
            field.set(target.data(), value);
        }
    }
    return count_matches;
}

}  // namespace

bool tvalue_empty_of_kind(std::int32_t kind, TValue& value) {
    switch (static_cast<TTypeKind>(kind)) {
        case tkUnknown:
            return true;
        case tkInteger:
            value = TValue::from(std::int32_t{0});
            return true;
        case tkChar:
        case tkString:
        case tkWChar:
        case tkLString:
        case tkWString:
        case tkUString:
            value = TValue::from(std::string());
            return true;
        case tkEnumeration:
            value = TValue::from(false);
            return true;
        case tkFloat:
            value = TValue::from(0.0);
            return true;
        case tkInt64:
            value = TValue::from(std::int64_t{0});
            return true;
        default:
            // Sets, arrays and records need their own type, and a null reference has no type of its own here.
            return false;
    }
}

bool tvalue_get_ordinal_bits(const TValue& value, std::uint64_t& bits, std::int32_t& size) {
    bits = 0;
    size = value.empty() ? 0 : static_cast<std::int32_t>(value.type()->size);
    if (size == 0 || !plain_size(static_cast<std::size_t>(size)) || !has_plain_data(value)) {
        return false;
    }
    std::memcpy(&bits, value.data(), static_cast<std::size_t>(size));
    return true;
}

bool tvalue_set_ordinal_bits(TValue& value, std::uint64_t bits) {
    if (value.empty() || !plain_size(value.type()->size) || !has_plain_data(value)) {
        return false;
    }
    std::memcpy(value.data(), &bits, value.type()->size);
    return true;
}

bool tvalue_set_float(TValue& value, double number) {
    if (value.empty() || value.type()->set_float == nullptr) {
        return false;
    }
    value.type()->set_float(value.data(), number);
    return true;
}

std::string tvalue_to_text(const TValue& value) {
    if (value.empty()) {
        return {};
    }
    const TTypeInfo& type = *value.type();
    std::uint64_t bits = 0;
    std::int32_t size = 0;
    switch (type.kind) {
        case tkInteger:
            return std::to_string(static_cast<std::int32_t>(type.get_ordinal(value.data())));
        case tkInt64:
            return std::to_string(type.get_ordinal(value.data()));
        case tkEnumeration:
        case tkSet:
            return tvalue_get_ordinal_bits(value, bits, size) ? std::to_string(bits) : std::string();
        case tkFloat:
            return float_text(type.get_float(value.data()));
        case tkChar:
        case tkWChar:
            return type.get_text != nullptr ? std::string(type.get_text(value.data()))
                                            : std::string(1, static_cast<char>(type.get_ordinal(value.data())));
        case tkString:
        case tkLString:
        case tkWString:
        case tkUString:
            return type.get_text != nullptr ? std::string(type.get_text(value.data())) : std::string();
        case tkClass:
        case tkMethod:
        case tkInterface:
        case tkClassRef:
        case tkPointer:
        case tkProcedure:
            return reference_text(value);
        case tkArray:
        case tkDynArray: {
            const std::size_t count = element_count(value);
            std::string text = "#" + std::to_string(count) + "[";
            for (std::size_t i = 0; i < count; ++i) {
                const TValue item = element_of(value, i);
                if (i == 0) {
                    text += "@" + std::string(kind_name(item.kind())) + ":";
                } else {
                    text += ",";
                }
                text += quote_text(tvalue_to_text(item));
            }
            return text + "]";
        }
        case tkRecord:
        case tkMRecord: {
            std::string text = "(";
            for (const TFieldInfo& field : type.fields) {
                text += quote_text(std::string(field.name) + "=" + tvalue_to_text(field.get(value.data()))) + ",";
            }
            return text + ")";
        }
        default:
            return "?";
    }
}

std::optional<std::int64_t> tvalue_try_ordinal(const TValue& value) {
    if (value.empty() || value.type()->get_ordinal == nullptr) {
        return std::nullopt;
    }
    return value.type()->get_ordinal(value.data());
}

std::optional<double> tvalue_try_double(const TValue& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (value.type()->get_float != nullptr) {
        return value.type()->get_float(value.data());
    }
    if (const auto ordinal = tvalue_try_ordinal(value); ordinal && value.kind() != tkSet) {
        return value.type()->is_signed || value.type()->size < 8
                   ? static_cast<double>(*ordinal)
                   : static_cast<double>(static_cast<std::uint64_t>(*ordinal));
    }
    return std::nullopt;
}

bool tvalue_assign(TValue& target, const TValue& source) {
    switch (target.kind()) {
        case tkInteger:
        case tkEnumeration:
        case tkSet:
        case tkInt64: {
            const auto ordinal = tvalue_try_ordinal(source);
            return ordinal && tvalue_set_ordinal_bits(target, static_cast<std::uint64_t>(*ordinal));
        }
        case tkFloat: {
            const auto number = tvalue_try_double(source);
            return number && tvalue_set_float(target, *number);
        }
        case tkChar:
        case tkString:
        case tkWChar:
        case tkLString:
        case tkWString:
        case tkUString:
            set_text(target, text_of_value(source));
            return true;
        default:
            return false;
    }
}

JsonObject tvalue_to_json(const TValue& value, bool include_types) {
    JsonObject object;
    const TTypeKind kind = value.kind();
    if (include_types) {
        object["tk"] = static_cast<std::int32_t>(kind);
    }
    if (is_array_kind(kind)) {
        const std::size_t count = element_count(value);
        object["ni"] = count;
        if (count > 0) {
            const TValue first = element_of(value, 0);
            object["itk"] = static_cast<std::int32_t>(first.kind());
            if (is_record_kind(first.kind())) {
                object["iqn"] = first.type()->qualified_name;
            }
            JsonArray items;
            items.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                items.emplace_back(tvalue_to_json(element_of(value, i), false));
            }
            object["v"] = std::move(items);
        }
    } else if (is_record_kind(kind)) {
        const TTypeInfo& type = *value.type();
        if (include_types) {
            object["qn"] = type.qualified_name;
        }
        object["nf"] = type.fields.size();
        JsonObject fields;
        for (const TFieldInfo& field : type.fields) {
            fields[field.name] = tvalue_to_json(field.get(value.data()), include_types);
        }
        object["v"] = std::move(fields);
    } else {
        put_value_member(object, value);
    }
    return object;
}

bool tvalue_from_json(TValue& target, const JsonObject& object) {
    const JsonView view(object);
    const TTypeKind kind = target.kind();
    if (view["tk"].exists()) {
        const auto stored = static_cast<TTypeKind>(view["tk"].int32());
        if (stored != kind && !(is_integer_kind(stored) && is_integer_kind(kind))) {
            return false;
        }
    }
    const JsonView v = view["v"];
    switch (kind) {
        case tkUnknown:
            target = TValue::from(v.text());
            return true;
        case tkInteger:
        case tkInt64:
            // The target keeps its width and sign: -1 stays -1 in a signed field.
            target.type()->set_ordinal(target.data(), v.integer());
            return true;
        case tkEnumeration:
        case tkSet:
            return tvalue_set_ordinal_bits(target, static_cast<std::uint64_t>(v.integer()));
        case tkFloat:
            return tvalue_set_float(target, v.number());
        case tkChar:
        case tkString:
        case tkWChar:
        case tkLString:
        case tkWString:
        case tkUString:
            set_text(target, v.text());
            return true;
        case tkArray:
        case tkDynArray:
            return read_array(target, object);
        case tkRecord:
        case tkMRecord:
            return read_record(target, object);
        case tkVariant:
            target = TValue::from(v.text());
            return true;
        default:
            // References would be raw addresses: they are never read back.
            if (is_reference_kind(kind)) {
                return false;
            }
            target = TValue();
            return true;
    }
}

TBytes tvalue_raw_bytes(const TValue& value) {
    if (!has_plain_data(value) || value.type()->size == 0) {
        return {};
    }
    const auto* begin = static_cast<const std::byte*>(value.data());
    return TBytes(begin, begin + value.type()->size);
}

bool tvalue_compare(const TValue& a, const TValue& b, bool strict) {
    if (strict && a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case tkInteger:
        case tkChar:
        case tkEnumeration:
        case tkWChar:
        case tkInt64: {
            std::optional<std::int64_t> other = tvalue_try_ordinal(b);
            if (!other) {
                other = parse_integer<std::int64_t>(tvalue_to_text(b));
            }
            return other && *other == *tvalue_try_ordinal(a);
        }
        case tkFloat: {
            std::optional<double> other = tvalue_try_double(b);
            if (!other) {
                other = parse_double(tvalue_to_text(b));
            }
            return other && *other == a.type()->get_float(a.data());
        }
        case tkString:
        case tkLString:
        case tkWString:
        case tkUString:
            return text_of_value(b) == a.type()->get_text(a.data());
        case tkSet:
            return !b.empty() && a.type()->size == b.type()->size && has_plain_data(a) && has_plain_data(b) &&
                   std::memcmp(a.data(), b.data(), a.type()->size) == 0;
        case tkRecord:
        case tkMRecord:
            if (a.type() != b.type()) {
                return false;
            }
            for (const TFieldInfo& field : a.type()->fields) {
                if (!tvalue_compare(field.get(a.data()), field.get(b.data()), false)) {
                    return false;
                }
            }
            return true;
        case tkDynArray: {
            if (b.kind() != tkDynArray || element_count(a) != element_count(b)) {
                return false;
            }
            for (std::size_t i = 0; i < element_count(a); ++i) {
                if (!tvalue_compare(element_of(a, i), element_of(b, i), strict)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

namespace {

[[nodiscard]] std::optional<std::string_view> text_view(const TValue& value) {
    if (!value.empty() && value.type()->get_text != nullptr) {
        return value.type()->get_text(value.data());
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> parse_bool_text(std::string_view text) {
    if (equals_nocase(text, "true")) {
        return true;
    }
    if (equals_nocase(text, "false")) {
        return false;
    }
    if (const std::optional<double> number = parse_double(text)) {
        return *number != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> tvalue_to_ordinal(const TValue& value) {
    return value.kind() == TTypeKind::tkSet ? std::nullopt : tvalue_try_ordinal(value);
}

std::optional<double> tvalue_to_double(const TValue& value) {
    if (value.kind() == TTypeKind::tkSet) {
        return std::nullopt;
    }
    if (const std::optional<double> number = tvalue_try_double(value)) {
        return number;
    }
    if (const std::optional<std::string_view> text = text_view(value)) {
        return parse_double(*text);
    }
    return std::nullopt;
}

std::optional<bool> tvalue_to_bool(const TValue& value) {
    if (const std::optional<std::string_view> text = text_view(value)) {
        return parse_bool_text(*text);
    }
    if (const std::optional<double> number = tvalue_to_double(value)) {
        return *number != 0;
    }
    return std::nullopt;
}

std::string tvalue_as_text(const TValue& value) {
    if (value.empty()) {
        return {};
    }
    if (const std::optional<std::string_view> text = text_view(value)) {
        return std::string(*text);
    }
    return value_to_text(*value.type(), value.data());
}

std::int64_t tvalue_as_int64(const TValue& value) {
    if (const std::optional<std::int64_t> ordinal = tvalue_to_ordinal(value)) {
        return *ordinal;
    }
    if (const std::optional<std::string_view> text = text_view(value)) {
        return parse_integer<std::int64_t>(*text).value_or(0);
    }
    const double number = tvalue_to_double(value).value_or(0);
    constexpr double top = 9223372036854775807.0;
    return std::isfinite(number) && std::abs(number) < top ? static_cast<std::int64_t>(number) : 0;
}

bool tvalue_as_bool(const TValue& value) {
    return tvalue_to_bool(value).value_or(false);
}

double tvalue_as_double(const TValue& value) {
    return tvalue_to_double(value).value_or(0);
}

}  // namespace zorv
