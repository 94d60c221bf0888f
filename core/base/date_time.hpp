#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

/// Days since 1899-12-30 with the time of day as the fraction; local time unless a name says UTC.
/// Before that day the value is negative and the fraction still counts from midnight: -1.25 is 1899-12-29 06:00.
using TDateTime = double;

inline constexpr double seconds_per_day = 86'400;
inline constexpr double milliseconds_per_day = 86'400'000;

struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

/// Nothing for a date or time that does not exist, or a year outside 1 to 9999.
[[nodiscard]] std::optional<TDateTime> encode_date_time(const DateTimeParts& parts) noexcept;
/// Rounds to the millisecond. Values outside the years 1 to 9999 are clamped; NaN counts as 0.
[[nodiscard]] DateTimeParts decode_date_time(TDateTime value) noexcept;

[[nodiscard]] TDateTime now_local();
[[nodiscard]] TDateTime now_utc();

/// These two change the unit only, not the time zone.
[[nodiscard]] TDateTime unix_to_date_time(double seconds) noexcept;
[[nodiscard]] double date_time_to_unix(TDateTime value) noexcept;

/// These two use the offset that held at the given date.
[[nodiscard]] TDateTime utc_to_local(TDateTime utc);
[[nodiscard]] TDateTime local_to_utc(TDateTime local);

/// Letters of a pattern, in either case: yy and yyyy; m, mm, mmm and mmmm (month); d, dd, ddd and dddd; h and hh;
/// n and nn (minute; also m after an hour); s and ss; z and zzz. Names are English. Everything else, and text in
/// quotes, stands for itself.
[[nodiscard]] std::string format_date_time(std::string_view pattern, TDateTime value);
/// Reads the whole text by a pattern of `format_date_time`. What the pattern lacks comes from 1899-12-30 00:00.
[[nodiscard]] std::optional<TDateTime> parse_date_time(std::string_view pattern, std::string_view text);
/// Reads "MM/dd/yyyy", "HH:nn:ss" (seconds optional), or both with a blank between.
[[nodiscard]] std::optional<TDateTime> parse_invariant_date_time(std::string_view text);

}  // namespace zorv
