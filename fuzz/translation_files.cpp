// Translation files: the meta and data JSON files of a translation, and the INI files of earlier programs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/json.hpp"
#include "downloader/localisation/localisation.ini.hpp"
#include "downloader/localisation/localisation.translation.hpp"

namespace {

zorv::TNakedOriginalProviderRef originals() {
    static const zorv::TNakedOriginalProviderRef provider = [] {
        auto made = std::make_shared<zorv::TNakedOriginalProvider>();
        for (const char* text : {"Settings", "Open %s", "Downloaded %d files", "Fish & Chips"}) {
            made->TryAdd(zorv::TOriginalItem::CreateFromValue(std::string(text), {}, 1766000000, true));
        }
        return made;
    }();
    return provider;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<JsonObject> json = parse_json_object(text)) {
        const auto translation = TTranslation::Create(originals(), nullptr, ETranslationSource::txsrc_local_file);
        try {
            (void)translation->load_json(*json);
            (void)translation->stats();
        } catch (const Exception&) {
        }
    }
    for (const auto& [section, keys] : parse_ini_text(text)) {
        for (const auto& [key, value] : keys) {
            (void)unquote_ini_value(value);
        }
    }
    return 0;
}
