#pragma once

// A translation made in a test over an engine's originals: each original text, which must be known, gets its
// translated text at a revision newer than the original's.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/localisation/localisation.engine.hpp"

namespace zorv::test {

inline ILocaleRef locale_of(std::string_view code) {
    ILocaleRef locale;
    EXPECT_TRUE(iso639_core::get_international()->find_lang(code, locale)) << code;
    return locale;
}

inline TTranslationRef translation_of(const TTranslationEngine& engine, std::string_view code,
                                      const std::vector<std::pair<std::string, std::string>>& texts) {
    auto tx = TTranslation::Create(engine.NakedProvider(), nullptr, ETranslationSource::txsrc_local_file);
    tx->Init(locale_of(code), "Zorv Downloader 6");
    for (const auto& [original, translated] : texts) {
        const TOriginalItemRef item = engine.NakedProvider()->ByString(original);
        EXPECT_TRUE(item) << original;
        if (item) {
            tx->translation_for(item)->set_as_string(translated);
            tx->translation_for(item)->set_revision(item->revision() + 1);
        }
    }
    return tx;
}

}  // namespace zorv::test
