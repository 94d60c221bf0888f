#pragma once

// What the catalogue learns about locales from ICU. Catalogue names use "-" ("en-US", "zh-Hans"), except that the
// Chinese regional locales are named "zh-CN", "zh-SG", "zh-TW", "zh-HK" and "zh-MO" without their script. ICU ids
// use "_". Everything here is safe to call from any thread and never depends on the C library's locale.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

/// The LCID of a locale that has no Windows identifier of its own.
inline constexpr std::int32_t lcid_custom_unspecified = 4096;

struct IcuLocaleName {
    std::string icu_id;
    std::string name;  ///< the catalogue's name
};

/// ICU's locales in its order, without "en_US_POSIX".
[[nodiscard]] const std::vector<IcuLocaleName>& icu_available_locales();

[[nodiscard]] std::string catalogue_name_of(std::string_view icu_id);
[[nodiscard]] std::string icu_id_of(std::string_view catalogue_name);

/// The locale with its likely script and region added ("en" gives "en_Latn_US"); the id itself when ICU has none.
[[nodiscard]] std::string icu_likely_id(std::string_view icu_id);

/// ICU's Windows identifier of the locale when it leads back to the same locale, else 4096. ICU answers a parent's
/// number for a locale without its own (9 for en_DE), which would make the two indistinguishable.
[[nodiscard]] std::int32_t icu_windows_lcid(std::string_view icu_id);
/// The catalogue name of a Windows identifier; empty when ICU knows none.
[[nodiscard]] std::string icu_locale_name_of_lcid(std::int32_t lcid);

struct IcuLocaleFacts {
    std::string iso639_1;  ///< the language subtag: two letters, or three for a language without a two-letter code
    std::string iso639_2;
    std::string iso3166;  ///< the region; a locale without one takes its likely region
    std::string lang_eng, country_eng, display_eng;
    std::string lang_usr, country_usr, display_usr;
    std::string lang_loc, country_loc, display_loc;
};

/// Nothing when ICU does not know the language. `user_icu_id` is the language of the "usr" names.
[[nodiscard]] std::optional<IcuLocaleFacts> icu_locale_facts(std::string_view icu_id, std::string_view user_icu_id);

enum class NameWidth { full, abbreviated };

/// Monday first, in the stand-alone form.
[[nodiscard]] std::array<std::string, 7> icu_day_names(std::string_view icu_id, NameWidth width);
/// January first; the thirteenth is empty, since the names are those of the Gregorian calendar.
[[nodiscard]] std::array<std::string, 13> icu_month_names(std::string_view icu_id, NameWidth width);

/// Equal in the collation of `collation_icu_id`, letter case ignored (accents count).
[[nodiscard]] bool icu_same_text_nocase(std::string_view a, std::string_view b, std::string_view collation_icu_id);

/// The decimal separator of the locale's number format.
[[nodiscard]] std::string icu_decimal_separator(std::string_view icu_id);
/// The locale's short date form of `unix_seconds`, with its short time form after it when `with_time` is set. The
/// wall-clock time is taken as it stands: no time zone moves it.
[[nodiscard]] std::string icu_short_date(double unix_seconds, bool with_time, std::string_view icu_id);

}  // namespace zorv
