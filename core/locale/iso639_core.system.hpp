#pragma once

// The system's locales and its default ones. The list comes from ICU, not from the C library's installed locales; the
// defaults come from the POSIX locale variables, so a locale works whether or not the C library has it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date_time.hpp"

namespace zorv {

struct SystemLocale {
    std::string name;  ///< the catalogue's name
    std::int32_t lcid = 0;
};

/// ICU's locales, then a language alone for each two-letter language of the ISO 639 table that ICU lacks (with the
/// table's identifier). The same list for the life of the process.
[[nodiscard]] const std::vector<SystemLocale>& system_locales();

/// The catalogue name of a POSIX locale value ("fr_FR.UTF-8", "sr_RS@latin"). "en-US" for C, POSIX, an empty value
/// and a locale that the system does not list.
[[nodiscard]] std::string catalogue_name_of_posix_locale(std::string_view value);

/// The first of LC_ALL, LC_MESSAGES and LANG that is not empty.
[[nodiscard]] std::string user_locale_variable();

inline constexpr std::string_view system_locale_files[] = {"/etc/default/locale", "/etc/locale.conf"};

/// LANG of the first file that sets it; empty when none does.
[[nodiscard]] std::string system_locale_variable(std::span<const std::string_view> files = system_locale_files);

struct DefaultLocaleNames {
    std::string user;    ///< catalogue name
    std::string system;  ///< catalogue name
};

/// Read anew on each call.
[[nodiscard]] DefaultLocaleNames current_default_locale_names();

/// The decimal separator of the user's number format (LC_ALL, LC_NUMERIC, LANG), read anew on each call.
[[nodiscard]] std::string user_decimal_separator();
/// The date (and with `with_time` the time) of `value` in the user's short form (LC_ALL, LC_TIME, LANG), read anew on
/// each call; "yyyy-mm-dd" (and "hh:nn") when the locale gives none.
[[nodiscard]] std::string user_short_date(TDateTime value, bool with_time = false);

}  // namespace zorv
