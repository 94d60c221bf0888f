#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/base/strings.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/locale/iso639_core.icu.hpp"
#include "core/locale/iso639_core.system.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum EIntlSearchCriteria;

std::shared_ptr<const LocaleEnvironment> environment(std::string user, std::string system = "en-US") {
    auto result = std::make_shared<LocaleEnvironment>();
    result->user_icu_id = icu_id_of(user);
    result->defaults = {std::move(user), std::move(system)};
    return result;
}

/// A catalogue whose user speaks German, so that no English locale takes the user's sort key.
const TInternational& catalogue() {
    static const auto loaded = [] {
        auto international = std::make_shared<TInternational>(environment("de-DE", "en-GB"));
        international->load_dynamic();
        return international;
    }();
    return *loaded;
}

// The catalogue's answers, with an empty locale for "not found", which the answer must agree with.
ILocaleRef lang(std::string_view name) {
    ILocaleRef locale;
    const bool found = catalogue().find_lang(name, locale);
    EXPECT_EQ(found, locale != nullptr);
    return locale;
}
ILocaleRef search(std::string_view text, EIntlSearchCriterias criteria) {
    ILocaleRef locale;
    const bool found = catalogue().find(text, locale, criteria);
    EXPECT_EQ(found, locale != nullptr);
    return locale;
}
ILocaleRef by_lcid(std::int32_t lcid, bool exact) {
    ILocaleRef locale;
    const bool found = catalogue().find_lcid(lcid, locale, exact);
    EXPECT_EQ(found, locale != nullptr);
    return locale;
}

ILocaleRef named(std::string_view name) {
    ILocaleRef locale = lang(name);
    EXPECT_TRUE(locale) << name;
    return locale;
}

std::string name_of(const ILocaleRef& locale) {
    return locale ? locale->language_code() : "-";
}

