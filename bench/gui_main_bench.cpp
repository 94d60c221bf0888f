// The main window with 1,000 downloads in its list, beside a plain QTreeView over a QStandardItemModel of 1,000 rows.
//
// "MainLoopTurn": the longest turn of the event loop while four real downloads (the engine against the local media
// site's slow file) report their progress; the plain view gets four rows changed as often as the driver reports. The
// turn is measured as the lateness of a 5 ms timer, so it is what a click or a repaint would wait at most; the window
// must stay below 100 ms ("max_turn_ms"), which the target ratio of 20 beside the plain view's few milliseconds stands
// for.
// "IdleCpu": processor time of the whole process over 3 s of an idle event loop with the same 1,000 rows, once the
// downloads are stopped; under 1 % of a core ("cpu_pct"). The counters also give the resident memory of the process
// with the window ("rss_MiB", under 200 MiB) beside that of the bare Qt application before any window was made
// ("bare_rss_MiB").

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include "downloader/gui/main/main.download_list.hpp"
#include "downloader/gui/main/main.main_form.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr int rows = 1000;
constexpr int running = 4;
constexpr auto measured = std::chrono::seconds(3);

/// The resident memory of the process now, in MiB.
double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The processor time of the calling thread, in seconds.
double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct TTurn {
    double seconds = 0;  ///< how long the loop was held by other work
    double cpu = 0;      ///< of which the main thread computed; the rest it waited or was not scheduled
};

/// Runs the event loop for `span` and answers its longest turn.
TTurn longest_turn(std::chrono::milliseconds span) {
    constexpr auto interval = std::chrono::milliseconds(5);
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(interval);
    auto last = clock_type::now();
    double last_cpu = thread_cpu_seconds();
    TTurn worst;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = clock_type::now();
        const double cpu = thread_cpu_seconds();
        const double held = std::chrono::duration<double>(now - last - interval).count();
        if (held > worst.seconds) {
            worst = {held, cpu - last_cpu};
        }
        last = now;
        last_cpu = cpu;
    });
    post_to(loop, span, [&loop] { loop.quit(); });
    probe.start();
    last = clock_type::now();
    last_cpu = thread_cpu_seconds();
    loop.exec();
    return worst;
}

/// The processor time of the process while its event loop idles for `span`, in seconds.
double idle_cpu(std::chrono::milliseconds span) {
    QEventLoop loop;
    const double before = cpu_seconds();
    post_to(loop, span, [&loop] { loop.quit(); });
    loop.exec();
    return cpu_seconds() - before;
}

/// The program as it runs: settings, the real repository with its engines, the window with 1,000 rows.
struct Program {
    test::Sandbox sandbox;
    test::MediaSite site{sandbox};
    double bare_rss = 0;
    std::shared_ptr<IDownloadRepository> repository;
    std::unique_ptr<TZorvDownloaderMainForm> window;
    std::vector<std::shared_ptr<Ivideo_downloader>> downloads;

