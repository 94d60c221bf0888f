#pragma once

// The settings store: every setting by name, the shared choice lists and the groups of the settings list, typed
// readers for every subsystem, the editing state of the settings window, and settings.json with its lazy save.
//
// Readers take the store's lock only to find the setting; the store never calls a setting, list, group, adapter or
// callback while it holds its lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/platform/os_error.hpp"
#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

ZORV_ENUM(EAppSettingsState, std::uint8_t, "appsettings.core", ss_uninitialized, ss_build_settings, ss_parsing_cmdline,
          ss_loading_translation, ss_establishing_choices, ss_ready, ss_editing, ss_error);

class IAppSettings;
using IAppSettingsRef = std::shared_ptr<IAppSettings>;
/// Declares every setting; may set the declarations' revision.
using TsettingsBuildCallback = std::function<void(const IAppSettingsRef& settings, std::int32_t& revision)>;
using TValueCallback = std::function<void(const TValue& value)>;
/// Hears of a settings.json that could not be written: its path and the system's error.
using TSaveFailureHandler = std::function<void(const std::string& path, OsError error)>;

class IAppSettingGroup {
public:
    virtual ~IAppSettingGroup() = default;
    [[nodiscard]] virtual std::string group_name() const = 0;
    [[nodiscard]] virtual std::string group_help() const = 0;
    [[nodiscard]] virtual std::int32_t group_index() const = 0;
    virtual void set_group_help(std::string_view value) = 0;
    /// The store's settings of this group in declaration order.
    [[nodiscard]] virtual std::vector<IAppSettingRef> settings_list() const = 0;
    [[nodiscard]] virtual std::int32_t visible_settings_count() const = 0;
    virtual std::int32_t list_settings(std::vector<IAppSettingRef>& list) const = 0;
    virtual bool add_setting(const IAppSettingRef& setting) = 0;
    virtual void set_gui_adapter(IAppSettingGuiAdapterRef adapter) = 0;
    [[nodiscard]] virtual bool have_gui_adapter(IAppSettingGuiAdapterRef& adapter) const = 0;
};

class IAppSettings {
public:
    virtual ~IAppSettings() = default;

    [[nodiscard]] virtual std::vector<IAppSettingRef> all_settings() const = 0;
    [[nodiscard]] virtual std::vector<IAppSettingGroupRef> group_list() const = 0;
    /// In declaration order.
    [[nodiscard]] virtual std::vector<IAppSettingRef> settings_list() const = 0;
    [[nodiscard]] virtual EAppSettingExpertise settings_expertise() const = 0;
    virtual void set_settings_expertise(EAppSettingExpertise value) = 0;
    [[nodiscard]] virtual std::vector<IAppSettingGuiAdapterRef> gui_settings_list() const = 0;
    [[nodiscard]] virtual std::string search_term() const = 0;
    virtual void set_search_term(std::string_view value) = 0;
    [[nodiscard]] virtual bool need_restart() const = 0;
    /// Writes settings.json at most every 10 s after a change, and once more when stopped.
    virtual void start_lazy_save() = 0;
    /// Wakes the saver for its last pass and waits up to 11 s for it.
    virtual bool stop_lazy_save() = 0;
    /// Called on the saver's thread when settings.json could not be written, which leaves the file as it was: once,
    /// and again only after a save has succeeded in between. The changes stay for the saver's next pass. The log gets
    /// the file and the system's words for it at the same moment, with or without a handler.
    virtual void set_save_failure_handler(TSaveFailureHandler handler) = 0;
    virtual void refresh_visibility() = 0;
    /// Empties the store at program end.
    virtual void clear() = 0;
    /// True when the build has ended, also in failure; false after the time-out.
    virtual bool wait_settings_loaded(std::uint32_t timeout_ms) = 0;

    /// One setting per field of a record (fields of a nested record named after it, "p_" + "win" + "left"), with
    /// the defaults of `defaults` and, in order, `helps`. Raises `Exception` ("instance is not a record type") for
    /// another type, and for an enumeration default outside its members.
    virtual std::vector<IAppSettingRef> add_record(std::string_view field_prefix, const TTypeInfo& type,
                                                   const void* defaults, std::span<const std::string> helps) = 0;
    /// The current values into the fields that are settings; waits for the store to be ready, false when it
    /// failed to build or no field was written.
    virtual bool update_record(const TTypeInfo& type, void* out_settings) = 0;
    /// Commits each field that is a setting; the number of settings that changed.
    virtual std::int32_t commit_record(const TTypeInfo& type, const void* in_settings) = 0;

