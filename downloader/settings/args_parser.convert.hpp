#pragma once

// Reading the values that arguments produce as one plain type. Numbers read and write in the invariant form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/type_registry.hpp"

namespace zorv {

/// The list of Booleans, one byte each (0 or 1): a bit vector has no elements that a type description can reach.
using TArgBoolList = std::vector<std::uint8_t>;

/// Texts as they are, numbers in the invariant form, Booleans as "True" or "False"; "" for the empty value.
[[nodiscard]] std::string tvalue_as_text(const TValue& value);
/// Ordinals, floats cut toward zero, texts that are integers; 0 otherwise.
[[nodiscard]] std::int64_t tvalue_as_int64(const TValue& value);
/// Numbers other than 0, and "True" in any letter case; false otherwise.
[[nodiscard]] bool tvalue_as_bool(const TValue& value);
/// Numbers and texts that are numbers; 0 otherwise.
[[nodiscard]] double tvalue_as_double(const TValue& value);

// The strict forms, which refuse what is no such value: an ordinal only for integers.
[[nodiscard]] std::optional<std::int64_t> tvalue_to_ordinal(const TValue& value);
[[nodiscard]] std::optional<double> tvalue_to_double(const TValue& value);
[[nodiscard]] std::optional<bool> tvalue_to_bool(const TValue& value);

/// A Boolean word ("True", "False" in any letter case) or a number (0 is false).
[[nodiscard]] std::optional<bool> parse_bool_text(std::string_view text);

/// Each element of an array read by `read`; a single value gives a list of one, the empty value none.
template <class Element, class Read>
[[nodiscard]] std::vector<Element> tvalue_as_list(const TValue& value, Read read) {
    std::vector<Element> list;
    if (value.empty()) {
        return list;
    }
    const TTypeInfo& type = *value.type();
    if (type.length == nullptr || type.element == nullptr) {
        list.push_back(read(value));
        return list;
    }
    const std::size_t length = type.length(value.data());
    for (std::size_t i = 0; i < length; ++i) {
        list.push_back(read(TValue(*type.element, type.element_at(value.data(), i))));
    }
    return list;
}

}  // namespace zorv
