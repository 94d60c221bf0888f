// Saves settings.json again and again, each time with a larger or smaller list, and prints the number of each save
// once it is on disk: the test kills it somewhere in the middle of a save.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "downloader/settings/appsettings.store.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    if (argc != 2) {
        return 2;
    }
    auto store = TAppSettings::create();
    store->build_settings(argv[1], [](const IAppSettingsRef& settings, std::int32_t& revision) {
        revision = 1;
        (void)settings->setting_create("count", &type_info_of<std::int32_t>());
        (void)settings->setting_create("hosts", &type_info_of<std::vector<std::string>>());
    });
    if (!store->wait_settings_loaded(10'000)) {
        return 3;
    }
    const std::int32_t first = static_cast<std::int32_t>(store->setting_integer_value("count", 0)) + 1;
    for (std::int32_t n = first;; ++n) {
        store->start_lazy_save();
        // The list's length follows the count, so a file cut short or mixed from two saves shows.
        if (!store->commit_value("count", TValue::from(n)) ||
            !store->commit_value("hosts", TValue::from(std::vector<std::string>(static_cast<std::size_t>(n % 97) * 40,
                                                                                "host" + std::to_string(n))))) {
            return 4;
        }
        if (!store->stop_lazy_save()) {
            return 5;
        }
        const std::string line = std::to_string(n) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 6;
        }
    }
}
