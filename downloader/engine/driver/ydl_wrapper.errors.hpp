#pragma once

// Why an engine run failed, read from its error output.

#include <span>
#include <string>
#include <string_view>

#include "downloader/engine/model/ydl_interfaces.states.hpp"

namespace zorv {

struct TEngineFailure {
    eydl_download_stop_reason reason = eydl_download_stop_reason::ydsr_generic_error;
    std::string engine_text;  ///< the line that gave the reason, as plain text
};

/// The reason of the first "ERROR:" line that the table knows, else of the last line of `stderr_lines` (tracebacks
/// end there). Letter case is ignored; an unknown text gives `ydsr_generic_error`.
[[nodiscard]] TEngineFailure classify_engine_failure(std::span<const std::string> stderr_lines);
/// The reason of one text; nothing matched gives `ydsr_generic_error`.
[[nodiscard]] eydl_download_stop_reason classify_error_text(std::string_view text);
/// One short translated sentence for the user.
[[nodiscard]] std::string stop_reason_message(eydl_download_stop_reason reason);
/// As `stop_reason_message`, but a write that failed for want of room in the work folder (the engine's or FFmpeg's
/// "No space left on device", a quota, a file too large) says so.
[[nodiscard]] std::string failure_message(eydl_download_stop_reason reason, std::string_view engine_text);
/// The engine's or FFmpeg's words for a write that found no room ("No space left on device", a quota, a file too
/// large).
[[nodiscard]] bool tells_no_room(std::string_view text);
/// A reason after which another run may succeed without a change by the user.
[[nodiscard]] bool is_transient_reason(eydl_download_stop_reason reason) noexcept;

}  // namespace zorv