    virtual IAppSettingGroupRef group_create(std::string_view name) = 0;
    [[nodiscard]] virtual bool group_find(std::string_view name, IAppSettingGroupRef& group) const = 0;
    virtual IAppSettingGroupRef group_build(std::string_view name, std::span<const std::string> included) = 0;
    virtual IAppSettingGroupRef group_build(std::string_view name, std::span<const IAppSettingRef> included) = 0;
    virtual std::int32_t group_select(std::string_view name, std::vector<IAppSettingRef>& list) const = 0;
    /// The existing setting of that name and type; raises `Exception` for that name with another type.
    virtual IAppSettingRef setting_create(std::string_view name, const TTypeInfo* datatype) = 0;
    [[nodiscard]] virtual bool setting_find(std::string_view name, IAppSettingRef& setting) const = 0;
    virtual bool setting_edit(std::string_view name, IAppSettingValueReadWriteRef& value, std::uint32_t wait_ms) = 0;

    // Typed readers: the default at once for an unknown name; else they wait for the load at most `wait_ms` and
    // answer the current value.
    [[nodiscard]] virtual std::string setting_string_value(std::string_view name, std::string_view def,
                                                           std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual std::vector<std::string> setting_stringarray_value(std::string_view name,
                                                                             std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual bool setting_boolean_value(std::string_view name, bool def, std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual std::int64_t setting_integer_value(std::string_view name, std::int64_t def,
                                                             std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual float setting_single_value(std::string_view name, float def, std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual double setting_double_value(std::string_view name, double def, std::uint32_t wait_ms = 0) = 0;
    [[nodiscard]] virtual TValue setting_tvalue_value(std::string_view name, const TValue& def,
                                                      std::uint32_t wait_ms = 0) = 0;
    /// The current value itself: a list in it is read in place (`string_list`), shared by every reader.
    [[nodiscard]] virtual IAppSettingValueReadOnlyRef setting_snapshot(std::string_view name,
                                                                       std::uint32_t wait_ms = 0) = 0;
    virtual std::int32_t settings_tvalues(std::span<const std::string> names, std::vector<TValue>& values) = 0;
    /// Only when the store is ready; false for an unchanged value.
    virtual bool commit_value(std::string_view name, const TValue& value) = 0;
    /// Hands the current value to `callback` while the setting refuses changes.
    virtual bool pull_value(std::string_view name, const TValueCallback& callback) = 0;
    virtual IOptionChoicesRef choices_create(std::string_view name) = 0;
    [[nodiscard]] virtual bool choices_find(std::string_view name, IOptionChoicesRef& choices) const = 0;
    [[nodiscard]] virtual bool choices_find_by_type(const TTypeInfo& type, IOptionChoicesRef& choices) const = 0;

    /// Runs `callback` and loads settings.json on a thread of its own; raises "can't build settings now" unless
    /// the store is new. An empty path is the configuration folder's default.
    virtual void build_settings(std::string_view settings_filepath, TsettingsBuildCallback callback) = 0;
    virtual bool editing_start() = 0;
    virtual bool editing_apply() = 0;
    virtual bool editing_end(bool was_cancelled) = 0;
    virtual bool editing_set_defaults() = 0;
};

class TAppSettings final : public IAppSettings,
                           public IAppSettingsInternal,
                           public std::enable_shared_from_this<TAppSettings> {
public:
    struct Private {};
    explicit TAppSettings(Private);
    /// A new store, with its "settings_expertise" setting.
    [[nodiscard]] static std::shared_ptr<TAppSettings> create();
    ~TAppSettings() override;
    TAppSettings(const TAppSettings&) = delete;
    TAppSettings& operator=(const TAppSettings&) = delete;

    [[nodiscard]] EAppSettingsState settings_state() const;
    [[nodiscard]] std::string settings_filepath() const;
    [[nodiscard]] std::int32_t settings_revision() const;

    [[nodiscard]] std::vector<IAppSettingRef> all_settings() const override;
    [[nodiscard]] std::vector<IAppSettingGroupRef> group_list() const override;
    [[nodiscard]] std::vector<IAppSettingRef> settings_list() const override;
    [[nodiscard]] EAppSettingExpertise settings_expertise() const override;
    void set_settings_expertise(EAppSettingExpertise value) override;
    [[nodiscard]] std::vector<IAppSettingGuiAdapterRef> gui_settings_list() const override;
    [[nodiscard]] std::string search_term() const override;
    void set_search_term(std::string_view value) override;
    [[nodiscard]] bool need_restart() const override;
    void start_lazy_save() override;
    bool stop_lazy_save() override;
    void set_save_failure_handler(TSaveFailureHandler handler) override;
    void refresh_visibility() override;
    void clear() override;
    bool wait_settings_loaded(std::uint32_t timeout_ms) override;

    std::vector<IAppSettingRef> add_record(std::string_view field_prefix, const TTypeInfo& type, const void* defaults,
                                           std::span<const std::string> helps) override;
    bool update_record(const TTypeInfo& type, void* out_settings) override;
    std::int32_t commit_record(const TTypeInfo& type, const void* in_settings) override;
    IAppSettingGroupRef group_create(std::string_view name) override;
    [[nodiscard]] bool group_find(std::string_view name, IAppSettingGroupRef& group) const override;
    IAppSettingGroupRef group_build(std::string_view name, std::span<const std::string> included) override;
    IAppSettingGroupRef group_build(std::string_view name, std::span<const IAppSettingRef> included) override;
    std::int32_t group_select(std::string_view name, std::vector<IAppSettingRef>& list) const override;
    IAppSettingRef setting_create(std::string_view name, const TTypeInfo* datatype) override;
    [[nodiscard]] bool setting_find(std::string_view name, IAppSettingRef& setting) const override;
    bool setting_edit(std::string_view name, IAppSettingValueReadWriteRef& value, std::uint32_t wait_ms) override;
    [[nodiscard]] std::string setting_string_value(std::string_view name, std::string_view def,
                                                   std::uint32_t wait_ms = 0) override;
    [[nodiscard]] std::vector<std::string> setting_stringarray_value(std::string_view name,
                                                                     std::uint32_t wait_ms = 0) override;
    [[nodiscard]] bool setting_boolean_value(std::string_view name, bool def, std::uint32_t wait_ms = 0) override;
    [[nodiscard]] std::int64_t setting_integer_value(std::string_view name, std::int64_t def,
                                                     std::uint32_t wait_ms = 0) override;
    [[nodiscard]] float setting_single_value(std::string_view name, float def, std::uint32_t wait_ms = 0) override;
    [[nodiscard]] double setting_double_value(std::string_view name, double def, std::uint32_t wait_ms = 0) override;
    [[nodiscard]] TValue setting_tvalue_value(std::string_view name, const TValue& def,
                                              std::uint32_t wait_ms = 0) override;
    [[nodiscard]] IAppSettingValueReadOnlyRef setting_snapshot(std::string_view name,
                                                               std::uint32_t wait_ms = 0) override;
    std::int32_t settings_tvalues(std::span<const std::string> names, std::vector<TValue>& values) override;
    bool commit_value(std::string_view name, const TValue& value) override;
    bool pull_value(std::string_view name, const TValueCallback& callback) override;
    IOptionChoicesRef choices_create(std::string_view name) override;
    [[nodiscard]] bool choices_find(std::string_view name, IOptionChoicesRef& choices) const override;
    [[nodiscard]] bool choices_find_by_type(const TTypeInfo& type, IOptionChoicesRef& choices) const override;
    void build_settings(std::string_view settings_filepath, TsettingsBuildCallback callback) override;
    bool editing_start() override;
    bool editing_apply() override;
    bool editing_end(bool was_cancelled) override;
    bool editing_set_defaults() override;

    [[nodiscard]] std::int32_t settings_count() const override;
    void setting_changed(const IAppSettingRef& setting) override;

    /// The default place of settings.json, in the configuration folder.
    [[nodiscard]] static std::string default_settings_path();

private:
    friend class TAppSettingGroup;
    IAppSettingRef ensure_expertise_setting(EAppSettingExpertise def);
    [[nodiscard]] IAppSettingRef found_for_reading(std::string_view name, std::uint32_t wait_ms);
    void run_build(const TsettingsBuildCallback& callback);
    void finish_build();
    bool load_settings_file();
    OsError save_settings_file(bool force);
    void lazy_save_loop();
    void set_loaded(bool loaded);
    [[nodiscard]] bool snapshot_if_editing(std::vector<IAppSettingRef>& settings) const;

    mutable std::shared_mutex Fmrew;
    EAppSettingsState Fsettings_state = EAppSettingsState::ss_uninitialized;
    std::string Fsettings_filepath;
    std::int32_t Fsettings_revision = 0;
    std::int64_t Fsettings_timestamp = 0;
    EAppSettingExpertise Fsettings_expertise = EAppSettingExpertise::settingexpertise_intermediate;
    std::string Fsearch_term;
    /// Counts the changes; a save clears only those that it wrote.
    std::uint64_t Fchange_count = 0;
    std::uint64_t Fsaved_count = 0;
    std::unordered_map<std::string, IAppSettingGroupRef> FGroupDict;
    std::unordered_map<std::string, IAppSettingRef> FSettingDict;
    std::unordered_map<std::string, IOptionChoicesRef> FChoicesDict;

    // The loaded event and the saver's wake-up are condition variables over their flags.
    std::mutex Fevents;
    std::condition_variable Floaded_changed;
    bool Floaded = true;
    std::condition_variable Flazy_wake;
    bool Flazy_stop = false;
    std::condition_variable Flazy_done_changed;
    bool Flazy_done = false;
    std::jthread Fbuild_thread;
    std::jthread Flazy_save_thread;
    TSaveFailureHandler Fsave_failure;
    bool Fsave_failure_told = false;
};

/// The process-wide store; the first call, on the main thread before any other, creates it.
[[nodiscard]] IAppSettingsRef get_app_settings();

}  // namespace zorv
