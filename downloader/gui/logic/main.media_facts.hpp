#pragma once

// The facts about a media that its information form shows: what the page's information says, in words and units a
// reader knows, leaving out what the information doesn't give. Plain rules without a window.

#include <string>
#include <vector>

#include "downloader/engine/driver/ydl_wrapper.hpp"

namespace zorv {

struct TMediaFact {
    std::string caption;  ///< translated
    std::string value;    ///< outside text, shown as plain text

    bool operator==(const TMediaFact&) const = default;
};

/// The facts in reading order: what it is, who made it, its picture and sound, then its numbers, dates and words.
/// An empty text, a zero or an unknown value gives no fact. `size` is the size of the download, 0 when unknown.
/// What the page's record leaves out of the picture and sound is taken from the streams of `selection` (format ids
/// joined by "+", or empty for the engine's choice).
[[nodiscard]] std::vector<TMediaFact> media_facts(const Tydl_meta_information& info, std::int64_t size = 0,
                                                  std::string_view selection = {});

/// One line of the Streams tab: the format id, file type, picture size, codecs, size and the engine's note, each
/// left out when the engine doesn't give it; a missing track is said in words, not shown as "none".
[[nodiscard]] std::string stream_text(const Tydl_stream_spec& stream);

/// "20240131" as "2024-01-31"; any other text as it stands.
[[nodiscard]] std::string date_text(const std::string& engine_date);

}  // namespace zorv
