#pragma once

// The locale contracts: one locale (`ILocale`) and the process-wide catalogue of them (`IInternational`), with the
// enumerations and the unit-text record that they use. The catalogue of iso639_core.catalogue.hpp implements both.
// Locales are shared: a caller may keep an `ILocalePtr` for as long as it likes.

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

/// The keys of `ILocale::data_string`, 91 of them.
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

/// One text for each `EDurationType` or each `EComputerSizeType`, indexed by the member's ordinal.
using TLocaleUnitTexts = std::array<std::string, 6>;

/// The words and letters that a reader of one language sees next to numbers. UTF-8; each of `durations_chars` is one
/// character.
struct TLocaleDataStrings {
    std::int32_t lcid = 0;
    TLocaleUnitTexts durations_chars;
    TLocaleUnitTexts durations_one;
    TLocaleUnitTexts durations_many;
    TLocaleUnitTexts size_bits;
    TLocaleUnitTexts size_bytes;
    TLocaleUnitTexts bits_per_sec;
    TLocaleUnitTexts bytes_per_sec;

    /// The English defaults: LCID 1033, "s" to "y", "second" to "years", "b" to "pb", "B" to "pB" (lower-case "m"
    /// and "g" in "mB" and "gB"), and the same units with "/s".
    [[nodiscard]] static TLocaleDataStrings init_invariant();

    friend bool operator==(const TLocaleDataStrings&, const TLocaleDataStrings&) = default;
};

/// One locale: a language, or a language in a country ("fr", "fr-CA"). Names ending in "eng" are in English, "loc"
/// in the locale's own language and "usr" in the language of the user's interface. Texts are UTF-8; a datum that is
/// not known is empty or 0.
class ILocale {
public:
    virtual ~ILocale() = default;

    [[nodiscard]] virtual std::string country_emoji() const = 0;
    [[nodiscard]] virtual bool user_default() const = 0;
    [[nodiscard]] virtual bool system_default() const = 0;
    [[nodiscard]] virtual bool installed() const = 0;
    [[nodiscard]] virtual bool supported() const = 0;

    /// Day `day_nb` mod 7, 0 being Monday; month `mon_nb` mod 13, 0 being January and 12 the thirteenth month of the
    /// calendars that have one (empty elsewhere). Negative numbers give empty texts.
    [[nodiscard]] virtual std::string day_name_long(int day_nb) const = 0;
    [[nodiscard]] virtual std::string month_name_long(int mon_nb) const = 0;
    [[nodiscard]] virtual std::string day_name_short(int day_nb) const = 0;
    [[nodiscard]] virtual std::string month_name_short(int mon_nb) const = 0;

    [[nodiscard]] virtual std::int32_t win_codepage() const = 0;
    /// The OEM code page.
    [[nodiscard]] virtual std::int32_t codepage() const = 0;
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
    /// The locale's name ("en-US"); `platform_langid` is the same.
    [[nodiscard]] virtual std::string language_code() const = 0;
    [[nodiscard]] virtual std::string platform_langid() const = 0;
    [[nodiscard]] virtual std::int32_t mac_codepage() const = 0;
    [[nodiscard]] virtual std::int32_t sort_id() const = 0;
    /// The Windows locale identifier, which files and peers exchange; 4096 for a locale without one of its own.
    [[nodiscard]] virtual std::int32_t windows_lcid() const = 0;
    [[nodiscard]] virtual std::string country_flag_id() const = 0;
    [[nodiscard]] virtual std::string lang_flag_id() const = 0;
    [[nodiscard]] virtual ELocaleFlags flags() const = 0;

    [[nodiscard]] virtual std::string duration_char(EDurationType dt) const = 0;
    [[nodiscard]] virtual std::string duration_name(EDurationType dt, bool plural) const = 0;

    /// The LCID names a primary language.
    [[nodiscard]] virtual bool have_lcid() const = 0;
    /// A language without a country.
    [[nodiscard]] virtual bool lang_only() const = 0;

