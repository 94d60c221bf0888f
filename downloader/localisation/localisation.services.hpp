#pragma once

// The addresses of the translation service, made from the "translation_server" of the service configuration. All
// are empty while that is empty: then no request is made and no error is shown.

#include <string>
#include <string_view>

#include "core/net/network.services.hpp"

namespace zorv {

struct TTranslationServices {
    std::string update_url;      ///< lists and downloads translations
    std::string editor_url;      ///< the translation editor's retrieval of a translator's work
    std::string flags_url;       ///< base of the flag pictures
    std::string translator_url;  ///< the page where translators obtain their identifier
};

[[nodiscard]] TTranslationServices translation_services(const TServiceConfig& config);

/// A language setting: a language code ("fr-FR"), or a code, "|" and a source or channel ("fr-FR|local",
/// "fr-FR|public"), where the code is one the catalogue knows.
[[nodiscard]] bool valid_language_key(std::string_view text);

}  // namespace zorv
