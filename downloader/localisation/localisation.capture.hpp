#pragma once

// The capture rules: which properties of which live objects hold texts to translate, what flags their texts get,
// and the filters that turn away objects (".ShowHint=True") and values not worth translating (too short, numbers,
// placeholder marks, an object's own name). They are read on the engine's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.reflect.hpp"

namespace zorv {

ZORV_ENUM(TPropertyType, std::uint8_t, "localisation.capture", ordinal_property, set_property, float_property,
          string_property, array_property, record_property, font_property, stringlist_property, class_property,
          collection_property);
ZORV_ENUM(EFilterOperator, std::uint8_t, "localisation.capture", op_nop, op_equal, op_different, op_inferior,
          op_superior, op_infequal, op_supequal, op_in, op_not_in, op_startwith, op_endwith, op_intersect, op_disjoint);
ZORV_ENUM(EMemberVisibility, std::uint8_t, "localisation.capture", mv_private, mv_protected, mv_public, mv_published);

/// One parsed filter line: "[!][name].property operator value".
struct TfilterRec {
    bool neg = false;
    std::string comp_name;
    std::string prop_name;
    EFilterOperator comp_oper = EFilterOperator::op_nop;
    std::string comp_value;
};

/// Nothing for a line that cannot be read; such a line is ignored.
[[nodiscard]] std::optional<TfilterRec> parse_filter(std::string_view line);
/// These raise `Exception` for an operator that does not apply to the kind of value.
[[nodiscard]] bool match_ordinal(const TfilterRec& rec, std::int64_t value);
[[nodiscard]] bool match_float(const TfilterRec& rec, double value);
[[nodiscard]] bool match_string(const TfilterRec& rec, std::string_view value);

class Tcaptured_properties;

/// One rule: a property, the kind of value it holds, the flags its texts get and the filter lines to pass.
struct Tcaptured_property {
    std::string property_name;  ///< may be a dotted path through object-valued properties
    TPropertyType property_type = TPropertyType::string_property;
    std::vector<std::string> filter;
    std::vector<Tcaptured_property> children;  ///< stored and copied; the capture does not use them
    ETranslationFlags content_flags;
    /// Every property of a reflected object is public to the capture, so this never turns one away.
    EMemberVisibility visibility = EMemberVisibility::mv_published;

    /// Whether the rule captures `object`, and the captured value (none for the rules that only test).
    [[nodiscard]] bool is_captured(const Tcaptured_properties& parent, const IReflectedObjectRef& object,
                                   TPropertyValue& value) const;
};

class Tcaptured_properties {
public:
    std::vector<Tcaptured_property> rules;
    std::vector<std::string> ignore_strings;  ///< compared without regard to letter case
    std::int32_t ignore_smaller_than = 0;
    std::string ignore_tags;
    bool ignore_numbers = false;
    bool ignore_if_default = false;

    /// The first rule of that exact name.
    [[nodiscard]] const Tcaptured_property* FindByPropname(std::string_view name) const;
    [[nodiscard]] bool IsLocalisableString(std::string_view text, std::string_view comp_name,
                                           std::string_view prop_name) const;
    void SetDefault();
    /// The rules that the application's engine uses.
    void SetApplication();
};

}  // namespace zorv
