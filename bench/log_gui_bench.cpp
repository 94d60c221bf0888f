// The log tree view against a plain QTreeView over a flat list model of the same size: opening a log of 100,000
// events, and following 10,000 new events. The plain view creates nothing per row, while every row of the log tree is
// the display item of its event; what counts is that the open stays far below 300 ms and that 10,000 events a second
// leave the main thread most of each second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <QAbstractListModel>
#include <QApplication>
#include <QTreeView>

#include "core/log/log_objects.hpp"
#include "downloader/gui/log/log_gui.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

constexpr int opened_events = 100'000;
constexpr int live_events = 10'000;

/// What a plain view shows: one text per row.
class FlatModel final : public QAbstractListModel {
public:
    explicit FlatModel(int rows) {
        texts_.reserve(rows);
        for (int i = 0; i < rows; ++i) {
            texts_.push_back(QStringLiteral("12:00:00.000 request %1 of proxy_api answered with 200").arg(i));
        }
    }
    [[nodiscard]] int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(texts_.size());
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(texts_[index.row()]) : QVariant();
    }
    void append(int rows) {
        const int first = static_cast<int>(texts_.size());
        beginInsertRows({}, first, first + rows - 1);
        for (int i = 0; i < rows; ++i) {
            texts_.push_back(QStringLiteral("12:00:00.000 request %1 of proxy_api answered with 200").arg(first + i));
        }
        endInsertRows();
    }

private:
    std::vector<QString> texts_;
};

void setup() {
    static const bool done = [] {
        QApplication& application = test::qt_application();
        theme().attach(application);
        theme().set_animations_enabled(false);
        install_qt_main_thread();
        return true;
    }();
    (void)done;
}

ILogRootRef log_of(int events) {
    ILogRootRef root = new_log_root();
    for (int i = 0; i < events; ++i) {
        root->AddLog(LK_INFO, "request %d of %s answered with %d", FormatArgs(make_format_args(i, "proxy_api", 200)));
    }
    return root;
}

/// Draws what is visible, as the first show does.
void paint(QTreeView& view) {
    view.viewport()->repaint();
}

void BM_LogTreeOpen_zorv(benchmark::State& state) {
    setup();
    const TLogEngineGuard engine;
    const ILogRootRef root = log_of(opened_events);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        TZorvLogTreeview view;
        view.resize(800, 600);
        view.show();
        view.set_display_root(root);
        paint(view);
        benchmark::DoNotOptimize(view.model_of().rowCount());
        state.PauseTiming();
        view.set_display_root(nullptr);
        state.ResumeTiming();
    }
    state.SetLabel("50");
}

void BM_LogTreeOpen_flat(benchmark::State& state) {
    setup();
    FlatModel model(opened_events);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        QTreeView view;
        view.resize(800, 600);
        view.show();
        view.setModel(&model);
        paint(view);
        benchmark::DoNotOptimize(view.model()->rowCount());
    }
}

/// The main thread's work for 10,000 events that other threads added: their rows, and a repaint.
void BM_LogTreeFollow_zorv(benchmark::State& state) {
    setup();
    const TLogEngineGuard engine;
    const ILogRootRef root = log_of(opened_events);
    TZorvLogTreeview view;
    view.resize(800, 600);
    view.show();
    view.set_display_root(root);
    paint(view);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        const int expected = view.model_of().rowCount() + live_events;
        std::thread([&] {
            for (int i = 0; i < live_events; ++i) {
                root->AddLog(LK_INFO, "live %d", FormatArgs(make_format_args(i)));
            }
        }).join();
        const auto start = std::chrono::steady_clock::now();
        while (view.model_of().rowCount() < expected) {
            QCoreApplication::processEvents();
        }
        view.scrollToBottom();
        paint(view);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetLabel("50");
}

void BM_LogTreeFollow_flat(benchmark::State& state) {
    setup();
    FlatModel model(opened_events);
    QTreeView view;
    view.resize(800, 600);
    view.show();
    view.setModel(&model);
    paint(view);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        const auto start = std::chrono::steady_clock::now();
        model.append(live_events);
        view.scrollToBottom();
        paint(view);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

BENCHMARK(BM_LogTreeOpen_zorv)->Name("LogTreeOpen100k/zorv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LogTreeOpen_flat)->Name("LogTreeOpen100k/QTreeView_flat")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LogTreeFollow_zorv)
    ->Name("LogTreeFollow10k/zorv")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_LogTreeFollow_flat)
    ->Name("LogTreeFollow10k/QTreeView_flat")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace zorv
