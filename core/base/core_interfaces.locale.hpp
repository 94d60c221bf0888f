#pragma once

// The locale contracts. The locale catalogue implements them; code below it reaches the catalogue through
// `get_international`, which answers once the catalogue has registered itself.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

ZORV_ENUM(ELocaleflag, std::uint8_t, "core_interfaces", lf_supported, lf_installed, lf_user_default, lf_system_default,
          lf_flag_available, lf_flag_loaded, lf_updated, lf_dialect_not_found);
using ELocaleFlags = EnumSet<ELocaleflag, std::uint8_t>;

ZORV_ENUM(EIntlSearchCriteria, std::uint8_t, "core_interfaces", sc_lcid, sc_lang_code, sc_iso639_1, sc_iso639_2,
          sc_iso3166, sc_lang_eng, sc_lang_usr, sc_lang_loc, sc_country_eng, sc_country_usr, sc_country_loc, sc_strict,
          sc_youtube);
using EIntlSearchCriterias = EnumSet<EIntlSearchCriteria, std::uint16_t>;

ZORV_ENUM(EIntlSelectCriteria, std::uint8_t, "core_interfaces", select_all, select_distinct_lang);
ZORV_ENUM(EDurationType, std::uint8_t, "core_interfaces", dt_sec, dt_min, dt_hour, dt_day, dt_month, dt_year);
ZORV_ENUM(EComputerSizeType, std::uint8_t, "core_interfaces", cst_unit, cst_kilo, cst_mega, cst_giga, cst_tera,
          cst_peta);

/// The keys of `ILocale::data_string`; their order is stored.
ZORV_ENUM(EInternationalData, std::uint8_t, "core_interfaces", intldata_lcid, intldata_lang_code, intldata_iso639_1,
          intldata_iso639_2, intldata_iso3166, intldata_lang_english, intldata_lang_userlocale, intldata_lang_localised,
          intldata_country_english, intldata_country_userlocale, intldata_country_localised, intldata_second_charcode,
          intldata_second, intldata_seconds, intldata_minute_charcode, intldata_minute, intldata_minutes,
          intldata_hour_charcode, intldata_hour, intldata_hours, intldata_day_charcode, intldata_day, intldata_days,
          intldata_month_charcode, intldata_month, intldata_months, intldata_year_charcode, intldata_year,
          intldata_years, intldata_monday_long, intldata_tuesday_long, intldata_wednesday_long, intldata_thursday_long,
          intldata_friday_long, intldata_saturday_long, intldata_sunday_long, intldata_monday_short,
          intldata_tuesday_short, intldata_wednesday_short, intldata_thursday_short, intldata_friday_short,
          intldata_saturday_short, intldata_sunday_short, intldata_january_long, intldata_february_long,
          intldata_march_long, intldata_april_long, intldata_may_long, intldata_june_long, intldata_july_long,
          intldata_august_long, intldata_september_long, intldata_october_long, intldata_november_long,
          intldata_december_long, intldata_january_short, intldata_february_short, intldata_march_short,
          intldata_april_short, intldata_may_short, intldata_june_short, intldata_july_short, intldata_august_short,
          intldata_september_short, intldata_october_short, intldata_november_short, intldata_december_short,
          intldata_bit_code, intldata_kilobit_code, intldata_megabit_code, intldata_gigabit_code, intldata_terabit_code,
          intldata_petabit_code, intldata_byte_code, intldata_kilobyte_code, intldata_megabyte_code,
          intldata_gigabyte_code, intldata_terabyte_code, intldata_petabyte_code, intldata_bit_per_second_code,
          intldata_kilobit_per_second_code, intldata_megabit_per_second_code, intldata_gigabit_per_second_code,
          intldata_terabit_per_second_code, intldata_petabit_per_second_code, intldata_byte_per_second_code,
          intldata_kilobyte_per_second_code, intldata_megabyte_per_second_code, intldata_gigabyte_per_second_code,
          intldata_terabyte_per_second_code, intldata_petabyte_per_second_code);

/// The unit texts of one locale. Each character of `durations_chars` is a UTF-8 text.
struct TLocaleDataStrings {
    std::int32_t lcid = 0;
    std::array<std::string, 6> durations_chars;  ///< by `EDurationType`
    std::array<std::string, 6> durations_one;
    std::array<std::string, 6> durations_many;
    std::array<std::string, 6> size_bits;  ///< by `EComputerSizeType`
    std::array<std::string, 6> size_bytes;
    std::array<std::string, 6> bits_per_sec;
    std::array<std::string, 6> bytes_per_sec;

    /// The English texts ("mB" and "gB" with a lower-case letter, as stored files have them).
    void init_invariant();
    [[nodiscard]] static TLocaleDataStrings invariant() {
        TLocaleDataStrings strings;
        strings.init_invariant();
        return strings;
    }
};

/// One locale. Texts named "eng" are in English, "loc" in the locale's own language, "usr" in the user's.
class ILocale {
public:
    virtual ~ILocale() = default;

