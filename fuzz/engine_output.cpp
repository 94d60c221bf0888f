// What the download engine and FFmpeg print: the page's JSON, the job's progress JSON, progress lines, error lines
// and probe output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.errors.hpp"
#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"
#include "downloader/engine/model/ydl_interfaces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<JsonValue> json = parse_json(text)) {
        Tydl_meta_information info;
        info.json_read(*json);
        (void)info.delete_playlist_duplicates();
        std::int32_t audio = 0, video = 0, both = 0, boards = 0;
        (void)info.count_streams(audio, video, both, boards);
        (void)info.GetSelectedStreams("bestvideo+bestaudio");
        (void)info.GetBestAudioStream();
        (void)info.all_infos(2);
        JsonObject back;
        info.json_write(back);

        TProgressBloc progress;
        progress.json_read(*json, true);
        (void)progress.compute_global_progress();
        (void)progress.progress_percent();
    }
    TYdlProgressParser parser;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        (void)parser.parse(lines.back());
        (void)classify_error_text(lines.back());
        start = end + 1;
    }
    (void)classify_engine_failure(lines);
    (void)parse_ffmpeg_probe(text);
    (void)parse_ffmpeg_encoders(text);
    return 0;
}
