#include <benchmark/benchmark.h>

#include <chrono>

#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

// Saving, loading (also of a text log whose groups nest without end) and exit with many events must grow linearly: each
// case is set beside 20 times the same work on a twentieth of the events. Loading is also set beside Python's
// `json.load` of the same events.

namespace zorv {
namespace {

constexpr int many = 200'000;
constexpr int few = many / 20;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::shared_ptr<TLogRoot> tree_of(int count) {
    auto root = TLogRoot::Create();
    ILogGroupRef group;
    root->find_group("bench", group, true);
    for (int i = 0; i < count; ++i) {
        group->AddLog(LK_INFO, "request %d of %s answered with %d", make_format_args(i, "proxy_api", 200), "proxy_api");
    }
    return root;
}

double save_seconds(int count, const std::string& path) {
    const auto root = tree_of(count);
    const auto start = Clock::now();
    root->SaveToFile(path, true);
    return seconds_since(start);
}

double load_seconds(int count, const std::string& path) {
    tree_of(count)->SaveToFile(path, true);
    const auto group = TLogGroup::Create("viewer");
    const auto start = Clock::now();
    if (!group->LoadFromFile(path)) {
        return -1;
    }
    return seconds_since(start);
}

/// A text log whose groups, without indentation, each open inside the one before: a file that a user may pick.
double nested_text_load_seconds(int count, const std::string& path) {
    std::string text = ":std_log=deep.log\n:event_header={time} {type}\n:group_indent=0\n\n";
    for (int i = 0; i < count; ++i) {
        text += "10:00:00.000 Group        g" + std::to_string(i) + "\n";
    }
    if (replace_file(path, bytes_of(text), 0600) != os_error::success) {
        return -1;
    }
    const auto group = TLogGroup::Create("viewer");
    const auto start = Clock::now();
    if (!group->LoadFromFile(path)) {
        return -1;
    }
    return seconds_since(start);
}

double exit_seconds(int count, const std::string& path) {
    log_engine_initialize();
    const ILogDispatcherRef file = new_log_file_dispatcher(path, "{time} {type}", true, nullptr);
    register_dispatcher(file);
    ILogGroupRef group;
    global_log_root()->find_group(".bench", group, true);
    for (int i = 0; i < count; ++i) {
        group->AddLog(LK_INFO, "request %d of %s answered with %d", make_format_args(i, "proxy_api", 200), "proxy_api");
    }
    file->flush();
    const auto start = Clock::now();
    log_engine_finalize();
    return seconds_since(start);
}

template <double (*Measure)(int, const std::string&)>
void ours(benchmark::State& state) {
    const test::Sandbox home;
    for ([[maybe_unused]] auto _ : state) {
        state.SetIterationTime(Measure(many, home.path("bench.binlog")));
    }
    state.SetLabel("1.5");
}

template <double (*Measure)(int, const std::string&)>
void twenty_times_fewer(benchmark::State& state) {
    const test::Sandbox home;
    for ([[maybe_unused]] auto _ : state) {
        // Twenty real runs, not one run times twenty: a single short run is mostly noise.
        double total = 0;
        for (int run = 0; run < many / few; ++run) {
            total += Measure(few, home.path("bench.binlog"));
        }
        state.SetIterationTime(total);
    }
}

constexpr std::string_view python_json_load = R"(
import json, sys, time
text = open(sys.argv[1], 'rb').read().decode('utf-16-le')
decoder, i, objects = json.JSONDecoder(), 0, []
while i < len(text):
    value, i = decoder.raw_decode(text, i)
    objects.append(value)
with open(sys.argv[2], 'w', encoding='utf-8') as out:
    json.dump(objects, out)
start = time.perf_counter()
with open(sys.argv[2], encoding='utf-8') as source:
    json.load(source)
print(time.perf_counter() - start)
)";

void python_load(benchmark::State& state) {
    const test::Sandbox home;
    const std::string json_log = home.path("bench.json");
    tree_of(many)->SaveToFile(json_log, false);
    for ([[maybe_unused]] auto _ : state) {
        state.SetIterationTime(
            std::stod(test::python_output(python_json_load, {json_log, home.path("bench.array.json")})));
    }
}

#define LOG_FILES_CASE(NAME, FUNCTION) \
    BENCHMARK(FUNCTION)->Name(NAME)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)

LOG_FILES_CASE("Save 200000 events as a binary log/zorv", ours<save_seconds>);
LOG_FILES_CASE("Save 200000 events as a binary log/20 x 10000 events", twenty_times_fewer<save_seconds>);
LOG_FILES_CASE("Load 200000 events from a binary log/zorv", ours<load_seconds>);
LOG_FILES_CASE("Load 200000 events from a binary log/20 x 10000 events", twenty_times_fewer<load_seconds>);
LOG_FILES_CASE("Load 200000 events from a binary log/python json.load", python_load);
LOG_FILES_CASE("Load 200000 nested groups from a text log/zorv", ours<nested_text_load_seconds>);
LOG_FILES_CASE("Load 200000 nested groups from a text log/20 x 10000 groups",
               twenty_times_fewer<nested_text_load_seconds>);
LOG_FILES_CASE("Exit with 200000 events/zorv", ours<exit_seconds>);
LOG_FILES_CASE("Exit with 200000 events/20 x 10000 events", twenty_times_fewer<exit_seconds>);

}  // namespace
}  // namespace zorv
