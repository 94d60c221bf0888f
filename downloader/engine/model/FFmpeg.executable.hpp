#pragma once

// FFmpeg's status lines ("frame=  50 fps=0.0 q=-1.0 size=  111kB time=00:00:02.01 bitrate= 449.9kbits/s
// speed=19.3x") read into a progress record, and the list of encoders that an FFmpeg has. Numbers are read with "."
// whatever the locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/engine/model/ydl_interfaces.conversion.hpp"

namespace zorv {

/// Each value is meaningful only while its flag is set.
struct Tffmpeg_conversion_progress {
    bool have_frame = false;
    std::int32_t frame = 0;
    bool have_fps = false;
    double fps = 0;
    bool have_q = false;
    double q = 0;
    bool have_size = false;
    double Lsize = 0;
    std::string Lsize_unit;  ///< as printed: "kB", "MB", ...
    bool have_time = false;
    std::string time;  ///< as printed
    bool have_bitrate = false;
    double bitrate = 0;
    std::string bitrate_unit;  ///< as printed: "kbits/s", ...
    bool have_speed = false;
    double speed = 0;  ///< a multiple of real time
    bool have_drop = false;
    std::int32_t drop = 0;
    bool have_dup = false;
    std::int32_t dup = 0;
    bool have_percent = false;
    double percent = 0;           ///< the time as a share of the duration, 0 to 100
    bool have_remaining = false;  ///< the caller's; the parser leaves it
    double remaining_sec = 0;

    /// The size in bytes by its unit ("kB" is 1024); an unknown unit counts bytes.
    [[nodiscard]] std::int64_t size_byte() const noexcept;
    /// The bit rate in kbit/s by its unit.
    [[nodiscard]] std::int64_t bitrate_kbps() const noexcept;
    /// The time as seconds: hours (any number), minutes and seconds below 60, with an optional fraction. A negative
    /// time and "N/A" don't read.
    bool time_seconds(double& seconds) const noexcept;
    bool time_seconds(float& seconds) const noexcept;
    /// The set values as one translated line.
    [[nodiscard]] std::string progress_text() const;
};

/// Reads one status line into `progress`; true only when it carried a frame count. The time becomes a percentage of
/// `duration_sec` when that is positive.
bool parse_progress_line(std::string_view line, Tffmpeg_conversion_progress& progress, double duration_sec);

/// A clock time "H:MM:SS.ff" as seconds; nothing for a negative or malformed time.
[[nodiscard]] std::optional<double> parse_clock_time(std::string_view text) noexcept;

/// The encoder names of `ffmpeg -encoders` output.
[[nodiscard]] TFFmpegEncoders parse_ffmpeg_encoders(std::string_view output);

}  // namespace zorv
