// Records whose fields stand for settings.

#include <thread>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

void require_record(const TTypeInfo& type) {
    if (!is_record_kind(type.kind)) {
        throw Exception("instance is not a record type");
    }
}

void preset_plain_default(const IAppSettingRef& setting, const TValue& value, std::int32_t order) {
    auto choice = std::make_shared<TOptionChoice>();
    choice->init_value("default", value, {}, order);
    (void)setting->setting_preset()->preset_default(choice);
}

}  // namespace

std::vector<IAppSettingRef> TAppSettings::add_record(std::string_view field_prefix, const TTypeInfo& type,
                                                     const void* defaults, std::span<const std::string> helps) {
    require_record(type);
    std::vector<IAppSettingRef> result;
    std::size_t help = 0;
    for (const TFieldInfo& field : type.fields) {
        const std::string name = std::string(field_prefix) + std::string(field.name);
        const TTypeInfo& field_type = *field.type;
        const TValue def = field.get(defaults);
        IAppSettingRef setting;
        switch (field_type.kind) {
            case TTypeKind::tkInteger:
            case TTypeKind::tkInt64:
            case TTypeKind::tkFloat:
                setting = setting_create(name, &field_type);
                preset_plain_default(setting, def, -1);
                break;
            case TTypeKind::tkChar:
            case TTypeKind::tkWChar:
            case TTypeKind::tkString:
            case TTypeKind::tkLString:
            case TTypeKind::tkWString:
            case TTypeKind::tkUString:
                setting = setting_create(name, &field_type);
                preset_plain_default(setting, def, 0);
                break;
            case TTypeKind::tkEnumeration: {
                IOptionChoicesRef members;
                if (!choices_find(field_type.name(), members)) {
                    members = choices_create(field_type.name());
                    (void)members->init_enum(field_type, {});
                }
                setting = setting_create(name, &field_type);
                setting->setting_preset()->set_choicelist(members, false);
                setting->set_setting_flags(EAppSettingValueFlags{EAppSettingValueFlag::svflag_choice_only});
                IOptionChoiceRef choice;
                if (!members->find_choice_by_value(def, choice)) {
                    throw Exception(format_text("Default value for Field %s:%s = %s is out of range", field.name,
                                                field_type.name(), tvalue_to_text(def)));
                }
                (void)setting->setting_preset()->preset_default(choice);
                break;
            }
            case TTypeKind::tkDynArray:
                setting = setting_create(name, &field_type);
                setting->set_setting_array_type(EAppValueArrayType::arraytype_no_duplicate);
                preset_plain_default(setting, def, -1);
                break;
            case TTypeKind::tkRecord:
            case TTypeKind::tkMRecord: {
                const std::vector<IAppSettingRef> nested = add_record(name, field_type, field.address_in(defaults), {});
                result.insert(result.end(), nested.begin(), nested.end());
                continue;
            }
            default:
                continue;
        }
        if (help < helps.size()) {
            setting->set_setting_help(helps[help++]);
        }
        result.push_back(setting);
    }
    return result;
}

bool TAppSettings::update_record(const TTypeInfo& type, void* out_settings) {
    for (;;) {
        const EAppSettingsState state = settings_state();
        // While the settings window edits, the current values are the last committed ones, as every single read
        // gives them: the window's own loop may be the one that reads here, and waiting would hang it for good.
        if (state == EAppSettingsState::ss_ready || state == EAppSettingsState::ss_editing) {
            break;
        }
        // A failed build never becomes ready.
        if (state == EAppSettingsState::ss_error) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    require_record(type);
    bool written = false;
    for (const TFieldInfo& field : type.fields) {
        IAppSettingRef setting;
        if (setting_find(field.name, setting)) {
            // An editor may have stored another type of number (a double for a float): the field keeps its own.
            const TValue stored = setting->current_value()->as_tvalue();
            TValue value = field.get(out_settings);
            if (stored.type() == value.type()) {
                field.set(out_settings, stored);
            } else if (tvalue_assign(value, stored)) {
                field.set(out_settings, value);
            } else {
                continue;
            }
            written = true;
        }
    }
    return written;
}

std::int32_t TAppSettings::commit_record(const TTypeInfo& type, const void* in_settings) {
    require_record(type);
    std::int32_t count = 0;
    for (const TFieldInfo& field : type.fields) {
        IAppSettingRef setting;
        if (setting_find(field.name, setting) && setting->commit(field.get(in_settings))) {
            ++count;
        }
    }
    return count;
}

}  // namespace zorv
