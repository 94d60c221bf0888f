#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "downloader/settings/appsettings.store.hpp"

namespace zorv {
namespace {

constexpr int host_count = 300;

[[nodiscard]] std::vector<std::string> hosts() {
    std::vector<std::string> list;
    list.reserve(host_count);
    for (int i = 0; i < host_count; ++i) {
        list.push_back("tracker" + std::to_string(i) + ".example.com");
    }
    return list;
}

[[nodiscard]] std::shared_ptr<TAppSettings> store_with_hosts() {
    auto store = TAppSettings::create();
    const IAppSettingRef list = store->setting_create("ads_blacklist", &type_info_of<std::vector<std::string>>());
    (void)list->setting_preset()->preset_default(TValue::from(hosts()), "");
    const IAppSettingRef size = store->setting_create("radar_minimum_size_mb", &type_info_of<std::int64_t>());
    (void)size->setting_preset()->preset_default(TValue::from(std::int64_t{50}), "");
    return store;
}

// What the radar does for each stream: read the list and the size by name, then look at every host.
void list_read(benchmark::State& state) {
    const auto store = store_with_hosts();
    for ([[maybe_unused]] auto _ : state) {
        const IAppSettingValueReadOnlyRef snapshot = store->setting_snapshot("ads_blacklist", 0);
        std::size_t total = 0;
        for (const std::string& host : *snapshot->string_list()) {
            total += host.size();
        }
        benchmark::DoNotOptimize(total +
                                 static_cast<std::size_t>(store->setting_integer_value("radar_minimum_size_mb", 0, 0)));
    }
    state.SetLabel("1");
}
BENCHMARK(list_read)->Name("typed list read/zorv");

void qsettings_read(benchmark::State& state) {
    static char name[] = "settings_bench";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    const QCoreApplication application(argc, argv);
    const QTemporaryDir folder;
    QSettings settings(folder.filePath("s.ini"), QSettings::IniFormat);
    QStringList list;
    for (const std::string& host : hosts()) {
        list << QString::fromStdString(host);
    }
    settings.setValue("ads_blacklist", list);
    settings.setValue("radar_minimum_size_mb", 50);
    for ([[maybe_unused]] auto _ : state) {
        const QStringList read = settings.value("ads_blacklist").toStringList();
        qsizetype total = 0;
        for (const QString& host : read) {
            total += host.size();
        }
        benchmark::DoNotOptimize(total + settings.value("radar_minimum_size_mb").toLongLong());
    }
}
BENCHMARK(qsettings_read)->Name("typed list read/QSettings");

}  // namespace
}  // namespace zorv

BENCHMARK_MAIN();
