#include "downloader/settings/appsettings.presets.hpp"

#include "core/base/format.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

[[nodiscard]] IOptionChoiceRef new_preset_choice(std::string_view name, const TValue& value, std::string_view help) {
    auto choice = std::make_shared<TOptionChoice>();
    choice->init_value(name, value, help, -1);
    return choice;
}

[[nodiscard]] IOptionChoiceRef load_choice(const JsonObject& object) {
    auto choice = std::make_shared<TOptionChoice>();
    choice->LoadFromJson(object);
    return choice;
}

[[nodiscard]] JsonObject saved(const IOptionChoiceRef& choice) {
    JsonObject object;
    choice->SaveToJson(object);
    return object;
}

}  // namespace

TOptionChoicesPreset::~TOptionChoicesPreset() {
    if (own_choices && Choices) {
        Choices->clear();
    }
}

void TOptionChoicesPreset::clear() {
    Default = nullptr;
    Min = nullptr;
    Max = nullptr;
}

void TOptionChoicesPreset::reconcile(IOptionChoiceRef& choice) {
    if (!choice) {
        return;
    }
    IOptionChoiceRef found;
    if (Choices->find_choice_by_value(choice->value(), found)) {
        if (found->choice_help().empty()) {
            found->set_choice_help(choice->choice_help());
        }
        choice = found;
    } else {
        (void)Choices->add_choice(choice);
    }
}

IOptionChoicesRef TOptionChoicesPreset::build_choicelist(std::string_view unit, std::span<const std::string> values,
                                                         std::span<const std::string> helps) {
    auto list = new_option_choices(unit);
    (void)list->init_namevalue(values, helps);
    list->set_unit_name(unit);
    Choices = list;
    own_choices = true;
    if (Default && !is_array_kind(Default->value().kind())) {
        reconcile(Default);
    }
    reconcile(Min);
    reconcile(Max);
    return list;
}

IOptionChoicesRef TOptionChoicesPreset::build_localelist(std::string_view unit, std::span<const ILocaleRef> locales) {
    auto list = new_option_choices(unit);
    for (const ILocaleRef& locale : locales) {
        auto choice = std::make_shared<TOptionChoice>();
        const std::string code = locale->language_code();
        choice->init_value(code, TValue::from(locale->lang_loc()), {}, 0);
        choice->set_choice_caption(format_text("%s - %s", code, locale->display_loc()));
        choice->set_choice_locale(code);
        (void)list->add_choice(std::move(choice));
    }
    Choices = list;
    own_choices = true;
    if (Default && !is_array_kind(Default->value().kind())) {
        reconcile(Default);
    }
    return list;
}

bool TOptionChoicesPreset::preset(IOptionChoiceRef min, IOptionChoiceRef max, IOptionChoiceRef def) {
    Min = std::move(min);
    Max = std::move(max);
    Default = std::move(def);
    return true;
}

bool TOptionChoicesPreset::preset_default(IOptionChoiceRef def) {
    Default = std::move(def);
    return true;
}

bool TOptionChoicesPreset::preset_default(const TValue& value, std::string_view help) {
    IOptionChoiceRef found;
    if (Choices && Choices->find_choice_by_value(value, found)) {
        Default = found;
        if (!help.empty()) {
            found->set_choice_help(help);
        }
        return false;
    }
    Default = new_preset_choice("default", value, help);
    return true;
}

bool TOptionChoicesPreset::preset_limits(const TValue& min, const TValue& max, std::span<const std::string> helps) {
    std::size_t position = 0;
    const auto help = [&] { return position < helps.size() ? helps[position] : std::string(); };
    if (!min.empty()) {
        Min = new_preset_choice("min", min, help());
        position = 1;
    }
    if (!max.empty()) {
        Max = new_preset_choice("max", max, help());
    }
    return true;
}

void TOptionChoicesPreset::set_choicelist(IOptionChoicesRef choices, bool owned) {
    Choices = std::move(choices);
    own_choices = owned;
}

void TOptionChoicesPreset::SaveToJson(JsonObject& object) const {
    if (own_choices && Choices) {
        JsonObject list;
        Choices->SaveToJson(list);
        object["own_choices"] = std::move(list);
        object["unit_name"] = Choices->unit_name();
    }
    if (Default) {
        object["default"] = saved(Default);
    }
    if (Min) {
        object["min"] = saved(Min);
    }
    if (Max) {
        object["max"] = saved(Max);
    }
}

void TOptionChoicesPreset::LoadFromJson(const JsonObject& object, const IOptionChoicesSource* store) {
    const JsonView view(object);
    const std::string unit = view["unit_name"].text();
    if (view["own_choices"].exists()) {
        own_choices = true;
        auto list = new_option_choices(unit);
        Choices = list;
        list->LoadFromJson(view["own_choices"].object());
    } else {
        own_choices = false;
        IOptionChoicesRef shared;
        Choices = store != nullptr && store->choices_find(unit, shared) ? shared : nullptr;
    }
    if (view["default"].is_object()) {
        Default = load_choice(view["default"].object());
    }
    if (view["max"].is_object()) {
        Max = load_choice(view["max"].object());
    }
    if (view["min"].is_object()) {
        Min = load_choice(view["min"].object());
    }
}

}  // namespace zorv
