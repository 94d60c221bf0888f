#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "bench/bench_support.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/online/iostream.lzma.hpp"
#include "downloader/online/tarball.hpp"
#include "tests/downloader/online/update_fixtures.hpp"

namespace zorv {
namespace {

bench::Scratch& scratch() {
    static bench::Scratch folder("online");
    return folder;
}

// 200 MiB in 400 files: half random bytes, half text-like runs, so that xz has something to do either way.
const std::string& archive() {
    static const std::string path = [] {
        const std::string tree = scratch().root + "/tree";
        std::filesystem::create_directories(tree);
        std::mt19937_64 random(7);
        std::vector<char> block(512 * 1024);
        for (int file = 0; file < 400; ++file) {
            const std::string folder = tree + "/d" + std::to_string(file % 20);
            std::filesystem::create_directories(folder);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = file % 2 == 0 ? static_cast<char>(random()) : static_cast<char>('a' + (i / 7 + file) % 26);
            }
            FILE* out = std::fopen((folder + "/f" + std::to_string(file)).c_str(), "wb");
            std::fwrite(block.data(), 1, block.size(), out);
            std::fclose(out);
        }
        std::string file = scratch().root + "/tree.tar.xz";
        (void)run_program({.arguments = {"tar", "-C", tree, "-cf", scratch().root + "/tree.tar", "."}});
        (void)run_program({.arguments = {"xz", "-1", "-T2", scratch().root + "/tree.tar"}});
        std::filesystem::remove_all(tree);
        return file;
    }();
    return path;
}

void untar_ours(benchmark::State& state) {
    const std::string& source = archive();
    const std::string target = scratch().root + "/ours";
    const long rss_before = bench::max_rss_kib();
    for ([[maybe_unused]] auto _ : state) {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        TTarBallReader reader;
        reader.OpenFromStream(TXZFileReaderStream::CreateReader(source));
        if (reader.extract(target) != 400 || !reader.end_block_reached()) {
            state.SkipWithError("extraction failed");
        }
    }
    state.counters["RSS growth MiB"] = static_cast<double>(bench::max_rss_kib() - rss_before) / 1024;
    state.SetLabel("1.3");
}
BENCHMARK(untar_ours)->Name("untar 200 MiB tar.xz/zorv")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void untar_tar(benchmark::State& state) {
    const std::string& source = archive();
    const std::string target = scratch().root + "/tar";
    for ([[maybe_unused]] auto _ : state) {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        if (!run_program({.arguments = {"tar", "-xJf", source, "-C", target}}).succeeded()) {
            state.SkipWithError("tar failed");
        }
    }
}
BENCHMARK(untar_tar)->Name("untar 200 MiB tar.xz/tar")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// An update of 256 MiB offered by a signed answer and served over loopback HTTP, installed by the bundle (download to
// ".part", SHA-1, fsync, rename) against curl writing the same file, with and without a sync of it.
struct UpdateOffer {
    UpdateOffer() : server(home), files(home) {
        const std::string body(256 << 20, 'u');
        (void)files.write("update.bin", body);
        target = home.make_folder("app") + "/update.bin";
        server.answer("status=have_update\nupdate_flavor=version\ndl_count=1\ndownload_link_0=" +
                      files.url("update.bin") + "\nfile_hash_0=" + sha1_hex(bytes_of(body)) +
                      "\nfile_size_0=" + std::to_string(body.size()) + "\ntarget_path_0=" + target + "\n");
    }
    static std::string sha1_hex(ByteView data) {
        const std::string file = scratch().root + "/hash.bin";
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), out);
        std::fclose(out);
        return output_of({"sha1sum", file}).substr(0, 40);
    }
    test::Sandbox home;
    UpdateServer server;
    test::HttpPeer files;
    std::string target;
};

UpdateOffer& offer() {
    static UpdateOffer the_offer;
    return the_offer;
}

void update_download_ours(benchmark::State& state) {
    UpdateOffer& o = offer();
    for ([[maybe_unused]] auto _ : state) {
        const Bundle b(o.server.services);
        b.recorder->install = true;
        if (!b.check() || b.recorder->seen().back() != EOnlineBundleStatus::obs_updating_success) {
            state.SkipWithError("the update was not installed");
        }
    }
}
BENCHMARK(update_download_ours)
    ->Name("update download 256 MiB/zorv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void update_download_curl(benchmark::State& state, bool sync) {
    UpdateOffer& o = offer();
    const std::string file = o.target + ".curl";
    for ([[maybe_unused]] auto _ : state) {
        if (!run_program({.arguments = {"curl", "-s", "-o", file, o.files.url("update.bin")}}).succeeded() ||
            (sync && !run_program({.arguments = {"sync", file}}).succeeded())) {
            state.SkipWithError("curl failed");
        }
    }
}
BENCHMARK_CAPTURE(update_download_curl, plain, false)
    ->Name("update download 256 MiB/curl")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(update_download_curl, synced, true)
    ->Name("update download 256 MiB/curl+sync")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace zorv
