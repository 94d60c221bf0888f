#include "downloader/settings/appsettings.store.hpp"

#include <algorithm>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "downloader/settings/appsettings.setting.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

constexpr std::string_view expertise_name = "settings_expertise";

template <class Map, class Ref>
bool find_in(const Map& map, std::shared_mutex& lock, std::string_view name, Ref& out) {
    const std::shared_lock guard(lock);
    const auto found = map.find(std::string(name));
    out = found != map.end() ? found->second : nullptr;
    return out != nullptr;
}

void sort_by_index(std::vector<IAppSettingRef>& settings) {
    std::stable_sort(settings.begin(), settings.end(), [](const IAppSettingRef& left, const IAppSettingRef& right) {
        return left->setting_index() < right->setting_index();
    });
}

class TAppSettingGroup final : public IAppSettingGroup {
public:
    TAppSettingGroup(const std::shared_ptr<TAppSettings>& settings, std::string_view name, std::int32_t index)
        : FSettings(settings), Fgroup_index(index), Fgroup_name(name) {}

    [[nodiscard]] std::string group_name() const override { return Fgroup_name; }
    [[nodiscard]] std::string group_help() const override {
        const std::shared_lock lock(Flock);
        return Fgroup_help;
    }
    [[nodiscard]] std::int32_t group_index() const override { return Fgroup_index; }
    void set_group_help(std::string_view value) override {
        const std::unique_lock lock(Flock);
        Fgroup_help = value;
    }
    [[nodiscard]] std::vector<IAppSettingRef> settings_list() const override {
        std::vector<IAppSettingRef> list;
        (void)list_settings(list);
        sort_by_index(list);
        return list;
    }
    [[nodiscard]] std::int32_t visible_settings_count() const override {
        std::int32_t count = 0;
        std::vector<IAppSettingRef> list;
        (void)list_settings(list);
        for (const IAppSettingRef& setting : list) {
            IAppSettingGuiAdapterRef adapter;
            if (setting->have_gui_adapter(adapter) && adapter->visible()) {
                ++count;
            }
        }
        return count;
    }
    std::int32_t list_settings(std::vector<IAppSettingRef>& list) const override {
        list.clear();
        if (const auto store = FSettings.lock()) {
            for (const IAppSettingRef& setting : store->all_settings()) {
                if (setting->setting_group() == Fgroup_name) {
                    list.push_back(setting);
                }
            }
        }
        return static_cast<std::int32_t>(list.size());
    }
    bool add_setting(const IAppSettingRef& setting) override {
        if (setting == nullptr) {
            return false;
        }
        setting->set_setting_group(Fgroup_name);
        return true;
    }
    void set_gui_adapter(IAppSettingGuiAdapterRef adapter) override {
        const std::unique_lock lock(Flock);
        Fgui_adapter = std::move(adapter);
    }
    [[nodiscard]] bool have_gui_adapter(IAppSettingGuiAdapterRef& adapter) const override {
        const std::shared_lock lock(Flock);
        adapter = Fgui_adapter;
        return adapter != nullptr;
    }

private:
    std::weak_ptr<TAppSettings> FSettings;
    std::int32_t Fgroup_index = 0;
    std::string Fgroup_name;
    mutable std::shared_mutex Flock;
    std::string Fgroup_help;
    IAppSettingGuiAdapterRef Fgui_adapter;
};

}  // namespace

TAppSettings::TAppSettings(Private) {}

std::shared_ptr<TAppSettings> TAppSettings::create() {
    auto store = std::make_shared<TAppSettings>(Private{});
    (void)store->ensure_expertise_setting(EAppSettingExpertise::settingexpertise_intermediate);
    return store;
}

TAppSettings::~TAppSettings() {
    (void)stop_lazy_save();
    if (Fbuild_thread.joinable()) {
        Fbuild_thread.join();
    }
}

IAppSettingRef TAppSettings::ensure_expertise_setting(EAppSettingExpertise def) {
    IOptionChoicesRef levels;
    if (!choices_find(expertise_name, levels)) {
        levels = choices_create(expertise_name);
        (void)levels->init_enum(type_info_of<EAppSettingExpertise>(), {});
        levels->set_unit_name(expertise_name);
    }
    IAppSettingRef setting;
    if (setting_find(expertise_name, setting)) {
        return setting;
    }
    setting = setting_create(expertise_name, &type_info_of<EAppSettingExpertise>());
    setting->setting_preset()->set_choicelist(levels, false);
    setting->set_setting_flags(EAppSettingValueFlags{EAppSettingValueFlag::svflag_choice_only});
    IOptionChoiceRef choice;
    if (!levels->find_choice_by_value(TValue::from(def), choice)) {
        throw Exception(format_text("Default value for Field setting_level:EAppSettingLevel = %s is out of range",
                                    tvalue_to_text(TValue::from(def))));
    }
    (void)setting->setting_preset()->preset_default(choice);
    return setting;
}

