#include "core/base/date_time.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <span>
#include <vector>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

namespace chrono = std::chrono;

constexpr std::int64_t ms_per_day = 86'400'000;
constexpr std::int64_t unix_epoch_day = 25'569;
constexpr double first_day = -693'593;              // 0001-01-01
constexpr double last_moment = 2'958'465.99999999;  // 9999-12-31 23:59:59.999

constexpr std::array<std::string_view, 12> month_names = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

/// Days on an even scale, where the fraction of a negative value counts backwards as in any number.
double to_linear(TDateTime value) {
    return value < 0 ? 2 * std::trunc(value) - value : value;
}

TDateTime from_linear(double days) {
    return days < 0 ? 2 * std::floor(days) - days : days;
}

chrono::year_month_day to_date(const DateTimeParts& parts) {
    return {chrono::year(parts.year), chrono::month(parts.month), chrono::day(parts.day)};
}

/// A run of one pattern letter, or with `letter` 0 a text that stands for itself.
struct Token {
    char letter = 0;
    std::string_view text;
};

std::vector<Token> tokenise(std::string_view pattern) {
    std::vector<Token> tokens;
    char previous = 0;
    while (!pattern.empty()) {
        char letter = ascii_lower(pattern.front());
        std::size_t length = 1;
        if (letter == '"' || letter == '\'') {
            const std::size_t end = std::min(pattern.find(letter, 1), pattern.size());
            tokens.push_back({0, pattern.substr(1, end - 1)});
            length = std::min(end + 1, pattern.size());
        } else if (std::string_view("ymdhnsz").find(letter) == std::string_view::npos) {
            tokens.push_back({0, pattern.substr(0, 1)});
        } else {
            while (length < pattern.size() && ascii_lower(pattern[length]) == letter) {
                ++length;
            }
            previous = letter = letter == 'm' && previous == 'h' && length <= 2 ? 'n' : letter;
            tokens.push_back({letter, pattern.substr(0, length)});
        }
        pattern.remove_prefix(length);
    }
    return tokens;
}

int& field_of(DateTimeParts& parts, char letter) {
    constexpr std::array fields = {&DateTimeParts::year,       &DateTimeParts::month,  &DateTimeParts::day,
                                   &DateTimeParts::hour,       &DateTimeParts::minute, &DateTimeParts::second,
                                   &DateTimeParts::millisecond};
    return parts.*fields[std::string_view("ymdhnsz").find(letter)];
}

bool is_name(const Token& token) {
    return (token.letter == 'm' || token.letter == 'd') && token.text.size() >= 3;
}

std::string_view name_of(const Token& token, std::size_t index) {
    const std::string_view name = token.letter == 'm' ? month_names[index] : day_names[index];
    return token.text.size() == 3 ? name.substr(0, 3) : name;
}

std::size_t full_width(const Token& token) {
    return token.letter == 'z' ? 3 : token.letter == 'y' && token.text.size() > 2 ? 4 : 2;
}

bool read_name(const Token& token, std::string_view& text, DateTimeParts& parts) {
    for (std::size_t i = 0; i < (token.letter == 'm' ? month_names.size() : day_names.size()); ++i) {
        if (const std::string_view name = name_of(token, i); starts_with_nocase(text, name)) {
            text.remove_prefix(name.size());
            parts.month = token.letter == 'm' ? static_cast<int>(i) + 1 : parts.month;
            return true;
        }
    }
    return false;
}

bool read_number(const Token& token, std::string_view& text, DateTimeParts& parts) {
    int value = 0;
    std::size_t digits = 0;
    for (; digits < std::min(full_width(token), text.size()) && is_ascii_digit(text[digits]); ++digits) {
        value = value * 10 + (text[digits] - '0');
    }
    text.remove_prefix(digits);
    field_of(parts, token.letter) = token.letter == 'y' && full_width(token) == 2 ? 2000 + value : value;
    return digits > 0;
}

}  // namespace

