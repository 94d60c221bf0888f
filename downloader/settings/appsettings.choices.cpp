#include "downloader/settings/appsettings.choices.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utils.rtti.hpp"
#include "core/text/utils.text.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

using enum TTypeKind;

[[noreturn]] void raise_incompatible() {
    throw Exception(std::string(incompatible_output_type_text));
}

[[nodiscard]] bool is_plain_text_kind(TTypeKind kind) noexcept {
    return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

[[nodiscard]] std::string text_of(const TValue& value) {
    return std::string(value.type()->get_text(value.data()));
}

[[nodiscard]] std::int64_t truncated(double number) {
    // Beyond 64 bits the conversion itself is undefined: such a number has no integer form.
    constexpr double limit = 9223372036854775808.0;
    const double whole = std::trunc(number);
    if (!std::isfinite(whole) || whole >= limit || whole < -limit) {
        raise_incompatible();
    }
    return static_cast<std::int64_t>(whole);
}

[[nodiscard]] std::uint64_t ordinal_bits(const TValue& value) {
    std::uint64_t bits = 0;
    std::int32_t size = 0;
    (void)tvalue_get_ordinal_bits(value, bits, size);
    return bits;
}

[[nodiscard]] TBytes array_bytes(const TValue& value) {
    const TTypeInfo& type = *value.type();
    const std::size_t count = type.length(value.data());
    if (count == 0) {
        return {};
    }
    if (type.element->managed) {
        raise_incompatible();
    }
    const auto* first = static_cast<const std::byte*>(type.element_at(value.data(), 0));
    return TBytes(first, first + count * type.element->size);
}

}  // namespace

std::string TOptionChoice::choice_id() const {
    std::string id = unicode_lower(Fchoice_name);
    if (!Fchoice_locale.empty() && Fchoice_locale != Fchoice_name) {
        id += "@" + unicode_lower(Fchoice_locale);
    }
    return id;
}

std::string TOptionChoice::value_string() const {
    return tvalue_to_text(Fchoice_value);
}

TBytes TOptionChoice::value_binary() const {
    const TValue& value = Fchoice_value;
    switch (value.kind()) {
        case tkUnknown:
            return {};
        case tkInteger:
        case tkChar:
        case tkEnumeration:
        case tkFloat:
        case tkSet:
        case tkInt64:
            return tvalue_raw_bytes(value);
        case tkString:
        case tkWChar:
        case tkLString:
        case tkWString:
        case tkUString:
            return value.type()->get_text != nullptr ? to_bytes(text_of(value)) : tvalue_raw_bytes(value);
        case tkArray:
        case tkDynArray:
            return array_bytes(value);
        default:
            raise_incompatible();
    }
}

bool TOptionChoice::value_boolean() const {
    const TValue& value = Fchoice_value;
    const TTypeKind kind = value.kind();
    if (kind == tkUnknown) {
        return false;
    }
    if (kind == tkInteger) {
        return value.type()->get_ordinal(value.data()) != 0;
    }
    if (is_text_kind(kind) && value.type()->get_text != nullptr) {
        const std::string_view text = trim(value.type()->get_text(value.data()));
        if (equals_nocase(text, "true")) {
            return true;
        }
        if (equals_nocase(text, "false")) {
            return false;
        }
        if (const auto number = parse_double(text)) {
            return *number != 0;
        }
        raise_incompatible();
    }
    if (kind == tkEnumeration || kind == tkSet || kind == tkInt64) {
        return ordinal_bits(value) != 0;
    }
    if (kind == tkFloat) {
        return value.type()->get_float(value.data()) != 0.0;
    }
    raise_incompatible();
}

std::int64_t TOptionChoice::value_int64() const {
    const TValue& value = Fchoice_value;
    switch (value.kind()) {
        case tkInteger:
            return static_cast<std::int32_t>(value.type()->get_ordinal(value.data()));
        case tkEnumeration:
            return static_cast<std::int64_t>(ordinal_bits(value));
        case tkFloat:
            return truncated(value.type()->get_float(value.data()));
        case tkInt64:
            return value.type()->get_ordinal(value.data());
        default:
            if (is_plain_text_kind(value.kind())) {
                if (const auto number = parse_integer<std::int64_t>(trim(text_of(value)))) {
                    return *number;
                }
            }
            raise_incompatible();
    }
}

std::uint64_t TOptionChoice::value_uint64() const {
    const TValue& value = Fchoice_value;
    switch (value.kind()) {
        case tkInteger:
            return static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(value.type()->get_ordinal(value.data()))));
        case tkFloat:
            return static_cast<std::uint64_t>(truncated(value.type()->get_float(value.data())));
        case tkInt64:
            return static_cast<std::uint64_t>(value.type()->get_ordinal(value.data()));
        default:
            if (is_plain_text_kind(value.kind())) {
                if (const auto number = parse_integer<std::uint64_t>(trim(text_of(value)))) {
                    return *number;
                }
            }
            raise_incompatible();
    }
}

