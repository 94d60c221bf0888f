#pragma once

// Where a download job stands, the engine's progress lines and the raw log lines kept of the engine's and FFmpeg's
// output. The progress template makes the engine print lines that `TYdlProgressParser::parse` understands:
//
//     DLP|downloading|a.f137.mp4|a.f137.mp4.part|youtube|1024|NA|2048.0|1.5|NA|300.25|NA|NA
//     PPP|started|NA|NA|Merger
//
// Numbers in these lines use "." whatever the locale. The engine prints post-processing lines without a line end,
// so whoever reads its output cuts it before each "PPP|" and "DLP|" first; the parser takes exactly one line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/json.hpp"

namespace zorv {

// The members' names are stored in job files and their ordinals in memory only.
ZORV_ENUM(eydl_state, std::uint8_t, "ydl_interfaces", yst_ready, yst_engine_error, yst_access_error, yst_info_failed,
          yst_info_none, yst_info_queue, yst_info_fetching, yst_info_avail, yst_download_queue, yst_downloading,
          yst_download_stopped, yst_download_failed, yst_download_success, yst_postprocess_queue, yst_postprocessing,
          yst_postprocess_stopped, yst_postprocess_failed, yst_postprocess_success, yst_finishing, yst_done);

ZORV_ENUM(eydl_download_stop_reason, std::uint8_t, "ydl_interfaces", ydsr_not_started, ydsr_downloading,
          ydsr_ended_without_error, ydsr_io_error, ydsr_obstruction_error, ydsr_unsupported, ydsr_country_locked,
          ydsr_private_content, ydsr_removed_content, ydsr_extractor_error, ydsr_user_stopped, ydsr_auth_error,
          ydsr_net_error, ydsr_zombie_error, ydsr_too_busy, ydsr_server_error, ydsr_generic_error, ydsr_live_offline,
          ydsr_drm_protected, ydsr_no_av_content, ydsr_cookies_error, ydsr_retry_after_fix);

ZORV_ENUM(eydl_stop_result, std::uint8_t, "ydl_interfaces", ysr_nothing_to_stop, ysr_already_stopping,
          ysr_stop_cooperative, ysr_stop_killed);

ZORV_ENUM(elog_level, std::uint8_t, "ydl_interfaces", log_level_unspecified, log_level_trace, log_level_debug,
          log_level_verbose, log_level_info, log_level_warning, log_level_error, log_level_fatal, log_level_panic);
ZORV_ENUM(elog_source, std::uint8_t, "ydl_interfaces", source_ydl, source_ffmpeg);

/// "info fetch" and the like; "unknown ydl state (N)" outside the enumeration.
[[nodiscard]] std::string state_to_text(eydl_state state);
[[nodiscard]] bool is_error_state(eydl_state state) noexcept;
[[nodiscard]] bool is_queued_state(eydl_state state) noexcept;
[[nodiscard]] bool is_active_state(eydl_state state) noexcept;
[[nodiscard]] bool is_idle_state(eydl_state state) noexcept;

/// One line of the engine's or FFmpeg's output.
struct TrawLogEntry {
    elog_level level = elog_level::log_level_unspecified;
    eydl_state state = eydl_state::yst_ready;
    elog_source source = elog_source::source_ydl;
    std::int64_t timestamp = 0;  ///< high-resolution ticks of its arrival
    std::string txt;             ///< UTF-8 bytes
    bool from_stderr = false;
};

/// A 9-character level prefix and the text, for display; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string raw_log_text_line(const TrawLogEntry& entry);
/// "[" ticks "]", a 10-character level tag and the text's bytes: one line of a ".rawlog" file without its line
/// end.
[[nodiscard]] std::string raw_log_file_line(const TrawLogEntry& entry);

/// The engine's last progress line. Each value is meaningful only while its flag is set.
struct TYdlProgressParser {
    bool is_valid = false;
    bool is_download = false;  ///< else a post-processing line
    bool have_downloaded_bytes = false;
    bool have_total_bytes = false;
    bool have_total_bytes_estimate = false;
    bool have_elapsed = false;
    bool have_eta = false;
    bool have_speed = false;
    bool have_fragment_info = false;
    std::int32_t stream_index = -1;  ///< the job's stream of the line; -1: none
    std::string status;              ///< of the last line, or the job's end mark "finished" or "error"
    std::string filename;
    std::string tmpfilename;
    std::string processor;  ///< the extractor of a download line, the post-processor of another
    std::int64_t downloaded_bytes = 0;
    double total_bytes = 0;
    double total_bytes_estimate = 0;
    float elapsed = 0;  ///< seconds
    float eta = 0;
    float speed = 0;  ///< bytes per second
    std::int32_t fragment_index = 0;
    std::int32_t fragment_count = 0;

    /// The engine arguments that make it print the lines that `parse` reads. The last two ("--progress-delta" and
    /// its value) exist only in newer engines: drop them when the engine's help lacks the option.
    [[nodiscard]] static std::vector<std::string> ydl_progress_template();

    void init() { *this = TYdlProgressParser(); }
    /// True for one whole "DLP|" line of 13 parts or "PPP|" line of 5; anything else leaves the record invalid.
    /// A post-processing line keeps the measures of the last download line.
    bool parse(std::string_view line);
    /// The "pg_" keys, only while the record is valid.
    void json_write(JsonObject& object) const;
    void json_read(JsonView object);
};

/// One TV provider as the engine lists it.
struct TMSO {
    std::string mso_name;
    std::string mso_id;
};

/// Order TV providers by name or id, ASCII letters without regard to case.
struct TMSONameComparer {
    [[nodiscard]] static int Compare(const TMSO& left, const TMSO& right) noexcept;
    [[nodiscard]] bool operator()(const TMSO& left, const TMSO& right) const noexcept {
        return Compare(left, right) < 0;
    }
};
struct TMSOIdComparer {
    [[nodiscard]] static int Compare(const TMSO& left, const TMSO& right) noexcept;
    [[nodiscard]] bool operator()(const TMSO& left, const TMSO& right) const noexcept {
        return Compare(left, right) < 0;
    }
};

}  // namespace zorv
