#include "downloader/settings/appsettings.setting.hpp"

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "downloader/settings/appsettings.values.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

TappSetting::TappSetting(const IAppSettingsInternalRef& parent, std::string_view name, const TTypeInfo* datatype)
    : Nmparent(parent),
      Nmsetting_preset(new_option_choices_preset()),
      Fsetting_name(name),
      Fsetting_index(parent != nullptr ? parent->settings_count() : 0),
      Fsetting_datatype(datatype) {}

std::shared_ptr<TappSetting> TappSetting::Create(const IAppSettingsInternalRef& parent, std::string_view name,
                                                 const TTypeInfo* datatype, const JsonObject* json) {
    auto setting = std::make_shared<TappSetting>(parent, name, datatype);
    if (json != nullptr) {
        setting->LoadFromJson(*json);
    }
    return setting;
}

IAppSettingValueReadOnlyRef TappSetting::current_value() {
    if (IAppSettingValueReadOnlyRef current = read(Fcurrent_value)) {
        return current;
    }
    IAppSettingValueReadOnlyRef made = TAppSettingValueReadOnly::CreateWithDefault(self());
    write(Fcurrent_value, made);
    return made;
}

IAppSettingValueReadWriteRef TappSetting::edit_value() {
    IAppSettingValueReadWriteRef edit;
    (void)start_edit(edit);
    return edit;
}

bool TappSetting::CmdLineArgPresent(IArgumentDescriptorRef& arg) const {
    arg = nullptr;
    if (Nmsetting_arg != nullptr && Nmsetting_arg->is_present()) {
        arg = Nmsetting_arg;
    }
    return arg != nullptr;
}

bool TappSetting::have_choices(IOptionChoicesRef& choices) {
    const IOptionChoicesPresetRef preset = Nmsetting_preset;
    if (preset == nullptr) {
        choices = nullptr;
        return false;
    }
    if (preset->have_choicelist(choices)) {
        return true;
    }
    if (const IAppSettingsInternalRef store = Nmparent.lock();
        store && store->choices_find(preset->unit_name(), choices)) {
        return true;
    }
    if (Fsetting_flags.contains(EAppSettingValueFlag::svflag_choice_dynamic)) {
        choices = preset->build_choicelist(Fsetting_name + "_dynchoice", {}, {});
        return true;
    }
    choices = nullptr;
    return false;
}

bool TappSetting::request_choice_refresh() {
    IOptionChoicesRef choices;
    return have_choices(choices);
}

bool TappSetting::have_group(IAppSettingGroupRef& group) const {
    group = nullptr;
    const std::string name = read(Fsetting_group);
    const IAppSettingsInternalRef store = Nmparent.lock();
    // The store is asked outside this setting's lock: it takes its own, and a clearing store holds that first.
    return store != nullptr && store->group_find(name, group);
}

bool TappSetting::start_edit(IAppSettingValueReadWriteRef& edit_value) {
    IAppSettingValueReadOnlyRef current;
    {
        const std::shared_lock lock(FMrew);
        edit_value = Fedit_value;
        current = Fcurrent_value;
    }
    if (edit_value != nullptr) {
        return true;
    }
    // Made outside the lock: a new value asks this setting for its type.
    IAppSettingValueReadWriteRef made =
        current != nullptr
            ? std::static_pointer_cast<IAppSettingValueReadWrite>(TAppSettingValueReadWrite::Clone(current))
            : TAppSettingValueReadWrite::CreateWithoutInitialValue(self());
    const std::unique_lock lock(FMrew);
    if (Fedit_value == nullptr) {
        Fedit_value = std::move(made);
    }
    edit_value = Fedit_value;
    return true;
}

bool TappSetting::publish(const IAppSettingValueReadOnlyRef& current, const IAppSettingValueReadWriteRef& edit) {
    const bool changed = current == nullptr || !current->compare(edit, false);
    if (changed) {
        write(Fcurrent_value, edit->create_current());
        notify_value_changed();
    }
    return changed;
}

