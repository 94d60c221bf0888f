#include "core/locale/iso639_core.unit_texts.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

// lcid; letters, singular and plural words from second to year; bits, bytes, bit rates and byte rates from the unit
// to peta.
const std::array<TLocaleDataStrings, 17> data_table = {{
    {1025,
     {"ث", "د", "س", "ي", "ش", "ع"},
     {"ثانية", "دقيقة", "ساعة", "يوم", "شهر", "عام"},
     {"ثوان", "دقائق", "ساعات", "ايام", "شهور", "سنوات"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1028,
     {"秒", "分", "小", "天", "個", "年"},
     {"秒", "分鐘", "小時", "天", "個月", "年"},
     {"秒", "分鐘", "小時", "天", "個月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1029,
     {"s", "m", "h", "d", "M", "r"},
     {"sekunda", "minuta", "hodina", "den", "měsíc", "rok"},
     {"sekund", "minut", "hodin", "dní", "měsíců", "let"},
     {"bit", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1031,
     {"z", "m", "s", "t", "M", "j"},
     {"sekunde", "minute", "stunde", "tag", "monat", "jahr"},
     {"sekunden", "minuten", "stunden", "tage", "monate", "jahre"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1032,
     {"δ", "λ", "ώ", "μ", "μ", "χ"},
     {"δευτερόλεπτο", "λεπτό", "ώρα", "μέρα", "μήνα", "χρόνος"},
     {"δευτερόλεπτα", "λεπτά", "ώρες", "μέρες", "μήνες", "χρόνια"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1033,
     {"s", "m", "h", "d", "M", "y"},
     {"second", "minute", "hour", "day", "month", "year"},
     {"seconds", "minutes", "hours", "days", "months", "years"},
     {"b", "kb", "mb", "gb", "tb", "pb"},
     {"B", "kB", "mB", "gB", "tB", "pB"},
     {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"},
     {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"}},
    {1034,
     {"s", "m", "h", "d", "M", "a"},
     {"segundo", "minuto", "hora", "día", "mes", "año"},
     {"segundos", "minutos", "horas", "dias", "meses", "años"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1036,
     {"s", "m", "h", "j", "M", "a"},
     {"seconde", "minute", "heure", "jour", "mois", "an"},
     {"secondes", "minutes", "heures", "jours", "mois", "années"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"o", "ko", "Mo", "Go", "To", "Po"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"o/s", "ko/s", "Mo/s", "Go/s", "To/s", "Po/s"}},
    {1037,
     {"ה", "ד", "ש", "י", "ח", "ש"},
     {"השני", "דקה", "שעה", "יום", "חודש", "שנה"},
     {"שניות", "דקות", "שעות", "ימים", "חודשים", "שנים"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "KB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1040,
     {"s", "m", "o", "g", "M", "a"},
     {"secondo", "minuto", "ora", "giorno", "mese", "anno"},
     {"secondi", "minuti", "ore", "giorni", "mesi", "anni"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1041,
     {"秒", "分", "時", "日", "ヶ", "年"},
     {"秒", "分", "時間", "日", "ヶ月", "年"},
     {"秒", "分", "時間", "日間", "ヶ月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1042,
     {"초", "분", "시", "일", "개", "년"},
     {"초", "분", "시간", "일", "개월", "년"},
     {"초", "분", "시간", "일", "개월", "년"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "mB", "gB", "tB", "pB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"}},
    {1043,
     {"s", "m", "u", "d", "M", "j"},
     {"seconde", "minuut", "uur", "dag", "maand", "jaar"},
     {"seconden", "minuten", "uren", "dagen", "maanden", "jaar"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1045,
     {"s", "m", "g", "d", "M", "r"},
     {"sekunda", "minuta", "godzina", "dzień", "miesiąc", "rok"},
     {"sekund", "minut", "godzin", "dni", "miesięcy", "lat"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1046,
     {"s", "m", "h", "d", "M", "a"},
     {"segundo", "minuto", "hora", "dia", "mês", "ano"},
     {"segundos", "minutos", "horas", "dias", "meses", "anos"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    {1049,
     {"с", "м", "ч", "д", "м", "г"},
     {"секунда", "минута", "час", "день", "месяц", "год"},
     {"секунд", "минут", "часов", "дней", "месяцев", "лет"},
     {"бит", "кбит", "Мбит", "Гбит", "Тбит", "Пбит"},
     {"Б", "кб", "Мб", "Гб", "Тб", "Пб"},
     {"бит/с", "кбит/с", "Мбит/с", "Гбит/с", "Тбит/с", "Пбит/с"},
     {"Б/с", "кб/с", "Мб/с", "Гб/с", "Тб/с", "Пб/с"}},
    {2052,
     {"秒", "分", "小", "天", "个", "年"},
     {"秒", "分钟", "小时", "天", "个月", "年"},
     {"秒", "分钟", "个小时", "天", "个月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
}};

std::string count_pair(const TLocaleDataStrings& data, std::int64_t first, EDurationType first_unit,
                       std::int64_t second, EDurationType second_unit) {
    // Each count of a pair is a 16-bit value, which holds for durations below 65536 years.
    return fmt::format("{}{} {}{}", static_cast<std::uint16_t>(first),
                       data.durations_chars[static_cast<std::size_t>(first_unit)], static_cast<std::uint16_t>(second),
                       data.durations_chars[static_cast<std::size_t>(second_unit)]);
}

std::string scaled(std::uint64_t asize, bool is_bit, const std::array<std::string, 6>& units,
                   std::string_view separator) {
    const std::uint64_t step = is_bit ? 1000 : 1024;
    if (asize < step) {
        return fmt::format("{}{}", asize, units[static_cast<std::size_t>(EComputerSizeType::cst_unit)]);
    }
    // The peta units are never used: terabytes go on counting.
    std::uint64_t divisor = step;
    std::size_t unit = static_cast<std::size_t>(EComputerSizeType::cst_kilo);
    while (unit < static_cast<std::size_t>(EComputerSizeType::cst_tera) && asize / divisor >= step) {
        divisor *= step;
        ++unit;
    }
    std::string number = fmt::format("{:.2f}", static_cast<double>(asize) / static_cast<double>(divisor));
    return replace_all(number, ".", separator) + units[unit];
}

}  // namespace

std::span<const TLocaleDataStrings> locale_data_table() {
    return data_table;
}

std::optional<TLocaleDataStrings> find_locale_data(std::int32_t lcid) {
    for (const std::int32_t wanted : {lcid, lcid & 0x4FF}) {
        for (const TLocaleDataStrings& row : data_table) {
            if (row.lcid == wanted) {
                return row;
            }
        }
    }
    return std::nullopt;
}

std::string build_duration_string(const TLocaleDataStrings& data, double nb_seconds) {
    using enum EDurationType;
    if (nb_seconds < 61) {
        return fmt::format("{}{}", round_to_int64(nb_seconds), data.durations_chars[0]);
    }
    if (nb_seconds < 3660) {
        const std::int64_t n = round_to_int64(nb_seconds);
        return count_pair(data, n / 60, dt_min, n % 60, dt_sec);
    }
    if (nb_seconds < 90000) {
        const std::int64_t n = round_to_int64(nb_seconds / 60);
        return count_pair(data, n / 60, dt_hour, n % 60, dt_min);
    }
    if (nb_seconds < 31622400) {
        const std::int64_t n = round_to_int64(nb_seconds / 3600);
        return count_pair(data, n / 24, dt_day, n % 24, dt_hour);
    }
    const std::int64_t n = round_to_int64(nb_seconds / 86400);
    return count_pair(data, n / 365, dt_year, n % 365, dt_day);
}

std::string build_size_string(const TLocaleDataStrings& data, std::uint64_t asize, bool is_bit,
                              std::string_view decimal_separator) {
    return scaled(asize, is_bit, is_bit ? data.size_bits : data.size_bytes, decimal_separator);
}

std::string build_speed_string(const TLocaleDataStrings& data, std::uint64_t asize, bool is_bit,
                               std::string_view decimal_separator) {
    return scaled(asize, is_bit, is_bit ? data.bits_per_sec : data.bytes_per_sec, decimal_separator);
}

}  // namespace zorv
