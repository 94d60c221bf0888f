#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "bench/bench_support.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.walk.hpp"
#include "core/platform/spawn.hpp"

namespace zorv {
namespace {

bench::Scratch& scratch() {
    static bench::Scratch folder("files");
    return folder;
}

std::int64_t copy_size() {
    // A smaller size can be asked for where the disk is slow.
    const char* mib = std::getenv("ZORV_BENCH_COPY_MIB");
    return mib != nullptr ? std::atoll(mib) : 1024;
}

const std::string& copy_source() {
    static const std::string path = [] {
        std::string file = scratch().root + "/source.bin";
        const Descriptor out = Descriptor::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> block(1024 * 1024 / 8);
        for (std::int64_t written = 0; written < copy_size(); ++written) {
            for (auto& word : block) {
                word = random();
            }
            (void)write_all(out.get(), std::as_bytes(std::span(block)));
        }
        return file;
    }();
    return path;
}

void copy_ours(benchmark::State& state) {
    const std::string& source = copy_source();
    const std::string target = scratch().root + "/ours.bin";
    const long rss_before = bench::max_rss_kib();
    for ([[maybe_unused]] auto _ : state) {
        ::unlink(target.c_str());
        if (copy_file_ex(source, target, true) != 0) {
            state.SkipWithError("copy failed");
        }
    }
    state.counters["MiB"] = static_cast<double>(copy_size());
    state.counters["rss_growth_KiB"] = static_cast<double>(bench::max_rss_kib() - rss_before);
    state.SetLabel("1.2");
}
BENCHMARK(copy_ours)->Name("copy a large file/zorv")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void copy_cp(benchmark::State& state) {
    const std::string& source = copy_source();
    const std::string target = scratch().root + "/cp.bin";
    for ([[maybe_unused]] auto _ : state) {
        ::unlink(target.c_str());
        if (!run_program({.arguments = {"cp", source, target}}).succeeded()) {
            state.SkipWithError("cp failed");
        }
    }
}
BENCHMARK(copy_cp)->Name("copy a large file/cp")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const std::string& walk_tree() {
    static const std::string root = [] {
        std::string folder = scratch().root + "/tree";
        for (int d = 0; d < 100; ++d) {
            const std::string inner = folder + "/folder" + std::to_string(d);
            std::filesystem::create_directories(inner);
            for (int f = 0; f < 1000; ++f) {
                ::close(::open((inner + "/file" + std::to_string(f) + ".part").c_str(), O_CREAT | O_WRONLY, 0644));
            }
        }
        return folder;
    }();
    return root;
}

void walk_ours(benchmark::State& state) {
    using enum EWalkThroughParsingOption;
    const std::string& root = walk_tree();
    std::vector<std::string> files;
    for ([[maybe_unused]] auto _ : state) {
        find_files_ex(files, root, "*", {include_normal, include_hidden}, {include_normal, include_hidden},
                      {EWalkThroughRecurseOption::recurse_dir, EWalkThroughRecurseOption::recurse_hidden});
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["entries"] = static_cast<double>(files.size());
    state.SetLabel("1.5");
}
BENCHMARK(walk_ours)->Name("walk 100000 files/zorv")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void walk_find(benchmark::State& state) {
    const std::string& root = walk_tree();
    for ([[maybe_unused]] auto _ : state) {
        const ProgramResult result = run_program({.arguments = {"find", root, "-mindepth", "1"}});
        benchmark::DoNotOptimize(result.output.data());
    }
}
BENCHMARK(walk_find)->Name("walk 100000 files/find")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace zorv
