#pragma once

// The choices that the selected row of the download list offers while its job is idle: the resolution presets,
// a single format or the best audio, the audio language, the subtitle languages, the profile and the loudness
// filter. Plain rules without a window; the list's editors show them and write the picked value back to the job.

#include <string>
#include <string_view>
#include <vector>

#include "downloader/engine/driver/ydl_wrapper.hpp"

namespace zorv {

/// One entry of a drop-down: its translated or stream-derived label and the value written to the job.
struct TChoiceItem {
    std::string label;
    std::string value;

    bool operator==(const TChoiceItem&) const = default;
};

struct TRowChoices {
    /// One per preset that the information can serve; value: the preset's ids joined by "+".
    std::vector<TChoiceItem> presets;
    /// "Best audio" first when there is audio, then every stream alone; value: its id.
    std::vector<TChoiceItem> formats;
    /// One per language group of the audio streams that fit the chosen video, best stream of each; value: the
    /// video's id + "+" + the audio's id. Empty when the choice has no separate video.
    std::vector<TChoiceItem> audios;
    /// Language codes of the subtitle tracks, automatic captions as "auto-" + code, each once.
    std::vector<std::string> subtitle_ids;
};

/// The choices of a job's information; `selection` is the job's current format text (ids joined by "+", or empty
/// for the engine's choice) and decides which video the audio languages fit.
[[nodiscard]] TRowChoices row_choices(const Tydl_meta_information& info, std::string_view selection);

/// The label of a stream in the format drop-down; a stream of no kind (a direct file) shows its description.
[[nodiscard]] std::string stream_label(const Tydl_stream_spec& stream);

/// The subtitle id that `TSubtitleFile::match_id` recognises.
[[nodiscard]] std::string subtitle_id(const TSubtitleFile& subtitle);

/// The editors accept changes only while the job runs nothing and is not done.
[[nodiscard]] bool row_choices_editable(eydl_state state) noexcept;

/// The profiles in the order the drop-down lists them, with their translated names.
[[nodiscard]] const std::vector<etarget_container>& profile_order();
[[nodiscard]] std::string profile_name(etarget_container container);

/// The job's conversion with `container` as target and the loudness filter on or off; false when the job refused.
bool apply_conversion_choice(Ivideo_downloader& job, etarget_container container, bool normalise);

}  // namespace zorv
