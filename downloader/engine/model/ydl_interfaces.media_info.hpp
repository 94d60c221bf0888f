#pragma once

// The engine's media information ("--dump-single-json") as value records: the media or playlist, its streams,
// playlist entries, subtitles, chapters and thumbnails, with the rules that read them leniently and write them back.
// The stream ranking and preset choice operate on the same records (ydl_interfaces.streams.cpp).
//
// Reading never raises on content: a member that is absent, null or of another type reads as an empty value, the
// numbers clamped to their field. The records hold no lock; whoever owns one guards it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/json.hpp"

namespace zorv {

class Ivideo_downloader;

struct Tydl_fragment {
    double duration = 0;  ///< seconds
    std::string path;
    std::string url;
};

struct Tydl_subtitle_download {
    std::string ext;
    std::string name;
    std::string url;
};

/// The variants of one subtitle language.
struct Tydl_subtitle {
    std::string lang;  ///< the language key of the engine's object
    std::vector<Tydl_subtitle_download> urls;

    /// The first variant whose extension equals `aExt`, both trimmed and lower-cased; false for an empty key.
    [[nodiscard]] bool find_extension(std::string_view aExt, Tydl_subtitle_download& aStt) const;
    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;
};

struct Tydl_thumbnail_download {
    std::string id;
    std::string url;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string resolution;
    std::int32_t preference = 0;
    std::string local_filepath;  ///< never read from JSON

    /// Fills id, url, width, height, resolution and preference; true when `id` is not empty.
    bool json_read(JsonView so);
    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;
};

struct Tydl_chapter {
    double start_time = 0;  ///< seconds
    double end_time = 0;
    std::string title;

    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;
};

struct Tydl_playlist_entry {
    std::int32_t index = 0;  ///< position in the flattened list; neither read nor written
    std::string url;
    std::string id;
    std::string ie_key;
    std::string title;  ///< with the titles of the enclosing playlists before it, each followed by " - "
    std::string _type;
    std::string ext;
    bool is_live = false;
    std::string uploader_id;
    std::string channel_id;
    std::string __x_forwarded_for_ip;  // NOLINT(bugprone-reserved-identifier): the engine's own member name
    std::string channel_url;
    std::string live_status;
    std::string description;
    std::int64_t release_timestamp = 0;
    std::vector<Tydl_thumbnail_download> thumbnails;
    std::string availability;
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;  ///< seconds
    std::string channel;
    std::int64_t view_count = 0;
    std::int32_t channel_is_verified = 0;
    std::string uploader_url;
    std::string uploader;
    std::weak_ptr<Ivideo_downloader> downloader;  ///< the job made for this entry; never read or written

    /// The entry, or the leaves of a nested playlist in order, their titles prefixed with its own; none when `so` is
    /// no object.
    [[nodiscard]] static std::vector<Tydl_playlist_entry> json_read(JsonView so, std::string_view prefix);
    /// Every member but `index` and `downloader`; `json_read` with an empty prefix gives the entry back.
    void json_write(JsonObject& so) const;
    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;
};

/// One format of the media.
struct Tydl_stream_spec {
    std::string _format;
    std::string format_id;
    std::string ext;
    std::string acodec;  ///< "none": no audio; "?": the engine gave no audio codec anywhere
    std::string vcodec;
    std::string protocol;
    std::int64_t filesize = 0;
    std::int64_t filesize_approx = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float tbr = 0;  ///< kbit/s
    std::int32_t abr = 0;
    std::int32_t vbr = 0;
    std::int32_t asr = 0;  ///< Hz
    float fps = 0;
    std::string short_description;
    std::string downloader_options;  ///< compact JSON text, empty when absent
    std::string player_url;
    std::string url;
    std::string manifest_url;
    std::string http_headers;  ///< compact JSON text, empty when absent
    std::string format_note;
    bool has_drm = false;
    std::int32_t language_preference = 0;
    float aspect_ratio = 0;
    float quality = 0;
    std::string audio_ext;
    std::int32_t source_preference = 0;
    std::string resolution;
    std::string dynamic_range;
    std::string video_ext;
    std::string container;
    std::string preference;  ///< the engine's number as text
    std::int32_t audio_channels = 0;
    std::string language;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::string lang;
    std::string subtitle;
    std::string fragment_base_url;
    std::vector<Tydl_fragment> fragments;
    std::vector<Tydl_stream_spec> subformats;
    std::string file_path;  ///< never read from JSON

    /// Clears the record first; true when the format has an id.
    bool json_read(JsonView item);
    /// Derives a missing video or audio bitrate from the file size; true when it set one.
    bool calc_missing_bitrate(double duration);

    [[nodiscard]] bool have_audio() const noexcept;
    [[nodiscard]] bool have_video() const noexcept;
    [[nodiscard]] bool have_audio_and_video() const noexcept { return have_audio() && have_video(); }
    [[nodiscard]] bool is_dash() const noexcept;
    /// `lang`, else `language`, trimmed.
    [[nodiscard]] std::string get_language() const;
    /// ".f" + id + ".part" for a stream that is not muxed, when `part`; else empty.
    [[nodiscard]] std::string build_name_suffix(bool part) const;

    [[nodiscard]] float audio_codec_efficiency_score() const;
    /// -1 for a stream without audio.
    [[nodiscard]] float audio_perceptual_score(bool include_channel_count) const;
    [[nodiscard]] float video_codec_efficiency_score() const;

    void json_write(JsonObject& so) const;
    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;
};

// The resolution presets; their ordinals are stored in settings.
ZORV_ENUM(eTargetResolution, std::uint8_t, "ydl_interfaces", video_best, video_fhd, video_hd, video_sd);

/// The audio streams of one language.
struct Tydl_localized_streams {
    std::string locale_id;
    std::vector<Tydl_stream_spec> streams;
};

struct Tstream_score {
    float score = 0;
    bool match = false;  ///< the stream fits the preset's limit
    std::int32_t index = 0;
};

/// The information on one media item or one playlist.
struct Tydl_meta_information {
    std::string _type;
    std::string format_description;  ///< member "format"
    std::string license;
    std::string channel_url;
    std::string channel_id;
    std::string series;
    std::string display_id;
    std::int32_t playlist_index = 0;
    double duration = 0;
    std::string track;
    std::string preset_format_id;  ///< member "format_id": the engine's choice, ids joined by "+"
    bool is_live = false;
    std::string acodec;
    std::string title;
    std::int64_t view_count = 0;
    std::int32_t age_limit = 0;
    std::string uploader;
    std::string uploader_url;
    std::int32_t release_year = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string description;
    std::string extractor_key;
    std::string upload_date;
    float average_rating = 0;
    std::int32_t start_time = 0;
    std::string webpage_url;
    std::string alt_title;
    std::string playlist;
    std::int32_t vbr = 0;
    std::int64_t like_count = 0;
    std::string extractor;
    std::string fulltitle;
    std::string uploader_id;
    std::string ext;
    std::string annotations;
    std::string resolution;
    std::string id;
    std::int32_t fps = 0;
    std::string album;
    std::string release_date;
    std::string creator;
    std::string artist;
    std::string thumbnail;
    std::string vcodec;
    std::string webpage_url_basename;
    std::int64_t dislike_count = 0;
    std::int32_t episode_number = 0;
    std::int32_t abr = 0;
    std::int32_t season_number = 0;
    std::int32_t end_time = 0;
    std::vector<std::string> _format_sort_fields;
    std::int32_t audio_channels = 0;
    std::string language;
    std::int32_t comment_count = 0;
    bool playable_in_embed = false;
    std::vector<std::string> tags;
    std::vector<std::string> categories;
    std::vector<Tydl_subtitle> subtitles;
    std::vector<Tydl_subtitle> automatic_captions;
    std::vector<Tydl_thumbnail_download> thumbnails;
    std::vector<Tydl_chapter> chapters;
    std::vector<Tydl_playlist_entry> entries;  ///< nested playlists flattened
    std::vector<Tydl_stream_spec> streams;     ///< member "formats"
    std::int64_t creation_timestamp = 0;       ///< Unix seconds when the information arrived; 0 or less: unknown

