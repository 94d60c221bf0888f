#include "downloader/engine/model/FFmpeg.executable.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"

namespace zorv {

namespace {

struct UnitFactor {
    std::string_view unit;
    double factor;
};

constexpr std::array<UnitFactor, 4> size_units{
    {{"kB", 1024.0}, {"MB", 1048576.0}, {"GB", 1073741824.0}, {"TB", 1099511627776.0}}};
constexpr std::array<UnitFactor, 6> bitrate_units{{{"kbits/s", 1},
                                                   {"mbits/s", 1000},
                                                   {"gbits/s", 1000000},
                                                   {"kbytes/s", 8},
                                                   {"mbytes/s", 8000},
                                                   {"gbytes/s", 8000000}}};

template <std::size_t N>
double factor_of(const std::array<UnitFactor, N>& table, std::string_view unit, double otherwise) {
    for (const UnitFactor& row : table) {
        if (row.unit == unit) {
            return row.factor;
        }
    }
    return otherwise;
}

// Splits "1677.7kbits/s" into the number and its unit: the trailing run of the characters that `in_unit` accepts.
template <class InUnit>
std::pair<std::string_view, std::string_view> number_and_unit(std::string_view value, InUnit in_unit) {
    std::size_t cut = value.size();
    while (cut > 0 && in_unit(value[cut - 1])) {
        --cut;
    }
    return {value.substr(0, cut), value.substr(cut)};
}

bool letter(char c) {
    return is_ascii_letter(c);
}

bool letter_or_slash(char c) {
    return is_ascii_letter(c) || c == '/';
}

std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    return parse_integer<std::uint64_t>(text);
}

}  // namespace

std::optional<double> parse_clock_time(std::string_view text) noexcept {
    const std::vector<std::string_view> parts = split(text, ":");
    if (parts.size() != 3) {
        return std::nullopt;
    }
    std::string_view seconds_text = parts[2];
    std::string_view fraction;
    if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
        fraction = seconds_text.substr(dot + 1);
        seconds_text = seconds_text.substr(0, dot);
        if (fraction.empty() || !digits(fraction.substr(0, std::min<std::size_t>(fraction.size(), 18)))) {
            return std::nullopt;
        }
    }
    const auto hours = digits(parts[0]);
    const auto minutes = digits(parts[1]);
    const auto seconds = digits(seconds_text);
    if (!hours || !minutes || !seconds || *minutes > 59 || *seconds > 59 || parts[1].size() > 2 ||
        seconds_text.size() > 2) {
        return std::nullopt;
    }
    double result =
        static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + static_cast<double>(*seconds);
    if (!fraction.empty()) {
        const std::string_view kept = fraction.substr(0, std::min<std::size_t>(fraction.size(), 9));
        result += static_cast<double>(*digits(kept)) / std::pow(10.0, static_cast<double>(kept.size()));
    }
    return result;
}

std::int64_t Tffmpeg_conversion_progress::size_byte() const noexcept {
    return round_to_int64(Lsize * factor_of(size_units, Lsize_unit, 1));
}

std::int64_t Tffmpeg_conversion_progress::bitrate_kbps() const noexcept {
    const double factor = factor_of(bitrate_units, bitrate_unit, 0);
    return round_to_int64(factor != 0 ? bitrate * factor : bitrate / 1000);
}

bool Tffmpeg_conversion_progress::time_seconds(double& seconds) const noexcept {
    if (!have_time) {
        return false;
    }
    const std::optional<double> value = parse_clock_time(time);
    if (value) {
        seconds = *value;
    }
    return value.has_value();
}

bool Tffmpeg_conversion_progress::time_seconds(float& seconds) const noexcept {
    double value = 0;
    if (!time_seconds(value)) {
        return false;
    }
    seconds = static_cast<float>(value);
    return true;
}

