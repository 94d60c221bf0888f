#include "downloader/engine/model/ydl_interfaces.conversion.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/strings.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

namespace {

using Arguments = std::vector<std::string>;

// The bit rate (kbit/s) of each quality up to 10: the first row whose limit holds.
constexpr std::array<std::pair<float, int>, 10> audio_bitrates{
    {{1, 320}, {2, 256}, {3, 224}, {4, 192}, {5, 160}, {6, 128}, {7, 112}, {8, 80}, {9, 64}, {10, 32}}};

Arguments audio_encoder_args(std::string_view encoder, float quality, bool variable_quality) {
    if (quality < 0) {
        return {};
    }
    Arguments result{"-c:a", std::string(encoder)};
    if (variable_quality && quality <= 9) {
        // The quality as a double in at most 15 significant digits: a float 0.1 reads 0.100000001490116.
        result.insert(result.end(), {"-q:a", fmt::format("{:.15g}", static_cast<double>(quality))});
        return result;
    }
    for (const auto& [limit, kbits] : audio_bitrates) {
        if (quality <= limit) {
            result.insert(result.end(), {"-b:a", fmt::format("{}k", kbits)});
            return result;
        }
    }
    result.insert(result.end(), {"-b:a", fmt::format("{}k", round_to_int64(quality))});
    return result;
}

bool starts_with_any_nocase(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [text](std::string_view prefix) { return starts_with_nocase(text, prefix); });
}

// Debian's FFmpeg has neither the Media Foundation encoder nor OpenH264: libx264 stands in. Without the pixel format,
// 10-bit sources fail.
Arguments libx264_args() {
    return {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-slices", "16"};
}

std::int64_t pixels(const Tydl_stream_spec& stream) {
    return static_cast<std::int64_t>(stream.width) * stream.height;
}

}  // namespace

std::string_view h264_encoder_name(evideocodec_flavor flavor) noexcept {
    switch (flavor) {
        case evideocodec_flavor::videocodec_software:
            return "libopenh264";
        case evideocodec_flavor::videocodec_nvidia_nvenc:
            return "h264_nvenc";
        case evideocodec_flavor::videocodec_amd_amf:
            return "h264_amf";
        case evideocodec_flavor::videocodec_intel_quicksync:
            return "h264_qsv";
        default:
            return "h264_mf";
    }
}

bool TConvertBloc::set_target(etarget_container container) {
    if (container == target_container) {
        return false;
    }
    target_container = container;
    switch (container) {
        case etarget_container::tgc_mp4:
            video_format = "hevc";
            audio_format = "aac";
            break;
        case etarget_container::tgc_mov:
            video_format = "h264";
            audio_format = "aac";
            break;
        case etarget_container::tgc_mp3:
            video_format.clear();
            audio_format = "mp3";
            break;
        default:
            video_format = "copy";
            audio_format = "copy";
            break;
    }
    return true;
}

std::vector<std::string> TConvertBloc::ffmpeg_audioparams(std::string_view src_fmt, std::string_view dst_fmt) const {
    const std::string_view dst = dst_fmt.empty() ? std::string_view(audio_format) : dst_fmt;
    if (audio_loudness.empty() && contains(ascii_lower(src_fmt), ascii_lower(dst))) {
        return {"-c:a", "copy"};
    }
    Arguments result;
    if (dst == "mp3") {
        result = audio_encoder_args("libmp3lame", audio_quality, true);
    } else if (dst == "flac") {
        result = {"-c:a", "flac"};
    } else if (dst == "opus") {
        result = audio_encoder_args("libopus", audio_quality, false);
    } else if (!audio_loudness.empty() || (!dst.empty() && dst != "copy") ||
               (video_format == "mov" && src_fmt.starts_with("opus"))) {
        result = audio_encoder_args("aac", audio_quality, true);
    } else {
        result = {"-c:a", "copy"};
    }
    for (const std::string_view part : split(audio_loudness, " ", EmptyPieces::drop)) {
        result.emplace_back(part);
    }
    return result;
}

