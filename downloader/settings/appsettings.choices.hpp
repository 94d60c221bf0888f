#pragma once

// The values that a setting may take: choices with a name, caption, help, order and optional locale, and lists of
// choices named by the value set they belong to (an enumeration's type name, a name of the settings store). Lists
// and choices hold no locks: they are built while the settings are declared and read afterwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.locale.hpp"
#include "core/base/date_time.hpp"
#include "core/base/json.hpp"
#include "core/base/type_registry.hpp"

namespace zorv {

class IAppSettingGuiAdapter;
class IOptionChoices;

/// Typed reads that cannot convert raise `Exception` with this text.
inline constexpr std::string_view incompatible_output_type_text = "Value incompatible with the requested output type";

class IOptionChoice {
public:
    virtual ~IOptionChoice() = default;

    [[nodiscard]] virtual std::string choice_name() const = 0;
    virtual void set_choice_name(std::string_view value) = 0;
    /// The name when no caption is set.
    [[nodiscard]] virtual std::string choice_caption() const = 0;
    virtual void set_choice_caption(std::string_view value) = 0;
    [[nodiscard]] virtual std::string choice_help() const = 0;
    virtual void set_choice_help(std::string_view value) = 0;
    [[nodiscard]] virtual std::int32_t choice_order() const = 0;
    virtual void set_choice_order(std::int32_t value) = 0;
    [[nodiscard]] virtual std::string choice_locale() const = 0;
    virtual void set_choice_locale(std::string_view value) = 0;
    /// The lower-case name, with "@" and the lower-case locale when the locale is set and is not the name.
    [[nodiscard]] virtual std::string choice_id() const = 0;

    // Typed reads convert the value by its kind and raise `incompatible_output_type_text` where they cannot;
    // `value_string` never raises. Typed writes replace the value with one of that type.
    [[nodiscard]] virtual std::string value_string() const = 0;
    virtual void set_value_string(std::string_view value) = 0;
    [[nodiscard]] virtual TBytes value_binary() const = 0;
    virtual void set_value_binary(TBytes value) = 0;
    [[nodiscard]] virtual bool value_boolean() const = 0;
    virtual void set_value_boolean(bool value) = 0;
    [[nodiscard]] virtual std::int64_t value_int64() const = 0;
    virtual void set_value_int64(std::int64_t value) = 0;
    [[nodiscard]] virtual std::uint64_t value_uint64() const = 0;
    virtual void set_value_uint64(std::uint64_t value) = 0;
    [[nodiscard]] virtual double value_double() const = 0;
    virtual void set_value_double(double value) = 0;
    [[nodiscard]] virtual TDateTime value_datetime() const = 0;
    virtual void set_value_datetime(TDateTime value) = 0;
    [[nodiscard]] virtual TValue value() const = 0;
    virtual void set_value(TValue value) = 0;

    [[nodiscard]] virtual bool choice_inuse() const = 0;
    virtual void set_choice_inuse(bool value) = 0;
    [[nodiscard]] virtual bool available() const = 0;
    virtual void set_available(bool value) = 0;
    [[nodiscard]] virtual std::shared_ptr<void> tag_interface() const = 0;
    virtual void set_tag_interface(std::shared_ptr<void> value) = 0;

    /// Raises `Exception` ("Invalid TValue storage") when the stored value does not read into the current one.
    virtual void LoadFromJson(const JsonObject& object) = 0;
    virtual void SaveToJson(JsonObject& object) const = 0;
    virtual void set_gui_adapter(const std::shared_ptr<IAppSettingGuiAdapter>& adapter) = 0;
    [[nodiscard]] virtual bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& adapter) const = 0;
    virtual void tvalue_set(TValue& value) const = 0;
    /// The catalogue's locale of `choice_locale`.
    [[nodiscard]] virtual bool have_locale(ILocaleRef& locale) const = 0;
};

class IOptionChoiceInit : public IOptionChoice {
public:
    virtual void init_value(std::string_view name, TValue value, std::string_view help, std::int32_t order) = 0;
};

using IOptionChoiceRef = std::shared_ptr<IOptionChoice>;
using IOptionChoicesRef = std::shared_ptr<IOptionChoices>;
/// Negative, 0 or positive as `left` sorts before, with or after `right`.
using TOptionChoiceComparer = std::function<int(const IOptionChoiceRef& left, const IOptionChoiceRef& right)>;
using TOnChoiceNotifyEvent = std::function<void(const IOptionChoicesRef& sender)>;

class IOptionChoices {
public:
    virtual ~IOptionChoices() = default;