EAppSettingsState TAppSettings::settings_state() const {
    const std::shared_lock lock(Fmrew);
    return Fsettings_state;
}

std::string TAppSettings::settings_filepath() const {
    const std::shared_lock lock(Fmrew);
    return Fsettings_filepath;
}

std::int32_t TAppSettings::settings_revision() const {
    const std::shared_lock lock(Fmrew);
    return Fsettings_revision;
}

std::vector<IAppSettingRef> TAppSettings::all_settings() const {
    const std::shared_lock lock(Fmrew);
    std::vector<IAppSettingRef> settings;
    settings.reserve(FSettingDict.size());
    for (const auto& [name, setting] : FSettingDict) {
        settings.push_back(setting);
    }
    return settings;
}

std::vector<IAppSettingGroupRef> TAppSettings::group_list() const {
    std::vector<IAppSettingGroupRef> groups;
    {
        const std::shared_lock lock(Fmrew);
        for (const auto& [name, group] : FGroupDict) {
            groups.push_back(group);
        }
    }
    std::sort(groups.begin(), groups.end(), [](const IAppSettingGroupRef& left, const IAppSettingGroupRef& right) {
        return left->group_index() < right->group_index();
    });
    return groups;
}

std::vector<IAppSettingRef> TAppSettings::settings_list() const {
    std::vector<IAppSettingRef> settings = all_settings();
    sort_by_index(settings);
    return settings;
}

EAppSettingExpertise TAppSettings::settings_expertise() const {
    const std::shared_lock lock(Fmrew);
    return Fsettings_expertise;
}

void TAppSettings::set_settings_expertise(EAppSettingExpertise value) {
    {
        const std::unique_lock lock(Fmrew);
        if (value == Fsettings_expertise) {
            return;
        }
        Fsettings_expertise = value;
    }
    IAppSettingRef setting;
    IAppSettingValueReadWriteRef edit;
    if (setting_find(expertise_name, setting) && setting->start_edit(edit)) {
        (void)edit->set_tvalue(TValue::from(value), true);
    }
    refresh_visibility();
}

std::vector<IAppSettingGuiAdapterRef> TAppSettings::gui_settings_list() const {
    std::vector<IAppSettingGuiAdapterRef> adapters;
    for (const IAppSettingRef& setting : settings_list()) {
        IAppSettingGuiAdapterRef adapter;
        if (setting->have_gui_adapter(adapter)) {
            adapters.push_back(adapter);
        }
    }
    return adapters;
}

std::string TAppSettings::search_term() const {
    const std::shared_lock lock(Fmrew);
    return Fsearch_term;
}

void TAppSettings::set_search_term(std::string_view value) {
    {
        const std::unique_lock lock(Fmrew);
        if (value == Fsearch_term) {
            return;
        }
        Fsearch_term = value;
    }
    refresh_visibility();
}

bool TAppSettings::need_restart() const {
    const std::vector<IAppSettingRef> settings = all_settings();
    return std::any_of(settings.begin(), settings.end(),
                       [](const IAppSettingRef& setting) { return setting->need_restart(); });
}

void TAppSettings::refresh_visibility() {
    const EAppSettingExpertise level = settings_expertise();
    const std::string term = search_term();
    for (const IAppSettingRef& setting : all_settings()) {
        IAppSettingGuiAdapterRef adapter;
        if (!setting->have_gui_adapter(adapter)) {
            continue;
        }
        if (!term.empty()) {
            const bool match = adapter->search_match(term);
            adapter->set_visibility(match, match);
        } else {
            adapter->set_visibility(false, setting->settings_expertise() <= level);
        }
    }
    for (const IAppSettingGroupRef& group : group_list()) {
        IAppSettingGuiAdapterRef adapter;
        if (group->have_gui_adapter(adapter)) {
            const bool shown = group->visible_settings_count() > 0;
            adapter->set_visibility(shown, shown);
        }
    }
}

