#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

constexpr int cached_jobs = 1000;

/// A working folder of 1,000 cached downloads with information of a realistic size, removed at the end.
struct CachedJobs {
    std::string root;
    CachedJobs() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-driver-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        JsonArray formats;
        for (int f = 0; f < 30; ++f) {
            formats.push_back(JsonObject{{"format_id", std::to_string(100 + f)},
                                         {"ext", "mp4"},
                                         {"vcodec", "avc1.4d401f"},
                                         {"acodec", "mp4a.40.2"},
                                         {"width", 640},
                                         {"height", 360},
                                         {"tbr", 900.5},
                                         {"url", "https://cdn.example/v?sig=abc"},
                                         {"protocol", "https"}});
        }
        for (int i = 0; i < cached_jobs; ++i) {
            TProgressBloc bloc;
            bloc.init(true);
            bloc.request.url = "https://site.example/video/" + std::to_string(i);
            const std::string hash = bloc.request.build_url_hash();
            JsonObject info{{"_type", "video"},
                            {"id", std::to_string(i)},
                            {"title", "Video " + std::to_string(i)},
                            {"ext", "mp4"},
                            {"formats", formats},
                            {"duration", 125.5},
                            {"creation_timestamp", 1'700'000'000}};
            JsonObject progress;
            bloc.json_write(progress);
            static_cast<void>(replace_file(root + "/" + hash + ".info", bytes_of(write_json(info)), 0600));
            static_cast<void>(replace_file(root + "/" + hash + ".progress", bytes_of(write_json(progress)), 0600));
        }
    }
    ~CachedJobs() { std::filesystem::remove_all(root); }
};

CachedJobs& cached() {
    static CachedJobs folder;
    return folder;
}

class Counter : public IMediaDownloaderCacheClient {
public:
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                       const std::shared_ptr<Ivideo_downloader>&) override {}
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t entries) override { loaded = entries; }
    std::atomic<std::int32_t> loaded = 0;
};

void reload_ours(benchmark::State& state) {
    const std::string folder = cached().root;
    for ([[maybe_unused]] auto _ : state) {
        auto repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(folder);
        auto counter = std::make_shared<Counter>();
        repository->load_cache(counter);
        repository->wait_cache_loaded();
        if (counter->loaded != cached_jobs) {
            state.SkipWithError("not every cached download was loaded");
        }
    }
    state.SetLabel("3");
}
BENCHMARK(reload_ours)->Name("reload 1000 cached downloads/zorv")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files read and parsed by Python's json module, in one process.
void reload_python(benchmark::State& state) {
    const std::string folder = cached().root;
    const std::string script =
        "import json,os,sys\n"
        "d=sys.argv[1]\n"
        "n=sum(1 for f in os.listdir(d) if f.endswith(('.info','.progress')) and json.load(open(os.path.join(d,f))))\n";
    for ([[maybe_unused]] auto _ : state) {
        if (!run_program({.arguments = {test::python, "-c", script, folder}}).succeeded()) {
            state.SkipWithError("python failed");
        }
    }
}
BENCHMARK(reload_python)->Name("reload 1000 cached downloads/python")->Unit(benchmark::kMillisecond)->UseRealTime();

// A large file (about 16 MB) on the local media site.
struct LargeFile {
    test::Sandbox sandbox{"download-bench"};
    test::MediaSite site{sandbox};
    LargeFile() {
        test::output_of({"ffmpeg", "-v", "error", "-y", "-stream_loop", "7", "-i", site.file("big.mp4"), "-c", "copy",
                         site.file("large.mp4")});
    }
};

LargeFile& large() {
    static LargeFile file;
    return file;
}

// Information, download, conversion and the move to the final folder through the three queues.
void download_ours(benchmark::State& state) {
    LargeFile& site = large();
    ydl_wrapper::locate_engines(false);
    int round = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::string work = site.sandbox.make_folder("ours/work" + std::to_string(round));
        const std::string videos = site.sandbox.make_folder("ours/videos" + std::to_string(round++));
        auto repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(work);
        repository->set_final_folder(videos);
        TFullRequest request;
        request.url = site.site.url("large.mp4");
        bool created = false;
        auto job = repository->create_downloader(request, created);
        const bool done = job->start() && test::eventually([&] {
                              return job->state() == eydl_state::yst_finishing || is_error_state(job->state());
                          }) &&
                          job->finish({}, false);
        if (!done) {
            state.SkipWithError(("the download failed: " + job->message()).c_str());
        }
    }
    state.SetLabel("1.6");
}
BENCHMARK(download_ours)
    ->Name("download a 16 MB file/zorv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The bare engine: its information, its download, then FFmpeg's copy into the final file.
void download_bare(benchmark::State& state) {
    LargeFile& site = large();
    int round = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::string work = site.sandbox.make_folder("bare/work" + std::to_string(round++));
        const std::string url = site.site.url("large.mp4");
        const std::vector<std::string> common{"yt-dlp", "--ignore-config", "--no-colors"};
        std::vector<std::string> info = common;
        info.insert(info.end(), {"--dump-single-json", "--", url});
        std::vector<std::string> fetch = common;
        fetch.insert(fetch.end(), {"-o", work + "/v.%(ext)s", "--", url});
        const bool done = run_program({.arguments = info}).succeeded() &&
                          run_program({.arguments = fetch}).succeeded() &&
                          run_program({.arguments = {"ffmpeg", "-v", "error", "-y", "-i", work + "/v.mp4", "-map", "0",
                                                     "-c", "copy", work + "/final.mp4"}})
                              .succeeded();
        if (!done) {
            state.SkipWithError("the bare engine failed");
        }
    }
}
BENCHMARK(download_bare)
    ->Name("download a 16 MB file/engine+ffmpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace zorv
