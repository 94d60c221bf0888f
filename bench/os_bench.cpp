#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

constexpr std::size_t capture_bytes = 200'000'000;
constexpr int python_spawns = 300;
/// One line of the output below, with its line end.
constexpr std::string_view output_line = "[download]  42.1% of ~ 120.00MiB at  3.20MiB/s ETA 00:27 (frag 12/80)\n";
/// The last line is cut short by the size and has no end: it still counts.
constexpr std::size_t capture_lines = (capture_bytes + output_line.size() - 1) / output_line.size();

/// 200 MB of engine-like lines.
const std::string& output_file() {
    static const test::Sandbox sandbox("bench");
    static const std::string file = [] {
        std::string path = sandbox.path("lines.txt");
        test::output_of(
            {"sh", "-c",
             "yes '" + std::string(trim(output_line)) + "' | head -c " + std::to_string(capture_bytes) + " > \"$0\"",
             path});
        return path;
    }();
    return file;
}

long peak_kilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// The engine driver's side: it looks at every line.
struct LineCounter : IAppStdHandleSink {
    std::size_t lines = 0;
    void OnStdOut(const std::shared_ptr<IRunApp>& /*app*/, const std::vector<std::string>& chunk) override {
        lines += chunk.size();
    }
    void OnStdErr(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& chunk) override {
        OnStdOut(app, chunk);
    }
};

void capture_ours(benchmark::State& state) {
    const std::string& file = output_file();
    const long before = peak_kilobytes();
    for ([[maybe_unused]] auto _ : state) {
        const auto app = new_run_app_argv({"cat", file});
        const auto counter = std::make_shared<LineCounter>();
        if (state.range(0) != 0) {
            app->register_sink(counter);
        }
        app->set_line_split(true);
        app->set_record_stdout(false);
        app->set_record_stderr(false);
        if (!app->run(false)) {
            state.SkipWithError("the run failed");
        } else if (state.range(0) != 0 && counter->lines != capture_lines) {
            state.SkipWithError("the sink got the wrong number of lines");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * capture_bytes));
    state.counters["peak growth MiB"] = static_cast<double>(peak_kilobytes() - before) / 1024;
    state.SetLabel("3");
}
BENCHMARK(capture_ours)
    ->Name("capture 200 MB of output lines/zorv")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(capture_ours)
    ->Name("capture 200 MB of output lines into a sink/zorv")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void capture_cat(benchmark::State& state) {
    const std::string& file = output_file();
    for ([[maybe_unused]] auto _ : state) {
        std::optional<ChildProcess> child =
            ChildProcess::spawn({.arguments = {"sh", "-c", "cat \"$0\" | cat > /dev/null", file}});
        if (!child || child->wait() != 0) {
            state.SkipWithError("the pipe failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * capture_bytes));
}
BENCHMARK(capture_cat)
    ->Name("capture 200 MB of output lines/| cat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(capture_cat)
    ->Name("capture 200 MB of output lines into a sink/| cat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void spawn_ours(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        const auto app = new_run_app_argv({"true"});
        if (!app->run(false)) {
            state.SkipWithError("the run failed");
        }
    }
    state.SetLabel("1.5");
}
BENCHMARK(spawn_ours)->Name("spawn to exit/zorv")->Unit(benchmark::kMicrosecond)->UseRealTime();

void spawn_python(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        const std::string seconds = test::python_output(
            "import subprocess, sys, time\n"
            "n = int(sys.argv[1])\n"
            "start = time.perf_counter()\n"
            "for _ in range(n):\n"
            "    subprocess.run(['true'], stdout=subprocess.PIPE, stderr=subprocess.PIPE)\n"
            "print((time.perf_counter() - start) / n)",
            {std::to_string(python_spawns)});
        state.SetIterationTime(std::stod(std::string(trim(seconds))));
    }
}
BENCHMARK(spawn_python)
    ->Name("spawn to exit/subprocess.run")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
}  // namespace zorv