void TAppSettings::clear() {
    std::vector<IAppSettingRef> settings;
    std::vector<IOptionChoicesRef> lists;
    {
        const std::unique_lock lock(Fmrew);
        for (auto& [name, setting] : FSettingDict) {
            settings.push_back(setting);
        }
        for (auto& [name, list] : FChoicesDict) {
            lists.push_back(list);
        }
        FGroupDict.clear();
        FSettingDict.clear();
        FChoicesDict.clear();
    }
    // Cleared outside the store's lock: a setting may be asking the store for its group meanwhile.
    for (const IAppSettingRef& setting : settings) {
        if (auto* own = dynamic_cast<TappSetting*>(setting.get())) {
            own->clear();
        }
    }
    for (const IOptionChoicesRef& list : lists) {
        list->clear();
    }
}

IAppSettingGroupRef TAppSettings::group_create(std::string_view name) {
    const std::unique_lock lock(Fmrew);
    IAppSettingGroupRef& group = FGroupDict[std::string(name)];
    if (group == nullptr) {
        group = std::make_shared<TAppSettingGroup>(shared_from_this(), name,
                                                   static_cast<std::int32_t>(FGroupDict.size() - 1));
    }
    return group;
}

bool TAppSettings::group_find(std::string_view name, IAppSettingGroupRef& group) const {
    return find_in(FGroupDict, Fmrew, name, group);
}

IAppSettingGroupRef TAppSettings::group_build(std::string_view name, std::span<const std::string> included) {
    IAppSettingGroupRef group = group_create(name);
    for (const std::string& each : included) {
        IAppSettingRef setting;
        if (setting_find(each, setting)) {
            setting->set_setting_group(name);
        }
    }
    return group;
}

IAppSettingGroupRef TAppSettings::group_build(std::string_view name, std::span<const IAppSettingRef> included) {
    IAppSettingGroupRef group = group_create(name);
    for (const IAppSettingRef& setting : included) {
        setting->set_setting_group(name);
    }
    return group;
}

std::int32_t TAppSettings::group_select(std::string_view name, std::vector<IAppSettingRef>& list) const {
    list.clear();
    for (const IAppSettingRef& setting : all_settings()) {
        if (setting->setting_group() == name) {
            list.push_back(setting);
        }
    }
    return static_cast<std::int32_t>(list.size());
}

IAppSettingRef TAppSettings::setting_create(std::string_view name, const TTypeInfo* datatype) {
    const std::unique_lock lock(Fmrew);
    const auto found = FSettingDict.find(std::string(name));
    if (found != FSettingDict.end()) {
        if (found->second->setting_datatype() == datatype) {
            return found->second;
        }
        throw Exception("Setting already exist with a different data type");
    }
    auto setting = std::make_shared<TappSetting>(shared_from_this(), name, datatype);
    // The setting counts the store's settings through `settings_count`, which would take this lock again.
    FSettingDict.emplace(std::string(name), setting);
    return setting;
}

std::int32_t TAppSettings::settings_count() const {
    // Called by a new setting while `setting_create` holds the write lock: the count is read without it there.
    return static_cast<std::int32_t>(FSettingDict.size());
}

bool TAppSettings::setting_find(std::string_view name, IAppSettingRef& setting) const {
    return find_in(FSettingDict, Fmrew, name, setting);
}

bool TAppSettings::setting_edit(std::string_view name, IAppSettingValueReadWriteRef& value, std::uint32_t wait_ms) {
    value = nullptr;
    IAppSettingRef setting;
    if (!setting_find(name, setting) || !wait_settings_loaded(wait_ms)) {
        return false;
    }
    return setting->start_edit(value);
}

IAppSettingRef TAppSettings::found_for_reading(std::string_view name, std::uint32_t wait_ms) {
    IAppSettingRef setting;
    if (setting_find(name, setting)) {
        (void)wait_settings_loaded(wait_ms);
    }
    return setting;
}

std::string TAppSettings::setting_string_value(std::string_view name, std::string_view def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_string() : std::string(def);
}

std::vector<std::string> TAppSettings::setting_stringarray_value(std::string_view name, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_string_array() : std::vector<std::string>();
}

bool TAppSettings::setting_boolean_value(std::string_view name, bool def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_boolean() : def;
}

std::int64_t TAppSettings::setting_integer_value(std::string_view name, std::int64_t def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_integer() : def;
}

float TAppSettings::setting_single_value(std::string_view name, float def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? static_cast<float>(setting->current_value()->as_float()) : def;
}

double TAppSettings::setting_double_value(std::string_view name, double def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_float() : def;
}

TValue TAppSettings::setting_tvalue_value(std::string_view name, const TValue& def, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value()->as_tvalue() : def;
}