TEST(Catalogue, ListsIcuLocalesUnderWindowsNames) {
    std::set<std::string> names;
    for (const ILocaleRef& locale : catalogue().AsArray()) {
        EXPECT_TRUE(names.insert(locale->language_code()).second) << locale->language_code();
        EXPECT_TRUE(locale->supported() && locale->installed()) << locale->language_code();
    }
    for (const char* name :
         {"zh-CN", "zh-SG", "zh-TW", "zh-HK", "zh-MO", "zh-Hans", "zh-Hans-HK", "en-DE", "sr-Latn"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    for (const char* name : {"zh-Hans-CN", "zh-Hant-TW", "en-US-POSIX", ""}) {
        EXPECT_FALSE(names.contains(name)) << name;
    }
    // Languages of the ISO 639 table that ICU has no locale for stand alone, under the table's primary language.
    EXPECT_EQ(named("co")->windows_lcid(), 0x83);
    EXPECT_EQ(named("la")->lang_eng(), "Latin");
    EXPECT_EQ(catalogue().count(), static_cast<int>(names.size()));
    EXPECT_EQ(names.size(), system_locales().size());

    EXPECT_EQ(lang("en_US"), named("en-US"));
    EXPECT_EQ(lang("sr_Latn_RS"), nullptr);  // only the last "-" has a "_" twin
    EXPECT_EQ(lang("sr-Latn_RS"), named("sr-Latn-RS"));
    EXPECT_EQ(lang("iw"), named("he"));
    EXPECT_EQ(lang("user"), named("de-DE"));
    EXPECT_EQ(lang("system"), named("en-GB"));
    EXPECT_EQ(catalogue().user_default(), named("de-DE"));
    EXPECT_EQ(catalogue().system_default(), named("en-GB"));
}

TEST(Catalogue, LcidsAgreeWithPython) {
    const std::string windows_locales =
        test::python_output(R"(
import locale, sys
names = {name: lcid for lcid, name in locale.windows_locale.items()}
for name in sys.argv[1:]:
    print(names[name.replace('-', '_')])
)",
                            {"en-US", "en-GB", "fr-FR", "fr-CA", "de-DE", "pt-BR", "zh-CN", "zh-TW", "eu-ES"});
    std::vector<std::string> ours;
    for (const char* name : {"en-US", "en-GB", "fr-FR", "fr-CA", "de-DE", "pt-BR", "zh-CN", "zh-TW", "eu-ES"}) {
        ours.push_back(std::to_string(named(name)->windows_lcid()));
    }
    EXPECT_EQ(ours, split_copy(trim(windows_locales), "\n"));

    // ICU answers 9 for en-DE, which names English as spoken in the United States.
    EXPECT_EQ(named("en-DE")->windows_lcid(), 4096);
    EXPECT_EQ(named("fr")->windows_lcid(), 12);
    EXPECT_EQ(named("zh-Hans")->windows_lcid(), 1028);  // ICU's 4, moved past the primary languages
    EXPECT_EQ(named("asa")->windows_lcid(), 4096);
}

TEST(Catalogue, FindsByEachCriterion) {
    const ILocaleRef chinese_prc = named("zh-CN");
    const std::tuple<std::string_view, EIntlSearchCriterias, std::string_view> cases[] = {
        {"English (United States)", {}, "en"},
        {"fre", {sc_iso639_2}, "fr"},
        {"fra", {sc_iso639_2}, "fr"},
        {"chi", {sc_iso639_2}, "zh-CN"},
        {"en", {sc_iso639_1}, "en"},
        {"1033", {}, "en-US"},
        {"$0C0C", {}, "fr-CA"},
        {"0x040c", {sc_lcid, sc_strict}, "fr-FR"},
        {"en-US", {sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc}, "-"},
        {"en_US", {sc_lang_code}, "en-US"},
        {"FR-fr", {sc_lang_code}, "fr-FR"},
        {"FR-fr", {sc_lang_code, sc_strict}, "fr"},
        {"fr-XX", {sc_lang_code, sc_strict}, "fr"},
        {"Estonian", {sc_lang_code}, "-"},  // no longer Spanish
        {"Swedish", {}, "sv"},              // no longer Swahili
        {"Deutsch", {sc_lang_loc}, "de"},
        {"Französisch", {sc_lang_usr}, "fr"},
        {"JP", {sc_iso3166}, "ja"},  // a language alone has its likely country
        {"xx (zz)", {}, "-"},
        {"fr", {sc_youtube}, "-"},
        {"user", {sc_youtube}, "de-DE"},
        {"nothing system", {}, "en-GB"},
    };
    for (const auto& [text, criteria, name] : cases) {
        EXPECT_EQ(name_of(search(text, criteria)), name) << text;
    }
    // The last locale of that country in the list stands, and a later token may still replace it.
    const ILocaleRef swiss = search("Switzerland", {sc_country_eng});
    ASSERT_TRUE(swiss);
    EXPECT_EQ(swiss->iso3166_country_code(), "CH");
    EXPECT_EQ(search("Switzerland Deutsch", {sc_country_eng, sc_lang_loc}), named("de"));
    EXPECT_EQ(search("Switzerland 99999", {sc_country_eng, sc_lcid}), nullptr);
    EXPECT_EQ(search("sv", {sc_iso639_1})->sort_id(), 255 * 65536);
}

TEST(Catalogue, LcidLookups) {
    EXPECT_EQ(by_lcid(0, true), catalogue().user_default());
    EXPECT_EQ(by_lcid(0x0C0C, false), named("fr-CA"));
    // No French locale has 0x7C0C; a French language alone stands in unless the match must be exact.
    EXPECT_EQ(by_lcid(0x7C0C, false), named("fr"));
    EXPECT_EQ(by_lcid(0x7C0C, true), nullptr);
    EXPECT_EQ(catalogue().locales(0x7C0C), catalogue().undefined_locale());
    EXPECT_EQ(catalogue().locales(1036), named("fr-FR"));
}

TEST(Catalogue, SortedSelections) {
    const auto in_order = [](const std::vector<ILocaleRef>& locales) {
        return std::ranges::is_sorted(locales, Tlocalesortid_comparer{});
    };
    const std::vector<ILocaleRef> all = catalogue().sorted_array(0, true);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(catalogue().count()) + 1);
    EXPECT_TRUE(in_order(all));
    EXPECT_EQ(all.front()->sort_id(), 0);
    EXPECT_NE(std::ranges::find(all, catalogue().undefined_locale()), all.end());

    const std::vector<ILocaleRef> pickable = catalogue().sorted_array(2047, false);
    EXPECT_TRUE(in_order(pickable));
    for (const ILocaleRef& locale : pickable) {
        EXPECT_TRUE(locale->windows_lcid() <= 2047 || locale->windows_lcid() == 2070 || locale->windows_lcid() == 2052)
            << locale->language_code();
    }
    EXPECT_NE(std::ranges::find(pickable, named("pt-PT")), pickable.end());
    EXPECT_EQ(std::ranges::find(pickable, named("en-GB")), pickable.end());

    const std::vector<ILocaleRef> languages =
        catalogue().select_locales(EIntlSelectCriteria::select_distinct_lang, false);
    EXPECT_TRUE(in_order(languages));
    EXPECT_NE(std::ranges::find(languages, named("fr")), languages.end());
    for (const ILocaleRef& locale : languages) {
        EXPECT_TRUE(locale->lang_only() && locale->have_lcid()) << locale->language_code();
    }
    EXPECT_EQ(catalogue().select_locales(EIntlSelectCriteria::select_all, true).size(), all.size() - 1);
}

TEST(Catalogue, PhpTable) {
    const std::string table = catalogue().BuildPhpTable();
    EXPECT_TRUE(table.starts_with("$intl_table = array(\n    'en' => array (\n        'lcid'          => 9,\n"));
    EXPECT_TRUE(table.ends_with("    ),\n\n);"));
    EXPECT_TRUE(contains(table, "\n        'display'       => 'français (France)',\n"));
    const auto blocks = std::ranges::count(split(table, "\n"), std::string_view("    ),"));
    EXPECT_EQ(blocks, static_cast<std::ptrdiff_t>(catalogue().sorted_array(2047, false).size()));
}

