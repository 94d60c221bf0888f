#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>

#include "downloader/gui/settings/frm_Settings.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

/// The program's store at the Expert level, built once in a home of its own.
IAppSettingsRef expert_store() {
    static test::Sandbox home;
    static const IAppSettingsRef store = [] {
        theme().attach(test::qt_application());
        install_qt_main_thread();
        get_argument_parser()->set_command_line({});
        IAppSettingsRef settings = get_app_settings();
        settings->build_settings(home.path(".config/zs/settings.json"), declare_downloader_settings);
        (void)settings->wait_settings_loaded(10'000);
        settings->set_settings_expertise(EAppSettingExpertise::settingexpertise_expert);
        return settings;
    }();
    return store;
}

// Opening Preferences: the rows are built and wired, the window is shown and painted, then closed.
void open_preferences(benchmark::State& state) {
    (void)expert_store();
    TSettingsForm form;
    for ([[maybe_unused]] auto _ : state) {
        test::later(form, [&form] { form.reject(); });
        benchmark::DoNotOptimize(form.Execute(nullptr));
    }
}
BENCHMARK(open_preferences)->Name("open preferences at expert level/zorv")->Unit(benchmark::kMillisecond);

// A bare list of the same rows' titles, shown and painted.
void plain_list(benchmark::State& state) {
    const IAppSettingsRef store = expert_store();
    QStringList titles;
    for (const IAppSettingGuiAdapterRef& row : store->gui_settings_list()) {
        titles << QString::fromStdString(row->title());
    }
    for ([[maybe_unused]] auto _ : state) {
        QListView view;
        QStringListModel model(titles);
        view.setModel(&model);
        view.resize(840, 504);
        view.show();
        QApplication::processEvents();
        view.repaint();
        view.close();
    }
}
BENCHMARK(plain_list)->Name("open preferences at expert level/QListView")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv
