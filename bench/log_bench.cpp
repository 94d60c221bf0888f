#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>

#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

std::int64_t heap_in_use() {
    malloc_trim(0);
    return static_cast<std::int64_t>(mallinfo2().uordblks);
}

// The same work on Python's side: records go through a queue to a writer thread that appends them to a file.
constexpr std::string_view python_logging = R"(
import logging, logging.handlers, queue, sys, time, os
count, path, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
logger = logging.getLogger("bench")
logger.setLevel(logging.INFO)
records = queue.SimpleQueue()
logger.addHandler(logging.handlers.QueueHandler(records))
handler = logging.FileHandler(path, encoding="utf-8")
handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)-12s %(name)s %(message)s"))
listener = logging.handlers.QueueListener(records, handler)
listener.start()
start = time.perf_counter()
for i in range(count):
    if mode == "write":
        logger.info("request %d of %s answered with %d", i, "proxy_api", 200)
    else:
        logger.debug("request %d of %s answered with %d", i, "proxy_api", 200)
listener.stop()
print(time.perf_counter() - start)
)";

double python_seconds(int count, const std::string& path, const char* mode) {
    return std::stod(test::python_output(python_logging, {std::to_string(count), path, mode}));
}

// Events with a category, through the group's adding family, written by the text log dispatcher; flushed.
void add_log_to_file(benchmark::State& state) {
    const test::Sandbox home;
    const auto count = static_cast<int>(state.range(0));
    double bytes_per_event = 0;
    for ([[maybe_unused]] auto _ : state) {
        const TLogEngineGuard engine;
        const ILogDispatcherRef file = new_log_file_dispatcher(home.path("bench.log"), "{time} {type}", true, nullptr);
        register_dispatcher(file);
        ILogGroupRef group;
        global_log_root()->find_group(".bench", group, true);
        const std::int64_t before = heap_in_use();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            group->AddLog(LK_INFO, "request %d of %s answered with %d", make_format_args(i, "proxy_api", 200),
                          "proxy_api");
        }
        file->flush();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes_per_event = static_cast<double>(heap_in_use() - before) / count;
    }
    state.counters["bytes per event"] = bytes_per_event;
    state.SetLabel("1");
}
BENCHMARK(add_log_to_file)
    ->Name("AddLog with a category to the text file, 10000 events/zorv")
    ->Arg(10'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(add_log_to_file)
    ->Name("AddLog with a category to the text file, 200000 events/zorv")
    ->Arg(200'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void python_to_file(benchmark::State& state) {
    const test::Sandbox home;
    for ([[maybe_unused]] auto _ : state) {
        state.SetIterationTime(python_seconds(static_cast<int>(state.range(0)), home.path("python.log"), "write"));
    }
}
BENCHMARK(python_to_file)
    ->Name("AddLog with a category to the text file, 10000 events/python logging")
    ->Arg(10'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(python_to_file)
    ->Name("AddLog with a category to the text file, 200000 events/python logging")
    ->Arg(200'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Refused (a debug event in a group that discards them) and folded (a repeat of the last event) calls keep nothing.
void refused_and_folded(benchmark::State& state) {
    const test::Sandbox home;
    const auto count = static_cast<int>(state.range(0));
    double bytes_kept = 0;
    for ([[maybe_unused]] auto _ : state) {
        const TLogEngineGuard engine;
        ILogGroupRef group;
        global_log_root()->find_group(".bench", group, true);
        group->AddLog(LK_INFO, "the same again", "proxy_api");
        const std::int64_t before = heap_in_use();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; i += 2) {
            group->AddLog(LK_DEBUG, "request %d", make_format_args(i), "proxy_api");
            group->AddLog(LK_INFO, "the same again", "proxy_api");
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes_kept = static_cast<double>(heap_in_use() - before);
    }
    state.counters["bytes kept"] = bytes_kept;
}
BENCHMARK(refused_and_folded)
    ->Name("a million refused or folded AddLog/zorv")
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void python_refused(benchmark::State& state) {
    const test::Sandbox home;
    for ([[maybe_unused]] auto _ : state) {
        state.SetIterationTime(python_seconds(static_cast<int>(state.range(0)), home.path("python.log"), "refuse"));
    }
}
BENCHMARK(python_refused)
    ->Name("a million refused or folded AddLog/python logging")
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv
