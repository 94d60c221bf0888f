#pragma once

// A download job as two records: the request, whose disk hash names the job's files, and the job state, whose JSON
// is the job's ".progress" file. File checks treat any failure as an absent file and never raise.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/json.hpp"
#include "downloader/engine/model/ydl_interfaces.conversion.hpp"
#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "downloader/engine/model/ydl_interfaces.states.hpp"
#include "downloader/engine/model/ydl_interfaces.subtitles.hpp"

namespace zorv {

struct Tydl_stream_spec;

// The members' names are stored in job files.
ZORV_ENUM(erequest_origin, std::uint8_t, "ydl_interfaces", request_origin_user, request_origin_radar,
          request_origin_clipboard);
ZORV_ENUM(eydl_stream_state, std::uint8_t, "ydl_interfaces", yss_unavailable, yss_downloading, yss_downloaded);

/// "user", "radar", "clipboard"; empty for any other value.
[[nodiscard]] std::string_view origin_to_text(erequest_origin origin) noexcept;

struct TFullRequest {
    std::string url;
    std::string headers;  ///< "Name:value" CR LF for each header
    TCredential credential;
    erequest_origin origin = erequest_origin::request_origin_user;
    std::int32_t playlist_index = 0;  ///< 0 or less: not a playlist entry
    /// For a radar find: what makes it one stream with another find whatever its address is signed with; empty: its
    /// address alone. No part of `build_url_hash`.
    std::string stream_identity;

    void init(std::string_view aUrl, const std::vector<std::pair<std::string, std::string>>& header_pairs,
              std::int32_t aPlaylist_index);
    /// The SHA-1 of address, headers, "_pli" and the index when positive, and the credential's hash: 40 lower-case
    /// digits, empty without an address.
    [[nodiscard]] std::string build_url_hash() const;
    /// The header lines without empty ones; false when there are none.
    bool have_headers(std::vector<std::string>& list) const;
    [[nodiscard]] bool have_cookie_in_headers() const;
    [[nodiscard]] bool from_radar() const noexcept { return origin == erequest_origin::request_origin_radar; }
};

/// One stream that the engine downloads for a job.
struct TStreamState {
    std::string stream_id;  ///< the engine's format id
    std::string short_description;
    std::string ext;  ///< without dot
    eydl_stream_state state = eydl_stream_state::yss_unavailable;
    std::string local_basepath;  ///< the file's path before ".f" id "." ext, or "." ext
    std::int64_t downloaded_size = 0;
    std::int64_t expected_size = 0;  ///< 0 when the engine gave no size
    std::uint32_t remaining_sec = 0;
    bool have_video = false;
    bool have_audio = false;

    void init(std::string_view file_path, const Tydl_stream_spec& stream_spec);
    /// The first existing one of base.fID.ext.part, base.ext.part, base.fID.ext and base.ext.
    bool download_file_exist(std::string& fq_path) const;
    [[nodiscard]] bool have_audio_only() const noexcept { return have_audio && !have_video; }
    [[nodiscard]] bool have_video_only() const noexcept { return have_video && !have_audio; }
    void json_write(JsonObject& object) const;
    /// Every key but "downloaded_size", which keeps its value.
    void json_read(JsonView object);
};

/// The extensions that a target container's final file may have, in the order to try.
[[nodiscard]] std::vector<std::string> container_extensions(etarget_container container);

/// The state of one job.
struct TProgressBloc {
    TFullRequest request;
    std::vector<std::string> extra_params;
    std::string final_name;
    std::string final_folder;
    std::string final_fqpath;  ///< its folder may hold path variables
    std::string thumbnail_fqpath;
    std::string audio_type;  ///< codec of the downloaded audio
    std::string video_type;
    TDateTime start_time = 0;  ///< local days since 1899-12-30
    TDateTime timestamp = 0;   ///< when the job completed; 0 while it runs
    /// Unix microseconds at which the job was made, unique in the process: the order of the list, across restarts.
    std::int64_t found_time = 0;
    bool live_stream = false;
    bool user_wanted = false;
    /// Unix microseconds of the last change of `user_wanted`; 0 when it never changed.
    std::int64_t wanted_at = 0;
    /// A playlist's: when a tick of its own last gave all its entries its `user_wanted`. An entry whose own tick is
    /// older takes the playlist's, so that one click is one write however long the playlist is.
    std::int64_t entries_wanted_at = 0;
    std::string user_format;
    TYdlProgressParser ydl_progress;
    double global_progress = 0;  ///< bytes, or seconds while post-processing; not stored
    double global_total = 0;
    std::int32_t live_iteration = 0;
    std::string workfile_path;
    std::string engine_comment;  ///< not stored
    std::vector<TStreamState> streams;
    std::vector<TSubtitleFile> subtitles;  ///< not stored with the job state
    std::string subtitles_wanted;
    TConvertBloc conversion;
    std::int32_t creatorPID = 0;

    /// `full`: a new job, zero-filled, this process's id and default conversion. Else a new run: what the run
    /// produced is forgotten and `start_time` is now.
    void init(bool full);
    void init_progress() { ydl_progress.init(); }
    void json_write(JsonObject& object) const;
    /// Without `load_all` the progress is reset and reads "finished" when the final file is on disk. A job file of
    /// before "found_time" keeps the value that the record had.
    void json_read(JsonView object, bool load_all);
    /// Takes the last download line into the streams and the totals; false when it could not be placed.
    bool compute_global_progress();
    [[nodiscard]] float progress_percent() const noexcept;
    /// The final file exists with more than 100 bytes, also under another extension of a remuxed target.
    bool have_final_file();
    [[nodiscard]] std::int64_t final_file_size() const;
    bool obtain_temp(std::string& temp_file, bool& changed);
    [[nodiscard]] std::vector<std::string> list_temp_file(bool include_workfile) const;
    /// FFmpeg's name of the target container ("matroska", "ipod"...).
    [[nodiscard]] std::string getConversionFormat() const;
    /// A file name from `final_name` that can be created inside a folder: at most 200 bytes, "download" when empty.
    [[nodiscard]] std::string build_final_filename(std::size_t max_length) const;
    /// Marks the end; a failure keeps a status that was already set.
    void SetCompleted(bool success);
    [[nodiscard]] bool has_extra_param(std::string_view text) const;

    // The subtitle tracks, identified by their address.
    bool subtitle_add(const TSubtitleFile& sub);
    bool subtitle_find(TSubtitleFile& sub, bool or_add);
    bool subtitle_select(std::string_view id, TSubtitleFile& sub) const;
    [[nodiscard]] std::vector<TSubtitleFile> subtitle_list_available(bool all) const;
    [[nodiscard]] std::int32_t subtitle_count_available(bool all) const;
    bool clear_subtitle_selection();
};

/// `path` with the variables of its folder expanded, only when that folder does not exist as written; the file
/// name, which comes from a web page, is never expanded.
[[nodiscard]] std::string expand_final_path(std::string_view path);

}  // namespace zorv
