#pragma once

// Variant values (`TValue`) as text and as the JSON objects that settings.json and choice lists store, assignment that
// keeps the target's type, and comparison. The functions are pure and never raise for a value they cannot handle:
// they answer false and leave the target as it was.
//
// JSON form of a value: {"tk": kind code, "v": the value}; arrays add "ni" (count), "itk" (first element's kind) and
// "iqn" (the element record's qualified name); records add "qn" and "nf" (field count). The kind codes are the
// stored file format: integer 1, enumeration and Boolean 3, float 4, record 14, 64-bit integer 16, vector 17,
// string 18.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"
#include "core/base/type_registry.hpp"

namespace zorv {

[[nodiscard]] constexpr bool is_text_kind(TTypeKind kind) noexcept {
    using enum TTypeKind;
    return kind == tkChar || kind == tkString || kind == tkWChar || kind == tkLString || kind == tkWString ||
           kind == tkUString;
}
[[nodiscard]] constexpr bool is_reference_kind(TTypeKind kind) noexcept {
    using enum TTypeKind;
    return kind == tkClass || kind == tkMethod || kind == tkInterface || kind == tkClassRef || kind == tkPointer ||
           kind == tkProcedure;
}
[[nodiscard]] constexpr bool is_record_kind(TTypeKind kind) noexcept {
    return kind == TTypeKind::tkRecord || kind == TTypeKind::tkMRecord;
}
[[nodiscard]] constexpr bool is_array_kind(TTypeKind kind) noexcept {
    return kind == TTypeKind::tkArray || kind == TTypeKind::tkDynArray;
}
[[nodiscard]] constexpr bool is_integer_kind(TTypeKind kind) noexcept {
    return kind == TTypeKind::tkInteger || kind == TTypeKind::tkInt64;
}

/// The empty value of a kind: 0 as `std::int32_t` or `std::int64_t`, false, 0.0, or the empty `std::string` for the
/// text kinds; the kind 0 leaves `value` alone. False, `value` unchanged, for the kinds that have none here (sets,
/// arrays, records and references).
bool tvalue_empty_of_kind(std::int32_t kind, TValue& value);

/// The 1, 2, 4 or 8 data bytes of a plain value, zero-extended; `size` is the data size in any case.
bool tvalue_get_ordinal_bits(const TValue& value, std::uint64_t& bits, std::int32_t& size);
/// Writes the low bytes of `bits` into a plain value of 1, 2, 4 or 8 bytes.
bool tvalue_set_ordinal_bits(TValue& value, std::uint64_t bits);
/// Writes `number` into a float value, in its own precision.
bool tvalue_set_float(TValue& value, double number);

/// Integers in decimal, enumerations and sets as their bits in decimal, floats with up to 15 significant digits and
/// "." (invariant), texts as they are, references as "$" and 16 hexadecimal digits, arrays as
/// #2[@tkUString:"a","b"], records as ("a=1","b=x",); the empty value gives "".
[[nodiscard]] std::string tvalue_to_text(const TValue& value);

/// Stores `source` into `target` in the target's own type: ordinals from ordinals, floats from numbers, texts from
/// anything. False, `target` unchanged, for other targets or a source that does not convert.
bool tvalue_assign(TValue& target, const TValue& source);

[[nodiscard]] JsonObject tvalue_to_json(const TValue& value, bool include_types);
/// Reads `object` into `target`, whose type decides how: `target` keeps its type (an empty target becomes a text).
/// True when the object was read completely. A "tk" of another kind is refused (1 and 16 are interchangeable), as
/// are references and an array of records whose "iqn" is not the target's element type. An array of no elements
/// empties a dynamic array.
bool tvalue_from_json(TValue& target, const JsonObject& object);

/// A copy of a plain value's data bytes; empty for a value that owns memory, or none.
[[nodiscard]] TBytes tvalue_raw_bytes(const TValue& value);

/// Whether `b` equals `a`, decided by `a`'s kind: ordinals by number (also against a text that spells one), floats
/// exactly, texts exactly, sets by bytes, records field by field, vectors element by element. Fixed arrays, empty
/// values and references never compare equal. `strict` also requires the same kind.
[[nodiscard]] bool tvalue_compare(const TValue& a, const TValue& b, bool strict);

// Conversions without raising, shared by the setting values and choices.
/// Integers, characters, enumerations and sets as their number.
[[nodiscard]] std::optional<std::int64_t> tvalue_try_ordinal(const TValue& value);
/// Floats, and ordinals as numbers.
[[nodiscard]] std::optional<double> tvalue_try_double(const TValue& value);
/// A value of `TTypeKind` as its code.
[[nodiscard]] inline std::int32_t kind_code(const TValue& value) noexcept {
    return static_cast<std::int32_t>(value.kind());
}

// Reading a value as one plain type, leniently (the `as` forms) or strictly (the `to` forms). Numbers read and
// write in the invariant form.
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
