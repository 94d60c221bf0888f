#pragma once

// What the user wants done with a downloaded file, and the FFmpeg codec arguments that follow from it: a stream that
// already has the wanted codec is copied, any other is encoded.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/json.hpp"

namespace zorv {

struct Tydl_stream_spec;

// The members' names are stored in job files.
ZORV_ENUM(etarget_container, std::uint8_t, "ydl_interfaces", tgc_remux, tgc_mp4, tgc_mkv, tgc_mov, tgc_mp3);
ZORV_ENUM(evideocodec_flavor, std::uint8_t, "ydl_interfaces", videocodec_software, videocodec_nvidia_nvenc,
          videocodec_amd_amf, videocodec_microsoft_mediafoundation, videocodec_intel_quicksync);

/// The names of the encoders that the installed FFmpeg has ("libx264", "aac", ...).
using TFFmpegEncoders = std::set<std::string, std::less<>>;

struct TConvertBloc {
    etarget_container target_container = etarget_container::tgc_remux;
    std::string audio_format = "copy";  ///< "copy", "aac", "mp3", "flac", "opus"
    /// 0 to 9 a variable quality, up to 10 a row of the bit-rate table, above a bit rate in kbit/s; negative: none.
    float audio_quality = 5;
    std::string audio_loudness;         ///< extra audio arguments, separated by blanks; forces encoding
    std::string video_format = "copy";  ///< "copy", "h264", "hevc", "mov"
    float video_quality = 50;           ///< -1 to 100 a quality level; from 200 a bit rate in kbit/s
    evideocodec_flavor video_codec_flavor = evideocodec_flavor::videocodec_microsoft_mediafoundation;
    std::string subtitle_lang_preset = "all";

    void setDefaults() { *this = TConvertBloc(); }
    /// False when `container` is already the target; else the codecs follow the container.
    bool set_target(etarget_container container);
    /// `src_fmt` is the downloaded audio codec; `dst_fmt` the wanted one, empty for `audio_format`.
    [[nodiscard]] std::vector<std::string> ffmpeg_audioparams(std::string_view src_fmt, std::string_view dst_fmt) const;
    /// `src_fmt` is the downloaded video codec; only the size of `src_stream` is used. An encoder that `encoders`
    /// lacks gives way to libx264 for H.264 and libx265 for HEVC. Raises `Exception` for a `video_format` outside
    /// the list.
    [[nodiscard]] std::vector<std::string> ffmpeg_videoparams(std::string_view src_fmt,
                                                              const Tydl_stream_spec& src_stream,
                                                              const TFFmpegEncoders& encoders) const;
    /// The member "conversion" of `object`.
    void json_write(JsonObject& object) const;
    /// Changes nothing when `object` has no "conversion".
    void json_read(JsonView object);
};

/// The H.264 encoder of a flavour.
[[nodiscard]] std::string_view h264_encoder_name(evideocodec_flavor flavor) noexcept;

}  // namespace zorv
