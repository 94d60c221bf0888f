#pragma once

// What a setting offers beyond its type: its list of choices, its default and its limits. A preset either owns its
// list (built for it, cleared when the preset goes) or shares one that the settings store holds by unit name.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/settings/appsettings.choices.hpp"

namespace zorv {

/// The shared choice lists by unit name; the settings store is one.
class IOptionChoicesSource {
public:
    virtual ~IOptionChoicesSource() = default;
    [[nodiscard]] virtual bool choices_find(std::string_view unit_name, IOptionChoicesRef& choices) const = 0;
};

class IOptionChoicesPreset {
public:
    virtual ~IOptionChoicesPreset() = default;

    /// The list's unit name; empty without a list.
    [[nodiscard]] virtual std::string unit_name() const = 0;
    [[nodiscard]] virtual bool have_min(IOptionChoiceRef& choice) const = 0;
    [[nodiscard]] virtual bool have_max(IOptionChoiceRef& choice) const = 0;
    [[nodiscard]] virtual bool have_def(IOptionChoiceRef& choice) const = 0;
    /// Forgets the default and the limits; the list stays.
    virtual void clear() = 0;
    /// Raises what a choice raises ("Invalid TValue storage"), keeping what was read before.
    virtual void LoadFromJson(const JsonObject& object, const IOptionChoicesSource* store) = 0;
    virtual void SaveToJson(JsonObject& object) const = 0;
    virtual bool preset(IOptionChoiceRef min, IOptionChoiceRef max, IOptionChoiceRef def) = 0;
    virtual bool preset_default(IOptionChoiceRef def) = 0;
    /// The list's own choice when one has that value (false), else a new choice "default" of order -1 (true).
    virtual bool preset_default(const TValue& value, std::string_view help) = 0;
    /// Choices "min" and "max" for the values that are not empty, taking the helps in that order.
    virtual bool preset_limits(const TValue& min, const TValue& max, std::span<const std::string> helps) = 0;
    /// An owned list from "name=caption" texts, joined with the default and the limits: a list choice of the same
    /// value takes their place, and one that no choice matches is appended.
    virtual IOptionChoicesRef build_choicelist(std::string_view unit, std::span<const std::string> values,
                                               std::span<const std::string> helps) = 0;
    /// An owned list of one choice per locale: the code as name and locale, the language's own name as value.
    virtual IOptionChoicesRef build_localelist(std::string_view unit, std::span<const ILocaleRef> locales) = 0;
    virtual void set_choicelist(IOptionChoicesRef choices, bool owned) = 0;
    [[nodiscard]] virtual bool have_choicelist(IOptionChoicesRef& choices) const = 0;
};

using IOptionChoicesPresetRef = std::shared_ptr<IOptionChoicesPreset>;

class TOptionChoicesPreset final : public IOptionChoicesPreset {
public:
    TOptionChoicesPreset() = default;
    TOptionChoicesPreset(const TOptionChoicesPreset&) = delete;
    TOptionChoicesPreset& operator=(const TOptionChoicesPreset&) = delete;
    ~TOptionChoicesPreset() override;

    [[nodiscard]] std::string unit_name() const override { return Choices ? Choices->unit_name() : std::string(); }
    [[nodiscard]] bool have_min(IOptionChoiceRef& choice) const override { return give(Min, choice); }
    [[nodiscard]] bool have_max(IOptionChoiceRef& choice) const override { return give(Max, choice); }
    [[nodiscard]] bool have_def(IOptionChoiceRef& choice) const override { return give(Default, choice); }
    void clear() override;
    void LoadFromJson(const JsonObject& object, const IOptionChoicesSource* store) override;
    void SaveToJson(JsonObject& object) const override;
    bool preset(IOptionChoiceRef min, IOptionChoiceRef max, IOptionChoiceRef def) override;
    bool preset_default(IOptionChoiceRef def) override;
    bool preset_default(const TValue& value, std::string_view help) override;
    bool preset_limits(const TValue& min, const TValue& max, std::span<const std::string> helps) override;
    IOptionChoicesRef build_choicelist(std::string_view unit, std::span<const std::string> values,
                                       std::span<const std::string> helps) override;
    IOptionChoicesRef build_localelist(std::string_view unit, std::span<const ILocaleRef> locales) override;
    void set_choicelist(IOptionChoicesRef choices, bool owned) override;
    [[nodiscard]] bool have_choicelist(IOptionChoicesRef& choices) const override { return give(Choices, choices); }

private:
    template <class Ref>
    static bool give(const Ref& held, Ref& out) {
        out = held;
        return out != nullptr;
    }
    void reconcile(IOptionChoiceRef& choice);

    IOptionChoicesRef Choices;
    bool own_choices = false;
    IOptionChoiceRef Min;
    IOptionChoiceRef Max;
    IOptionChoiceRef Default;
};

[[nodiscard]] inline IOptionChoicesPresetRef new_option_choices_preset() {
    return std::make_shared<TOptionChoicesPreset>();
}

}  // namespace zorv
