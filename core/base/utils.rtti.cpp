#include "core/base/utils.rtti.hpp"

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

using enum TTypeKind;

bool is_array(const TTypeInfo& type) noexcept {
    return type.kind == tkArray || type.kind == tkDynArray;
}

bool is_set_of_known_size(const TTypeInfo& type) noexcept {
    return type.kind == tkSet && type.element != nullptr && type.get_ordinal != nullptr &&
           (type.size == 1 || type.size == 2 || type.size == 4 || type.size == 8);
}

std::string_view member_name(const TTypeInfo& type, std::int64_t ordinal) noexcept {
    for (const TEnumValue& member : type.members) {
        if (member.ord_value == ordinal) {
            return member.name;
        }
    }
    return {};
}

std::vector<std::string_view> member_names(const TTypeInfo& enumeration) {
    std::vector<std::string_view> names;
    for (const TEnumValue& member : enumeration.members) {
        names.push_back(member.name);
    }
    return names;
}

// Collects differences up to the maximum; `full` tells the caller to stop.
struct Collector {
    std::vector<TRttiDifference>& differences;
    std::int32_t max_count;

    [[nodiscard]] bool full() const noexcept { return static_cast<std::int64_t>(differences.size()) >= max_count; }
    /// False when the comparison ends.
    bool note(std::string name, std::int32_t index, const TTypeInfo& type, const void* left, const void* right) {
        if (full()) {
            return false;
        }
        differences.push_back({false, std::move(name), index, TValue(type, left), TValue(type, right)});
        return !full();
    }
};

bool compare_fields(const void* left, const void* right, const TTypeInfo& type, Collector& collector,
                    std::int32_t index, std::string_view prefix, bool& equal);

// False when the comparison ends.
bool compare_value(const void* left, const void* right, const TTypeInfo& type, Collector& collector, std::int32_t index,
                   const std::string& name, bool& equal) {
    if (type.kind == tkRecord) {
        return compare_fields(left, right, type, collector, index, name, equal);
    }
    if (is_array(type) && type.element != nullptr) {
        const std::size_t length = type.length(left);
        if (length != type.length(right)) {
            equal = false;
            return collector.note(name, index, type, left, right);
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (!compare_value(type.element_at(left, i), type.element_at(right, i), *type.element, collector,
                               static_cast<std::int32_t>(i), name, equal)) {
                return false;
            }
        }
        return true;
    }
    if (value_to_text(type, left) == value_to_text(type, right)) {
        return true;
    }
    equal = false;
    return collector.note(name, index, type, left, right);
}

