#include "downloader/settings/appsettings.values.hpp"

#include <boost/json/value_from.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.rtti.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

using enum TTypeKind;

[[noreturn]] void invalid_cast() {
    throw EInvalidCast("Invalid class typecast");
}

/// The variant's own text: the invariant form, Booleans and members by name.
[[nodiscard]] std::string variant_text(const TValue& value) {
    if (value.empty()) {
        return "(empty)";
    }
    if (value.type()->get_text != nullptr) {
        return std::string(value.type()->get_text(value.data()));
    }
    return value_to_text(*value.type(), value.data());
}

/// Without the characters up to U+0020 at both ends.
[[nodiscard]] std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    return text;
}

[[nodiscard]] bool is_ordinal_value(const TValue& value) noexcept {
    const TTypeKind kind = value.kind();
    return kind == tkInteger || kind == tkInt64 || kind == tkChar || kind == tkWChar || kind == tkEnumeration;
}

[[nodiscard]] std::uint64_t unsigned_of(const TValue& value) {
    if (value.empty() || value.type()->get_ordinal == nullptr) {
        invalid_cast();
    }
    return static_cast<std::uint64_t>(value.type()->get_ordinal(value.data()));
}

[[nodiscard]] double float_of(const TValue& value) {
    if (value.empty()) {
        invalid_cast();
    }
    const std::optional<double> number = tvalue_try_double(value);
    if (!number) {
        invalid_cast();
    }
    return *number;
}

[[nodiscard]] bool default_value(const IAppSettingInternalRef& setting, TValue& value) {
    IOptionChoiceRef choice;
    if (setting == nullptr || !setting->setting_preset()->have_def(choice)) {
        return false;
    }
    value = choice->value();
    return true;
}

[[nodiscard]] bool is_default_of(const IAppSettingInternalRef& setting, const TValue& value) {
    TValue def;
    return default_value(setting, def) && tvalue_compare(value, def, false);
}

[[nodiscard]] std::optional<double> limit_of(const IOptionChoiceRef& choice) {
    return choice != nullptr ? tvalue_try_double(choice->value()) : std::nullopt;
}

/// Whether a number stored for a setting of this type fits it before it is cut to its width: a member of an
/// enumeration, within the type's range and the preset's limits, finite.
[[nodiscard]] bool stored_number_fits(const IAppSettingInternalRef& setting, const TTypeInfo& type,
                                      const JsonObject& json) {
    const JsonView v = JsonView(json)["v"];
    if (!v.is_number() && !v.is_null()) {
        return type.kind != tkFloat && !is_integer_kind(type.kind) && type.kind != tkEnumeration;
    }
    double number = v.number();
    if (!std::isfinite(number)) {
        return false;
    }
    if (type.kind == tkEnumeration) {
        const std::int64_t ordinal = v.integer();
        return std::any_of(type.members.begin(), type.members.end(),
                           [&](const TEnumValue& member) { return member.ord_value == ordinal; });
    }
    if (is_integer_kind(type.kind) && type.size < 8) {
        const double bits = static_cast<double>(type.size * 8);
        // A 32-bit value is stored with its bits as a signed number.
        const double low = type.is_signed || type.size == 4 ? -std::pow(2.0, bits - 1) : 0;
        const double high = type.is_signed ? std::pow(2.0, bits - 1) - 1 : std::pow(2.0, bits) - 1;
        if (number < low || number > high) {
            return false;
        }
        if (!type.is_signed && type.size == 4 && number < 0) {
            number += std::pow(2.0, 32);
        }
    }
    if (type.kind != tkFloat && !is_integer_kind(type.kind)) {
        return true;
    }
    IOptionChoiceRef min;
    IOptionChoiceRef max;
    const IOptionChoicesPresetRef preset = setting != nullptr ? setting->setting_preset() : nullptr;
    if (preset != nullptr && preset->have_min(min) && limit_of(min) && number < *limit_of(min)) {
        return false;
    }
    return !(preset != nullptr && preset->have_max(max) && limit_of(max) && number > *limit_of(max));
}

/// A command-line value with nothing in it overrides nothing, unless the setting is a list, which it empties.
[[nodiscard]] bool overrides(const TValue& given, const TValue& target) {
    if (is_array_kind(target.kind())) {
        return true;
    }
    if (given.empty()) {
        return false;
    }
    const auto* text = given.get_if<std::string>();
    return text == nullptr || !text->empty() || target.get_if<std::string>() == nullptr;
}

}  // namespace

std::vector<TValue> tvalue_elements(const TValue& value) {
    std::vector<TValue> elements;
    if (!is_array_kind(value.kind())) {
        return elements;
    }
    const TTypeInfo& type = *value.type();
    const std::size_t count = type.length(value.data());
    elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        elements.emplace_back(*type.element, type.element_at(value.data(), i));
    }
    return elements;
}

TValue tvalue_array_of(const TTypeInfo& array_type, const std::vector<TValue>& elements) {
    TValue array(array_type);
    if (array_type.element == nullptr ||
        (array_type.resize == nullptr && array_type.static_length != elements.size())) {
        return {};
    }
    if (array_type.resize != nullptr) {
        array_type.resize(array.data(), elements.size());
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].type() != array_type.element) {
            return {};
        }
        array_type.element->assign(array_type.at(array.data(), i), elements[i].data());
    }
    return array;
}

TAppSettingValueReadOnly::TAppSettingValueReadOnly(Private, const IAppSettingInternalRef& setting)
    : Nmsetting(setting) {
    if (setting != nullptr) {
        Nmvalue_datatype = setting->setting_datatype();
        Nmvalue_arraytype = setting->setting_array_type();
    }
}

IAppSettingValueReadOnlyRef TAppSettingValueReadOnly::Create(const IAppSettingInternalRef& setting,
                                                             const TValue& value) {
    auto made = std::make_shared<TAppSettingValueReadOnly>(Private{}, setting);
    made->Nmvalue = value;
    made->default_test();
    return made;
}

IAppSettingValueReadOnlyRef TAppSettingValueReadOnly::CreateWithDefault(const IAppSettingInternalRef& setting) {
    auto made = std::make_shared<TAppSettingValueReadOnly>(Private{}, setting);
    (void)made->load_default();
    return made;
}

IAppSettingValueReadOnlyRef TAppSettingValueReadOnly::CreateFromJSON(const IAppSettingInternalRef& setting,
                                                                     const JsonObject* json) {
    auto made = std::make_shared<TAppSettingValueReadOnly>(Private{}, setting);
    const bool has_default = made->load_default();
    if (json != nullptr) {
        // Without a default the stored value is read into an empty value of the setting's type.
        TValue stored =
            has_default || made->Nmvalue_datatype == nullptr ? made->Nmvalue : TValue(*made->Nmvalue_datatype);
        const bool fits =
            made->Nmvalue_datatype == nullptr || stored_number_fits(setting, *made->Nmvalue_datatype, *json);
        if (fits && tvalue_from_json(stored, *json) &&
            (made->Nmvalue_datatype == nullptr || stored.type() == made->Nmvalue_datatype)) {
            made->Nmvalue = std::move(stored);
            made->default_test();
        } else {
            (void)made->load_default();
            debug_trace("Unable to load stored value of %s. Using default",
                        setting != nullptr ? setting->setting_name() : std::string());
        }
    }
    IArgumentDescriptorRef arg;
    if (setting != nullptr && setting->CmdLineArgPresent(arg) && overrides(arg->arg_value(), made->Nmvalue)) {
        TValue given = arg->arg_value();
        // A text that names a choice stands for that choice's value ("none" for the empty text).
        IOptionChoicesRef choices;
        IOptionChoiceRef choice;
        if (const auto* text = given.get_if<std::string>(); text != nullptr && setting->have_choices(choices) &&
                                                            choices->find_choice_by_name(*text, choice, false) &&
                                                            choice->value().get_if<std::string>() != nullptr) {
            given = choice->value();
        }
        if (given.type() == made->Nmvalue.type()) {
            made->Nmvalue = given;
        } else {
            TValue converted = made->Nmvalue.empty() && made->Nmvalue_datatype != nullptr
                                   ? TValue(*made->Nmvalue_datatype)
                                   : made->Nmvalue;
            // A value that cannot take the setting's type would break every typed reader: the stored one stays.
            if (tvalue_assign(converted, given)) {
                made->Nmvalue = std::move(converted);
            } else if (is_array_kind(converted.kind()) && is_array_kind(given.kind())) {
                std::vector<TValue> elements;
                for (const TValue& each : tvalue_elements(given)) {
                    TValue element(*converted.type()->element);
                    if (!tvalue_assign(element, each)) {
                        elements.clear();
                        break;
                    }
                    elements.push_back(std::move(element));
                }
                if (elements.size() == tvalue_elements(given).size()) {
                    made->Nmvalue = tvalue_array_of(*converted.type(), elements);
                }
            }
        }
    }
    return made;
}

IAppSettingValueReadOnlyRef TAppSettingValueReadOnly::CreateFromRW(const TAppSettingValueReadWrite& edit) {
    auto made = std::make_shared<TAppSettingValueReadOnly>(Private{}, edit.Nmsetting.lock());
    made->Nmvalue_datatype = edit.Nmvalue_datatype;
    made->Nmvalue_arraytype = edit.Nmvalue_arraytype;
    made->Fvalue_separator = edit.value_separator();
    made->Nmvalue = edit.edit_unlocked();
    made->default_test();
    return made;
}

IAppSettingValueReadOnlyRef TAppSettingValueReadOnly::Clone(const IAppSettingValueReadOnlyRef& value) {
    const auto* source = dynamic_cast<const TAppSettingValueReadOnly*>(value.get());
    auto made = std::make_shared<TAppSettingValueReadOnly>(Private{}, source->Nmsetting.lock());
    made->copy_from(*source);
    return made;
}

void TAppSettingValueReadOnly::copy_from(const TAppSettingValueReadOnly& source) {
    Nmvalue_datatype = source.Nmvalue_datatype;
    Nmvalue_arraytype = source.Nmvalue_arraytype;
    Fvalue_separator = source.value_separator();
    Faccept_state = source.Faccept_state;
    Nmis_default = source.Nmis_default;
    Nmvalue = source.Nmvalue;
}

void TAppSettingValueReadOnly::default_test() {
    Nmis_default = is_default_of(Nmsetting.lock(), Nmvalue);
}

IAppSettingRef TAppSettingValueReadOnly::setting() const {
    return Nmsetting.lock();
}

bool TAppSettingValueReadOnly::load_default() {
    TValue def;
    if (!default_value(Nmsetting.lock(), def)) {
        return false;
    }
    Nmvalue = std::move(def);
    Nmis_default = true;
    const std::unique_lock lock(Fcache_lock);
    FFinder = nullptr;
    return true;
}

TBytes TAppSettingValueReadOnly::as_binary() const {
    const TValue value = get_value();
    const TBytes* bytes = value.get_if<TBytes>();
    if (bytes == nullptr) {
        invalid_cast();
    }
    return *bytes;
}

bool TAppSettingValueReadOnly::as_boolean() const {
    const TValue value = get_value();
    if (value.empty()) {
        return false;
    }
    if (const bool* truth = value.get_if<bool>()) {
        return *truth;
    }
    const std::string text = ascii_lower(trim_blanks(variant_text(value)));
    return !(text.empty() || text == "0" || text == "false");
}

double TAppSettingValueReadOnly::as_float() const {
    return float_of(get_value());
}

std::int64_t TAppSettingValueReadOnly::as_integer() const {
    const TValue value = get_value();
    if (value.empty()) {
        return 0;
    }
    if (is_ordinal_value(value)) {
        return value.type()->get_ordinal(value.data());
    }
    if (const auto number = parse_integer<std::int64_t>(variant_text(value))) {
        return *number;
    }
    throw Exception("Value cannot be transformed as an integer");
}

std::string TAppSettingValueReadOnly::as_string() const {
    const TValue value = get_value();
    if (!is_array_kind(value.kind())) {
        return variant_text(value);
    }
    std::string text;
    const std::string separator = value_separator();
    bool first = true;
    for (const TValue& element : tvalue_elements(value)) {
        if (!first) {
            text += separator;
        }
        first = false;
        text += variant_text(element);
    }
    return text;
}

std::vector<std::string> TAppSettingValueReadOnly::as_string_array() const {
    const TValue value = get_value();
    if (value.empty()) {
        return {};
    }
    if (const auto* texts = value.get_if<std::vector<std::string>>()) {
        return *texts;
    }
    if (is_array_kind(value.kind())) {
        invalid_cast();
    }
    return {variant_text(value)};
}

const std::vector<std::string>* TAppSettingValueReadOnly::string_list() const {
    return Nmvalue.get_if<std::vector<std::string>>();
}

std::uint64_t TAppSettingValueReadOnly::as_unsigned() const {
    return unsigned_of(get_value());
}

std::uint64_t TAppSettingValueReadOnly::as_bitmask() const {
    std::uint64_t mask = 0;
    for (const TValue& each : get_values()) {
        mask |= unsigned_of(each);
    }
    return mask;
}

std::int32_t TAppSettingValueReadOnly::array_length() const {
    return is_array_kind(Nmvalue.kind()) ? static_cast<std::int32_t>(Nmvalue.type()->length(Nmvalue.data())) : -1;
}

std::string TAppSettingValueReadOnly::value_separator() const {
    const std::shared_lock lock(Fcache_lock);
    return Fvalue_separator;
}

void TAppSettingValueReadOnly::set_value_separator(std::string_view value) {
    const std::unique_lock lock(Fcache_lock);
    Fvalue_separator = value;
}

bool TAppSettingValueReadOnly::compare(const IAppSettingValueReadOnlyRef& value, bool strict_compare) const {
    return value != nullptr && value->value_datatype() == Nmvalue_datatype &&
           tvalue_compare(get_value(), value->as_tvalue(), strict_compare);
}

bool TAppSettingValueReadOnly::have_finder(IAppSettingValueFinderRef& finder) const {
    finder = nullptr;
    if (!is_array()) {
        return false;
    }
    {
        const std::shared_lock lock(Fcache_lock);
        finder = FFinder;
    }
    if (finder == nullptr) {
        auto made = std::make_shared<TAppSettingStringValueFinder>(
            std::const_pointer_cast<TAppSettingValueReadOnly>(shared_from_this()));
        const std::unique_lock lock(Fcache_lock);
        if (FFinder == nullptr) {
            FFinder = made;
        }
        finder = FFinder;
    }
    return true;
}

bool TAppSettingValueReadOnly::array_get_value(std::int32_t index, TValue& value) const {
    // The length of this value itself: a working copy's own `array_length` counts its edit, which may be longer.
    if (!is_array_kind(Nmvalue.kind()) || index < 0 || index >= TAppSettingValueReadOnly::array_length()) {
        return false;
    }
    value =
        TValue(*Nmvalue.type()->element, Nmvalue.type()->element_at(Nmvalue.data(), static_cast<std::size_t>(index)));
    return true;
}

bool TAppSettingValueReadOnly::array_value_is_equal(std::int32_t index, const TValue& value) const {
    TValue element;
    return TAppSettingValueReadOnly::array_get_value(index, element) && tvalue_compare(value, element, false);
}

std::vector<TValue> TAppSettingValueReadOnly::get_values() const {
    const TValue value = get_value();
    if (is_array_kind(value.kind())) {
        return tvalue_elements(value);
    }
    return {value};
}

// The working copy.

TAppSettingValueReadWrite::TAppSettingValueReadWrite(Private, const IAppSettingInternalRef& setting)
    : TAppSettingValueReadOnly(Private{}, setting) {}

std::shared_ptr<TAppSettingValueReadWrite> TAppSettingValueReadWrite::Clone(const IAppSettingValueReadOnlyRef& value) {
    const auto* source = dynamic_cast<const TAppSettingValueReadOnly*>(value.get());
    auto made = std::make_shared<TAppSettingValueReadWrite>(Private{}, source->Nmsetting.lock());
    made->copy_from(*source);
    made->FEdit = made->Nmvalue;
    return made;
}

std::shared_ptr<TAppSettingValueReadWrite> TAppSettingValueReadWrite::CreateWithoutInitialValue(
    const IAppSettingInternalRef& setting) {
    return std::make_shared<TAppSettingValueReadWrite>(Private{}, setting);
}

TValue TAppSettingValueReadWrite::get_value() const {
    const std::shared_lock lock(FMrew);
    return FEdit;
}

std::int32_t TAppSettingValueReadWrite::array_length() const {
    const TValue value = get_value();
    return is_array_kind(value.kind()) ? static_cast<std::int32_t>(value.type()->length(value.data())) : -1;
}

