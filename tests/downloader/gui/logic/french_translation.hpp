#pragma once

#include <memory>
#include <string>

#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

/// Puts the French translation of the fixtures into "lang" of the home (before the settings load, so that the
/// language is one they offer).
inline void put_french_translation(const Sandbox& home) {
    const std::string fixtures = source_dir + "/tests/downloader/localisation/fixtures";
    for (const char* name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        home.write(std::string("lang/") + name, *read_file(fixtures + "/" + name));
    }
}

/// Registers a translation parser over "lang" of the home, whose originals ("Settings") the French translation
/// translates. Null when the parser does not start.
inline std::shared_ptr<TTranslationParser> register_french_parser(const Sandbox& home) {
    auto provider = std::make_shared<TNakedOriginalProvider>();
    auto original = TOriginalItem::CreateFromValue(std::string("Settings"), {}, 1766000000, true);
    original->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
    provider->TryAdd(original);
    auto parser = std::make_shared<TTranslationParser>();
    if (!parser->init(provider, "Zorv Downloader 6", "", home.path("lang"), "", "fixture-key")) {
        return nullptr;
    }
    ITranslationParserRef slot = parser;
    set_translation_parser(slot);
    return parser;
}

}  // namespace zorv::test
