#pragma once

// Application settings: typed, grouped values with defaults, limits and choices, edited in cycles (start, track,
// validate, apply or cancel) and announced to change handlers. A setting's current value is an immutable snapshot:
// a reader keeps it as long as it likes, and lists in it are read in place, without conversion.
//
// Locks: each object guards its own fields and calls handlers only after releasing its lock. A tracking handler
// refuses a change by raising `EAbort`. Values refer to their setting weakly, so a setting and its values form no
// cycle.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"
#include "core/base/json.hpp"
#include "core/base/type_registry.hpp"
#include "downloader/settings/appsettings.presets.hpp"
#include "downloader/settings/args_parser.types.hpp"

namespace zorv {

ZORV_ENUM(EAppValueArrayType, std::uint8_t, "appsettings.core", arraytype_single, arraytype_choice_no_duplicate,
          arraytype_choice_allow_duplicate, arraytype_no_duplicate, arraytype_allow_duplicate);
ZORV_ENUM(EAppSettingAcceptState, std::uint8_t, "appsettings.core", acceptstate_ok, acceptstate_warn,
          acceptstate_error);
ZORV_ENUM(EAppSettingValueSetResult, std::uint8_t, "appsettings.core", valueset_ok, valueset_nochange, valueset_warn,
          valueset_reject, valueset_badtype, valueset_badindex);
ZORV_ENUM(EAppSettingExpertise, std::uint8_t, "appsettings.core", settingexpertise_basic, settingexpertise_intermediate,
          settingexpertise_advanced, settingexpertise_expert);
ZORV_ENUM(EAppSettingAccess, std::uint8_t, "appsettings.core", settingaccess_rwall, settingaccess_ro);
ZORV_ENUM(EAppSettingValueFlag, std::uint8_t, "appsettings.core", svflag_choice_only, svflag_choice_dynamic,
          svflag_modified, svflag_minimum, svflag_default, svflag_maximum, svflag_from_cmdline, svflag_user_defined,
          svflag_null);
using EAppSettingValueFlags = EnumSet<EAppSettingValueFlag, std::uint16_t>;

/// An entry of a selector that orders choices and gives each a number: `id` names the choice, `number` 0 means no
/// limit, `enabled` is true for the selected entries and false for the available ones. A list setting of these
/// records gets the selector with a number per entry.
struct TSettingIdNumber {
    std::string id;
    std::int32_t number = 0;
    bool enabled = false;
};
ZORV_DESCRIBE_RECORD(TSettingIdNumber, "appsettings.core", id, number, enabled);
ZORV_ENUM(EAppSettingDataValidation, std::uint8_t, "appsettings.core", datavalid_none, datavalid_language_code,
          datavalid_file_executable, datavalid_file_readonly, datavalid_file_readwrite, datavalid_dir_readonly,
          datavalid_dir_readwrite, datavalid_url, datavalid_email, datavalid_regex, datavalid_date_only,
          datavalid_time_only, datavalid_datetime, datavalid_ordered_choice, datavalid_custom);

class IAppSetting;
class IAppSettingInternal;
class IAppSettingGroup;
class IAppSettingGuiAdapter;
class IAppSettingValueReadOnly;
class IAppSettingValueReadWrite;
class IAppSettingValueFinder;
using IAppSettingRef = std::shared_ptr<IAppSetting>;
using IAppSettingRefWeak = std::weak_ptr<IAppSetting>;
using IAppSettingInternalRef = std::shared_ptr<IAppSettingInternal>;
using IAppSettingGroupRef = std::shared_ptr<IAppSettingGroup>;
using IAppSettingGuiAdapterRef = std::shared_ptr<IAppSettingGuiAdapter>;
using IAppSettingValueReadOnlyRef = std::shared_ptr<IAppSettingValueReadOnly>;
using IAppSettingValueReadWriteRef = std::shared_ptr<IAppSettingValueReadWrite>;
using IAppSettingValueFinderRef = std::shared_ptr<IAppSettingValueFinder>;

/// Looks elements of an array value up by their text; the first of equal texts wins.
class IAppSettingValueFinder {
public:
    virtual ~IAppSettingValueFinder() = default;
    [[nodiscard]] virtual bool have_value(std::string_view key) const = 0;
    /// Leaves `value` alone when the key is unknown or the value has gone.
    virtual bool find_value(std::string_view key, TValue& value) const = 0;
};

/// A setting's value. The typed getters read the edit value of a read-write value.
class IAppSettingValueReadOnly {
public:
    virtual ~IAppSettingValueReadOnly() = default;

