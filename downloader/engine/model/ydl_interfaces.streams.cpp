// Ranking the streams of one media item and choosing those of a stream selection or a resolution preset.
// The choices are made over positions in `streams`, so that no stream (with its fragment list) is copied before the
// result is built.

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

namespace {

struct CodecWeight {
    std::array<std::string_view, 3> names;
    float weight;
};

// First hit wins.
constexpr std::array<CodecWeight, 5> audio_weights{{
    {{"opus"}, 1.0F},
    {{"aac"}, 0.8F},
    {{"mp4"}, 0.7F},
    {{"ogg"}, 0.6F},
    {{"mp3"}, 0.5F},
}};

constexpr std::array<CodecWeight, 5> video_weights{{
    {{"av01", "av1"}, 1.0F},
    {{"vp09", "vp9"}, 0.67F},
    {{"hevc", "h265", "h.265"}, 0.6F},
    {{"h264", "avc", "h.266"}, 0.5F},
    {{"mp4", "mpeg4", "mpeg.4"}, 0.35F},
}};

struct PresetLimit {
    std::int32_t width;
    std::int32_t height;
};

constexpr PresetLimit preset_limit(eTargetResolution preset) noexcept {
    switch (preset) {
        case eTargetResolution::video_fhd:
            return {1920, 1080};
        case eTargetResolution::video_hd:
            return {1280, 720};
        default:
            return {720, 480};
    }
}

bool is_audio_only(const Tydl_stream_spec& stream) {
    return stream.have_audio() && !stream.have_video();
}

// The audio-only streams that fit `video_st`, grouped by language, as positions.
std::vector<std::pair<std::string, std::vector<std::size_t>>> compatible_audio_groups(
    const std::vector<Tydl_stream_spec>& streams, const Tydl_stream_spec& video_st, bool do_sort) {
    const std::string& video_container = video_st.container;
    const bool dash_like = video_container.empty() || video_container.ends_with("dash");
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Tydl_stream_spec& stream = streams[i];
        if (!is_audio_only(stream)) {
            continue;
        }
        const bool fits = stream.container == video_container || (dash_like && stream.container.ends_with("dash")) ||
                          (video_container.empty() && stream.container.starts_with("m4a"));
        if (!fits) {
            continue;
        }
        std::string language = stream.get_language();
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&language](const auto& candidate) { return candidate.first == language; });
        if (group == groups.end()) {
            group = groups.insert(groups.end(), {language, {}});
        }
        group->second.push_back(i);
    }
    if (do_sort) {
        for (auto& [language, members] : groups) {
            std::vector<std::pair<float, std::size_t>> scored;
            scored.reserve(members.size());
            for (const std::size_t i : members) {
                scored.emplace_back(streams[i].audio_perceptual_score(false), i);
            }
            std::stable_sort(scored.begin(), scored.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            std::transform(scored.begin(), scored.end(), members.begin(), [](const auto& item) { return item.second; });
        }
    }
    return groups;
}

// Format ids joined by "+", each trimmed; the last stream when none is found. The video comes first.
std::vector<std::size_t> format_id_indexes(const std::vector<Tydl_stream_spec>& streams, std::string_view ids) {
    std::vector<std::size_t> result;
    for (const std::string_view part : split(ids, "+")) {
        const std::string_view wanted = trim(part);
        const auto found = std::find_if(streams.begin(), streams.end(),
                                        [wanted](const Tydl_stream_spec& s) { return s.format_id == wanted; });
        if (found != streams.end()) {
            result.push_back(static_cast<std::size_t>(found - streams.begin()));
        }
    }
    if (result.empty()) {
        return streams.empty() ? result : std::vector<std::size_t>{streams.size() - 1};
    }
    if (result.size() == 2 && streams[result[0]].have_audio() && streams[result[1]].have_video()) {
        std::swap(result[0], result[1]);
    }
    return result;
}

}  // namespace

float Tydl_stream_spec::audio_codec_efficiency_score() const {
    if (!have_audio()) {
        return 0;
    }
    const std::string codec = unicode_lower(acodec);
    for (const CodecWeight& row : audio_weights) {
        if (contains(codec, row.names[0])) {
            return row.weight;
        }
    }
    return 0.2F;
}