TEST(Catalogue, CountriesAgreeWithIsoCodes) {
    const std::string published = test::python_output(R"(
import json
print(' '.join(country['alpha_2'] for country in json.load(open('/usr/share/iso-codes/json/iso_3166-1.json'))['3166-1']))
)");
    const std::vector<std::string> countries = split_copy(trim(published), " ");
    std::set<std::string> unlisted;
    for (const ILocaleRef& locale : catalogue().AsArray()) {
        const std::string country = locale->iso3166_country_code();
        if (country.size() == 2 && std::ranges::find(countries, country) == countries.end()) {
            unlisted.insert(country);
        }
    }
    // ICU's regions that are no ISO 3166 country: the Canary Islands, Ceuta and Melilla, Diego Garcia, Kosovo.
    EXPECT_EQ(unlisted, (std::set<std::string>{"DG", "EA", "IC", "XK"}));
}

TEST(Catalogue, TheProcessWideCatalogueIsMadeOnce) {
    std::vector<std::shared_ptr<IInternational>> seen(4);
    {
        std::vector<std::jthread> threads;
        threads.reserve(seen.size());
        for (std::shared_ptr<IInternational>& slot : seen) {
            threads.emplace_back([&slot] { slot = iso639_core::get_international(); });
        }
    }
    for (const std::shared_ptr<IInternational>& catalogue : seen) {
        EXPECT_EQ(catalogue, seen.front());
    }
    EXPECT_TRUE(seen.front()->user_default());
    ILocaleRef french;
    EXPECT_TRUE(find_locale_by_lcid(1036, french));
    EXPECT_EQ(french->language_code(), "fr-FR");
    // The contracts reach the same catalogue, and without a translation the program speaks American English.
    EXPECT_EQ(zorv::get_international(), seen.front());
    ILocaleRef software;
    EXPECT_FALSE(seen.front()->software_is_localised(software));
    ASSERT_TRUE(software);
    EXPECT_EQ(software->language_code(), "en-US");
}

TEST(Defaults, PosixVariablesNameCatalogueLocales) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "en-US"},
        {"C", "en-US"},
        {"POSIX", "en-US"},
        {"C.UTF-8", "en-US"},
        {"xx_YY.UTF-8", "en-US"},
        {"../../etc", "en-US"},
        {"en_DE.UTF-8", "en-DE"},
        {"fr_FR.UTF-8", "fr-FR"},
        {"de_DE@euro", "de-DE"},
        {"zh_CN.GB18030", "zh-CN"},
        {"zh_TW.UTF-8", "zh-TW"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"sr_RS.UTF-8", "sr-Cyrl-RS"},
        {"ca_ES@valencia", "ca-ES"},
        {"la", "la"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(catalogue_name_of_posix_locale(value), name) << value;
    }

    test::Sandbox sandbox;
    sandbox.set_variable("LC_ALL", std::nullopt);
    sandbox.set_variable("LC_MESSAGES", "pt_BR.UTF-8");
    sandbox.set_variable("LANG", "C");
    EXPECT_EQ(user_locale_variable(), "pt_BR.UTF-8");
    sandbox.set_variable("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(user_locale_variable(), "ja_JP.UTF-8");

    const std::string debian = sandbox.write("default-locale", "# set by the installer\nLANG=\"it_IT.UTF-8\"\n");
    const std::string systemd = sandbox.write("locale.conf", "LC_TIME=en_GB.UTF-8\nexport LANG=nl_NL.UTF-8\n");
    const std::string missing = sandbox.path("missing");
    EXPECT_EQ(system_locale_variable(std::array<std::string_view, 2>{debian, systemd}), "it_IT.UTF-8");
    EXPECT_EQ(system_locale_variable(std::array<std::string_view, 2>{missing, systemd}), "nl_NL.UTF-8");
    EXPECT_EQ(system_locale_variable(std::array<std::string_view, 1>{missing}), "");
}

TEST(Defaults, TheUserDefaultFollowsTheVariablesByName) {
    test::Sandbox sandbox;
    sandbox.set_variable("LC_ALL", std::nullopt);
    sandbox.set_variable("LC_MESSAGES", std::nullopt);
    for (const auto& [lang, name] :
         {std::pair("C", "en-US"), std::pair("en_DE.UTF-8", "en-DE"), std::pair("fr_FR.UTF-8", "fr-FR")}) {
        sandbox.set_variable("LANG", lang);
        TInternational international;
        international.load_dynamic();
        ASSERT_TRUE(international.user_default()) << lang;
        EXPECT_EQ(international.user_default()->language_code(), name);
        EXPECT_EQ(international.user_default()->sort_id(), 255);
        // en-DE shares its LCID with hundreds of locales, and is still the only default.
        int defaults = 0;
        for (const ILocaleRef& locale : international.AsArray()) {
            defaults += locale->user_default() ? 1 : 0;
        }
        EXPECT_EQ(defaults, 1) << lang;
    }
    sandbox.set_variable("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(TInternational().undefined_locale()->lang_eng(), "Undefined");
    const ILocaleRef german = new_locale("de-DE", 1031);
    german->load(false);
    EXPECT_EQ(german->lang_usr(), "allemand");
}

}  // namespace
}  // namespace zorv