    /// Null once the setting has gone.
    [[nodiscard]] virtual IAppSettingRef setting() const = 0;
    [[nodiscard]] virtual const TTypeInfo* value_datatype() const = 0;
    [[nodiscard]] virtual EAppValueArrayType value_arraytype() const = 0;

    /// Raise `EInvalidCast` for a value of another type.
    [[nodiscard]] virtual TBytes as_binary() const = 0;
    /// A Boolean's truth; otherwise true unless the trimmed lower-case text form is "", "0" or "false".
    [[nodiscard]] virtual bool as_boolean() const = 0;
    [[nodiscard]] virtual TDateTime as_date() const = 0;
    [[nodiscard]] virtual double as_float() const = 0;
    /// Raises `Exception` ("Value cannot be transformed as an integer") for what is no ordinal and spells none.
    [[nodiscard]] virtual std::int64_t as_integer() const = 0;
    /// The text form ("(empty)" for the empty value); array elements joined with `value_separator`.
    [[nodiscard]] virtual std::string as_string() const = 0;
    [[nodiscard]] virtual std::vector<std::string> as_string_array() const = 0;
    [[nodiscard]] virtual TValue as_tvalue() const = 0;
    [[nodiscard]] virtual std::uint64_t as_unsigned() const = 0;
    /// The OR of every element taken as unsigned.
    [[nodiscard]] virtual std::uint64_t as_bitmask() const = 0;
    [[nodiscard]] virtual bool is_array() const = 0;
    /// -1 for a value that is no array.
    [[nodiscard]] virtual std::int32_t array_length() const = 0;
    [[nodiscard]] virtual bool is_default() const = 0;
    [[nodiscard]] virtual std::string value_separator() const = 0;
    virtual void set_value_separator(std::string_view value) = 0;
    [[nodiscard]] virtual EAppSettingAcceptState accept_state() const = 0;
    virtual void set_accept_state(EAppSettingAcceptState value) = 0;
    /// Same data type and equal variant values.
    [[nodiscard]] virtual bool compare(const IAppSettingValueReadOnlyRef& value, bool strict_compare) const = 0;
    [[nodiscard]] virtual bool have_finder(IAppSettingValueFinderRef& finder) const = 0;
    virtual bool array_get_value(std::int32_t index, TValue& value) const = 0;
    /// Against the initial value's element on a read-write value.
    [[nodiscard]] virtual bool array_value_is_equal(std::int32_t index, const TValue& value) const = 0;
    /// The elements of an array, or one value holding the whole value.
    [[nodiscard]] virtual std::vector<TValue> get_values() const = 0;
    /// The list of texts in place, for a value that holds `std::vector<std::string>`; null otherwise. It lives as
    /// long as this value: readers share the snapshot instead of converting it.
    [[nodiscard]] virtual const std::vector<std::string>* string_list() const = 0;
};

class IAppSettingValueReadWrite : public virtual IAppSettingValueReadOnly {
public:
    /// The edit value differs, strictly, from the initial one.
    [[nodiscard]] virtual bool is_changed() const = 0;
    // The initial value by the variant's strict conversions; `EInvalidCast` for another type.
    [[nodiscard]] virtual TBytes initial_as_binary() const = 0;
    [[nodiscard]] virtual std::uint64_t initial_as_bitmask() const = 0;
    [[nodiscard]] virtual bool initial_as_boolean() const = 0;
    [[nodiscard]] virtual TDateTime initial_as_date() const = 0;
    [[nodiscard]] virtual double initial_as_float() const = 0;
    [[nodiscard]] virtual std::int64_t initial_as_integer() const = 0;
    [[nodiscard]] virtual std::string initial_as_string() const = 0;
    [[nodiscard]] virtual TValue initial_as_tvalue() const = 0;
    [[nodiscard]] virtual std::uint64_t initial_as_unsigned() const = 0;