float Tydl_stream_spec::video_codec_efficiency_score() const {
    if (!have_video()) {
        return 0;
    }
    const std::string codec = unicode_lower(vcodec);
    for (const CodecWeight& row : video_weights) {
        for (const std::string_view name : row.names) {
            if (!name.empty() && codec.starts_with(name)) {
                return row.weight;
            }
        }
    }
    return 0.2F;
}

float Tydl_stream_spec::audio_perceptual_score(bool include_channel_count) const {
    if (!have_audio()) {
        return -1;
    }
    // Each step is computed in double precision and kept as a float.
    float b = have_video() ? static_cast<float>(std::max<double>(abr, static_cast<double>(tbr) - vbr))
                           : static_cast<float>(std::max<double>(abr, tbr));
    if (b == 0) {
        b = contains(_format, "high")     ? 120.0F
            : contains(_format, "medium") ? 40.0F
            : contains(_format, "low")    ? 20.0F
                                          : 0.0F;
    }
    b = ydl::to_float(static_cast<double>(b) * audio_codec_efficiency_score());
    if (contains(_format, "DRC")) {
        b = ydl::to_float(static_cast<double>(b) * 1.05);
    }
    if (asr > 0) {
        b = ydl::to_float(static_cast<double>(b) * asr / 48000.0);
    }
    if (include_channel_count && audio_channels > 0) {
        b = ydl::to_float(static_cast<double>(b) * audio_channels / 2.0);
    }
    return b;
}

std::int32_t Tydl_meta_information::count_streams(std::int32_t& nb_audio_only, std::int32_t& nb_video_only,
                                                  std::int32_t& nb_av, std::int32_t& nb_storyboard) const {
    nb_audio_only = nb_video_only = nb_av = nb_storyboard = 0;
    for (const Tydl_stream_spec& stream : streams) {
        if (stream.have_video()) {
            ++(stream.have_audio() ? nb_av : nb_video_only);
        } else if (stream.have_audio()) {
            ++nb_audio_only;
        } else if (stream.format_id.starts_with("sb")) {
            ++nb_storyboard;
        }
    }
    return static_cast<std::int32_t>(streams.size());
}

std::int32_t Tydl_meta_information::count_available_audio(bool count_av_track) const {
    return static_cast<std::int32_t>(std::count_if(streams.begin(), streams.end(), [count_av_track](const auto& s) {
        return s.have_audio() && (count_av_track || !s.have_video());
    }));
}

std::int32_t Tydl_meta_information::count_available_video(bool count_av_track) const {
    return static_cast<std::int32_t>(std::count_if(streams.begin(), streams.end(), [count_av_track](const auto& s) {
        return s.have_video() && (count_av_track || !s.have_audio());
    }));
}

bool Tydl_meta_information::list_compatible_audios(const Tydl_stream_spec& video_st,
                                                   std::vector<Tydl_localized_streams>& audio_list,
                                                   bool do_sort) const {
    audio_list.clear();
    for (auto& [language, members] : compatible_audio_groups(streams, video_st, do_sort)) {
        Tydl_localized_streams& group = audio_list.emplace_back();
        group.locale_id = std::move(language);
        group.streams.reserve(members.size());
        for (const std::size_t i : members) {
            group.streams.push_back(streams[i]);
        }
    }
    return !audio_list.empty();
}

std::optional<std::size_t> Tydl_meta_information::best_audio_index() const {
    if (streams.size() == 1) {
        return streams.front().have_audio() ? std::optional<std::size_t>(0) : std::nullopt;
    }
    const auto best_of = [this](bool audio_only) {
        std::optional<std::size_t> best;
        float best_score = -100;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const Tydl_stream_spec& stream = streams[i];
            if (!stream.have_audio() || (audio_only && stream.have_video())) {
                continue;
            }
            if (const float score = stream.audio_perceptual_score(false); score > best_score) {
                best_score = score;
                best = i;
            }
        }
        return best;
    };
    const std::optional<std::size_t> audio_only = best_of(true);
    return audio_only ? audio_only : best_of(false);
}

Tydl_stream_spec Tydl_meta_information::GetBestAudioStream() const {
    const std::optional<std::size_t> best = best_audio_index();
    return best ? streams[*best] : Tydl_stream_spec();
}

bool Tydl_meta_information::stream_preset_indexes(eTargetResolution aPreset, std::vector<std::size_t>& indexes) const {
    indexes.clear();
    if (streams.empty()) {
        return false;
    }
    if (streams.size() == 1) {
        indexes.push_back(0);
        const Tydl_stream_spec& only = streams.front();
        return only.have_audio() || only.have_video();
    }
    if (aPreset == eTargetResolution::video_best) {
        // The engine's choice is format ids only: a preset name there would lead back here without end.
        indexes = format_id_indexes(streams, preset_format_id);
        return !indexes.empty();
    }
    const PresetLimit limit = preset_limit(aPreset);
    std::vector<Tstream_score> scores;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Tydl_stream_spec& stream = streams[i];
        if (!stream.have_video()) {
            continue;
        }
        // The pixel count in 64 bits: a hostile size would overflow 32.
        const auto pixels =
            (static_cast<std::int64_t>(stream.width) + 1) * (static_cast<std::int64_t>(stream.height) + 1);
        const double score =
            static_cast<double>(pixels) * (static_cast<double>(stream.fps) + 1) * (static_cast<double>(stream.tbr) + 1);
        scores.push_back({ydl::to_float(score), stream.width <= limit.width && stream.height <= limit.height,
                          static_cast<std::int32_t>(i)});
    }
    if (scores.empty()) {
        return false;
    }
    const auto signed_score = [](const Tstream_score& s) { return s.match ? s.score : -s.score; };
    std::stable_sort(scores.begin(), scores.end(),
                     [&](const Tstream_score& a, const Tstream_score& b) { return signed_score(a) > signed_score(b); });

    const auto video_index = static_cast<std::size_t>(scores.front().index);
    const Tydl_stream_spec& video = streams[video_index];
    indexes.push_back(video_index);
    const auto groups = compatible_audio_groups(streams, video, true);
    if (!groups.empty()) {
        std::optional<std::size_t> chosen;
        for (const auto& [language, members] : groups) {
            for (const std::size_t i : members) {
                if (static_cast<double>(video.tbr) / 10 > static_cast<double>(streams[i].tbr)) {
                    chosen = i;
                    break;
                }
            }
            if (chosen) {
                break;
            }
        }
        indexes.push_back(chosen.value_or(groups.front().second.front()));
    }
    return scores.front().match;
}

bool Tydl_meta_information::GetStreamPreset(eTargetResolution aPreset, std::vector<Tydl_stream_spec>& fmt_list) const {
    std::vector<std::size_t> indexes;
    const bool result = stream_preset_indexes(aPreset, indexes);
    fmt_list.clear();
    for (const std::size_t i : indexes) {
        fmt_list.push_back(streams[i]);
    }
    return result;
}

std::vector<std::size_t> Tydl_meta_information::selected_stream_indexes(std::string_view fmt_id) const {
    if (streams.size() <= 1) {
        return streams.empty() ? std::vector<std::size_t>() : std::vector<std::size_t>{0};
    }
    if (fmt_id.empty()) {
        return format_id_indexes(streams, trim(preset_format_id));
    }
    if (const auto preset = enum_from_name<eTargetResolution>(fmt_id)) {
        std::vector<std::size_t> result;
        stream_preset_indexes(*preset, result);
        return result;
    }
    return format_id_indexes(streams, fmt_id);
}

std::vector<Tydl_stream_spec> Tydl_meta_information::GetSelectedStreams(std::string_view fmt_id) const {
    std::vector<Tydl_stream_spec> result;
    for (const std::size_t i : selected_stream_indexes(fmt_id)) {
        result.push_back(streams[i]);
    }
    return result;
}

std::int32_t Tydl_meta_information::BuildSelectedStreamList(std::string_view stream_selection,
                                                            std::vector<Tydl_stream_spec>& fmt_list) const {
    fmt_list = GetSelectedStreams(trim(stream_selection));
    return static_cast<std::int32_t>(fmt_list.size());
}

}  // namespace zorv