    void clear() { *this = Tydl_meta_information(); }
    /// Fills a cleared record; the lists of subtitles, captions, thumbnails, categories and entries are appended to.
    void json_read(JsonView so);
    /// Replaces `streams` with the formats that have an id.
    void json_read_formats(JsonView list);
    /// Replaces the contents of the member "automatic_captions" of `so`, when it has one, by the record's captions.
    void json_write_automatic_captions(JsonObject& so) const;
    /// The stream addresses have expired, or the information is too old (one hour for live media, else 48 hours).
    [[nodiscard]] bool maybe_obsolete() const;
    [[nodiscard]] bool maybe_obsolete_at(std::int64_t unix_now) const;
    [[nodiscard]] bool is_playlist() const noexcept { return !id.empty() && _type == "playlist"; }
    [[nodiscard]] bool stream_spec(std::string_view aId, Tydl_stream_spec& aStream) const;
    /// Removes later entries whose `id` (or `url` when the id is empty) was seen before; the count removed. When
    /// one entry is left of several, the engine's number " (n)" after the page's title leaves its title.
    std::int32_t delete_playlist_duplicates();
    [[nodiscard]] std::int32_t entry_count() const noexcept { return static_cast<std::int32_t>(entries.size()); }
    /// Clears the record and reads the named file; true when `_type` and `id` are then both set.
    bool parse_json(std::string_view file);
    void json_write(JsonObject& so) const;
    [[nodiscard]] std::vector<std::string> all_infos(int pad) const;

    // Ranking and presets.
    std::int32_t count_streams(std::int32_t& nb_audio_only, std::int32_t& nb_video_only, std::int32_t& nb_av,
                               std::int32_t& nb_storyboard) const;
    [[nodiscard]] std::int32_t count_available_audio(bool count_av_track) const;
    [[nodiscard]] std::int32_t count_available_video(bool count_av_track) const;
    /// The audio-only streams that fit `video_st`, grouped by language in order of first appearance; true when
    /// there is one. With `do_sort` each group is ordered by perceived quality, best first.
    bool list_compatible_audios(const Tydl_stream_spec& video_st, std::vector<Tydl_localized_streams>& audio_list,
                                bool do_sort) const;
    /// A cleared record when no stream has audio.
    [[nodiscard]] Tydl_stream_spec GetBestAudioStream() const;
    /// A preset name or format ids joined by "+"; empty means the engine's own choice. The video comes first.
    [[nodiscard]] std::vector<Tydl_stream_spec> GetSelectedStreams(std::string_view fmt_id) const;
    std::int32_t BuildSelectedStreamList(std::string_view stream_selection,
                                         std::vector<Tydl_stream_spec>& fmt_list) const;
    /// False when even the chosen stream exceeds the preset's limit, though `fmt_list` is filled then.
    bool GetStreamPreset(eTargetResolution aPreset, std::vector<Tydl_stream_spec>& fmt_list) const;

    // The same choices as positions in `streams`, which copy nothing.
    [[nodiscard]] std::vector<std::size_t> selected_stream_indexes(std::string_view fmt_id) const;
    bool stream_preset_indexes(eTargetResolution aPreset, std::vector<std::size_t>& indexes) const;
    [[nodiscard]] std::optional<std::size_t> best_audio_index() const;
};

/// The address names a video and a playlist ("/watch?v=1&list=2").
[[nodiscard]] bool is_playlist_url_with_video(std::string_view url);

}  // namespace zorv
