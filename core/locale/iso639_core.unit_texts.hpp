#pragma once

// The words and letters next to numbers for 17 languages, and the duration, size and speed texts built from them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/core_interfaces.locale.hpp"

namespace zorv {

[[nodiscard]] std::span<const TLocaleDataStrings> locale_data_table();

/// The row of `lcid`, else the row of its primary language and first sublanguage (`lcid` AND 0x4FF: French of Canada
/// finds French, German of Switzerland nothing). Callers fall back to `TLocaleDataStrings::init_invariant`.
[[nodiscard]] std::optional<TLocaleDataStrings> find_locale_data(std::int32_t lcid);

/// "42s" below 61 s, "5m 30s" below 3660 s, "3h 7m" below 90000 s, "12d 5h" below 366 days, else "2y 40d"; counts are
/// rounded to the nearest integer, halves to the even one.
[[nodiscard]] std::string build_duration_string(const TLocaleDataStrings& data, double nb_seconds);

/// "1023B", "1.50kB": bytes by powers of 1024, bits by powers of 1000, up to tera; two decimals with
/// `decimal_separator`.
[[nodiscard]] std::string build_size_string(const TLocaleDataStrings& data, std::uint64_t asize, bool is_bit,
                                            std::string_view decimal_separator);
/// The same with the units per second.
[[nodiscard]] std::string build_speed_string(const TLocaleDataStrings& data, std::uint64_t asize, bool is_bit,
                                             std::string_view decimal_separator);

}  // namespace zorv
