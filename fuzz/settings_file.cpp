// settings.json as the user or another program left it, read into every declared setting of the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/json.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace {

// The program's settings, built once from their declarations without a file.
const std::vector<zorv::IAppSettingRef>& settings() {
    static const std::vector<zorv::IAppSettingRef> all = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "settings_fuzz.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        static auto store = zorv::TAppSettings::create();
        store->build_settings(folder + "/settings.json", zorv::declare_downloader_settings);
        if (!store->wait_settings_loaded(60'000)) {
            std::abort();
        }
        return store->all_settings();
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::optional<JsonObject> root =
        parse_json_object(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!root || !JsonView(*root)["zorv_settings"].is_object()) {
        return 0;
    }
    for (const IAppSettingRef& setting : settings()) {
        // The store reads each setting so: one that refuses its stored value keeps the one it has.
        try {
            setting->LoadFromJson(*root);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