double TOptionChoice::value_double() const {
    const TValue& value = Fchoice_value;
    switch (value.kind()) {
        case tkInteger:
        case tkInt64:
        case tkFloat:
            return *tvalue_try_double(value);
        default:
            if (is_plain_text_kind(value.kind())) {
                if (const auto number = parse_double(trim(text_of(value)))) {
                    return *number;
                }
            }
            raise_incompatible();
    }
}

TDateTime TOptionChoice::value_datetime() const {
    const TValue& value = Fchoice_value;
    switch (value.kind()) {
        case tkInteger:
        case tkInt64:
            return utc_to_local(unix_to_date_time(static_cast<double>(value.type()->get_ordinal(value.data()))));
        case tkFloat:
            return value.type()->get_float(value.data());
        default:
            if (is_plain_text_kind(value.kind())) {
                if (const auto moment = parse_invariant_date_time(trim(text_of(value)))) {
                    return *moment;
                }
            }
            raise_incompatible();
    }
}

void TOptionChoice::LoadFromJson(const JsonObject& object) {
    const JsonView view(object);
    Fchoice_name = view["choice_name"].text();
    Fchoice_help = view["choice_help"].text();
    Fchoice_order = view["choice_order"].int32();
    Fchoice_locale = view["choice_locale"].text();
    if (!tvalue_from_json(Fchoice_value, view["value"].object())) {
        throw Exception("Invalid TValue storage");
    }
}

void TOptionChoice::SaveToJson(JsonObject& object) const {
    object["choice_name"] = Fchoice_name;
    object["choice_help"] = Fchoice_help;
    object["choice_order"] = Fchoice_order;
    object["choice_locale"] = Fchoice_locale;
    object["value"] = tvalue_to_json(Fchoice_value, true);
}

bool TOptionChoice::have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& adapter) const {
    adapter = Fgui_adapter;
    return adapter != nullptr;
}

bool TOptionChoice::have_locale(ILocaleRef& locale) const {
    locale = nullptr;
    if (Fchoice_locale.empty()) {
        return false;
    }
    const std::shared_ptr<IInternational> catalogue = get_international();
    return catalogue != nullptr && catalogue->find_lang(Fchoice_locale, locale);
}

void TOptionChoice::init_value(std::string_view name, TValue value, std::string_view help, std::int32_t order) {
    Fchoice_name = name;
    Fchoice_help = help;
    Fchoice_order = order;
    Fchoice_value = std::move(value);
}

TOptionChoiceComparer create_default_choice_comparer() {
    return [](const IOptionChoiceRef& left, const IOptionChoiceRef& right) {
        const std::int64_t difference =
            static_cast<std::int64_t>(left->choice_order()) - static_cast<std::int64_t>(right->choice_order());
        return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
    };
}

void ToptionChoices::clear() {
    Flist.clear();
    Funit_name.clear();
}

void ToptionChoices::sort(const TOptionChoiceComparer& comparer) {
    const TOptionChoiceComparer order = comparer ? comparer : create_default_choice_comparer();
    std::stable_sort(Flist.begin(), Flist.end(), [&](const IOptionChoiceRef& left, const IOptionChoiceRef& right) {
        return order(left, right) < 0;
    });
}

void ToptionChoices::LoadFromJson(const JsonObject& object) {
    clear();
    const JsonView view(object);
    Funit_name = view["unit_name"].text();
    for (const JsonValue& item : view["list"].array()) {
        auto choice = std::make_shared<TOptionChoice>();
        Flist.push_back(choice);
        choice->LoadFromJson(item.is_object() ? item.as_object() : JsonObject());
    }
}

void ToptionChoices::SaveToJson(JsonObject& object) const {
    JsonArray items;
    for (const IOptionChoiceRef& choice : Flist) {
        JsonObject item;
        choice->SaveToJson(item);
        items.emplace_back(std::move(item));
    }
    object["list"] = std::move(items);
    object["unit_name"] = Funit_name;
}

bool ToptionChoices::update_choices() {
    if (!Fon_choices_update) {
        return false;
    }
    Fon_choices_update(shared_from_this());
    return true;
}

bool ToptionChoices::request_refresh() {
    if (!Fon_choices_request_refresh) {
        return false;
    }
    Fon_choices_request_refresh(shared_from_this());
    return true;
}

std::int32_t ToptionChoices::init_enum(const TTypeInfo& type, std::span<const std::string> helps) {
    clear();
    if (type.kind != tkEnumeration) {
        return -1;
    }
    Funit_name = type.name();
    std::int32_t position = 0;
    for (const TEnumValue& member : enum_values(type)) {
        TValue value(type);
        type.set_ordinal(value.data(), member.ord_value);
        auto choice = std::make_shared<TOptionChoice>();
        const std::string help = static_cast<std::size_t>(position) < helps.size() ? helps[position] : std::string();
        choice->init_value(member.name, std::move(value), help, position);
        Flist.push_back(std::move(choice));
        ++position;
    }
    return position;
}