std::string Tffmpeg_conversion_progress::progress_text() const {
    std::string text;
    if (have_frame) {
        text += translate_fmt("frame=%s", std::to_string(frame)) + "  ";
    }
    if (have_time) {
        text += translate_fmt("time=%s", time) + "  ";
    }
    if (have_bitrate) {
        text += translate_fmt("bitrate=%.1f%s", bitrate, bitrate_unit) + "  ";
    }
    if (have_speed) {
        text += translate_fmt("speed=%.2f", speed) + "  ";
    }
    if (have_remaining) {
        std::string duration;
        if (const auto catalogue = get_international(); catalogue != nullptr && catalogue->user_default() != nullptr) {
            duration = catalogue->user_default()->build_duration_string(remaining_sec);
        } else {
            duration = fmt::format("{:.0f}s", remaining_sec);
        }
        text += translate_fmt("Encoding time left=%s", duration);
    }
    return std::string(trim(text));
}

bool parse_progress_line(std::string_view line, Tffmpeg_conversion_progress& progress, double duration_sec) {
    Tffmpeg_conversion_progress& p = progress;
    p.have_frame = p.have_fps = p.have_q = p.have_size = p.have_time = p.have_speed = p.have_drop = p.have_dup = false;
    if (!contains(line, "frame=") && !contains(line, "time=")) {
        return false;
    }
    const std::vector<std::string_view> parts = split(line, " \t\r\n", EmptyPieces::drop);
    if (parts.size() < 2) {
        return false;
    }
    bool result = false;
    for (std::size_t i = parts.front() == "[info]" ? 1 : 0; i < parts.size(); ++i) {
        const std::size_t equals = parts[i].find('=');
        if (equals == std::string_view::npos || equals == 0) {
            break;
        }
        const std::string_view key = trim(parts[i].substr(0, equals));
        std::string value = unquote_text(trim(parts[i].substr(equals + 1)));
        if (value.empty()) {
            if (++i == parts.size()) {
                break;
            }
            value = unquote_text(trim(parts[i]));
        }
        if (key == "frame") {
            const auto frame = parse_integer<std::int32_t>(value);
            p.frame = frame.value_or(p.frame);
            p.have_frame = result = frame.has_value();
        } else if (key == "fps" || key == "q") {
            const auto number = parse_double(value);
            (key == "fps" ? p.fps : p.q) = number.value_or(0);
            (key == "fps" ? p.have_fps : p.have_q) = number.has_value();
        } else if (key == "size") {
            const auto [number, unit] = number_and_unit(value, letter);
            const auto size = parse_double(number);
            p.Lsize = size.value_or(0);
            p.Lsize_unit = unit;
            p.have_size = size.has_value();
        } else if (key == "time") {
            p.time = value;
            p.have_time = !value.empty();
            const std::optional<double> seconds = duration_sec > 0 ? parse_clock_time(value) : std::nullopt;
            p.have_percent = seconds.has_value();
            if (seconds) {
                p.percent = std::clamp(*seconds * 100 / duration_sec, 0.0, 100.0);
            }
        } else if (key == "bitrate") {
            const auto [number, unit] = number_and_unit(value, letter_or_slash);
            const auto rate = parse_double(number);
            p.bitrate = rate.value_or(0);
            p.bitrate_unit = unit;
            p.have_bitrate = rate.has_value();
        } else if (key == "speed") {
            const auto rate = parse_double(number_and_unit(value, letter).first);
            p.speed = rate.value_or(0);
            p.have_speed = rate.has_value();
        } else if (key == "dup" || key == "drop") {
            const auto count = parse_integer<std::int32_t>(value);
            (key == "dup" ? p.dup : p.drop) = count.value_or(0);
            (key == "dup" ? p.have_dup : p.have_drop) = count.has_value();
        }
    }
    return result;
}

TFFmpegEncoders parse_ffmpeg_encoders(std::string_view output) {
    // After the legend, which ends with a line of dashes, each line is " V....D name  description".
    TFFmpegEncoders result;
    bool listing = false;
    for (const std::string_view line : split_lines(output)) {
        const std::vector<std::string_view> words = split(line, " \t", EmptyPieces::drop);
        if (!listing) {
            listing = words.size() == 1 && words[0].starts_with("---");
            continue;
        }
        if (words.size() >= 2 && words[0].size() == 6) {
            result.emplace(words[1]);
        }
    }
    return result;
}

}  // namespace zorv
