#include "core/locale/core_interfaces.locale.hpp"

namespace zorv {

TLocaleDataStrings TLocaleDataStrings::init_invariant() {
    return {
        .lcid = 1033,
        .durations_chars = {"s", "m", "h", "d", "M", "y"},
        .durations_one = {"second", "minute", "hour", "day", "month", "year"},
        .durations_many = {"seconds", "minutes", "hours", "days", "months", "years"},
        .size_bits = {"b", "kb", "mb", "gb", "tb", "pb"},
        .size_bytes = {"B", "kB", "mB", "gB", "tB", "pB"},
        .bits_per_sec = {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"},
        .bytes_per_sec = {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"},
    };
}

}  // namespace zorv
