#pragma once

// Naming members and values by text through the type registry: enumeration members, array elements, members by
// dotted path, set members, and records compared field by field. Instances are the addresses of a value of the
// described type. Nothing here raises but `compare_records` on a type that is no record.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/type_registry.hpp"

namespace zorv {

/// The members of an enumeration in declaration order with their values; empty for any other type.
[[nodiscard]] std::vector<TEnumValue> enum_values(const TTypeInfo& type);

// `find_type` (type_registry.hpp) finds a type by its qualified name.

/// The element type of a static or dynamic array; null for any other type.
[[nodiscard]] const TTypeInfo* array_element_type(const TTypeInfo& type) noexcept;

/// A value as text: numbers in the invariant form, characters and texts as they are, enumeration members and
/// Booleans by name, sets as "[a,b]", arrays as "[1,2]", records as "(record)", references as "nil" or the class.
[[nodiscard]] std::string value_to_text(const TTypeInfo& type, const void* data);

/// The member named by `path` ("a.b.c", names exact): fields of a record, properties of a class, continuing
/// through records and through references to objects. Nothing when a name is not found or leads nowhere.
[[nodiscard]] std::optional<std::string> get_member_text(const void* instance, const TTypeInfo& type,
                                                         std::string_view path);

struct TRttiDifference {
    bool is_prop = false;     ///< only fields are compared
    std::string field_name;   ///< dotted from the outermost record
    std::int32_t index = -1;  ///< the array element, or -1
    TValue left;
    TValue right;
};

/// Whether every field of two records compares equal, nested records and array elements included.
[[nodiscard]] bool records_equal(const void* left, const void* right, const TTypeInfo& type);

/// As `records_equal`, appending each difference to `differences` until it holds `max_count` (0: stop at the
/// first difference and note none). Raises `Exception` ("instance is not a record type") for another type.
bool compare_records(const void* left, const void* right, const TTypeInfo& type,
                     std::vector<TRttiDifference>& differences, std::int32_t max_count, std::int32_t index = -1,
                     std::string_view prefix = {});

/// The member names of a set value, joined with "," and, unless `plain`, put between "[" and "]". Empty for a type
/// that is no set of 1, 2, 4 or 8 bytes.
[[nodiscard]] std::string set_to_text(const void* set_value, const TTypeInfo& set_type, bool plain = false);

/// Adds the members that `text` names ("[a, b]", any of ", \t\r\n" between them) to a set value. A name that is no
/// member's exact name stands for the first member that contains it. False when a part names nothing; the others
/// still count.
bool text_to_set(void* set_value, const TTypeInfo& set_type, std::string_view text);

/// The member's name; empty for a value that no member has, or a type that is no enumeration.
[[nodiscard]] std::string enum_to_text(const void* value, const TTypeInfo& type);

/// Set `stop` to end the walk.
using TEnumValueCallback = std::function<void(const TEnumValue& value, bool& stop)>;

/// Hands every member to `callback` until it stops; the number handed, or -1 without a callback or an enumeration.
std::int32_t enumerate_enum_values(const TTypeInfo& type, const TEnumValueCallback& callback);

enum class EListMatch : std::uint8_t {
    lm_exact,     ///< the entry equals the text
    lm_fragment,  ///< the entry contains the text
};

/// The index of the first matching entry, without regard to letter case; -1 when none.
[[nodiscard]] std::int32_t find_in_list(std::string_view text, std::span<const std::string_view> list,
                                        EListMatch match);

}  // namespace zorv
