#pragma once

// The recorded output of the real engine and FFmpeg on the media site, and small helpers around it.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "tests/support/locations.hpp"

namespace zorv::test {

/// A file of fixtures/, which the real tools wrote.
inline std::string fixture(std::string_view name) {
    const std::string path = source_dir + "/tests/downloader/engine/model/fixtures/" + std::string(name);
    return read_file(path).value();
}

inline Tydl_meta_information info_from_text(std::string_view text) {
    Tydl_meta_information info;
    info.json_read(parse_json(text).value());
    return info;
}

inline Tydl_meta_information info_from_fixture(std::string_view name) {
    return info_from_text(fixture(name));
}

/// The format ids of `streams` joined by "+", as the engine's format choice writes them.
inline std::string ids_of(const std::vector<Tydl_stream_spec>& streams) {
    std::vector<std::string> ids;
    ids.reserve(streams.size());
    for (const Tydl_stream_spec& stream : streams) {
        ids.push_back(stream.format_id);
    }
    return join(ids, "+");
}

}  // namespace zorv::test
