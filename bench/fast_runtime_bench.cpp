#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base/fast_runtime.hpp"
#include "core/base/strings.hpp"

namespace zorv {
namespace {

constexpr std::size_t sizes[] = {64, 256, 4096, 16 << 20};
constexpr const char* size_names[] = {"64 B", "256 B", "4 KiB", "16 MiB"};

// Text-like bytes with the part only at the very end, so that the whole text is searched.
std::string haystack(std::size_t size) {
    std::mt19937 random(1);
    std::string text(size, ' ');
    constexpr std::string_view letters = "etaoinshrdlucmfwypvbgkjqxz   ";
    for (char& c : text) {
        c = letters[random() % letters.size()];
    }
    text.replace(size - 8, 8, "needle!?");
    return text;
}

void search(benchmark::State& state, bool ours) {
    const std::string text = haystack(sizes[state.range(0)]);
    const std::string_view part = "needle!?";
    for ([[maybe_unused]] auto _ : state) {
        if (ours) {
            benchmark::DoNotOptimize(fast_runtime::pos_a(part, text));
        } else {
            benchmark::DoNotOptimize(memmem(text.data(), text.size(), part.data(), part.size()));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    if (ours) {
        state.SetLabel("1.5");
    }
}

void search_terminated(benchmark::State& state, bool ours) {
    const std::string text = haystack(sizes[state.range(0)]);
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(ours ? fast_runtime::strstr_a(text.c_str(), "needle!?")
                                      : std::strstr(text.c_str(), "needle!?"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    if (ours) {
        state.SetLabel("1.5");
    }
}

void copy(benchmark::State& state, bool ours) {
    const std::size_t size = sizes[state.range(0)];
    std::vector<char> source(size, 'x');
    std::vector<char> target(size);
    for ([[maybe_unused]] auto _ : state) {
        if (ours) {
            fast_runtime::move_bytes(target.data(), source.data(), size);
        } else {
            std::memcpy(target.data(), source.data(), size);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    if (ours) {
        state.SetLabel("1.5");
    }
}

// The searches that the byte-string and text units make: the library's own against the dispatched routines.
void find_view(benchmark::State& state, bool ours) {
    const std::string text = haystack(sizes[state.range(0)]);
    const std::string_view part = "needle!?";
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(ours ? fast_runtime::pos_a(part, text) != 0
                                      : std::string_view(text).find(part) != std::string_view::npos);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void find_ignoring_case(benchmark::State& state, bool ours) {
    const std::string text = haystack(sizes[state.range(0)]);
    const std::string_view part = "NEEDLE!?";
    for ([[maybe_unused]] auto _ : state) {
        // The peer is the plain search that the text helpers made before they took the dispatched one.
        const auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
        benchmark::DoNotOptimize(ours ? fast_runtime::pos_a_ci(part, text) != 0
                                      : std::search(text.begin(), text.end(), part.begin(), part.end(), same) !=
                                            text.end());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A byte, as the runner seeks line ends in a child's output.
void find_byte(benchmark::State& state, bool ours) {
    std::string text = haystack(sizes[state.range(0)]);
    text.back() = '\n';
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(ours ? fast_runtime::char_pos_a('\n', text, 0)
                                      : static_cast<std::ptrdiff_t>(std::string_view(text).find('\n')));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void compare_equal(benchmark::State& state, bool ours) {
    const std::string a = haystack(sizes[state.range(0)]);
    // A copy of its own, so that no side compares a block with itself at the same address.
    const std::string b = a;  // NOLINT(performance-unnecessary-copy-initialization)
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(ours ? fast_runtime::compare_bytes(a.data(), b.data(), a.size())
                                      : std::memcmp(a.data(), b.data(), a.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

void register_all() {
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): the library keeps and frees what is registered
    for (int index = 0; index < 4; ++index) {
        const std::string size = size_names[index];
        benchmark::RegisterBenchmark(("search " + size + "/zorv").c_str(), search, true)->Arg(index);
        benchmark::RegisterBenchmark(("search " + size + "/memmem").c_str(), search, false)->Arg(index);
        benchmark::RegisterBenchmark(("strstr " + size + "/zorv").c_str(), search_terminated, true)->Arg(index);
        benchmark::RegisterBenchmark(("strstr " + size + "/glibc").c_str(), search_terminated, false)->Arg(index);
        benchmark::RegisterBenchmark(("copy " + size + "/zorv").c_str(), copy, true)->Arg(index);
        benchmark::RegisterBenchmark(("copy " + size + "/memcpy").c_str(), copy, false)->Arg(index);
        benchmark::RegisterBenchmark(("find " + size + "/zorv").c_str(), find_view, true)->Arg(index);
        benchmark::RegisterBenchmark(("find " + size + "/string_view").c_str(), find_view, false)->Arg(index);
        benchmark::RegisterBenchmark(("find a byte " + size + "/zorv").c_str(), find_byte, true)->Arg(index);
        benchmark::RegisterBenchmark(("find a byte " + size + "/memchr").c_str(), find_byte, false)->Arg(index);
        benchmark::RegisterBenchmark(("compare " + size + "/zorv").c_str(), compare_equal, true)->Arg(index);
        benchmark::RegisterBenchmark(("compare " + size + "/memcmp").c_str(), compare_equal, false)->Arg(index);
        benchmark::RegisterBenchmark(("find ignoring case " + size + "/zorv").c_str(), find_ignoring_case, true)
            ->Arg(index);
        benchmark::RegisterBenchmark(("find ignoring case " + size + "/std::search").c_str(), find_ignoring_case, false)
            ->Arg(index);
    }
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
}

const bool registered = (register_all(), true);

}  // namespace
}  // namespace zorv