bool TappSetting::apply_edit() {
    IAppSettingValueReadOnlyRef current;
    IAppSettingValueReadWriteRef edit;
    {
        const std::shared_lock lock(FMrew);
        if (Fedit_value == nullptr) {
            return false;
        }
        current = Fcurrent_value;
        edit = Fedit_value;
    }
    const bool changed = current == nullptr || !current->compare(edit, false);
    if (changed) {
        // The user's choice now outranks the command line at the next load.
        if (IArgumentDescriptorRef arg; CmdLineArgPresent(arg)) {
            if (auto manager = std::dynamic_pointer_cast<IArgumentManager>(arg)) {
                manager->set_enabled(false);
            }
        }
    }
    return publish(current, edit);
}

bool TappSetting::end_edit(bool cancelled) {
    IAppSettingValueReadOnlyRef current;
    IAppSettingValueReadWriteRef edit;
    {
        const std::unique_lock lock(FMrew);
        if (Fedit_value == nullptr) {
            return false;
        }
        edit = std::move(Fedit_value);
        Fedit_value = nullptr;
        current = Fcurrent_value;
    }
    return !cancelled && publish(current, edit);
}

void TappSetting::set_default() {
    const IAppSettingValueReadOnlyRef def = TAppSettingValueReadOnly::CreateWithDefault(self());
    IAppSettingValueReadWriteRef edit;
    IAppSettingGuiAdapterRef gui;
    {
        const std::unique_lock lock(FMrew);
        Fcurrent_value = def;
        edit = Fedit_value;
        gui = Fgui_adapter;
    }
    if (edit != nullptr) {
        (void)edit->set_tvalue(def->as_tvalue(), true);
        if (gui != nullptr) {
            gui->refresh_gui(true);
        }
    }
    notify_value_changed();
}

bool TappSetting::commit(const TValue& value) {
    if (!can_commit()) {
        return false;
    }
    if (tvalue_compare(value, current_value()->as_tvalue(), false)) {
        return false;
    }
    write(Fcurrent_value, TAppSettingValueReadOnly::Create(self(), value));
    notify_value_changed();
    return true;
}

std::int32_t TappSetting::lock_changes() {
    const std::unique_lock lock(FMrew);
    return ++Flock_count;
}

std::int32_t TappSetting::unlock_changes() {
    const std::unique_lock lock(FMrew);
    if (Flock_count > 0) {
        --Flock_count;
    }
    return Flock_count;
}

void TappSetting::notify_value_changed() {
    TOnSettingValueUpdatedEvent handler;
    bool restart = false;
    IAppSettingValueReadOnlyRef current;
    {
        const std::shared_lock lock(FMrew);
        handler = Fon_value_changed;
        restart = Fneed_restart;
        current = Fcurrent_value;
    }
    if (const IAppSettingsInternalRef store = Nmparent.lock()) {
        store->setting_changed(self());
    }
    if (!handler) {
        return;
    }
    const TValue value = current != nullptr ? current->as_tvalue() : TValue();
    (void)lock_changes();
    try {
        handler(self(), value, restart);
        (void)unlock_changes();
    } catch (...) {
        (void)unlock_changes();
        write(Fon_value_changed, TOnSettingValueUpdatedEvent());
        return;
    }
    if (restart) {
        write(Fneed_restart, true);
    }
}

std::optional<EAppSettingAcceptState> TappSetting::track_edit(std::optional<EAppSettingAcceptState> start) {
    const IAppSettingValueReadOnlyRef current = current_value();
    TOnSettingValueTrackingEvent handler;
    IAppSettingValueReadWriteRef edit;
    IAppSettingGuiAdapterRef gui;
    {
        const std::shared_lock lock(FMrew);
        handler = Fon_value_tracking;
        edit = Fedit_value;
        gui = Fgui_adapter;
    }
    if (!handler) {
        return std::nullopt;
    }
    EAppSettingAcceptState accept =
        start.value_or(gui != nullptr ? gui->accept() : EAppSettingAcceptState::acceptstate_ok);
    handler(self(), gui, current, edit, accept);
    if (gui != nullptr) {
        gui->set_accept(accept);
    }
    return accept;
}

void TappSetting::track_value(const TValue& /*old_value*/, const TValue& /*new_value*/) {
    (void)track_edit(std::nullopt);
}