    [[nodiscard]] virtual std::string country_emoji() const = 0;
    [[nodiscard]] virtual bool user_default() const = 0;
    [[nodiscard]] virtual bool system_default() const = 0;
    [[nodiscard]] virtual bool installed() const = 0;
    [[nodiscard]] virtual bool supported() const = 0;
    [[nodiscard]] virtual std::string day_name_long(int day_nb) const = 0;
    [[nodiscard]] virtual std::string month_name_long(int mon_nb) const = 0;
    [[nodiscard]] virtual std::string day_name_short(int day_nb) const = 0;
    [[nodiscard]] virtual std::string month_name_short(int mon_nb) const = 0;
    [[nodiscard]] virtual int win_codepage() const = 0;
    [[nodiscard]] virtual int codepage() const = 0;
    [[nodiscard]] virtual std::string country_eng() const = 0;
    [[nodiscard]] virtual std::string country_loc() const = 0;
    [[nodiscard]] virtual std::string country_usr() const = 0;
    [[nodiscard]] virtual std::string display_eng() const = 0;
    [[nodiscard]] virtual std::string display_loc() const = 0;
    [[nodiscard]] virtual std::string display_usr() const = 0;
    [[nodiscard]] virtual std::string iso3166_country_code() const = 0;
    [[nodiscard]] virtual std::string iso639_1_lang_code() const = 0;
    [[nodiscard]] virtual std::string iso639_2_lang_code() const = 0;
    [[nodiscard]] virtual std::string lang_eng() const = 0;
    [[nodiscard]] virtual std::string lang_loc() const = 0;
    [[nodiscard]] virtual std::string lang_usr() const = 0;
    [[nodiscard]] virtual std::string language_code() const = 0;
    [[nodiscard]] virtual std::string platform_langid() const = 0;
    [[nodiscard]] virtual int mac_codepage() const = 0;
    [[nodiscard]] virtual int sort_id() const = 0;
    [[nodiscard]] virtual int windows_lcid() const = 0;
    [[nodiscard]] virtual std::string country_flag_id() const = 0;
    [[nodiscard]] virtual std::string lang_flag_id() const = 0;
    [[nodiscard]] virtual ELocaleFlags flags() const = 0;
    [[nodiscard]] virtual std::string duration_char(EDurationType dt) const = 0;
    [[nodiscard]] virtual std::string duration_name(EDurationType dt, bool plural) const = 0;
    [[nodiscard]] virtual bool have_lcid() const = 0;
    [[nodiscard]] virtual bool lang_only() const = 0;
    virtual bool load(bool forced) = 0;
    [[nodiscard]] virtual std::string locale_format(std::string_view fmt) const = 0;
    [[nodiscard]] virtual bool lcid_match(int alcid, bool exact) const = 0;
    [[nodiscard]] virtual bool string_match(std::string_view something, EIntlSearchCriterias criteria) const = 0;
    [[nodiscard]] virtual std::string data_string(EInternationalData data_type) const = 0;
    [[nodiscard]] virtual std::vector<std::string> BuildPhpTableItem(int indent) const = 0;
    [[nodiscard]] virtual std::string build_size_string(std::uint64_t asize, bool is_bit) const = 0;
    [[nodiscard]] virtual std::string build_speed_string(std::uint64_t asize, bool is_bit) const = 0;
    [[nodiscard]] virtual std::string build_duration_string(double nb_seconds) const = 0;
    virtual void set_flags_id(std::string_view acountry_id, std::string_view alang_id) = 0;
};

using ILocaleRef = std::shared_ptr<ILocale>;

/// The locale catalogue: one for the process.
class IInternational {
public:
    virtual ~IInternational() = default;

    [[nodiscard]] virtual ILocaleRef user_default() const = 0;
    [[nodiscard]] virtual ILocaleRef system_default() const = 0;
    [[nodiscard]] virtual ILocaleRef locales(int lcid) const = 0;
    [[nodiscard]] virtual int count() const = 0;
    [[nodiscard]] virtual std::vector<ILocaleRef> AsArray() const = 0;
    [[nodiscard]] virtual ILocaleRef software_locale() const = 0;
    [[nodiscard]] virtual std::string BuildPhpTable() const = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void load_static() = 0;
    virtual bool load_dynamic() = 0;
    virtual bool load(bool forced) = 0;
    virtual bool add_locale(std::string_view lang_code, int lcid) = 0;
    virtual bool add_winlcid(int lcid) = 0;
    [[nodiscard]] virtual bool find_lcid(int win_lcid, ILocaleRef& rec, bool exact) const = 0;
    [[nodiscard]] virtual bool find_lang(std::string_view lang_code, ILocaleRef& rec) const = 0;
    [[nodiscard]] virtual bool find(std::string_view something, ILocaleRef& rec,
                                    EIntlSearchCriterias criteria) const = 0;
    [[nodiscard]] virtual std::vector<ILocaleRef> sorted_array(int lcid_max, bool include_undefined) const = 0;
    [[nodiscard]] virtual std::vector<ILocaleRef> select_locales(EIntlSelectCriteria criteria,
                                                                 bool include_default) const = 0;
    [[nodiscard]] virtual bool software_is_localised(ILocaleRef& aLocale) const = 0;
};

/// What the catalogue registers so that code below it can reach it. It must never answer null.
using TInternationalGetter = std::shared_ptr<IInternational> (*)();

/// Called once by the catalogue at start-up.
void set_international_getter(TInternationalGetter getter) noexcept;
/// The catalogue, or null while none has registered.
[[nodiscard]] std::shared_ptr<IInternational> get_international();

}  // namespace zorv