    [[nodiscard]] virtual std::string unit_name() const = 0;
    virtual void set_unit_name(std::string_view value) = 0;
    [[nodiscard]] virtual const std::vector<IOptionChoiceRef>& list() const = 0;
    [[nodiscard]] virtual TOptionChoiceComparer comparer() const = 0;
    virtual void set_comparer(TOptionChoiceComparer value) = 0;
    [[nodiscard]] virtual bool sorted() const = 0;
    virtual void set_sorted(bool value) = 0;
    /// `index` must lie within the list.
    [[nodiscard]] virtual IOptionChoiceRef getchoice(std::int32_t index) const = 0;
    [[nodiscard]] virtual TOnChoiceNotifyEvent on_choices_update() const = 0;
    virtual void set_on_choices_update(TOnChoiceNotifyEvent value) = 0;
    [[nodiscard]] virtual TOnChoiceNotifyEvent on_choices_request_refresh() const = 0;
    virtual void set_on_choices_request_refresh(TOnChoiceNotifyEvent value) = 0;

    /// Empties the list and its unit name.
    virtual void clear() = 0;
    /// By `comparer`, or by ascending `choice_order` without one.
    virtual void sort(const TOptionChoiceComparer& comparer) = 0;
    /// Lets an exception of a choice pass, with the choices read so far in the list.
    virtual void LoadFromJson(const JsonObject& object) = 0;
    virtual void SaveToJson(JsonObject& object) const = 0;
    /// Whether the event was set.
    virtual bool update_choices() = 0;
    virtual bool request_refresh() = 0;

    /// One choice per member with its help; -1, and an empty list, for a type that is no enumeration.
    virtual std::int32_t init_enum(const TTypeInfo& type, std::span<const std::string> helps) = 0;
    /// Helps to the choices in order; the number given.
    virtual std::int32_t init_help(std::span<const std::string> helps) = 0;
    /// Choices from "name=caption" texts, and helps as "name=help" or by position. Raises `Exception` ("unable to map
    /// \"%s\" to existing value name") for a help whose name matches no value.
    virtual std::int32_t init_namevalue(std::span<const std::string> values, std::span<const std::string> helps) = 0;
    virtual std::int32_t add_choice(IOptionChoiceRef choice) = 0;
    /// A choice whose value is its name, ordered after those already there.
    virtual IOptionChoiceRef new_choice(std::string_view name, std::string_view help) = 0;
    virtual IOptionChoiceRef new_choice_with_value(std::string_view name, TValue value, std::string_view help) = 0;
    virtual void reset_available() = 0;

    virtual bool find_choice_by_name(std::string_view name, IOptionChoiceRef& choice, bool ignore_case) const = 0;
    /// `id` in any letter case.
    virtual bool find_choice_by_id(std::string_view id, IOptionChoiceRef& choice) const = 0;
    /// Compares not strictly: the integer 1 finds the member of ordinal 1.
    virtual bool find_choice_by_value(const TValue& value, IOptionChoiceRef& choice) const = 0;
};

class TOptionChoice final : public IOptionChoiceInit {
public:
    [[nodiscard]] std::string choice_name() const override { return Fchoice_name; }
    void set_choice_name(std::string_view value) override { Fchoice_name = value; }
    [[nodiscard]] std::string choice_caption() const override {
        return Fchoice_caption.empty() ? Fchoice_name : Fchoice_caption;
    }
    void set_choice_caption(std::string_view value) override { Fchoice_caption = value; }
    [[nodiscard]] std::string choice_help() const override { return Fchoice_help; }
    void set_choice_help(std::string_view value) override { Fchoice_help = value; }
    [[nodiscard]] std::int32_t choice_order() const override { return Fchoice_order; }
    void set_choice_order(std::int32_t value) override { Fchoice_order = value; }
    [[nodiscard]] std::string choice_locale() const override { return Fchoice_locale; }
    void set_choice_locale(std::string_view value) override { Fchoice_locale = value; }
    [[nodiscard]] std::string choice_id() const override;

    [[nodiscard]] std::string value_string() const override;
    void set_value_string(std::string_view value) override { Fchoice_value = TValue::from(std::string(value)); }
    [[nodiscard]] TBytes value_binary() const override;
    void set_value_binary(TBytes value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] bool value_boolean() const override;
    void set_value_boolean(bool value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] std::int64_t value_int64() const override;
    void set_value_int64(std::int64_t value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] std::uint64_t value_uint64() const override;
    void set_value_uint64(std::uint64_t value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] double value_double() const override;
    void set_value_double(double value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] TDateTime value_datetime() const override;
    void set_value_datetime(TDateTime value) override { Fchoice_value = TValue::from(value); }
    [[nodiscard]] TValue value() const override { return Fchoice_value; }
    void set_value(TValue value) override { Fchoice_value = std::move(value); }

