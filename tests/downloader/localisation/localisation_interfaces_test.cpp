#include <gtest/gtest.h>

#include "core/base/core_interfaces.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

ILocaleRef locale_of(std::string_view code) {
    ILocaleRef locale;
    EXPECT_TRUE(iso639_core::get_international()->find_lang(code, locale)) << code;
    return locale;
}

TEST(TranslationParserSlot, FirstParserStaysRegistered) {
    ASSERT_EQ(get_translation_parser(), nullptr);
    ILocaleRef locale;
    EXPECT_FALSE(get_current_locale(locale));
    EXPECT_EQ(locale, iso639_core::get_international()->user_default());

    ITranslationParserRef first = std::make_shared<test::KeyParser>("one");
    ITranslationParserRef second = std::make_shared<test::KeyParser>("two");
    const ITranslationParserRef mine = second;
    set_translation_parser(first);
    set_translation_parser(second);
    EXPECT_EQ(second, first);  // the second engine uses the first one's parser
    EXPECT_EQ(get_translation_parser()->sensitive_key(), "one");
    EXPECT_NE(mine, get_translation_parser());
    EXPECT_TRUE(clear_translation_parser());
    EXPECT_FALSE(clear_translation_parser());
    EXPECT_EQ(get_translation_parser(), nullptr);
}

TEST(TranslationAvailable, CompareKeysAndScores) {
    const ILocaleRef french = locale_of("fr-FR");
    TTranslationAvailable entry{.source = ETranslationSource::txsrc_local_file, .lang = french, .timestamp = 46000.5};
    TTranslationAvailable other = entry;
    other.timestamp += 0.4 / milliseconds_per_day;
    EXPECT_EQ(entry.compare(other, true), ETranslationComparisonResult::txc_same);
    other.timestamp = entry.timestamp + 1;
    EXPECT_EQ(entry.compare(other, true), ETranslationComparisonResult::txc_newer);
    other.timestamp = entry.timestamp - 1;
    EXPECT_EQ(entry.compare(other, false), ETranslationComparisonResult::txc_older);
    other.source = ETranslationSource::txsrc_online;
    EXPECT_EQ(entry.compare(other, true), ETranslationComparisonResult::txc_different);
    other.lang = locale_of("de-DE");
    EXPECT_EQ(entry.compare(other, false), ETranslationComparisonResult::txc_different);

    struct Case {
        ETranslationSource source;
        std::string channel;
        std::string key;
        bool is_public;
        std::int32_t weight;
    };
    const std::vector<Case> cases{
        {ETranslationSource::txsrc_resource, "", "fr-FR|resource", true, 0x30000},
        {ETranslationSource::txsrc_local_file, "", "fr-FR|local", true, 0x20000},
        {ETranslationSource::txsrc_online, "", "fr-FR|public", true, 0x10000},
        {ETranslationSource::txsrc_online, "public", "fr-FR|public", true, 0x10000},
        {ETranslationSource::txsrc_online, "anna", "fr-FR|anna", false, 0},
    };
    for (const Case& c : cases) {
        const TTranslationAvailable item{.source = c.source, .lang = french, .channel = c.channel};
        EXPECT_EQ(item.get_key(), c.key);
        EXPECT_EQ(item.is_public(), c.is_public) << c.key;
        EXPECT_EQ(item.get_score(), c.weight + french->sort_id()) << c.key;
    }
    EXPECT_EQ(TTranslationAvailable{}.get_key(), "");
    EXPECT_EQ(TTranslationAvailable{}.get_score(), 0x20000 + 0xF000);

    TTranslationAvailable counts{.tx_count = 30, .or_count = 20};
    EXPECT_EQ(counts.completion(), 1.0);
    counts.tx_count = 5;
    EXPECT_EQ(counts.completion(), 0.25);
    counts.or_count = 0;
    EXPECT_EQ(counts.completion(), 0.0);

    entry.tx_count = 7;
    entry.or_count = 8;
    EXPECT_EQ(entry.get_display_text(),
              french->lang_loc() + "," + french->country_loc() + " (local) - 2025-12-09 - 87.5%");
    // Dates are in the user's own short form.
    test::Sandbox home;
    for (const auto& [locale, date] : {std::pair{"de_DE.UTF-8", "09.12.25"}, std::pair{"en_US.UTF-8", "12/9/25"}}) {
        home.set_variable("LC_ALL", locale);
        EXPECT_EQ(entry.get_display_text(),
                  french->lang_loc() + "," + french->country_loc() + " (local) - " + date + " - 87.5%");
    }
}

}  // namespace
}  // namespace zorv