std::vector<std::string> TConvertBloc::ffmpeg_videoparams(std::string_view src_fmt, const Tydl_stream_spec& src_stream,
                                                          const TFFmpegEncoders& encoders) const {
    const bool has_size = pixels(src_stream) > 0;
    if (video_format == "h264") {
        if (starts_with_any_nocase(src_fmt, {"avc1", "h264", "x264"})) {
            return {"-c:v", "copy"};
        }
        const std::string_view encoder = h264_encoder_name(video_codec_flavor);
        if (encoders.contains(encoder) && encoder == "h264_mf") {
            if (video_quality >= -1 && video_quality <= 100) {
                return {"-c:v", "h264_mf",    "-rate_control:v",
                        "3",    "-quality:v", std::to_string(round_to_int64(video_quality))};
            }
            if (video_quality >= 200) {
                return {"-c:v", "h264_mf", "-rate_control:v",
                        "2",    "-b:v",    fmt::format("{}k", round_to_int64(video_quality))};
            }
            return {"-c:v", "h264_mf", "-rate_control:v", "3", "-quality:v", "50"};
        }
        Arguments result;
        if (encoders.contains(encoder)) {
            result = {"-c:v", std::string(encoder), "-profile:v", "high"};
            if (encoder == "libopenh264") {
                result.insert(result.end(), {"-slice_mode", "fixed"});
            }
            result.insert(result.end(), {"-slices", "16"});
        } else {
            result = libx264_args();
        }
        if (has_size) {
            const double rate = static_cast<double>(src_stream.width) * 2.0 * src_stream.height;
            result.insert(result.end(), {"-b:v", std::to_string(round_to_int64(rate))});
        }
        return result;
    }
    if (video_format == "hevc") {
        if (starts_with_any_nocase(src_fmt, {"hevc", "hvc1", "hev1", "h265"})) {
            return {"-c:v", "copy"};
        }
        Arguments result{"-c:v", encoders.contains("libsvt_hevc") ? "libsvt_hevc" : "libx265"};
        if (has_size) {
            result.insert(result.end(), {"-b:v", std::to_string(pixels(src_stream))});
        }
        return result;
    }
    if (video_format == "mov") {
        if (starts_with_any_nocase(src_fmt, {"vp", "av0", "av1"})) {
            return encoders.contains("libopenh264") ? Arguments{"-c:v", "libopenh264"} : libx264_args();
        }
        return {"-c:v", "copy"};
    }
    if (video_format == "copy" || video_format.empty()) {
        return {"-c:v", "copy"};
    }
    throw Exception("unsupported video format for output");
}

void TConvertBloc::json_write(JsonObject& object) const {
    object["conversion"] = JsonObject{
        {"target_container", enum_name(target_container)},
        {"audio_format", audio_format},
        {"audio_loudness", audio_loudness},
        {"audio_quality", ydl::float_to_json(audio_quality)},
        {"video_format", video_format},
        {"video_quality", ydl::float_to_json(video_quality)},
        {"video_codec_flavor", enum_name(video_codec_flavor)},
        {"subtitle_lang_preset", subtitle_lang_preset},
    };
}

void TConvertBloc::json_read(JsonView object) {
    const JsonView conversion = object["conversion"];
    if (!conversion.exists()) {
        return;
    }
    // A name that is no member reads as the default.
    const TConvertBloc defaults;
    target_container =
        enum_from_name<etarget_container>(conversion["target_container"].text()).value_or(defaults.target_container);
    audio_format = conversion["audio_format"].text();
    audio_loudness = conversion["audio_loudness"].text();
    audio_quality = ydl::read_float(conversion["audio_quality"]);
    video_format = conversion["video_format"].text();
    video_quality = ydl::read_float(conversion["video_quality"]);
    video_codec_flavor = enum_from_name<evideocodec_flavor>(conversion["video_codec_flavor"].text())
                             .value_or(defaults.video_codec_flavor);
    subtitle_lang_preset = conversion["subtitle_lang_preset"].text();
}

}  // namespace zorv
