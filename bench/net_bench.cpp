#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "bench/bench_support.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/engine/model/network.file_download.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

bench::Scratch& scratch() {
    static bench::Scratch folder("net");
    return folder;
}

std::int64_t download_mib() {
    // A smaller size can be asked for where the disk is slow.
    const char* mib = std::getenv("ZORV_BENCH_DOWNLOAD_MIB");
    return mib != nullptr ? std::atoll(mib) : 512;
}

constexpr std::string_view server_script = R"(
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_port, flush=True)
server.serve_forever()
)";

/// A loopback server of the folder, which holds one large file of random bytes.
const test::LocalServer& server() {
    static const test::LocalServer served = [] {
        const std::string folder = scratch().root + "/served";
        std::filesystem::create_directories(folder);
        const Descriptor out = Descriptor::open(folder + "/large.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> block(1024 * 1024 / 8);
        for (std::int64_t written = 0; written < download_mib(); ++written) {
            for (auto& word : block) {
                word = random();
            }
            (void)write_all(out.get(), std::as_bytes(std::span(block)));
        }
        return test::LocalServer({test::python, "-B", "-c", std::string(server_script), folder});
    }();
    return served;
}

void download_ours(benchmark::State& state) {
    const std::string url = server().url("large.bin");
    const std::string target = scratch().root + "/ours.bin";
    // The first download also starts the HTTP library and its TLS (about 2 MiB at any file size): its peak is shown
    // apart, and the growth is what the later downloads add to it.
    const long rss_before = bench::max_rss_kib();
    long rss_first = 0;
    for ([[maybe_unused]] auto _ : state) {
        ::unlink(target.c_str());
        const auto downloader = new_file_downloader();
        if (!downloader->DownloadToFile(url, target, nullptr) ||
            !downloader->Waitobject().wait(std::chrono::minutes(10)) || !downloader->Success()) {
            state.SkipWithError(("download failed: " + downloader->StatusText()).c_str());
        }
        if (rss_first == 0) {
            rss_first = bench::max_rss_kib();
        }
    }
    state.counters["MiB"] = static_cast<double>(download_mib());
    state.counters["rss_first_KiB"] = static_cast<double>(rss_first - rss_before);
    state.counters["rss_growth_KiB"] = static_cast<double>(bench::max_rss_kib() - rss_first);
    state.SetLabel("1.2");
}
BENCHMARK(download_ours)
    ->Name("download a large file/zorv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void download_curl(benchmark::State& state) {
    const std::string url = server().url("large.bin");
    const std::string target = scratch().root + "/curl.bin";
    for ([[maybe_unused]] auto _ : state) {
        ::unlink(target.c_str());
        if (!run_program({.arguments = {"curl", "-s", "-f", "-o", target, url}}).succeeded()) {
            state.SkipWithError("curl failed");
        }
    }
}
BENCHMARK(download_curl)
    ->Name("download a large file/curl")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The downloader syncs the file before it takes the target's place, which curl does not do.
void download_curl_sync(benchmark::State& state) {
    const std::string url = server().url("large.bin");
    const std::string target = scratch().root + "/curl.bin";
    for ([[maybe_unused]] auto _ : state) {
        ::unlink(target.c_str());
        if (!run_program({.arguments = {"curl", "-s", "-f", "-o", target, url}}).succeeded() ||
            !run_program({.arguments = {"sync", target}}).succeeded()) {
            state.SkipWithError("curl or sync failed");
        }
    }
}
BENCHMARK(download_curl_sync)
    ->Name("download a large file/curl and sync")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace zorv