std::vector<TValue> TAppSettingValueReadWrite::get_values() const {
    return TAppSettingValueReadOnly::get_values();
}

bool TAppSettingValueReadWrite::array_get_value(std::int32_t index, TValue& value) const {
    const std::vector<TValue> elements = edit_elements();
    if (!is_array_kind(get_value().kind()) || index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
        return false;
    }
    value = elements[static_cast<std::size_t>(index)];
    return true;
}

bool TAppSettingValueReadWrite::array_initial_get_value(std::int32_t index, TValue& value) const {
    return TAppSettingValueReadOnly::array_get_value(index, value);
}

bool TAppSettingValueReadWrite::is_changed() const {
    const TValue edit = get_value();
    return !tvalue_compare(Nmvalue, edit, true);
}

TBytes TAppSettingValueReadWrite::initial_as_binary() const {
    const TBytes* bytes = Nmvalue.get_if<TBytes>();
    if (bytes == nullptr) {
        invalid_cast();
    }
    return *bytes;
}

std::uint64_t TAppSettingValueReadWrite::initial_as_bitmask() const {
    if (!is_array_kind(Nmvalue.kind())) {
        return unsigned_of(Nmvalue);
    }
    std::uint64_t mask = 0;
    for (const TValue& each : tvalue_elements(Nmvalue)) {
        mask |= unsigned_of(each);
    }
    return mask;
}

bool TAppSettingValueReadWrite::initial_as_boolean() const {
    const bool* truth = Nmvalue.get_if<bool>();
    if (truth == nullptr) {
        invalid_cast();
    }
    return *truth;
}

double TAppSettingValueReadWrite::initial_as_float() const {
    return float_of(Nmvalue);
}

std::int64_t TAppSettingValueReadWrite::initial_as_integer() const {
    if (!is_ordinal_value(Nmvalue)) {
        invalid_cast();
    }
    return static_cast<std::int32_t>(Nmvalue.type()->get_ordinal(Nmvalue.data()));
}

std::string TAppSettingValueReadWrite::initial_as_string() const {
    if (Nmvalue.empty() || Nmvalue.type()->get_text == nullptr) {
        invalid_cast();
    }
    return std::string(Nmvalue.type()->get_text(Nmvalue.data()));
}

std::uint64_t TAppSettingValueReadWrite::initial_as_unsigned() const {
    return unsigned_of(Nmvalue);
}

EAppSettingValueSetResult TAppSettingValueReadWrite::set_value(const TValue& value, bool check_and_notify) {
    if (!check_and_notify) {
        const std::unique_lock lock(FMrew);
        FEdit = value;
        return valueset_ok;
    }
    const TValue old = get_value();
    if (is_array_kind(old.kind()) != is_array_kind(value.kind())) {
        return valueset_badindex;
    }
    if (tvalue_compare(old, value, false)) {
        return valueset_nochange;
    }
    {
        const std::unique_lock lock(FMrew);
        FEdit = value;
    }
    if (const IAppSettingInternalRef setting = Nmsetting.lock()) {
        try {
            setting->track_value(old, value);
        } catch (const EAbort&) {
            const std::unique_lock lock(FMrew);
            FEdit = old;
            return valueset_reject;
        }
    }
    return valueset_ok;
}

EAppSettingValueSetResult TAppSettingValueReadWrite::set_boolean(bool value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}
EAppSettingValueSetResult TAppSettingValueReadWrite::set_integer(std::int64_t value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}
EAppSettingValueSetResult TAppSettingValueReadWrite::set_unsigned(std::uint64_t value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}
EAppSettingValueSetResult TAppSettingValueReadWrite::set_float(double value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}
EAppSettingValueSetResult TAppSettingValueReadWrite::set_date(TDateTime value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}
EAppSettingValueSetResult TAppSettingValueReadWrite::set_binary(TBytes value, bool check_and_notify) {
    return set_value(TValue::from(value), check_and_notify);
}

EAppSettingValueSetResult TAppSettingValueReadWrite::set_string(std::string_view value, bool check_and_notify) {
    if (!is_array()) {
        return set_value(TValue::from(std::string(value)), check_and_notify);
    }
    std::vector<std::string> parts;
    const std::string separator = value_separator();
    std::size_t start = 0;
    while (!separator.empty()) {
        const std::size_t found = value.find(separator, start);
        if (found == std::string_view::npos) {
            break;
        }
        parts.emplace_back(value.substr(start, found - start));
        start = found + separator.size();
    }
    parts.emplace_back(value.substr(start));
    return set_value(TValue::from(parts), check_and_notify);
}

EAppSettingValueSetResult TAppSettingValueReadWrite::set_choice(const IOptionChoiceRef& choice, bool check_and_notify) {
    return set_value(choice != nullptr ? choice->value() : TValue(), check_and_notify);
}

EAppSettingValueSetResult TAppSettingValueReadWrite::set_choices(std::span<const IOptionChoiceRef> choices,
                                                                 bool /*check_and_notify*/) {
    std::vector<TValue> values;
    for (const IOptionChoiceRef& choice : choices) {
        values.push_back(choice->value());
    }
    return valueset_reject;
}

bool TAppSettingValueReadWrite::load_default() {
    TValue def;
    if (!default_value(Nmsetting.lock(), def)) {
        return false;
    }
    const std::unique_lock lock(FMrew);
    FEdit = std::move(def);
    return true;
}

IAppSettingValueReadOnlyRef TAppSettingValueReadWrite::create_current() const {
    const std::shared_lock lock(FMrew);
    return TAppSettingValueReadOnly::CreateFromRW(*this);
}

bool TAppSettingValueReadWrite::commit() {
    const IAppSettingInternalRef setting = Nmsetting.lock();
    return setting != nullptr && setting->end_edit(false);
}

std::vector<TValue> TAppSettingValueReadWrite::edit_elements() const {
    return tvalue_elements(get_value());
}

void TAppSettingValueReadWrite::store_elements(const std::vector<TValue>& elements) {
    const TValue array = tvalue_array_of(*Nmvalue_datatype, elements);
    const std::unique_lock lock(FMrew);
    FEdit = array;
}

EAppSettingValueSetResult TAppSettingValueReadWrite::array_insert_value(const TValue& value, std::int32_t index) {
    const TTypeInfo* element = Nmvalue_datatype != nullptr ? array_element_type(*Nmvalue_datatype) : nullptr;
    if (element == nullptr) {
        return valueset_badindex;
    }
    if (value.type() != element) {
        return valueset_badtype;
    }
    std::vector<TValue> elements = edit_elements();
    const auto position =
        static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(elements.size())));
    EAppSettingValueSetResult result = valueset_ok;
    TValue inserted = value;
    if (const IAppSettingInternalRef setting = Nmsetting.lock()) {
        setting->track_array_value(static_cast<std::int32_t>(position), TValue(), inserted, result);
    }
    if (result != valueset_ok && result != valueset_warn) {
        return result;
    }
    if (inserted.type() != element) {
        return valueset_badtype;
    }
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(position), std::move(inserted));
    store_elements(elements);
    return result;
}

EAppSettingValueSetResult TAppSettingValueReadWrite::array_set_value(std::int32_t index, const TValue& value) {
    const TTypeInfo* element = Nmvalue_datatype != nullptr ? array_element_type(*Nmvalue_datatype) : nullptr;
    if (element == nullptr) {
        return valueset_badindex;
    }
    if (value.type() != element) {
        return valueset_badtype;
    }
    std::vector<TValue> elements = edit_elements();
    if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
        return valueset_badindex;
    }
    const TValue old = elements[static_cast<std::size_t>(index)];
    TValue replacement = value;
    EAppSettingValueSetResult result = valueset_ok;
    if (const IAppSettingInternalRef setting = Nmsetting.lock()) {
        setting->track_array_value(index, old, replacement, result);
    }
    if (result == valueset_ok && TAppSettingValueReadOnly::array_value_is_equal(index, replacement)) {
        result = valueset_nochange;
    }
    if (result == valueset_badtype || result == valueset_badindex || replacement.type() != element) {
        return result == valueset_ok ? valueset_badtype : result;
    }
    elements[static_cast<std::size_t>(index)] = std::move(replacement);
    store_elements(elements);
    return result;
}

bool TAppSettingValueReadWrite::array_delete_value(std::int32_t index) {
    const std::unique_lock lock(FMrew);
    if (!is_array_kind(FEdit.kind())) {
        return false;
    }
    std::vector<TValue> elements = tvalue_elements(FEdit);
    if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
        return false;
    }
    elements.erase(elements.begin() + index);
    FEdit = tvalue_array_of(*FEdit.type(), elements);
    return true;
}

std::int32_t TAppSettingValueReadWrite::array_delete_values(std::span<const std::int32_t> indexes,
                                                            bool sorted_indexes) {
    const std::unique_lock lock(FMrew);
    if (!is_array_kind(FEdit.kind())) {
        return -1;
    }
    std::vector<std::int32_t> wanted(indexes.begin(), indexes.end());
    if (!sorted_indexes) {
        std::sort(wanted.begin(), wanted.end());
    }
    std::vector<TValue> kept;
    std::int32_t deleted = 0;
    const std::vector<TValue> elements = tvalue_elements(FEdit);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (std::binary_search(wanted.begin(), wanted.end(), static_cast<std::int32_t>(i))) {
            ++deleted;
        } else {
            kept.push_back(elements[i]);
        }
    }
    FEdit = tvalue_array_of(*FEdit.type(), kept);
    return deleted;
}

bool TAppSettingValueReadWrite::from_generic(const TValue& array) {
    if (Nmvalue_datatype == nullptr || array_element_type(*Nmvalue_datatype) == nullptr ||
        array.type() != Nmvalue_datatype) {
        return false;
    }
    const std::unique_lock lock(FMrew);
    FEdit = array;
    return true;
}

bool TAppSettingValueReadWrite::to_generic(TValue& array) const {
    const TValue edit = get_value();
    if (edit.empty() || (!array.empty() && array.type() != edit.type())) {
        return false;
    }
    array = edit;
    return true;
}

void TAppSettingValueReadWrite::load_initial() {
    const std::unique_lock lock(FMrew);
    FEdit = Nmvalue;
}

// Helpers over the elements.

TAppSettingStringValueFinder::TAppSettingStringValueFinder(const IAppSettingValueReadOnlyRef& value) : NMValue(value) {
    if (value == nullptr || !value->is_array()) {
        return;
    }
    const std::vector<TValue> elements = tvalue_elements(value->as_tvalue());
    Fdict.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Fdict.emplace(variant_text(elements[i]), static_cast<std::int32_t>(i));
    }
}

bool TAppSettingStringValueFinder::have_value(std::string_view key) const {
    return Fdict.contains(std::string(key));
}

bool TAppSettingStringValueFinder::find_value(std::string_view key, TValue& value) const {
    const IAppSettingValueReadOnlyRef held = NMValue.lock();
    const auto found = Fdict.find(std::string(key));
    if (held == nullptr || found == Fdict.end()) {
        return false;
    }
    TValue element;
    if (!held->array_get_value(found->second, element)) {
        return false;
    }
    value = std::move(element);
    return true;
}

TValueEnumerator::TValueEnumerator(TValue value) : FValue(std::move(value)) {
    Fcount = is_array_kind(FValue.kind()) ? static_cast<std::int32_t>(FValue.type()->length(FValue.data())) : 0;
}

bool TValueEnumerator::MoveNext() {
    return ++Findex < Fcount;
}

TValue TValueEnumerator::Current() const {
    return TValue(*FValue.type()->element, FValue.type()->element_at(FValue.data(), static_cast<std::size_t>(Findex)));
}

const TTypeInfo* TGenericArray::GetDynArrayElType(const TTypeInfo& type) noexcept {
    return type.kind == tkDynArray ? type.element : nullptr;
}

std::optional<const TTypeInfo*> TGenericArray::GetArrayElementType(const TTypeInfo& type) noexcept {
    if (type.kind == tkDynArray) {
        return GetDynArrayElType(type);
    }
    if (type.kind == tkArray && type.element != nullptr) {
        return type.element;
    }
    return std::nullopt;
}

bool TGenericArray::FromValue(const TValue& /*value*/) {
    return false;
}

TValue TGenericArray::ToValue() const {
    return TValue::from(false);
}

bool TGenericArray::IsType(const TTypeInfo& /*type*/) const {
    return false;
}

JsonObject TGenericArray::ToJson() const {
    return boost::json::value_from(*this).as_object();
}

}  // namespace zorv
