#include "downloader/localisation/localisation.services.hpp"

#include "core/base/strings.hpp"
#include "core/locale/iso639_core.catalogue.hpp"

namespace zorv {

TTranslationServices translation_services(const TServiceConfig& config) {
    std::string base(config.translation_server);
    if (base.empty()) {
        return {};
    }
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return {base + "/get_translation.php", base + "/translation%20editor/retrieve_translation.php", base + "/i/flags",
            base + "/translation%20editor/"};
}

bool valid_language_key(std::string_view text) {
    const std::string_view code = trim(text.substr(0, text.find('|')));
    const auto international = iso639_core::get_international();
    ILocaleRef locale;
    return !code.empty() && international && international->find_lang(code, locale);
}

}  // namespace zorv