    [[nodiscard]] bool choice_inuse() const override { return Fchoice_inuse; }
    void set_choice_inuse(bool value) override { Fchoice_inuse = value; }
    [[nodiscard]] bool available() const override { return Favailable; }
    void set_available(bool value) override { Favailable = value; }
    [[nodiscard]] std::shared_ptr<void> tag_interface() const override { return Ftag_interface; }
    void set_tag_interface(std::shared_ptr<void> value) override { Ftag_interface = std::move(value); }

    void LoadFromJson(const JsonObject& object) override;
    void SaveToJson(JsonObject& object) const override;
    void set_gui_adapter(const std::shared_ptr<IAppSettingGuiAdapter>& adapter) override { Fgui_adapter = adapter; }
    [[nodiscard]] bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& adapter) const override;
    void tvalue_set(TValue& value) const override { value = Fchoice_value; }
    [[nodiscard]] bool have_locale(ILocaleRef& locale) const override;

    void init_value(std::string_view name, TValue value, std::string_view help, std::int32_t order) override;

private:
    std::int32_t Fchoice_order = 0;
    std::string Fchoice_name;
    std::string Fchoice_caption;
    std::string Fchoice_help;
    std::string Fchoice_locale;
    TValue Fchoice_value;
    std::shared_ptr<IAppSettingGuiAdapter> Fgui_adapter;
    bool Favailable = true;
    bool Fchoice_inuse = false;
    std::shared_ptr<void> Ftag_interface;
};

class ToptionChoices final : public IOptionChoices, public std::enable_shared_from_this<ToptionChoices> {
public:
    explicit ToptionChoices(std::string_view unit_name) : Funit_name(unit_name) {}

    [[nodiscard]] std::string unit_name() const override { return Funit_name; }
    void set_unit_name(std::string_view value) override { Funit_name = value; }
    [[nodiscard]] const std::vector<IOptionChoiceRef>& list() const override { return Flist; }
    [[nodiscard]] TOptionChoiceComparer comparer() const override { return Fcomparer; }
    void set_comparer(TOptionChoiceComparer value) override { Fcomparer = std::move(value); }
    [[nodiscard]] bool sorted() const override { return Fsorted; }
    void set_sorted(bool value) override { Fsorted = value; }
    [[nodiscard]] IOptionChoiceRef getchoice(std::int32_t index) const override {
        return Flist.at(static_cast<std::size_t>(index));
    }
    [[nodiscard]] TOnChoiceNotifyEvent on_choices_update() const override { return Fon_choices_update; }
    void set_on_choices_update(TOnChoiceNotifyEvent value) override { Fon_choices_update = std::move(value); }
    [[nodiscard]] TOnChoiceNotifyEvent on_choices_request_refresh() const override {
        return Fon_choices_request_refresh;
    }
    void set_on_choices_request_refresh(TOnChoiceNotifyEvent value) override {
        Fon_choices_request_refresh = std::move(value);
    }

    void clear() override;
    void sort(const TOptionChoiceComparer& comparer) override;
    void LoadFromJson(const JsonObject& object) override;
    void SaveToJson(JsonObject& object) const override;
    bool update_choices() override;
    bool request_refresh() override;

    std::int32_t init_enum(const TTypeInfo& type, std::span<const std::string> helps) override;
    std::int32_t init_help(std::span<const std::string> helps) override;
    std::int32_t init_namevalue(std::span<const std::string> values, std::span<const std::string> helps) override;
    std::int32_t add_choice(IOptionChoiceRef choice) override;
    IOptionChoiceRef new_choice(std::string_view name, std::string_view help) override;
    IOptionChoiceRef new_choice_with_value(std::string_view name, TValue value, std::string_view help) override;
    void reset_available() override;

    bool find_choice_by_name(std::string_view name, IOptionChoiceRef& choice, bool ignore_case) const override;
    bool find_choice_by_id(std::string_view id, IOptionChoiceRef& choice) const override;
    bool find_choice_by_value(const TValue& value, IOptionChoiceRef& choice) const override;

    /// The last choice with exactly that id, name or `value_string`; -1 for none.
    [[nodiscard]] std::int32_t choice_id_index(std::string_view id) const;
    [[nodiscard]] std::int32_t choice_name_index(std::string_view name) const;
    [[nodiscard]] std::int32_t choice_value_index(std::string_view value) const;

private:
    std::string Funit_name;
    std::vector<IOptionChoiceRef> Flist;
    TOptionChoiceComparer Fcomparer;
    bool Fsorted = false;
    TOnChoiceNotifyEvent Fon_choices_update;
    TOnChoiceNotifyEvent Fon_choices_request_refresh;
};

/// Ascending `choice_order`.
[[nodiscard]] TOptionChoiceComparer create_default_choice_comparer();

[[nodiscard]] inline std::shared_ptr<ToptionChoices> new_option_choices(std::string_view unit_name) {
    return std::make_shared<ToptionChoices>(unit_name);
}

}  // namespace zorv