void TappSetting::track_array_value(std::int32_t index, const TValue& old_value, TValue& new_value,
                                    EAppSettingValueSetResult& value_accept) {
    TOnSettingArrayValueTrackingEvent handler;
    IAppSettingGuiAdapterRef gui;
    {
        const std::shared_lock lock(FMrew);
        handler = Fon_array_value_tracking;
        gui = Fgui_adapter;
    }
    value_accept = EAppSettingValueSetResult::valueset_ok;
    if (!handler) {
        return;
    }
    EAppSettingAcceptState accept = gui != nullptr ? gui->accept() : EAppSettingAcceptState::acceptstate_ok;
    handler(self(), gui, index, old_value, new_value, value_accept, accept);
    if (gui != nullptr) {
        gui->set_accept(accept);
    }
}

void TappSetting::fire_editor(bool entering) {
    TOnSettingValueGuiEditorEvent handler;
    IAppSettingValueReadWriteRef edit;
    IAppSettingGuiAdapterRef gui;
    {
        const std::shared_lock lock(FMrew);
        handler = entering ? Fon_enter_editor : Fon_exit_editor;
        edit = Fedit_value;
        gui = Fgui_adapter;
    }
    if (!handler) {
        return;
    }
    EAppSettingAcceptState accept = gui != nullptr ? gui->accept() : EAppSettingAcceptState::acceptstate_ok;
    handler(self(), gui, edit, accept);
    if (gui != nullptr) {
        gui->set_accept(accept);
    }
}

bool TappSetting::prevalidate_edit() {
    return track_edit(EAppSettingAcceptState::acceptstate_ok) != EAppSettingAcceptState::acceptstate_error;
}

bool TappSetting::validate_edit() {
    IAppSettingValueReadOnlyRef current;
    IAppSettingValueReadWriteRef edit;
    IAppSettingValueValidatorRef validator;
    EAppSettingDataValidation kind{};
    {
        const std::shared_lock lock(FMrew);
        if (Fedit_value == nullptr) {
            return true;
        }
        current = Fcurrent_value;
        edit = Fedit_value;
        validator = Fsetting_validator;
        kind = Fsetting_validation;
    }
    bool valid = true;
    if (validator != nullptr) {
        validator->validate(self(), current, edit, valid);
        return valid;
    }
    switch (kind) {
        case EAppSettingDataValidation::datavalid_language_code: {
            const std::shared_ptr<IInternational> catalogue = get_international();
            // A translation's key names the language before its "|" ("fr-FR|local"); that text is a locale name, or
            // else a code or name of a language.
            const std::string text = edit->as_string();
            const std::string_view language = trim(std::string_view(text).substr(0, text.find('|')));
            ILocaleRef locale;
            using enum EIntlSearchCriteria;
            return catalogue != nullptr && !language.empty() &&
                   (catalogue->find_lang(language, locale) ||
                    catalogue->find(
                        language, locale,
                        EIntlSearchCriterias{sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc}));
        }
        case EAppSettingDataValidation::datavalid_file_readonly:
            return file_readable(edit->as_string());
        default:
            return true;
    }
}

void TappSetting::LoadFromJson(const JsonObject& source) {
    const std::string name = setting_name();
    const auto found = source.find(name);
    const JsonObject* member =
        found != source.end() && found->value().is_object() ? &found->value().as_object() : nullptr;
    write(Fcurrent_value, TAppSettingValueReadOnly::CreateFromJSON(self(), member));
}

void TappSetting::SaveToJson(JsonObject& target, bool forced) const {
    const std::shared_lock lock(FMrew);
    IOptionChoiceRef def;
    const bool has_default = Nmsetting_preset != nullptr && Nmsetting_preset->have_def(def);
    if (Fcurrent_value != nullptr) {
        const TValue value = Fcurrent_value->as_tvalue();
        if (!forced && has_default && tvalue_compare(def->value(), value, false)) {
            return;
        }
        target[Fsetting_name] = tvalue_to_json(value, true);
    } else if (forced && has_default) {
        target[Fsetting_name] = tvalue_to_json(def->value(), true);
    }
}

bool TappSetting::have_gui_adapter(IAppSettingGuiAdapterRef& adapter) const {
    adapter = read(Fgui_adapter);
    return adapter != nullptr;
}

void TappSetting::clear() {
    const std::unique_lock lock(FMrew);
    Fcurrent_value = nullptr;
    Fedit_value = nullptr;
    Nmsetting_preset = new_option_choices_preset();
    Nmparent.reset();
}

}  // namespace zorv