    /// Fills the locale; again only when `forced`. Answers true.
    virtual bool load(bool forced) = 0;
    /// `fmt` with "{lcid}", "{lcode}", "{iso3166}" and the other placeholders replaced by the locale's values.
    [[nodiscard]] virtual std::string locale_format(std::string_view fmt) const = 0;
    /// `alcid` is the locale's LCID or, unless `exact`, has the same primary language.
    [[nodiscard]] virtual bool lcid_match(std::int32_t alcid, bool exact) const = 0;
    /// Only with `sc_youtube`: `something` is one of the locale's codes or names.
    [[nodiscard]] virtual bool string_match(std::string_view something, EIntlSearchCriterias criteria) const = 0;
    [[nodiscard]] virtual std::string data_string(EInternationalData data_type) const = 0;
    /// The locale as 23 lines of PHP source, its values indented by `indent` blanks.
    [[nodiscard]] virtual std::vector<std::string> BuildPhpTableItem(int indent) const = 0;
    /// "1.50kB" and the like: powers of 1024 for bytes, of 1000 for bits, with the user's decimal separator.
    [[nodiscard]] virtual std::string build_size_string(std::uint64_t asize, bool is_bit) const = 0;
    [[nodiscard]] virtual std::string build_speed_string(std::uint64_t asize, bool is_bit) const = 0;
    /// "42s", "5m 30s", "3h 7m", "12d 5h", "2y 40d".
    [[nodiscard]] virtual std::string build_duration_string(double nb_seconds) const = 0;
    /// Each identifier that is not empty replaces the locale's own. Not while other threads read the locale.
    virtual void set_flags_id(std::string_view acountry_id, std::string_view alang_id) = 0;
};
using ILocalePtr = std::shared_ptr<ILocale>;

/// What the installed translator shows its texts in, and whether it is a real translation.
struct TSoftwareLocale {
    ILocalePtr locale;
    bool localised = false;
};

/// The catalogue of every locale that the system knows. Lookups answer an empty pointer when nothing matches.
class IInternational {
public:
    virtual ~IInternational() = default;

    [[nodiscard]] virtual ILocalePtr user_default() const = 0;
    [[nodiscard]] virtual ILocalePtr system_default() const = 0;
    /// The first locale with this LCID, else the undefined locale (never empty).
    [[nodiscard]] virtual ILocalePtr locales(std::int32_t lcid) const = 0;
    [[nodiscard]] virtual int count() const = 0;
    /// The locales in the order in which they were added; the undefined one is not among them.
    [[nodiscard]] virtual std::vector<ILocalePtr> AsArray() const = 0;
    [[nodiscard]] virtual ILocalePtr software_locale() const = 0;
    [[nodiscard]] virtual std::string BuildPhpTable() const = 0;
    /// Hold the catalogue's monitor across several calls; the monitor may be entered again on the same thread.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void load_static() = 0;
    virtual bool load_dynamic() = 0;
    virtual bool load(bool forced) = 0;
    /// True when a new locale was added.
    virtual bool add_locale(std::string_view lang_code, std::int32_t LCID) = 0;
    virtual bool add_winlcid(std::int32_t LCID) = 0;
    [[nodiscard]] virtual ILocalePtr find_lcid(std::int32_t win_lcid, bool exact) const = 0;
    /// By name as stored ("en-US", "en_US", "iw", "user", "system"), exactly.
    [[nodiscard]] virtual ILocalePtr find_lang(std::string_view lang_code) const = 0;
    /// By LCID, name, ISO code, or a language or country name; empty `criteria` search by all of them.
    [[nodiscard]] virtual ILocalePtr find(std::string_view something, EIntlSearchCriterias criteria) const = 0;
    /// Sorted by `sort_id`, then LCID.
    [[nodiscard]] virtual std::vector<ILocalePtr> sorted_array(std::int32_t lcid_max, bool include_undefined) const = 0;
    [[nodiscard]] virtual std::vector<ILocalePtr> select_locales(EIntlSelectCriteria criteria,
                                                                 bool include_default) const = 0;
    [[nodiscard]] virtual TSoftwareLocale software_is_localised() const = 0;
};
using IInternationalPtr = std::shared_ptr<IInternational>;

}  // namespace zorv
