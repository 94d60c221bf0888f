#include "downloader/localisation/localisation.capture.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/locale/iso639_core.system.hpp"
#include "downloader/localisation/localisation.core.hpp"

namespace zorv {

namespace {

bool is_letter(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}

[[noreturn]] void invalid_operator(EFilterOperator op, std::string_view kind) {
    throw Exception(std::string(enum_name(op)) + ": operateur invalide pour " + std::string(kind));
}

std::optional<bool> read_boolean(std::string_view text) {
    text = trim(text);
    if (equals_nocase(text, "true")) {
        return true;
    }
    if (equals_nocase(text, "false")) {
        return false;
    }
    if (const auto number = parse_integer<std::int64_t>(text)) {
        return *number != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> read_integer(std::string_view text) {
    text = trim(text);
    if (text.starts_with("$")) {
        return parse_integer<std::int64_t>(text.substr(1), 16);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return parse_integer<std::int64_t>(text.substr(2), 16);
    }
    return parse_integer<std::int64_t>(text);
}

// The invariant reading, or the user's, whose decimal separator may be a comma.
std::optional<double> read_float(std::string_view text) {
    text = trim(text);
    if (const auto invariant = parse_double(text)) {
        return invariant;
    }
    const std::string separator = user_decimal_separator();
    if (!separator.empty() && separator != ".") {
        return parse_double(replace_all(text, separator, "."));
    }
    return std::nullopt;
}

template <class Value>
bool compare_values(EFilterOperator op, const Value& v, const Value& x, std::string_view kind) {
    switch (op) {
        case EFilterOperator::op_equal:
            return v == x;
        case EFilterOperator::op_different:
            return v != x;
        case EFilterOperator::op_inferior:
            return v < x;
        case EFilterOperator::op_superior:
            return v > x;
        case EFilterOperator::op_infequal:
            return v <= x;
        case EFilterOperator::op_supequal:
            return v >= x;
        default:
            invalid_operator(op, kind);
    }
}

std::optional<TPropertyValue> read_path(IReflectedObjectRef object, std::string_view name, IReflectedObjectRef& owner) {
    if (name.find('.') == std::string_view::npos || name.front() == '.') {
        owner = object;
        return object->get_property(name);
    }
    const auto parts = split(name, ".", EmptyPieces::drop);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto value = object->get_property(parts[i]);
        const auto* next = value ? std::get_if<IReflectedObjectRef>(&*value) : nullptr;
        if (next == nullptr || !*next) {
            return std::nullopt;
        }
        object = *next;
    }
    owner = object;
    return object->get_property(parts.back());
}

bool kind_allowed(TPropertyType type, const TPropertyValue& value) {
    switch (type) {
        case TPropertyType::ordinal_property:
            return std::holds_alternative<bool>(value) || std::holds_alternative<std::int64_t>(value);
        case TPropertyType::float_property:
            return std::holds_alternative<double>(value);
        case TPropertyType::string_property:
            return std::holds_alternative<std::string>(value);
        case TPropertyType::font_property:
        case TPropertyType::class_property:
        case TPropertyType::collection_property:
            return std::holds_alternative<IReflectedObjectRef>(value);
        case TPropertyType::stringlist_property:
            return std::holds_alternative<std::vector<std::string>>(value);
        case TPropertyType::set_property:
        case TPropertyType::array_property:
        case TPropertyType::record_property:
            return false;  // reflected objects carry no such values
    }
    return false;
}

bool passes(const TfilterRec& rec, const IReflectedObject& object, const IReflectedObjectRef& owner, bool& excluded) {
    if (!rec.comp_name.empty() && equals_nocase(object_name(&object), rec.comp_name) && rec.neg) {
        if (rec.prop_name.empty()) {
            excluded = true;
            return false;
        }
        return true;  // this object is exempt from the line
    }
    if (rec.prop_name.empty()) {
        return true;
    }
    const auto value = owner->get_property(rec.prop_name);
    if (!value) {
        return false;
    }
    if (const auto* flag = std::get_if<bool>(&*value)) {
        return match_ordinal(rec, *flag ? 1 : 0);
    }
    if (const auto* integer = std::get_if<std::int64_t>(&*value)) {
        return match_ordinal(rec, *integer);
    }
    if (const auto* real = std::get_if<double>(&*value)) {
        return match_float(rec, *real);
    }
    if (const auto* text = std::get_if<std::string>(&*value)) {
        return match_string(rec, *text);
    }
    if (std::holds_alternative<IReflectedObjectRef>(*value)) {
        return true;
    }
    throw Exception("A capture filter cannot compare the property \"" + rec.prop_name +
                    "\": its type is not supported");
}

}  // namespace

std::optional<TfilterRec> parse_filter(std::string_view line) {
    TfilterRec rec;
    std::string op;
    int state = 0;
    for (const char c : line) {
        const bool blank = c == ' ' || c == '\t';
        switch (state) {
            case 0:
                if (c == '!' && rec.comp_name.empty()) {
                    rec.neg = !rec.neg;
                } else if (c == '.') {
                    state = 1;
                } else if (is_letter(c) || (blank && rec.comp_name.empty())) {
                    rec.comp_name += c;
                } else {
                    return std::nullopt;
                }
                break;
            case 1:
                if (c == '!' || c == '<' || c == '=' || c == '>') {
                    state = 2;
                    op += c;
                } else if (is_letter(c) || (blank && rec.prop_name.empty())) {
                    rec.prop_name += c;
                } else if (blank) {
                    state = 2;
                } else {
                    return std::nullopt;
                }
                break;
            case 2:
                if (c == '.') {
                    return std::nullopt;
                }
                if (c == '!' || c == '<' || c == '=' || c == '>' || (blank && op.empty())) {
                    op += c;
                } else {
                    state = 3;
                    if (!blank) {
                        rec.comp_value += c;
                    }
                }
                break;
            default:
                if (c != '.') {
                    rec.comp_value += c;
                }
                break;
        }
    }
    static constexpr std::pair<std::string_view, EFilterOperator> operators[] = {
        {"=", EFilterOperator::op_equal},      {"<>", EFilterOperator::op_different},
        {"!=", EFilterOperator::op_different}, {"<", EFilterOperator::op_inferior},
        {">", EFilterOperator::op_superior},   {"<=", EFilterOperator::op_infequal},
        {">=", EFilterOperator::op_supequal},  {"in", EFilterOperator::op_in},
        {"ex", EFilterOperator::op_not_in},    {"sw", EFilterOperator::op_startwith},
        {"ew", EFilterOperator::op_endwith},
    };
    const std::string_view op_text = trim(op);
    const auto found = std::find_if(std::begin(operators), std::end(operators),
                                    [op_text](const auto& entry) { return entry.first == op_text; });
    if (found == std::end(operators)) {
        return std::nullopt;
    }
    rec.comp_oper = found->second;
    rec.comp_name = std::string(trim(rec.comp_name));
    rec.prop_name = std::string(trim(rec.prop_name));
    return rec;
}

bool match_ordinal(const TfilterRec& rec, std::int64_t value) {
    if (const auto flag = read_boolean(rec.comp_value)) {
        switch (rec.comp_oper) {
            case EFilterOperator::op_equal:
                return (value != 0) == *flag;
            case EFilterOperator::op_different:
                return (value == 0) == *flag;
            default:
                invalid_operator(rec.comp_oper, "un booléen");
        }
    }
    const auto n = read_integer(rec.comp_value);
    if (!n) {
        return false;
    }
    switch (rec.comp_oper) {
        case EFilterOperator::op_in:
            return ((value >> (*n % 32)) & 1) != 0;
        case EFilterOperator::op_not_in:
            return ((value >> (*n % 32)) & 1) == 0;
        case EFilterOperator::op_intersect:
            return (value & *n) != 0;
        case EFilterOperator::op_disjoint:
            return (value & *n) == 0;
        case EFilterOperator::op_nop:
            return false;
        case EFilterOperator::op_startwith:
        case EFilterOperator::op_endwith:
            invalid_operator(rec.comp_oper, "un ordinal");
        default:
            return compare_values(rec.comp_oper, value, *n, "un ordinal");
    }
}

bool match_float(const TfilterRec& rec, double value) {
    const auto x = read_float(rec.comp_value);
    if (!x) {
        return false;
    }
    return compare_values(rec.comp_oper, value, *x, "une chaine de caractères");
}

bool match_string(const TfilterRec& rec, std::string_view value) {
    std::string x = rec.comp_value;
    if (x.size() >= 2 && x.front() == '"' && x.back() == '"') {
        x = replace_all(std::string_view(x).substr(1, x.size() - 2), "\"\"", "\"");
    }
    switch (rec.comp_oper) {
        case EFilterOperator::op_in:
            return value.find(x) != std::string_view::npos;
        case EFilterOperator::op_not_in:
            return value.find(x) == std::string_view::npos;
        case EFilterOperator::op_startwith:
            return value.starts_with(x);
        case EFilterOperator::op_endwith:
            return value.ends_with(x);
        default:
            return compare_values(rec.comp_oper, value, std::string_view(x), "une chaine de caractères");
    }
}

bool Tcaptured_property::is_captured(const Tcaptured_properties& parent, const IReflectedObjectRef& object,
                                     TPropertyValue& value) const {
    if (!object) {
        return false;
    }
    IReflectedObjectRef owner;
    const auto found = read_path(object, property_name, owner);
    if (!found || !kind_allowed(property_type, *found)) {
        return false;
    }
    for (const std::string& line : filter) {
        const auto rec = parse_filter(line);
        if (!rec) {
            continue;
        }
        bool excluded = false;
        if (!passes(*rec, *object, owner, excluded)) {
            return false;
        }
    }
    switch (property_type) {
        case TPropertyType::string_property: {
            value = *found;
            const std::string_view text = trim(std::get<std::string>(*found), std::string_view(" \t\r\n\v\f\0", 7));
            return parent.IsLocalisableString(text, object->name(), property_name);
        }
        case TPropertyType::font_property: {
            value = *found;
            const auto& font = std::get<IReflectedObjectRef>(*found);
            return font && font->class_name() == "TFont";
        }
        case TPropertyType::stringlist_property: {
            value = *found;
            const auto& lines = std::get<std::vector<std::string>>(*found);
            return lines.size() >= 2 || (lines.size() == 1 && count_code_points(trim(lines.front())) > 3);
        }
        case TPropertyType::class_property:
        case TPropertyType::collection_property:
            value = *found;
            return true;
        default:
            value = std::monostate{};
            return true;
    }
}

const Tcaptured_property* Tcaptured_properties::FindByPropname(std::string_view name) const {
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [name](const Tcaptured_property& rule) { return rule.property_name == name; });
    return found == rules.end() ? nullptr : &*found;
}

bool Tcaptured_properties::IsLocalisableString(std::string_view text, std::string_view comp_name,
                                               std::string_view prop_name) const {
    // Characters, not bytes: "é" or "…" is one character however many bytes it takes.
    if (static_cast<std::int64_t>(count_code_points(text)) < ignore_smaller_than) {
        return false;
    }
    for (const std::string_view tag : split(ignore_tags, " \t\n\r", EmptyPieces::drop)) {
        if (text.find(tag) != std::string_view::npos) {
            return false;
        }
    }
    if (ignore_numbers && read_float(text)) {
        return false;
    }
    if (ignore_if_default && (text == comp_name || text == prop_name)) {
        return false;
    }
    return std::none_of(ignore_strings.begin(), ignore_strings.end(),
                        [text](const std::string& ignored) { return equals_nocase(ignored, text); });
}

namespace {

Tcaptured_property rule(std::string name, TPropertyType type, ETranslationFlags flags = {},
                        std::vector<std::string> filter = {}) {
    Tcaptured_property made;
    made.property_name = std::move(name);
    made.property_type = type;
    made.content_flags = flags;
    made.filter = std::move(filter);
    return made;
}

void set_text_filters(Tcaptured_properties& rules) {
    rules.ignore_strings = {"##"};
    rules.ignore_smaller_than = 2;
    rules.ignore_tags = "### xxx XXX";
    rules.ignore_numbers = true;
    rules.ignore_if_default = true;
}

constexpr ETranslationFlags html{ETranslationFlag::tf_html, ETranslationFlag::tf_keep_links};
constexpr ETranslationFlags array{ETranslationFlag::tf_array};
const std::vector<std::string> show_hint{".ShowHint=True"};

}  // namespace

void Tcaptured_properties::SetDefault() {
    using T = TPropertyType;
    rules = {rule("Text", T::string_property),
             rule("TextPrompt", T::string_property),
             rule("Caption", T::string_property),
             rule("HTMLText", T::stringlist_property, html),
             rule("Hint", T::string_property, {}, show_hint),
             rule("HTMLHint", T::string_property, html, show_hint),
             rule("HTMLText", T::string_property, html),
             rule("Items", T::stringlist_property, array),
             rule("Strings", T::stringlist_property, array),
             rule("Lines", T::stringlist_property, array)};
    set_text_filters(*this);
}

void Tcaptured_properties::SetApplication() {
    using T = TPropertyType;
    rules = {rule("TextPrompt", T::string_property),
             rule("Caption", T::string_property),
             rule("HTMLText", T::string_property, html),
             rule("Hint", T::string_property, {}, show_hint),
             rule("HTMLHint", T::string_property, html, show_hint),
             rule("Items", T::stringlist_property, array),
             rule("Strings", T::stringlist_property, array),
             rule("Text", T::string_property),
             rule("Lines", T::stringlist_property, array)};
    set_text_filters(*this);
}

}  // namespace zorv