bool compare_fields(const void* left, const void* right, const TTypeInfo& type, Collector& collector,
                    std::int32_t index, std::string_view prefix, bool& equal) {
    for (const TFieldInfo& field : type.fields) {
        const std::string name =
            prefix.empty() ? std::string(field.name) : std::string(prefix) + "." + std::string(field.name);
        if (!compare_value(field.address_in(left), field.address_in(right), *field.type, collector,
                           field.type->kind == tkRecord ? -1 : index, name, equal)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<TEnumValue> enum_values(const TTypeInfo& type) {
    return type.kind == tkEnumeration ? type.members : std::vector<TEnumValue>();
}

const TTypeInfo* array_element_type(const TTypeInfo& type) noexcept {
    return is_array(type) ? type.element : nullptr;
}

std::string value_to_text(const TTypeInfo& type, const void* data) {
    if (type.target != nullptr) {
        const void* object = type.target(data);
        return object == nullptr ? "nil" : "(" + std::string(type.element->name()) + ")";
    }
    switch (type.kind) {
        case tkEnumeration: {
            const std::int64_t ordinal = type.get_ordinal(data);
            const std::string_view name = member_name(type, ordinal);
            return name.empty() ? std::to_string(ordinal) : std::string(name);
        }
        case tkInteger:
        case tkInt64: {
            const std::int64_t value = type.get_ordinal(data);
            return !type.is_signed && type.size == 8 ? std::to_string(static_cast<std::uint64_t>(value))
                                                     : std::to_string(value);
        }
        case tkChar:
            return std::string(1, static_cast<char>(type.get_ordinal(data)));
        case tkWChar: {
            std::string text;
            append_utf8(text, static_cast<char32_t>(type.get_ordinal(data)));
            return text;
        }
        case tkFloat:
            return float_to_text(type.get_float(data));
        case tkUString:
        case tkLString:
        case tkWString:
        case tkString:
            return std::string(type.get_text(data));
        case tkSet:
            return set_to_text(data, type);
        case tkArray:
        case tkDynArray: {
            std::vector<std::string> elements;
            for (std::size_t i = 0; i < type.length(data); ++i) {
                elements.push_back(value_to_text(*type.element, type.element_at(data, i)));
            }
            return "[" + join(elements, ",") + "]";
        }
        case tkRecord:
            return "(record)";
        default:
            return {};
    }
}

std::optional<std::string> get_member_text(const void* instance, const TTypeInfo& type, std::string_view path) {
    const TTypeInfo* current = &type;
    const void* data = instance;
    TValue holder;  // keeps a property's value alive while the path goes on inside it
    for (;;) {
        if (current->target != nullptr) {
            data = current->target(data);
            current = current->element;
            if (data == nullptr) {
                return std::nullopt;
            }
        }
        const std::size_t dot = path.find('.');
        const std::string_view name = path.substr(0, dot);
        const TTypeInfo* member_type = nullptr;
        const void* member_data = nullptr;
        if (current->kind == tkRecord) {
            const TFieldInfo* field = current->find_field(name);
            if (field == nullptr) {
                return std::nullopt;
            }
            member_type = field->type;
            member_data = field->address_in(data);
        } else if (current->kind == tkClass && !current->properties.empty()) {
            const TPropertyInfo* property = current->find_property(name);
            if (property == nullptr) {
                return std::nullopt;
            }
            holder = property->get(data);
            member_type = holder.type();
            member_data = holder.data();
        } else {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            return value_to_text(*member_type, member_data);
        }
        if (member_type->kind != tkRecord && member_type->target == nullptr) {
            return std::nullopt;
        }
        current = member_type;
        data = member_data;
        path = path.substr(dot + 1);
    }
}

bool records_equal(const void* left, const void* right, const TTypeInfo& type) {
    std::vector<TRttiDifference> ignored;
    return compare_records(left, right, type, ignored, 0);
}

bool compare_records(const void* left, const void* right, const TTypeInfo& type,
                     std::vector<TRttiDifference>& differences, std::int32_t max_count, std::int32_t index,
                     std::string_view prefix) {
    if (type.kind != tkRecord) {
        throw Exception("instance is not a record type");
    }
    Collector collector{differences, max_count};
    bool equal = true;
    compare_fields(left, right, type, collector, index, prefix, equal);
    return equal;
}

std::string set_to_text(const void* set_value, const TTypeInfo& set_type, bool plain) {
    if (!is_set_of_known_size(set_type)) {
        return {};
    }
    const auto bits = static_cast<std::uint64_t>(set_type.get_ordinal(set_value));
    std::vector<std::string_view> present;
    for (const TEnumValue& member : set_type.element->members) {
        if (member.ord_value >= 0 && member.ord_value < 64 && ((bits >> member.ord_value) & 1) != 0) {
            present.push_back(member.name);
        }
    }
    const std::string text = join(present, ",");
    return plain ? text : "[" + text + "]";
}

bool text_to_set(void* set_value, const TTypeInfo& set_type, std::string_view text) {
    if (!is_set_of_known_size(set_type)) {
        return false;
    }
    const std::vector<std::string_view> names = member_names(*set_type.element);
    auto bits = static_cast<std::uint64_t>(set_type.get_ordinal(set_value));
    bool all_found = true;
    for (const std::string_view part : split(trim(text, "[] ,\t\n\r"), ", \r\n\t", EmptyPieces::drop)) {
        // The exact name first, so that "a" never stands for "ab" when both exist.
        std::int32_t found = find_in_list(part, names, EListMatch::lm_exact);
        if (found < 0) {
            found = find_in_list(part, names, EListMatch::lm_fragment);
        }
        const std::int32_t ordinal = found < 0 ? -1 : set_type.element->members[found].ord_value;
        if (ordinal < 0 || ordinal >= static_cast<std::int32_t>(set_type.size * 8)) {
            all_found = false;
            continue;
        }
        bits |= std::uint64_t{1} << ordinal;
    }
    set_type.set_ordinal(set_value, static_cast<std::int64_t>(bits));
    return all_found;
}

std::string enum_to_text(const void* value, const TTypeInfo& type) {
    return type.kind == tkEnumeration ? std::string(member_name(type, type.get_ordinal(value))) : std::string();
}

std::int32_t enumerate_enum_values(const TTypeInfo& type, const TEnumValueCallback& callback) {
    if (!callback || type.kind != tkEnumeration) {
        return -1;
    }
    std::int32_t count = 0;
    bool stop = false;
    for (const TEnumValue& member : type.members) {
        ++count;
        callback(member, stop);
        if (stop) {
            break;
        }
    }
    return count;
}

std::int32_t find_in_list(std::string_view text, std::span<const std::string_view> list, EListMatch match) {
    const std::string wanted = unicode_lower(text);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string entry = unicode_lower(list[i]);
        if (match == EListMatch::lm_exact ? entry == wanted : entry.find(wanted) != std::string::npos) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

}  // namespace zorv
