#pragma once

// Small conversions that the engine records share: narrowing with clamps, floats in JSON, texts of diagnostics.

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"

namespace zorv::ydl {

/// NaN gives 0; values beyond the range of a float become its largest.
[[nodiscard]] inline float to_float(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double most = std::numeric_limits<float>::max();
    return static_cast<float>(value > most ? most : value < -most ? -most : value);
}

/// Truncates toward zero into 32 bits, clamped; NaN gives 0.
[[nodiscard]] inline std::int32_t truncate_to_int32(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value < low ? low : value > high ? high : value);
}

[[nodiscard]] inline std::int64_t truncate_to_int64(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; the largest double below it still fits.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return value <= -limit ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(value);
}

/// The nearest 32-bit integer, halves to even, clamped.
[[nodiscard]] inline std::int32_t round_to_int32(double value) noexcept {
    const std::int64_t rounded = round_to_int64(value);
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded < low ? low : rounded > high ? high : rounded);
}

/// A float as the double that prints as its shortest text, so that 400.4f is written 400.4.
[[nodiscard]] inline double float_to_json(float value) noexcept {
    if (!std::isfinite(value)) {
        return 0;
    }
    return parse_double(fmt::format("{}", value)).value_or(0);
}

[[nodiscard]] inline float read_float(JsonView value) noexcept {
    return to_float(value.number());
}

/// Diagnostics write true as "-1".
[[nodiscard]] inline std::string_view bool_text(bool value) noexcept {
    return value ? "-1" : "0";
}

[[nodiscard]] inline std::int64_t unix_now() noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zorv::ydl
