// Reading the engine's media information beside Python's json.load of the same file.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>

#include "bench/bench_support.hpp"
#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

bench::Scratch& scratch() {
    static bench::Scratch folder("model");
    return folder;
}

std::string write_dump(std::string_view name, const std::string& text) {
    std::string path = scratch().root + "/" + std::string(name);
    (void)replace_file(path, std::as_bytes(std::span(text)), 0644);
    return path;
}

// A playlist as the engine prints it for a channel.
const std::string& playlist_dump() {
    static const std::string path = [] {
        std::string text = R"({"_type":"playlist","id":"channel","title":"A channel","entries":[)";
        for (int i = 0; i < 10'000; ++i) {
            text += fmt::format(
                R"({}{{"_type":"url","ie_key":"Youtube","id":"id{:06}","url":"https://www.example.org/watch?v=id{:06}",)"
                R"("title":"Video number {} of the channel","description":null,"duration":{}.0,"channel_id":"UC123",)"
                R"("channel":"Channel","channel_url":"https://www.example.org/channel/UC123","uploader":"Channel",)"
                R"("view_count":{},"live_status":null,"release_timestamp":null,"availability":null,)"
                R"("thumbnails":[{{"url":"https://i.example.org/{}/hq.jpg","height":270,"width":480}},)"
                R"({{"url":"https://i.example.org/{}/max.jpg","height":1080,"width":1920}}]}})",
                i == 0 ? "" : ",", i, i, i, 60 + i % 600, i * 37, i, i);
        }
        return write_dump("playlist.json", text + "]}");
    }();
    return path;
}

// A long live recording: DASH streams with 50,000 fragments between them.
const std::string& fragments_dump() {
    static const std::string path = [] {
        std::string text =
            R"({"_type":"video","id":"live","title":"Recording","duration":100000.0,"format_id":"v1+a1","formats":[)";
        const char* kinds[] = {
            R"("format_id":"a1","acodec":"opus","vcodec":"none","abr":128,"tbr":128,"container":"webm_dash")",
            R"("format_id":"v1","acodec":"none","vcodec":"vp9","width":1920,"height":1080,"fps":30,"tbr":4400,"container":"webm_dash")",
            R"("format_id":"v2","acodec":"none","vcodec":"vp9","width":1280,"height":720,"fps":30,"tbr":2500,"container":"webm_dash")",
            R"("format_id":"v3","acodec":"none","vcodec":"vp9","width":640,"height":360,"fps":30,"tbr":900,"container":"webm_dash")",
            R"("format_id":"a2","acodec":"mp4a.40.2","vcodec":"none","abr":64,"tbr":64,"container":"m4a_dash")"};
        for (int k = 0; k < 5; ++k) {
            text += fmt::format(
                R"({}{{{},"protocol":"http_dash_segments","fragment_base_url":"https://cdn.example.org/{}/",)"
                R"("http_headers":{{"User-Agent":"Mozilla/5.0","Accept":"*/*"}},"fragments":[)",
                k == 0 ? "" : ",", kinds[k], k);
            for (int i = 0; i < 10'000; ++i) {
                text += fmt::format(R"({}{{"path":"sq/{}/seg-{}.m4s","duration":2.002}})", i == 0 ? "" : ",", k, i);
            }
            text += "]}";
        }
        return write_dump("fragments.json", text + "]}");
    }();
    return path;
}

void read_ours(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        Tydl_meta_information info;
        const std::optional<std::string> text = read_file(path);
        info.json_read(parse_json(text.value()).value());
        std::vector<Tydl_stream_spec> chosen;
        info.GetStreamPreset(eTargetResolution::video_hd, chosen);
        benchmark::DoNotOptimize(info.entries.size() + chosen.size());
    }
    state.SetLabel("1");
}

// Python's time for one json.load, the best of several.
void read_python(benchmark::State& state, const std::string& path) {
    const std::string seconds = test::python_output(
        "import json, sys, time\n"
        "best = 1e9\n"
        "for _ in range(10):\n"
        "    start = time.perf_counter()\n"
        "    with open(sys.argv[1], 'rb') as f:\n"
        "        json.load(f)\n"
        "    best = min(best, time.perf_counter() - start)\n"
        "print(best)\n",
        {path});
    const double each = parse_double(trim(seconds)).value();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        state.SetIterationTime(each);
    }
}

void entries_zorv(benchmark::State& state) {
    read_ours(state, playlist_dump());
}
void entries_python(benchmark::State& state) {
    read_python(state, playlist_dump());
}
void fragments_zorv(benchmark::State& state) {
    read_ours(state, fragments_dump());
}
void fragments_python(benchmark::State& state) {
    read_python(state, fragments_dump());
}

BENCHMARK(entries_zorv)->Name("read_dump_10000_entries/zorv")->Unit(benchmark::kMillisecond);
BENCHMARK(entries_python)
    ->Name("read_dump_10000_entries/python")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fragments_zorv)->Name("read_and_rank_50000_fragments/zorv")->Unit(benchmark::kMillisecond);
BENCHMARK(fragments_python)
    ->Name("read_and_rank_50000_fragments/python")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv
