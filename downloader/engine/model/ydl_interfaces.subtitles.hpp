#pragma once

// One subtitle track of a job: where it comes from, its local copy and whether it can be used.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/json.hpp"

namespace zorv {

ZORV_ENUM(eydl_subtitle_state, std::uint8_t, "ydl_interfaces", ysubs_online, ysubs_downloading, ysubs_available,
          ysubs_unavailable);

struct TSubtitleFile {
    bool is_automatic = false;  ///< machine captions
    bool is_selected = false;
    std::int64_t expiration_ts = 0;  ///< Unix seconds after which `sub_url` fails; 0 or less: never
    std::string sub_url;             ///< identifies the entry
    std::string fq_path;
    std::string bare_name;
    std::string lang_code;
    std::string extension;
    std::string extra_info;
    std::int32_t download_res = 0;  ///< 0 not tried, 1 downloading, else the last HTTP status

    [[nodiscard]] bool is_online() const noexcept { return expiration_ts <= 0 || is_automatic; }
    [[nodiscard]] bool is_expired() const;
    /// Without an expiry, or online and not expired; else a local copy that looks like a subtitle file (not an HTML
    /// or JSON error page).
    [[nodiscard]] bool is_available() const;
    [[nodiscard]] eydl_subtitle_state subtitle_state() const;
    /// The trimmed id (after "auto-" for an automatic caption) names `lang_code`; with `search_alias` also the
    /// language's codes and names from the locale catalogue, or "deaf" for "qsm".
    [[nodiscard]] bool match_id(std::string_view id, bool search_alias) const;
    [[nodiscard]] std::vector<std::string> all_infos(int pad_length) const;
    void json_write(JsonObject& object) const;
    void json_read(JsonView object);
};

}  // namespace zorv
