#pragma once

// One application setting: its attributes, its current value (an immutable snapshot), the edit cycle that the
// settings window drives, its handlers, and its member of settings.json.

#include <optional>
#include <shared_mutex>

#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

class TappSetting final : public IAppSettingInternal, public std::enable_shared_from_this<TappSetting> {
public:
    /// `parent` counts its settings for `setting_index`; with `json` the current value is read from its member.
    TappSetting(const IAppSettingsInternalRef& parent, std::string_view name, const TTypeInfo* datatype);
    [[nodiscard]] static std::shared_ptr<TappSetting> Create(const IAppSettingsInternalRef& parent,
                                                             std::string_view name, const TTypeInfo* datatype,
                                                             const JsonObject* json = nullptr);

    [[nodiscard]] std::string setting_name() const override { return read(Fsetting_name); }
    void set_setting_name(std::string_view value) override { write(Fsetting_name, std::string(value)); }
    [[nodiscard]] std::string setting_help() const override { return read(Fsetting_help); }
    void set_setting_help(std::string_view value) override { write(Fsetting_help, std::string(value)); }
    [[nodiscard]] IArgumentDescriptorRef setting_arg() const override { return Nmsetting_arg; }
    void set_setting_arg(IArgumentDescriptorRef value) override { Nmsetting_arg = std::move(value); }
    [[nodiscard]] EAppSettingExpertise settings_expertise() const override { return read(Fsetting_expertise); }
    void set_settings_expertise(EAppSettingExpertise value) override { write(Fsetting_expertise, value); }
    [[nodiscard]] EAppSettingAccess setting_access() const override { return read(Fsetting_access); }
    void set_setting_access(EAppSettingAccess value) override { write(Fsetting_access, value); }
    [[nodiscard]] EAppSettingValueFlags setting_flags() const override { return read(Fsetting_flags); }
    void set_setting_flags(EAppSettingValueFlags value) override { write(Fsetting_flags, value); }
    [[nodiscard]] IAppSettingValueReadOnlyRef current_value() override;
    [[nodiscard]] EAppValueArrayType setting_array_type() const override { return read(Fsetting_array_type); }
    void set_setting_array_type(EAppValueArrayType value) override { write(Fsetting_array_type, value); }
    [[nodiscard]] std::int32_t setting_value_count_min() const override { return read(Fsetting_value_count_min); }
    void set_setting_value_count_min(std::int32_t value) override { write(Fsetting_value_count_min, value); }
    [[nodiscard]] std::int32_t setting_value_count_max() const override { return read(Fsetting_value_count_max); }
    void set_setting_value_count_max(std::int32_t value) override { write(Fsetting_value_count_max, value); }
    [[nodiscard]] std::string setting_group() const override { return read(Fsetting_group); }
    void set_setting_group(std::string_view value) override { write(Fsetting_group, std::string(value)); }
    [[nodiscard]] const TTypeInfo* setting_datatype() const override { return read(Fsetting_datatype); }
    void set_setting_datatype(const TTypeInfo* value) override { write(Fsetting_datatype, value); }
    [[nodiscard]] IAppSettingsInternalRef parent() const override { return Nmparent.lock(); }
    [[nodiscard]] EAppSettingDataValidation setting_validation() const override { return read(Fsetting_validation); }
    void set_setting_validation(EAppSettingDataValidation value) override { write(Fsetting_validation, value); }
    [[nodiscard]] IOptionChoicesPresetRef setting_preset() const override { return Nmsetting_preset; }
    [[nodiscard]] IAppSettingValueReadWriteRef edit_value() override;
    [[nodiscard]] std::int32_t setting_index() const override { return Fsetting_index; }
    [[nodiscard]] TOnSettingValueUpdatedEvent on_value_changed() const override { return read(Fon_value_changed); }
    void set_on_value_changed(TOnSettingValueUpdatedEvent value) override {
        write(Fon_value_changed, std::move(value));
    }
    [[nodiscard]] TOnSettingValueTrackingEvent on_value_tracking() const override { return read(Fon_value_tracking); }
    void set_on_value_tracking(TOnSettingValueTrackingEvent value) override {
        write(Fon_value_tracking, std::move(value));
    }
    [[nodiscard]] TOnSettingArrayValueTrackingEvent on_array_value_tracking() const override {
        return read(Fon_array_value_tracking);
    }
    void set_on_array_value_tracking(TOnSettingArrayValueTrackingEvent value) override {
        write(Fon_array_value_tracking, std::move(value));
    }
    [[nodiscard]] TOnSettingValueGuiEditorEvent on_enter_value_editor() const override {
        return read(Fon_enter_editor);
    }
    void set_on_enter_value_editor(TOnSettingValueGuiEditorEvent value) override {
        write(Fon_enter_editor, std::move(value));
    }
    [[nodiscard]] TOnSettingValueGuiEditorEvent on_exit_value_editor() const override { return read(Fon_exit_editor); }
    void set_on_exit_value_editor(TOnSettingValueGuiEditorEvent value) override {
        write(Fon_exit_editor, std::move(value));
    }
    [[nodiscard]] IAppSettingValueValidatorRef setting_validator() const override { return read(Fsetting_validator); }
    void set_setting_validator(IAppSettingValueValidatorRef value) override {
        write(Fsetting_validator, std::move(value));
    }
    [[nodiscard]] bool need_restart() const override { return read(Fneed_restart); }
    [[nodiscard]] bool is_editing_value() const override { return read(Fedit_value) != nullptr; }
    void enter_value_editor() override { fire_editor(true); }
    void exit_value_editor() override { fire_editor(false); }
    [[nodiscard]] bool gui_readonly() const override {
        return read(Fsetting_access) == EAppSettingAccess::settingaccess_ro;
    }
    [[nodiscard]] bool have_choices(IOptionChoicesRef& choices) override;
    [[nodiscard]] bool have_group(IAppSettingGroupRef& group) const override;
    bool start_edit(IAppSettingValueReadWriteRef& edit_value) override;
    bool apply_edit() override;
    bool end_edit(bool cancelled) override;
    void set_default() override;
    [[nodiscard]] bool CmdLineArgPresent(IArgumentDescriptorRef& arg) const override;
    void LoadFromJson(const JsonObject& source) override;
    void SaveToJson(JsonObject& target, bool forced) const override;
    void set_gui_adapter(IAppSettingGuiAdapterRef adapter) override { write(Fgui_adapter, std::move(adapter)); }
    [[nodiscard]] bool have_gui_adapter(IAppSettingGuiAdapterRef& adapter) const override;
    std::int32_t lock_changes() override;
    std::int32_t unlock_changes() override;
    [[nodiscard]] bool can_commit() const override { return read(Flock_count) == 0; }
    bool commit(const TValue& value) override;
    [[nodiscard]] bool prevalidate_edit() override;
    [[nodiscard]] bool validate_edit() override;

