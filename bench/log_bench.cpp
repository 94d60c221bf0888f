#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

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

// A proxy connection's lines of categories that are switched off, as its server is configured by default: each
// object with a group asks its filter (a lock and a look through the switched-on names) before it makes anything. The
// peers are the same calls on an object that keeps every event, and on one without a group (a connection that logs
// nothing).
class TCategoryObject final : public TInterfacedObjectWithLog {
public:
    explicit TCategoryObject(bool filtered) : Ffiltered(filtered) {}
    bool log_wanted(Tlog_kind kind, std::string_view category) override {
        if (!Ffiltered) {
            return true;
        }
        const std::lock_guard lock(Fsync);
        return kind < LK_HINT || std::find(Fon.begin(), Fon.end(), category) != Fon.end();
    }

private:
    bool Ffiltered;
    std::mutex Fsync;
    std::vector<std::string> Fon{"proxy_api"};
};

void switched_off_category(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));  // 0: filtered, 1: without a group, 2: unfiltered
    for ([[maybe_unused]] auto _ : state) {
        const TLogEngineGuard engine;
        TCategoryObject object(mode != 2);
        if (mode != 1) {
            object.set_log_group(global_log_root());
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            object.AddLog(LK_INFO, "response headers size %d (tx %d), clr %d", make_format_args(i, 512, 0),
                          "serverside_request_headers");
            object.AddLog(LK_DEBUG, "data from server %d (tx %d), clr %d", make_format_args(512, 512, i), "data_io");
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (mode == 2) {
            global_log_root()->clear();
        }
    }
    if (mode == 0) {
        state.SetLabel("0.05");
    }
}
BENCHMARK(switched_off_category)
    ->Name("200000 AddLog of switched-off categories/zorv")
    ->Args({100'000, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(switched_off_category)
    ->Name("200000 AddLog of switched-off categories/without the filter")
    ->Args({100'000, 2})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(switched_off_category)
    ->Name("200000 AddLog of switched-off categories/without a group")
    ->Args({100'000, 1})
    ->UseManualTime()
    ->Iterations(3)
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
