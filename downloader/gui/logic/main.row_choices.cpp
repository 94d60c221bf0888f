#include "downloader/gui/logic/main.row_choices.hpp"

#include <algorithm>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {

namespace {

struct TPresetName {
    eTargetResolution preset;
    std::string_view name;
};

constexpr TPresetName preset_names[] = {
    {eTargetResolution::video_best, ZORV_TX("Best")},
    {eTargetResolution::video_fhd, ZORV_TX("Full HD (1080p)")},
    {eTargetResolution::video_hd, ZORV_TX("HD (720p)")},
    {eTargetResolution::video_sd, ZORV_TX("SD (360p)")},
};

std::string joined_ids(const std::vector<Tydl_stream_spec>& streams) {
    std::vector<std::string> ids;
    ids.reserve(streams.size());
    for (const Tydl_stream_spec& stream : streams) {
        ids.push_back(stream.format_id);
    }
    return join(ids, "+");
}

void add_presets(const Tydl_meta_information& info, TRowChoices& choices) {
    for (const TPresetName& entry : preset_names) {
        std::vector<Tydl_stream_spec> chosen;
        (void)info.GetStreamPreset(entry.preset, chosen);
        if (chosen.empty()) {
            continue;
        }
        std::string value = joined_ids(chosen);
        // Two presets that pick the same streams are one choice to the user.
        const bool seen =
            std::ranges::any_of(choices.presets, [&](const TChoiceItem& item) { return item.value == value; });
        if (!seen) {
            choices.presets.push_back({translate(entry.name), std::move(value)});
        }
    }
}

void add_formats(const Tydl_meta_information& info, TRowChoices& choices) {
    const Tydl_stream_spec best_audio = info.GetBestAudioStream();
    if (!best_audio.format_id.empty()) {
        choices.formats.push_back({translate(ZORV_TX("Best audio")), best_audio.format_id});
    }
    for (const Tydl_stream_spec& stream : info.streams) {
        choices.formats.push_back({stream_label(stream), stream.format_id});
    }
}

void add_audios(const Tydl_meta_information& info, std::string_view selection, TRowChoices& choices) {
    const std::vector<Tydl_stream_spec> selected = info.GetSelectedStreams(selection);
    const auto video = std::ranges::find_if(selected, [](const Tydl_stream_spec& s) { return s.have_video(); });
    if (video == selected.end() || video->have_audio()) {
        return;  // a muxed stream or no video: there is no separate audio to pick
    }
    std::vector<Tydl_localized_streams> groups;
    if (!info.list_compatible_audios(*video, groups, true)) {
        return;
    }
    for (const Tydl_localized_streams& group : groups) {
        if (group.streams.empty()) {
            continue;
        }
        std::string label = group.locale_id.empty() ? translate(ZORV_TX("Original audio")) : group.locale_id;
        choices.audios.push_back({std::move(label), video->format_id + "+" + group.streams.front().format_id});
    }
}

void add_subtitle(std::string id, TRowChoices& choices) {
    if (!id.empty() && std::ranges::find(choices.subtitle_ids, id) == choices.subtitle_ids.end()) {
        choices.subtitle_ids.push_back(std::move(id));
    }
}

}  // namespace

std::string stream_label(const Tydl_stream_spec& stream) {
    std::string codec;
    std::string text;
    if (stream.have_video()) {
        text = stream.height > 0 ? std::to_string(stream.height) + "p" : std::string(translate(ZORV_TX("video")));
        codec = stream.vcodec;
        if (stream.have_audio()) {
            text += " + " + translate(ZORV_TX("audio"));
        }
    } else if (stream.have_audio()) {
        text = translate(ZORV_TX("audio"));
        codec = stream.acodec;
    } else {
        return stream._format.empty() ? stream.format_id : stream._format;
    }
    if (!stream.ext.empty()) {
        text += " " + stream.ext;
    }
    if (!codec.empty() && codec != "none" && codec != "?") {
        text += " (" + codec + ")";
    }
    return text;
}

std::string subtitle_id(const TSubtitleFile& subtitle) {
    return subtitle.is_automatic ? "auto-" + subtitle.lang_code : subtitle.lang_code;
}

TRowChoices row_choices(const Tydl_meta_information& info, std::string_view selection) {
    TRowChoices choices;
    if (!info.streams.empty()) {
        add_presets(info, choices);
        add_formats(info, choices);
        add_audios(info, selection, choices);
    }
    for (const Tydl_subtitle& subtitle : info.subtitles) {
        add_subtitle(subtitle.lang, choices);
    }
    for (const Tydl_subtitle& caption : info.automatic_captions) {
        if (!caption.lang.empty()) {
            add_subtitle("auto-" + caption.lang, choices);
        }
    }
    return choices;
}

bool row_choices_editable(eydl_state state) noexcept {
    return is_idle_state(state) && state != eydl_state::yst_done;
}

const std::vector<etarget_container>& profile_order() {
    static const std::vector<etarget_container> order = {etarget_container::tgc_remux, etarget_container::tgc_mp4,
                                                         etarget_container::tgc_mkv, etarget_container::tgc_mov,
                                                         etarget_container::tgc_mp3};
    return order;
}

std::string profile_name(etarget_container container) {
    switch (container) {
        case etarget_container::tgc_mp4:
            return translate(ZORV_TX("MP4"));
        case etarget_container::tgc_mkv:
            return translate(ZORV_TX("MKV"));
        case etarget_container::tgc_mov:
            return translate(ZORV_TX("MOV"));
        case etarget_container::tgc_mp3:
            return translate(ZORV_TX("MP3 audio"));
        case etarget_container::tgc_remux:
            break;
    }
    return translate(ZORV_TX("Original format"));
}

bool apply_conversion_choice(Ivideo_downloader& job, etarget_container container, bool normalise) {
    TConvertBloc conversion = job.progress().conversion;
    (void)conversion.set_target(container);
    conversion.audio_loudness = normalise ? std::string(loudness_filter) : std::string();
    return job.set_conversion(conversion);
}

}  // namespace zorv
