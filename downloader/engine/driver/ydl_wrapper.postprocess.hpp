#pragma once

// FFmpeg's part of a job: reading what the downloaded file holds, and the conversion's command line.

#include <string>
#include <string_view>
#include <vector>

#include "downloader/engine/model/ydl_interfaces.hpp"

namespace zorv {

/// The audio arguments of loudness normalisation (EBU R128 targets), for `TConvertBloc::audio_loudness`.
inline constexpr std::string_view loudness_filter = "-af loudnorm=I=-16:TP=-1.5:LRA=11";

/// What `ffmpeg -i` says of a file: codecs, picture size and duration.
struct TMediaProbe {
    std::string video_codec;
    std::string audio_codec;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double duration = 0;
    [[nodiscard]] bool has_stream() const noexcept { return !video_codec.empty() || !audio_codec.empty(); }
};

/// Reads the stream lines of FFmpeg's description of its input (the first video and audio stream count).
[[nodiscard]] TMediaProbe parse_ffmpeg_probe(std::string_view output);

/// The final file's extension for `work_ext`, after the conversion choice.
[[nodiscard]] std::string conversion_extension(const TConvertBloc& conversion, std::string_view work_ext);

struct TConversionInput {
    std::string path;      ///< relative to the working folder
    std::string language;  ///< for a subtitle, its ISO 639-2 code
    bool is_cover = false;
};

/// The whole FFmpeg command line, from the job's choices, the probe of `work` and the extra inputs. The output is
/// "H.out" in the working folder.
[[nodiscard]] std::vector<std::string> conversion_args(std::string_view ffmpeg, const TProgressBloc& bloc,
                                                       const Tydl_meta_information& info, const TMediaProbe& probe,
                                                       std::string_view work, std::string_view out,
                                                       const std::vector<TConversionInput>& extras,
                                                       const TFFmpegEncoders& encoders);

}  // namespace zorv