    void track_value(const TValue& old_value, const TValue& new_value) override;
    void track_array_value(std::int32_t index, const TValue& old_value, TValue& new_value,
                           EAppSettingValueSetResult& value_accept) override;

    /// Drops the values, the preset and the store reference.
    void clear();
    /// Makes sure that a setting of dynamic choices has its list.
    bool request_choice_refresh();

private:
    template <class Field>
    [[nodiscard]] Field read(const Field& field) const {
        const std::shared_lock lock(FMrew);
        return field;
    }
    template <class Field, class Value>
    void write(Field& field, Value&& value) {
        const std::unique_lock lock(FMrew);
        field = std::forward<Value>(value);
    }
    [[nodiscard]] IAppSettingInternalRef self() { return shared_from_this(); }
    void notify_value_changed();
    void fire_editor(bool entering);
    /// Runs the value-tracking handler from `start`, or from the editor's own verdict without one, and gives the
    /// editor the handler's verdict, which it answers; nothing when there is no handler.
    std::optional<EAppSettingAcceptState> track_edit(std::optional<EAppSettingAcceptState> start);
    [[nodiscard]] bool publish(const IAppSettingValueReadOnlyRef& current, const IAppSettingValueReadWriteRef& edit);

    mutable std::shared_mutex FMrew;
    std::weak_ptr<IAppSettingsInternal> Nmparent;
    IOptionChoicesPresetRef Nmsetting_preset;
    IArgumentDescriptorRef Nmsetting_arg;
    std::string Fsetting_name;
    std::string Fsetting_group;
    std::int32_t Fsetting_index = 0;
    std::string Fsetting_help;
    EAppSettingExpertise Fsetting_expertise = EAppSettingExpertise::settingexpertise_basic;
    EAppSettingAccess Fsetting_access = EAppSettingAccess::settingaccess_rwall;
    const TTypeInfo* Fsetting_datatype = nullptr;
    EAppSettingValueFlags Fsetting_flags;
    EAppSettingDataValidation Fsetting_validation = EAppSettingDataValidation::datavalid_none;
    EAppValueArrayType Fsetting_array_type = EAppValueArrayType::arraytype_single;
    std::int32_t Fsetting_value_count_min = 0;
    std::int32_t Fsetting_value_count_max = 0;
    IAppSettingValueValidatorRef Fsetting_validator;
    std::int32_t Flock_count = 0;
    IAppSettingValueReadOnlyRef Fcurrent_value;
    IAppSettingValueReadWriteRef Fedit_value;
    bool Fneed_restart = false;
    TOnSettingValueTrackingEvent Fon_value_tracking;
    TOnSettingArrayValueTrackingEvent Fon_array_value_tracking;
    TOnSettingValueUpdatedEvent Fon_value_changed;
    TOnSettingValueGuiEditorEvent Fon_enter_editor;
    TOnSettingValueGuiEditorEvent Fon_exit_editor;
    IAppSettingGuiAdapterRef Fgui_adapter;
};

}  // namespace zorv