std::optional<TDateTime> encode_date_time(const DateTimeParts& parts) noexcept {
    const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    if (!within(parts.year, 1, 9999) || !within(parts.month, 1, 12) || !within(parts.day, 1, 31) ||
        !to_date(parts).ok() || !within(parts.hour, 0, 23) || !within(parts.minute, 0, 59) ||
        !within(parts.second, 0, 59) || !within(parts.millisecond, 0, 999)) {
        return std::nullopt;
    }
    const auto day = static_cast<double>(chrono::sys_days(to_date(parts)).time_since_epoch().count() + unix_epoch_day);
    const double time =
        (((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond) / milliseconds_per_day;
    return day < 0 ? day - time : day + time;
}

DateTimeParts decode_date_time(TDateTime value) noexcept {
    const double days = std::isnan(value) ? 0 : to_linear(std::clamp(value, first_day - 0.99999999, last_moment));
    const chrono::sys_time<chrono::milliseconds> moment{
        chrono::milliseconds(std::llround(days * milliseconds_per_day) - unix_epoch_day * ms_per_day)};
    const auto midnight = chrono::floor<chrono::days>(moment);
    const chrono::year_month_day date(midnight);
    const auto ms = static_cast<int>((moment - midnight).count());
    return {.year = static_cast<int>(date.year()),
            .month = static_cast<int>(static_cast<unsigned>(date.month())),
            .day = static_cast<int>(static_cast<unsigned>(date.day())),
            .hour = ms / 3'600'000,
            .minute = ms / 60'000 % 60,
            .second = ms / 1000 % 60,
            .millisecond = ms % 1000};
}

TDateTime now_utc() {
    return unix_to_date_time(chrono::duration<double>(chrono::system_clock::now().time_since_epoch()).count());
}

TDateTime now_local() {
    return utc_to_local(now_utc());
}

TDateTime unix_to_date_time(double seconds) noexcept {
    return from_linear(seconds / seconds_per_day + unix_epoch_day);
}

double date_time_to_unix(TDateTime value) noexcept {
    // Rounded to the millisecond, so that a whole second does not come out a hair below itself.
    return std::round((to_linear(value) - unix_epoch_day) * milliseconds_per_day) / 1000;
}

TDateTime utc_to_local(TDateTime utc) {
    const std::time_t seconds = round_to_int64(std::floor(date_time_to_unix(utc)));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return utc;
    }
    return from_linear(to_linear(utc) + static_cast<double>(local.tm_gmtoff) / seconds_per_day);
}

TDateTime local_to_utc(TDateTime local) {
    const DateTimeParts parts = decode_date_time(local);
    std::tm fields{.tm_sec = parts.second,
                   .tm_min = parts.minute,
                   .tm_hour = parts.hour,
                   .tm_mday = parts.day,
                   .tm_mon = parts.month - 1,
                   .tm_year = parts.year - 1900,
                   .tm_isdst = -1};
    return unix_to_date_time(static_cast<double>(std::mktime(&fields)) + parts.millisecond / 1000.0);
}

std::string format_date_time(std::string_view pattern, TDateTime value) {
    DateTimeParts parts = decode_date_time(value);
    std::string result;
    for (const Token& token : tokenise(pattern)) {
        if (token.letter == 0) {
            result += token.text;
        } else if (is_name(token)) {
            const unsigned weekday = chrono::weekday(chrono::sys_days(to_date(parts))).c_encoding();
            result += name_of(token, token.letter == 'm' ? parts.month - 1 : weekday);
        } else if (token.letter == 'y' && full_width(token) == 2) {
            result += fmt::format("{:02}", parts.year % 100);
        } else {
            result +=
                fmt::format("{:0{}}", field_of(parts, token.letter), token.text.size() > 1 ? full_width(token) : 1);
        }
    }
    return result;
}

std::optional<TDateTime> parse_date_time(std::string_view pattern, std::string_view text) {
    DateTimeParts parts;
    for (const Token& token : tokenise(pattern)) {
        if (token.letter == 0 && text.starts_with(token.text)) {
            text.remove_prefix(token.text.size());
        } else if (token.letter == 0 || !(is_name(token) ? read_name : read_number)(token, text, parts)) {
            return std::nullopt;
        }
    }
    return text.empty() ? encode_date_time(parts) : std::nullopt;
}

std::optional<TDateTime> parse_invariant_date_time(std::string_view text) {
    for (const char* pattern : {"mm/dd/yyyy hh:nn:ss", "mm/dd/yyyy hh:nn", "mm/dd/yyyy", "hh:nn:ss", "hh:nn"}) {
        if (const auto value = parse_date_time(pattern, trim(text))) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace zorv