    Program() {
        QApplication& application = test::qt_application();
        theme().attach(application);
        install_qt_main_thread();
        bare_rss = rss_mib();
        ydl_wrapper::locate_engines(false);
        const std::string out = sandbox.make_folder("OUT");
        const std::string work = sandbox.make_folder("WORK");
        get_argument_parser()->set_command_line({"ZorvDownloader", "-o", out, "-wf", work});
        get_app_settings()->build_settings(sandbox.path("settings.json"), declare_downloader_settings);
        (void)get_app_settings()->wait_settings_loaded(10'000);
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(work);
        repository->set_final_folder(out);
        repository->set_limits(running, running, running);
        window = create_main_form(repository, {});
        window->resize(1280, 800);
        window->show();
        window->post_init_start();
        for (int i = running; i < rows; ++i) {
            TFullRequest request;
            request.init("https://videos.example/watch/" + std::to_string(i), {}, 0);
            bool created = false;
            (void)repository->create_downloader(request, created);
        }
        for (int i = 0; i < running; ++i) {
            const TAddResult added = window->analyse_url(site.url("slow/big.mp4"), erequest_origin::request_origin_user,
                                                         {}, {{"X-Copy", std::to_string(i)}});
            if (added.job) {
                downloads.push_back(added.job);
            }
        }
        window->list_model().drain_pending();
    }

    /// Starts the four downloads and waits until each runs.
    bool run_downloads() {
        const auto all_in = [this](eydl_state state) {
            return std::all_of(downloads.begin(), downloads.end(),
                               [state](const auto& job) { return job->state() == state; });
        };
        if (!test::process_events_until([&] { return all_in(eydl_state::yst_info_avail); }, 120'000)) {
            return false;
        }
        // Each its own file, so that no download that ends early asks about an existing one.
        for (std::size_t i = 0; i < downloads.size(); ++i) {
            (void)downloads[i]->set_final_name("big " + std::to_string(i));
            (void)downloads[i]->start();
        }
        return test::process_events_until([&] { return all_in(eydl_state::yst_downloading); }, 120'000);
    }

    void stop_downloads() {
        for (const auto& job : downloads) {
            (void)job->stop();
        }
        (void)test::process_events_until(
            [this] {
                return std::none_of(downloads.begin(), downloads.end(),
                                    [](const auto& job) { return is_active_state(job->state()); });
            },
            60'000);
    }
};

std::unique_ptr<Program>& program_slot() {
    static std::unique_ptr<Program> instance;
    return instance;
}

Program& program() {
    if (!program_slot()) {
        program_slot() = std::make_unique<Program>();
    }
    return *program_slot();
}

/// Closes the window as the program does, so that no run and no server outlives the benchmark.
void end_program() {
    if (auto& p = program_slot()) {
        p->window->close();
        (void)test::process_events_until([&] { return p->window->closed_down(); }, 60'000);
        p.reset();
    }
}

/// The plain peer: 1,000 rows of text, four of which change as a running row does.
struct PlainList {
    // Its widgets need the application, also when this case runs alone.
    QApplication& application = test::qt_application();
    QStandardItemModel model{rows, 5};
    QTreeView view;
    PlainList() {
        for (int row = 0; row < rows; ++row) {
            model.setItem(row, 0, new QStandardItem(QStringLiteral("https://videos.example/watch/%1").arg(row)));
            for (int column = 1; column < 5; ++column) {
                model.setItem(row, column, new QStandardItem(QStringLiteral("-")));
            }
        }
        view.setModel(&model);
        view.resize(1280, 800);
        view.show();
    }
};

void BM_MainLoopTurn_zorv(benchmark::State& state) {
    Program& p = program();
    if (p.downloads.size() != running || !p.run_downloads()) {
        state.SkipWithError("the four downloads did not start");
        return;
    }
    TTurn worst;
    const double cpu_before = thread_cpu_seconds();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        const TTurn turn = longest_turn(measured);
        worst = turn.seconds > worst.seconds ? turn : worst;
        state.SetIterationTime(turn.seconds);
    }
    state.counters["max_turn_ms"] = worst.seconds * 1000;
    state.counters["its_cpu_ms"] = worst.cpu * 1000;
    state.counters["main_cpu_pct"] =
        100 * (thread_cpu_seconds() - cpu_before) /
        (static_cast<double>(state.iterations()) * std::chrono::duration<double>(measured).count());
    state.counters["rows"] = p.window->list_model().rowCount();
    p.stop_downloads();
    state.SetLabel("20");
}

void BM_MainLoopTurn_plainview(benchmark::State& state) {
    PlainList list;
    // The driver reports progress at most twice a second per download.
    QTimer progress;
    progress.setInterval(500 / running);
    int tick = 0;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const int row = tick % running;
        list.model.item(row, 2)->setText(QStringLiteral("%1 %").arg(++tick % 100));
        list.model.item(row, 3)->setText(QStringLiteral("%1 KiB/s").arg(tick));
    });
    progress.start();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        state.SetIterationTime(longest_turn(measured).seconds);
    }
}

void BM_IdleCpu_zorv(benchmark::State& state) {
    Program& p = program();
    p.stop_downloads();
    double cpu = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        cpu = idle_cpu(measured);
        state.SetIterationTime(cpu);
    }
    state.counters["cpu_pct"] = 100 * cpu / std::chrono::duration<double>(measured).count();
    state.counters["rss_MiB"] = rss_mib();
    state.counters["bare_rss_MiB"] = p.bare_rss;
    state.SetLabel("10");
}

void BM_IdleCpu_plainview(benchmark::State& state) {
    PlainList list;
    (void)test::process_events_for(500);  // its first layout and paint are no idle time
    for (auto _ : state) {                // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        // A floor of one millisecond keeps the ratio defined when the plain view uses no measurable time at all.
        state.SetIterationTime(std::max(idle_cpu(measured), 0.001));
    }
}

BENCHMARK(BM_MainLoopTurn_zorv)
    ->Name("MainLoopTurn/zorv")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainLoopTurn_plainview)
    ->Name("MainLoopTurn/plainview")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu_zorv)->Name("IdleCpu/zorv")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu_plainview)
    ->Name("IdleCpu/plainview")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zorv::end_program();
    return 0;
}