std::int32_t ToptionChoices::init_help(std::span<const std::string> helps) {
    const std::size_t count = std::min(helps.size(), Flist.size());
    for (std::size_t i = 0; i < count; ++i) {
        Flist[i]->set_choice_help(helps[i]);
    }
    return static_cast<std::int32_t>(count);
}

std::int32_t ToptionChoices::init_namevalue(std::span<const std::string> values, std::span<const std::string> helps) {
    Flist.clear();
    Flist.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const KeyValueSplit split = split_key_value(values[i], '=', Unquote::yes);
        auto choice = std::make_shared<TOptionChoice>();
        if (split.found) {
            choice->init_value(split.key, TValue::from(split.key), {}, static_cast<std::int32_t>(i));
            choice->set_choice_caption(split.value);
        } else {
            // An entry without "=" is all of name, value and caption.
            const std::string whole = unquote_text(trim(values[i]));
            choice->init_value(whole, TValue::from(whole), {}, static_cast<std::int32_t>(i));
            choice->set_choice_caption(whole);
        }
        Flist.push_back(std::move(choice));
    }
    std::size_t position = 0;
    for (const std::string& help : helps) {
        if (position >= Flist.size()) {
            break;
        }
        const KeyValueSplit split = split_key_value(help, '=', Unquote::yes);
        if (split.found) {
            const std::int32_t index = choice_name_index(split.key);
            if (index < 0) {
                throw Exception(format_text("unable to map \"%s\" to existing value name", help));
            }
            Flist[static_cast<std::size_t>(index)]->set_choice_help(split.value);
            position = static_cast<std::size_t>(index);
        } else {
            Flist[position]->set_choice_help(help);
        }
        ++position;
    }
    return static_cast<std::int32_t>(values.size());
}

std::int32_t ToptionChoices::add_choice(IOptionChoiceRef choice) {
    Flist.push_back(std::move(choice));
    return static_cast<std::int32_t>(Flist.size());
}

IOptionChoiceRef ToptionChoices::new_choice(std::string_view name, std::string_view help) {
    return new_choice_with_value(name, TValue::from(std::string(name)), help);
}

IOptionChoiceRef ToptionChoices::new_choice_with_value(std::string_view name, TValue value, std::string_view help) {
    auto choice = std::make_shared<TOptionChoice>();
    choice->init_value(name, std::move(value), help, static_cast<std::int32_t>(Flist.size()));
    Flist.push_back(choice);
    return choice;
}

void ToptionChoices::reset_available() {
    for (const IOptionChoiceRef& choice : Flist) {
        choice->set_available(false);
    }
}

bool ToptionChoices::find_choice_by_name(std::string_view name, IOptionChoiceRef& choice, bool ignore_case) const {
    const auto found = std::find_if(Flist.begin(), Flist.end(), [&](const IOptionChoiceRef& each) {
        return ignore_case ? unicode_equals_nocase(each->choice_name(), name) : each->choice_name() == name;
    });
    choice = found != Flist.end() ? *found : nullptr;
    return choice != nullptr;
}

bool ToptionChoices::find_choice_by_id(std::string_view id, IOptionChoiceRef& choice) const {
    const std::string wanted = unicode_lower(id);
    const auto found = std::find_if(Flist.begin(), Flist.end(),
                                    [&](const IOptionChoiceRef& each) { return each->choice_id() == wanted; });
    choice = found != Flist.end() ? *found : nullptr;
    return choice != nullptr;
}

bool ToptionChoices::find_choice_by_value(const TValue& value, IOptionChoiceRef& choice) const {
    const auto found = std::find_if(Flist.begin(), Flist.end(), [&](const IOptionChoiceRef& each) {
        return tvalue_compare(each->value(), value, false);
    });
    choice = found != Flist.end() ? *found : nullptr;
    return choice != nullptr;
}

namespace {
template <class Key>
std::int32_t last_index(const std::vector<IOptionChoiceRef>& list, std::string_view wanted, Key key) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (key(*list[i]) == wanted) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}
}  // namespace

std::int32_t ToptionChoices::choice_id_index(std::string_view id) const {
    return last_index(Flist, id, [](const IOptionChoice& choice) { return choice.choice_id(); });
}
std::int32_t ToptionChoices::choice_name_index(std::string_view name) const {
    return last_index(Flist, name, [](const IOptionChoice& choice) { return choice.choice_name(); });
}
std::int32_t ToptionChoices::choice_value_index(std::string_view value) const {
    return last_index(Flist, value, [](const IOptionChoice& choice) { return choice.value_string(); });
}

}  // namespace zorv