    virtual EAppSettingValueSetResult set_tvalue(const TValue& value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_boolean(bool value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_integer(std::int64_t value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_unsigned(std::uint64_t value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_float(double value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_date(TDateTime value, bool check_and_notify) = 0;
    /// Split at `value_separator` into a list when the initial value is one; empty parts stay.
    virtual EAppSettingValueSetResult set_string(std::string_view value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_binary(TBytes value, bool check_and_notify) = 0;
    virtual EAppSettingValueSetResult set_choice(const IOptionChoiceRef& choice, bool check_and_notify) = 0;
    /// Always `valueset_reject`: several choices are not taken at once.
    virtual EAppSettingValueSetResult set_choices(std::span<const IOptionChoiceRef> choices, bool check_and_notify) = 0;
    virtual bool load_default() = 0;
    /// A snapshot of the edit.
    [[nodiscard]] virtual IAppSettingValueReadOnlyRef create_current() const = 0;
    /// Ends the setting's edit cycle; true when its current value changed.
    virtual bool commit() = 0;
    virtual bool array_initial_get_value(std::int32_t index, TValue& value) const = 0;
    /// `index` is clamped to the list; the element must have exactly the element type.
    virtual EAppSettingValueSetResult array_insert_value(const TValue& value, std::int32_t index) = 0;
    virtual EAppSettingValueSetResult array_set_value(std::int32_t index, const TValue& value) = 0;
    virtual bool array_delete_value(std::int32_t index) = 0;
    /// The number deleted, or -1 for a value that is no array.
    virtual std::int32_t array_delete_values(std::span<const std::int32_t> indexes, bool sorted_indexes) = 0;
    /// Replaces the edit value with the array value; false unless it has the setting's element type.
    virtual bool from_generic(const TValue& array) = 0;
    /// Loads the edit value into `array` when it has the same type.
    virtual bool to_generic(TValue& array) const = 0;
    /// The edit value becomes the initial value again.
    virtual void load_initial() = 0;
};

using TOnSettingValueTrackingEvent = std::function<void(
    const IAppSettingRef& sender, const IAppSettingGuiAdapterRef& gui, const IAppSettingValueReadOnlyRef& old_value,
    const IAppSettingValueReadWriteRef& new_value, EAppSettingAcceptState& accept)>;
using TOnSettingArrayValueTrackingEvent = std::function<void(
    const IAppSettingRef& sender, const IAppSettingGuiAdapterRef& gui, std::int32_t index, const TValue& old_value,
    TValue& new_value, EAppSettingValueSetResult& value_accept, EAppSettingAcceptState& accept)>;
using TOnSettingValueUpdatedEvent =
    std::function<void(const IAppSettingRef& setting, const TValue& value, bool& need_restart)>;
using TOnSettingValueGuiEditorEvent =
    std::function<void(const IAppSettingRef& sender, const IAppSettingGuiAdapterRef& gui,
                       const IAppSettingValueReadWriteRef& edit_value, EAppSettingAcceptState& accept)>;

class IAppSettingValueValidator {
public:
    virtual ~IAppSettingValueValidator() = default;
    virtual void validate(const IAppSettingRef& sender, const IAppSettingValueReadOnlyRef& current,
                          const IAppSettingValueReadWriteRef& edit, bool& valid) = 0;
};
using IAppSettingValueValidatorRef = std::shared_ptr<IAppSettingValueValidator>;

/// One of a row's two items in the settings list (the edit item or the navigation item), as the window's toolkit
/// draws it. Style data are element paths with a property ("ErrorFrame.Visible", "description.Text").
class IAppSettingRowItem {
public:
    virtual ~IAppSettingRowItem() = default;
    [[nodiscard]] virtual bool visible() const = 0;
    virtual void set_visible(bool value) = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    virtual void set_enabled(bool value) = 0;
    virtual void set_text(std::string_view title, std::string_view hint) = 0;
    virtual void set_style_lookup(std::string_view style) = 0;
    virtual void set_style_data(std::string_view path, const TValue& value) = 0;
    /// Applies the style again, later, on the toolkit's thread.
    virtual void request_style_lookup() = 0;
};
using IAppSettingRowItemRef = std::shared_ptr<IAppSettingRowItem>;

/// A row of the settings list, for a setting, a group or a choice: its texts, style names and style data, its
/// visibility and the accept state shown on it. Without row items it only keeps what it is told.
class IAppSettingGuiAdapter {
public:
    virtual ~IAppSettingGuiAdapter() = default;
    /// Translated when read.
    [[nodiscard]] virtual std::string title() const = 0;
    virtual void set_title(std::string_view value) = 0;
    /// The first 6 characters of the title when none was set.
    [[nodiscard]] virtual std::string short_title() const = 0;
    virtual void set_short_title(std::string_view value) = 0;
    [[nodiscard]] virtual std::string hint() const = 0;
    virtual void set_hint(std::string_view value) = 0;
    [[nodiscard]] virtual std::string search_tags() const = 0;
    virtual void set_search_tags(std::string_view value) = 0;
    [[nodiscard]] virtual std::string edit_style_lookup() const = 0;
    virtual void set_edit_style_lookup(std::string_view value) = 0;
    [[nodiscard]] virtual std::string select_style_lookup() const = 0;
    virtual void set_select_style_lookup(std::string_view value) = 0;
    [[nodiscard]] virtual std::int32_t image_index() const = 0;
    virtual void set_image_index(std::int32_t value) = 0;
    /// Applied as they are; an empty value removes the key.
    [[nodiscard]] virtual TValue edit_style_data(std::string_view path) const = 0;
    virtual void set_edit_style_data(std::string_view path, const TValue& value) = 0;
    /// Translated when applied; an empty text removes the key.
    [[nodiscard]] virtual std::string localised_style_data(std::string_view path) const = 0;
    virtual void set_localised_style_data(std::string_view path, std::string_view value) = 0;
    [[nodiscard]] virtual IAppSettingRefWeak setting() const = 0;

    [[nodiscard]] virtual EAppSettingAcceptState accept() const = 0;
    /// Shows the state as the error frame's look; the same state twice changes nothing.
    virtual void set_accept(EAppSettingAcceptState value) = 0;
    /// True when there is an edit item and it is visible.
    [[nodiscard]] virtual bool visible() const = 0;
    virtual void set_visible(bool value) = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    virtual void set_enabled(bool value) = 0;
    virtual void set_visibility(bool in_select, bool in_edit) = 0;
    /// Whether the trimmed, lower-case term is part of the translated title or search tags.
    [[nodiscard]] virtual bool search_match(std::string_view term) const = 0;
    /// The text, or the hint when it is empty, as "description.Text".
    virtual void set_description(std::string_view text) = 0;
    /// Binds the row's items and gives them texts, styles and style data.
    virtual bool set_gui_objects(IAppSettingRowItemRef edit, IAppSettingRowItemRef select) = 0;
    [[nodiscard]] virtual IAppSettingRowItemRef edit_object() const = 0;
    [[nodiscard]] virtual IAppSettingRowItemRef select_object() const = 0;
    virtual void refresh_gui(bool all) = 0;
};

/// What a setting needs of its store.
class IAppSettingsInternal : public IOptionChoicesSource {
public:
    [[nodiscard]] virtual std::int32_t settings_count() const = 0;
    [[nodiscard]] virtual bool group_find(std::string_view name, IAppSettingGroupRef& group) const = 0;
    /// Marks the store changed for the lazy save.
    virtual void setting_changed(const IAppSettingRef& setting) = 0;
};
using IAppSettingsInternalRef = std::shared_ptr<IAppSettingsInternal>;

class IAppSetting {
public:
    virtual ~IAppSetting() = default;

    [[nodiscard]] virtual std::string setting_name() const = 0;
    virtual void set_setting_name(std::string_view value) = 0;
    [[nodiscard]] virtual std::string setting_help() const = 0;
    virtual void set_setting_help(std::string_view value) = 0;
    [[nodiscard]] virtual IArgumentDescriptorRef setting_arg() const = 0;
    virtual void set_setting_arg(IArgumentDescriptorRef value) = 0;
    [[nodiscard]] virtual EAppSettingExpertise settings_expertise() const = 0;
    virtual void set_settings_expertise(EAppSettingExpertise value) = 0;
    [[nodiscard]] virtual EAppSettingAccess setting_access() const = 0;
    virtual void set_setting_access(EAppSettingAccess value) = 0;
    [[nodiscard]] virtual EAppSettingValueFlags setting_flags() const = 0;
    virtual void set_setting_flags(EAppSettingValueFlags value) = 0;
    /// The default one when none was loaded yet.
    [[nodiscard]] virtual IAppSettingValueReadOnlyRef current_value() = 0;
    [[nodiscard]] virtual EAppValueArrayType setting_array_type() const = 0;
    virtual void set_setting_array_type(EAppValueArrayType value) = 0;
    [[nodiscard]] virtual std::int32_t setting_value_count_min() const = 0;
    virtual void set_setting_value_count_min(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t setting_value_count_max() const = 0;
    virtual void set_setting_value_count_max(std::int32_t value) = 0;
    [[nodiscard]] virtual std::string setting_group() const = 0;
    virtual void set_setting_group(std::string_view value) = 0;
    [[nodiscard]] virtual const TTypeInfo* setting_datatype() const = 0;
    virtual void set_setting_datatype(const TTypeInfo* value) = 0;
    [[nodiscard]] virtual IAppSettingsInternalRef parent() const = 0;
    [[nodiscard]] virtual EAppSettingDataValidation setting_validation() const = 0;
    virtual void set_setting_validation(EAppSettingDataValidation value) = 0;
    [[nodiscard]] virtual IOptionChoicesPresetRef setting_preset() const = 0;
    /// Starts an edit cycle when none runs.
    [[nodiscard]] virtual IAppSettingValueReadWriteRef edit_value() = 0;
    [[nodiscard]] virtual std::int32_t setting_index() const = 0;
    [[nodiscard]] virtual TOnSettingValueUpdatedEvent on_value_changed() const = 0;
    virtual void set_on_value_changed(TOnSettingValueUpdatedEvent value) = 0;
    [[nodiscard]] virtual TOnSettingValueTrackingEvent on_value_tracking() const = 0;
    virtual void set_on_value_tracking(TOnSettingValueTrackingEvent value) = 0;
    [[nodiscard]] virtual TOnSettingArrayValueTrackingEvent on_array_value_tracking() const = 0;
    virtual void set_on_array_value_tracking(TOnSettingArrayValueTrackingEvent value) = 0;
    [[nodiscard]] virtual TOnSettingValueGuiEditorEvent on_enter_value_editor() const = 0;
    virtual void set_on_enter_value_editor(TOnSettingValueGuiEditorEvent value) = 0;
    [[nodiscard]] virtual TOnSettingValueGuiEditorEvent on_exit_value_editor() const = 0;
    virtual void set_on_exit_value_editor(TOnSettingValueGuiEditorEvent value) = 0;
    [[nodiscard]] virtual IAppSettingValueValidatorRef setting_validator() const = 0;
    virtual void set_setting_validator(IAppSettingValueValidatorRef value) = 0;
    [[nodiscard]] virtual bool need_restart() const = 0;
    [[nodiscard]] virtual bool is_editing_value() const = 0;
    virtual void enter_value_editor() = 0;
    virtual void exit_value_editor() = 0;
    [[nodiscard]] virtual bool gui_readonly() const = 0;
    [[nodiscard]] virtual bool have_choices(IOptionChoicesRef& choices) = 0;
    [[nodiscard]] virtual bool have_group(IAppSettingGroupRef& group) const = 0;
    virtual bool start_edit(IAppSettingValueReadWriteRef& edit_value) = 0;
    /// Publishes the edit as the current value; the cycle goes on. True when the value changed.
    virtual bool apply_edit() = 0;
    virtual bool end_edit(bool cancelled) = 0;
    virtual void set_default() = 0;
    /// The bound argument when it was given on the command line.
    [[nodiscard]] virtual bool CmdLineArgPresent(IArgumentDescriptorRef& arg) const = 0;
    /// The member named like the setting; the default when it is absent or unreadable; then the command line.
    virtual void LoadFromJson(const JsonObject& source) = 0;
    /// Writes nothing for a value equal to the default, unless `forced`.
    virtual void SaveToJson(JsonObject& target, bool forced) const = 0;
    virtual void set_gui_adapter(IAppSettingGuiAdapterRef adapter) = 0;
    [[nodiscard]] virtual bool have_gui_adapter(IAppSettingGuiAdapterRef& adapter) const = 0;
    virtual std::int32_t lock_changes() = 0;
    virtual std::int32_t unlock_changes() = 0;
    [[nodiscard]] virtual bool can_commit() const = 0;
    /// A direct change; false while this setting's change handler runs, or for an unchanged value.
    virtual bool commit(const TValue& value) = 0;
    [[nodiscard]] virtual bool prevalidate_edit() = 0;
    [[nodiscard]] virtual bool validate_edit() = 0;
};

class IAppSettingInternal : public IAppSetting {
public:
    virtual void track_value(const TValue& old_value, const TValue& new_value) = 0;
    virtual void track_array_value(std::int32_t index, const TValue& old_value, TValue& new_value,
                                   EAppSettingValueSetResult& value_accept) = 0;
};

}  // namespace zorv
