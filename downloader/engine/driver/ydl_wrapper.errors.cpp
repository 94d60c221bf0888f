#include "downloader/engine/driver/ydl_wrapper.errors.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/core_interfaces.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/text/html.utils.hpp"

namespace zorv {

namespace {

using R = eydl_download_stop_reason;

eydl_download_stop_reason http_status_reason(int status) {
    switch (status) {
        case 401:
        case 403:
        case 407:
            return R::ydsr_auth_error;
        case 404:
        case 410:
            return R::ydsr_removed_content;
        case 429:
            return R::ydsr_too_busy;
        case 451:
            return R::ydsr_country_locked;
        default:
            return status >= 500 && status < 600 ? R::ydsr_server_error : R::ydsr_generic_error;
    }
}

// The first phrase found wins, so the more precise ones come first.
constexpr std::array<std::pair<std::string_view, R>, 23> phrases{{
    {"no space left", R::ydsr_io_error},
    {"quota exceeded", R::ydsr_io_error},
    {"file too large", R::ydsr_io_error},
    {"unable to write", R::ydsr_io_error},
    {"unable to open for writing", R::ydsr_obstruction_error},
    {"cookies database", R::ydsr_cookies_error},
    {"failed to decrypt", R::ydsr_cookies_error},
    {"unsupported url", R::ydsr_unsupported},
    {"not a valid url", R::ydsr_unsupported},
    {"no video formats", R::ydsr_no_av_content},
    {"drm protected", R::ydsr_drm_protected},
    {"geo restriction", R::ydsr_country_locked},
    {"private video", R::ydsr_private_content},
    {"not currently live", R::ydsr_live_offline},
    {"registered users", R::ydsr_auth_error},
    {"sign in", R::ydsr_auth_error},
    {"password", R::ydsr_auth_error},
    {"urlopen error", R::ydsr_net_error},
    {"timed out", R::ydsr_net_error},
    {"connection refused", R::ydsr_net_error},
    {"unable to download webpage", R::ydsr_net_error},
    {"unable to extract", R::ydsr_extractor_error},
    {"interrupted by user", R::ydsr_user_stopped},
}};

bool contains_ci(std::string_view text, std::string_view phrase) {
    return ascii_lower(text).find(phrase) != std::string::npos;
}

// A write that found no room, in the words of the engine's Python and of FFmpeg.
constexpr std::array<std::string_view, 3> no_room{"no space left", "quota exceeded", "file too large"};

}  // namespace

bool tells_no_room(std::string_view text) {
    return std::ranges::any_of(no_room, [&](std::string_view phrase) { return contains_ci(text, phrase); });
}

eydl_download_stop_reason classify_error_text(std::string_view text) {
    static const Regex http_error(R"(HTTP Error (\d{3}))", RegexOptions{RegexOption::ignore_case});
    if (auto match = http_error.search(text)) {
        const R reason = http_status_reason(parse_integer<int>(match->group(1)).value_or(0));
        if (reason != R::ydsr_generic_error) {
            return reason;
        }
    }
    const std::string lower = ascii_lower(text);
    for (const auto& [phrase, reason] : phrases) {
        if (lower.find(phrase) != std::string::npos) {
            return reason;
        }
    }
    return R::ydsr_generic_error;
}

TEngineFailure classify_engine_failure(std::span<const std::string> stderr_lines) {
    TEngineFailure failure;
    for (const std::string& line : stderr_lines) {
        if (!contains_ci(line, "error:")) {
            continue;
        }
        const R reason = classify_error_text(line);
        if (failure.engine_text.empty() || reason != R::ydsr_generic_error) {
            failure.engine_text = html_to_text(trim(line));
        }
        if (reason != R::ydsr_generic_error) {
            failure.reason = reason;
            return failure;
        }
    }
    // FFmpeg tells a full disk without "error:" ("Error writing trailer of H.out: No space left on device") and ends
    // with "Conversion failed!", which says nothing of why.
    if (const auto room = std::ranges::find_if(stderr_lines, tells_no_room); room != stderr_lines.end()) {
        failure.reason = R::ydsr_io_error;
        failure.engine_text = html_to_text(trim(*room));
        return failure;
    }
    for (auto it = stderr_lines.rbegin(); it != stderr_lines.rend(); ++it) {
        const std::string_view line = trim(*it);
        if (!line.empty()) {
            failure.reason = classify_error_text(line);
            if (failure.engine_text.empty() || failure.reason != R::ydsr_generic_error) {
                failure.engine_text = html_to_text(line);
            }
            break;
        }
    }
    return failure;
}

std::string stop_reason_message(eydl_download_stop_reason reason) {
    switch (reason) {
        case R::ydsr_io_error:
            return translate("The file could not be written: the disk may be full.");
        case R::ydsr_obstruction_error:
            return translate("A file of the download could not be opened for writing.");
        case R::ydsr_unsupported:
            return translate("This address is not supported.");
        case R::ydsr_country_locked:
            return translate("This media is not available in your country.");
        case R::ydsr_private_content:
            return translate("This media is private.");
        case R::ydsr_removed_content:
            return translate("This media was not found: it may have been removed.");
        case R::ydsr_extractor_error:
            return translate("The page could not be read: the engine may need an update.");
        case R::ydsr_user_stopped:
            return translate("Stopped.");
        case R::ydsr_auth_error:
            return translate("The site refused access: check the credentials.");
        case R::ydsr_net_error:
            return translate("The network failed: check the connection and try again.");
        case R::ydsr_zombie_error:
            return translate("The engine stopped answering.");
        case R::ydsr_too_busy:
            return translate("The site is busy: try again later.");
        case R::ydsr_server_error:
            return translate("The site failed: try again later.");
        case R::ydsr_live_offline:
            return translate("This live stream is not on air.");
        case R::ydsr_drm_protected:
            return translate("This media is protected against copying.");
        case R::ydsr_no_av_content:
            return translate("No video or audio was found at this address.");
        case R::ydsr_cookies_error:
            return translate("The browser's cookies could not be read.");
        default:
            return translate("The download failed.");
    }
}

std::string failure_message(eydl_download_stop_reason reason, std::string_view engine_text) {
    if (reason == R::ydsr_io_error && tells_no_room(engine_text)) {
        return translate("The disk of the work folder is full: free some space, then press Start to go on.");
    }
    return stop_reason_message(reason);
}

bool is_transient_reason(eydl_download_stop_reason reason) noexcept {
    return reason == R::ydsr_net_error || reason == R::ydsr_too_busy || reason == R::ydsr_server_error;
}

}  // namespace zorv
