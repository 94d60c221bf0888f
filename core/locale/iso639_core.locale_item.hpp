#pragma once

// One locale of the catalogue, filled from ICU and completed from the fixed tables.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/core_interfaces.storage.hpp"
#include "core/locale/iso639_core.system.hpp"

namespace zorv {

/// The ISO 3166 code of each primary language identifier (an LCID's low ten bits, 0 to 153), for a locale that has
/// no country. 147 to 153 serve the languages that the ISO 639 table numbers so.
[[nodiscard]] std::span<const std::string_view> default_country_table();

/// What locales need of their surroundings: the default locales and the language of the "usr" names.
struct LocaleEnvironment {
    DefaultLocaleNames defaults;
    std::string user_icu_id;

    /// From the variables and files as they are now.
    [[nodiscard]] static std::shared_ptr<const LocaleEnvironment> current();
};

/// Other parts may attach one object per class to a locale through its `IInstanceStorage`.
class TLocaleItem final : public ILocale, public IInstanceStorage {
public:
    /// Not loaded: the name, the LCID and the English unit texts. Without an `environment`, `load` reads the current
    /// one.
    TLocaleItem(std::string_view aLangCode, std::int32_t aWindowsLCID,
                std::shared_ptr<const LocaleEnvironment> environment = nullptr);

    std::string country_emoji() const override { return {}; }
    bool user_default() const override { return FFlags.contains(ELocaleflag::lf_user_default); }
    bool system_default() const override { return FFlags.contains(ELocaleflag::lf_system_default); }
    bool installed() const override { return FFlags.contains(ELocaleflag::lf_installed); }
    bool supported() const override { return FFlags.contains(ELocaleflag::lf_supported); }

    std::string day_name_long(int day_nb) const override;
    std::string month_name_long(int mon_nb) const override;
    std::string day_name_short(int day_nb) const override;
    std::string month_name_short(int mon_nb) const override;

    std::int32_t win_codepage() const override { return Fwin_codepage; }
    std::int32_t codepage() const override { return Foem_codepage; }
    std::string country_eng() const override { return Fcountry_in_english; }
    std::string country_loc() const override { return Fcountry_localised; }
    std::string country_usr() const override { return Fcountry_in_user_locale; }
    std::string display_eng() const override { return Fdisplay_in_english; }
    std::string display_loc() const override { return Fdisplay_localised; }
    std::string display_usr() const override { return Fdisplay_in_user_locale; }
    std::string iso3166_country_code() const override { return Fiso3166; }
    std::string iso639_1_lang_code() const override { return Fiso639_1; }
    std::string iso639_2_lang_code() const override { return Fiso639_2; }
    std::string lang_eng() const override { return Flanguage_in_english; }
    std::string lang_loc() const override { return Flanguage_localised; }
    std::string lang_usr() const override { return Flanguage_in_user_locale; }
    std::string language_code() const override { return FPlatform_LangID; }
    std::string platform_langid() const override { return FPlatform_LangID; }
    std::int32_t mac_codepage() const override { return Fmac_codepage; }
    std::int32_t sort_id() const override { return Fsort_id; }
    std::int32_t windows_lcid() const override { return Flcid; }
    std::string country_flag_id() const override;
    std::string lang_flag_id() const override { return Flang_flag_id; }
    ELocaleFlags flags() const override { return FFlags; }

    std::string duration_char(EDurationType dt) const override;
    std::string duration_name(EDurationType dt, bool plural) const override;

    bool have_lcid() const override { return (Flcid & 0x3FF) != 0; }
    bool lang_only() const override;

    bool load(bool forced) override;
    std::string locale_format(std::string_view fmt) const override;
    bool lcid_match(std::int32_t alcid, bool exact) const override;
    bool string_match(std::string_view something, EIntlSearchCriterias criteria) const override;
    std::string data_string(EInternationalData data_type) const override;
    std::vector<std::string> BuildPhpTableItem(int indent) const override;
    std::string build_size_string(std::uint64_t asize, bool is_bit) const override;
    std::string build_speed_string(std::uint64_t asize, bool is_bit) const override;
    std::string build_duration_string(double nb_seconds) const override;
    void set_flags_id(std::string_view acountry_id, std::string_view alang_id) override;

    using IInstanceStorage::add_instance;
    using IInstanceStorage::find_instance;
    using IInstanceStorage::remove_instance;
    void add_instance(std::type_index key, void* instance, TInstanceStorageEvent notif) override;
    bool find_instance(std::type_index key, void*& instance) const override;
    bool remove_instance(std::type_index key) override;

    /// Speakers in thousands, from the ISO 639 table row with this LCID; 0 without one.
    [[nodiscard]] std::int32_t locutor_native() const;
    [[nodiscard]] std::int32_t locutor_second() const;

private:
    struct CalendarNames {
        std::array<std::string, 7> days_long, days_short;
        std::array<std::string, 13> months_long, months_short;
    };

    void load_from_icu(const LocaleEnvironment& environment);
    void compute_sort_id();
    void learn_language() const;
    [[nodiscard]] const CalendarNames& calendar_names() const;

    mutable std::mutex storage_mutex_;
    std::unique_ptr<TGPStorage> FStorage;  // made on first use
    std::shared_ptr<const LocaleEnvironment> environment_;
    std::int32_t Flcid = 0;
    std::string FPlatform_LangID;
    std::string Fiso639_1, Fiso639_2, Fiso3166;
    std::int32_t Foem_codepage = 0, Fwin_codepage = 0, Fmac_codepage = 0;
    std::int32_t Fsort_id = 0;
    std::string Flanguage_in_english, Fcountry_in_english, Fdisplay_in_english;
    std::string Flanguage_in_user_locale, Fcountry_in_user_locale, Fdisplay_in_user_locale;
    std::string Flanguage_localised, Fcountry_localised, Fdisplay_localised;
    TLocaleDataStrings Fdatas;
    std::string Fcountry_flag_id, Flang_flag_id;
    ELocaleFlags FFlags;
    bool known_ = false;  // ICU knows the language

    mutable std::once_flag calendar_once_;
    mutable CalendarNames calendar_;
};

}  // namespace zorv