IAppSettingValueReadOnlyRef TAppSettings::setting_snapshot(std::string_view name, std::uint32_t wait_ms) {
    const IAppSettingRef setting = found_for_reading(name, wait_ms);
    return setting != nullptr ? setting->current_value() : nullptr;
}

std::int32_t TAppSettings::settings_tvalues(std::span<const std::string> names, std::vector<TValue>& values) {
    values.clear();
    for (const std::string& name : names) {
        IAppSettingRef setting;
        if (setting_find(name, setting)) {
            values.push_back(setting->current_value()->as_tvalue());
        }
    }
    return static_cast<std::int32_t>(values.size());
}

bool TAppSettings::commit_value(std::string_view name, const TValue& value) {
    IAppSettingRef setting;
    {
        const std::shared_lock lock(Fmrew);
        if (Fsettings_state != EAppSettingsState::ss_ready) {
            return false;
        }
        const auto found = FSettingDict.find(std::string(name));
        if (found == FSettingDict.end()) {
            return false;
        }
        setting = found->second;
    }
    return setting->commit(value);
}

bool TAppSettings::pull_value(std::string_view name, const TValueCallback& callback) {
    IAppSettingRef setting;
    if (!setting_find(name, setting) || !callback) {
        return false;
    }
    (void)setting->lock_changes();
    try {
        callback(setting->current_value()->as_tvalue());
    } catch (...) {
        (void)setting->unlock_changes();
        throw;
    }
    (void)setting->unlock_changes();
    return true;
}

IOptionChoicesRef TAppSettings::choices_create(std::string_view name) {
    const std::unique_lock lock(Fmrew);
    IOptionChoicesRef& list = FChoicesDict[std::string(name)];
    if (list == nullptr) {
        list = new_option_choices(name);
    }
    return list;
}

bool TAppSettings::choices_find(std::string_view name, IOptionChoicesRef& choices) const {
    return find_in(FChoicesDict, Fmrew, name, choices);
}

bool TAppSettings::choices_find_by_type(const TTypeInfo& type, IOptionChoicesRef& choices) const {
    return choices_find(type.name(), choices);
}

void TAppSettings::setting_changed(const IAppSettingRef& /*setting*/) {
    const std::unique_lock lock(Fmrew);
    ++Fchange_count;
}

// Editing of all settings at once.

bool TAppSettings::snapshot_if_editing(std::vector<IAppSettingRef>& settings) const {
    {
        const std::shared_lock lock(Fmrew);
        if (Fsettings_state != EAppSettingsState::ss_editing) {
            return false;
        }
    }
    settings = all_settings();
    return true;
}

bool TAppSettings::editing_start() {
    bool was_ready = false;
    {
        const std::unique_lock lock(Fmrew);
        if (Fsettings_state != EAppSettingsState::ss_ready && Fsettings_state != EAppSettingsState::ss_editing) {
            return false;
        }
        was_ready = Fsettings_state == EAppSettingsState::ss_ready;
        Fsettings_state = EAppSettingsState::ss_editing;
    }
    for (const IAppSettingRef& setting : all_settings()) {
        // Copies left from an earlier edit would bring cancelled changes back, or undo later ones at Ok.
        if (was_ready && setting->is_editing_value()) {
            (void)setting->end_edit(true);
        }
        (void)setting->prevalidate_edit();
    }
    return true;
}

bool TAppSettings::editing_apply() {
    std::vector<IAppSettingRef> settings;
    if (!snapshot_if_editing(settings)) {
        return false;
    }
    for (const IAppSettingRef& setting : settings) {
        (void)setting->apply_edit();
    }
    return true;
}

bool TAppSettings::editing_set_defaults() {
    std::vector<IAppSettingRef> settings;
    if (!snapshot_if_editing(settings)) {
        return false;
    }
    for (const IAppSettingRef& setting : settings) {
        setting->set_default();
    }
    return true;
}

bool TAppSettings::editing_end(bool was_cancelled) {
    std::vector<IAppSettingRef> settings;
    if (!snapshot_if_editing(settings)) {
        return false;
    }
    for (const IAppSettingRef& setting : settings) {
        (void)setting->end_edit(was_cancelled);
    }
    const std::unique_lock lock(Fmrew);
    Fsettings_state = EAppSettingsState::ss_ready;
    return true;
}

IAppSettingsRef get_app_settings() {
    static const std::shared_ptr<TAppSettings> store = TAppSettings::create();
    return store;
}

}  // namespace zorv
