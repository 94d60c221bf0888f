#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "core/base/format.hpp"

namespace zorv {
namespace {

void format_ours(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(format_text("%s: %d of %d (%.2f%%)", "download", 17, 400, 4.25));
    }
}
BENCHMARK(format_ours)->Name("format a log line/zorv");

void format_libc(benchmark::State& state) {
    std::array<char, 100> buffer{};
    for ([[maybe_unused]] auto _ : state) {
        std::snprintf(buffer.data(), buffer.size(), "%s: %d of %d (%.2f%%)", "download", 17, 400, 4.25);
        benchmark::DoNotOptimize(std::string(buffer.data()));
    }
}
BENCHMARK(format_libc)->Name("format a log line/snprintf");

}  // namespace
}  // namespace zorv
