#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/locale/iso639_core.icu.hpp"
#include "core/locale/iso639_core.locale_item.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum EIntlSearchCriteria;
using enum EInternationalData;

std::shared_ptr<const LocaleEnvironment> user_speaks(std::string user) {
    auto result = std::make_shared<LocaleEnvironment>();
    result->user_icu_id = icu_id_of(user);
    result->defaults = {std::move(user), "en-US"};
    return result;
}

/// A locale as the catalogue would make it, for a German-speaking user.
std::shared_ptr<TLocaleItem> loaded(std::string_view name, std::int32_t lcid, std::string user = "de-DE") {
    auto locale = std::make_shared<TLocaleItem>(name, lcid, user_speaks(std::move(user)));
    EXPECT_TRUE(locale->load(false));
    return locale;
}

TEST(LocaleItem, TheUndefinedLocale) {
    const auto undefined = loaded("", 0);
    EXPECT_EQ(undefined->lang_eng(), "Undefined");
    EXPECT_EQ(undefined->display_loc(), "No language or country set");
    EXPECT_EQ(undefined->iso639_1_lang_code(), "un");
    EXPECT_EQ(undefined->iso639_2_lang_code(), "und");
    EXPECT_EQ(undefined->iso3166_country_code(), "UN");
    EXPECT_EQ(undefined->lang_flag_id(), "un");
    EXPECT_EQ(undefined->sort_id(), 1);
    EXPECT_TRUE(undefined->lang_only());
    EXPECT_FALSE(undefined->have_lcid());
    EXPECT_FALSE(undefined->supported());
    EXPECT_EQ(undefined->day_name_long(0), "");
    // Loading taught the process-wide language dictionary its codes.
    EXPECT_EQ(get_iso639_dictionary()->lang_code("und")->eng_name, "Undefined");
}

TEST(LocaleItem, NamesAndCodesFromIcu) {
    const auto french = loaded("fr-FR", 1036);
    EXPECT_EQ(french->lang_eng(), "French");
    EXPECT_EQ(french->country_eng(), "France");
    EXPECT_EQ(french->display_eng(), "French (France)");
    EXPECT_EQ(french->lang_usr(), "Französisch");
    EXPECT_EQ(french->display_usr(), "Französisch (Frankreich)");
    EXPECT_EQ(french->lang_loc(), "français");
    EXPECT_EQ(french->country_loc(), "France");
    EXPECT_EQ(french->iso639_1_lang_code(), "fr");
    EXPECT_EQ(french->iso639_2_lang_code(), "fra");
    EXPECT_EQ(french->iso3166_country_code(), "FR");
    EXPECT_EQ(std::tuple(french->codepage(), french->win_codepage(), french->mac_codepage()),
              std::tuple(850, 1252, 10000));
    EXPECT_TRUE(french->supported() && french->installed());
    EXPECT_EQ(french->locutor_native(), 79900);

    // A language alone shows the country where it is most spoken; one outside the table has no code pages.
    const auto swahili = loaded("sw", 65);
    EXPECT_EQ(swahili->iso3166_country_code(), "TZ");
    EXPECT_EQ(swahili->country_eng(), "Tanzania");
    const auto hawaiian = loaded("haw", 4096);
    EXPECT_EQ(std::tuple(hawaiian->codepage(), hawaiian->win_codepage(), hawaiian->mac_codepage()),
              std::tuple(1, 0, 2));
    EXPECT_EQ(hawaiian->locutor_native(), 0);

    // A name that ICU does not know keeps empty names, takes the country of its primary language and is not supported.
    const auto unknown = loaded("xq-QQ", 1031);
    EXPECT_EQ(unknown->lang_eng(), "");
    EXPECT_EQ(unknown->iso3166_country_code(), "DE");
    EXPECT_FALSE(unknown->supported());
    EXPECT_EQ(unknown->day_name_long(0), "");

    // Without a name the LCID gives one.
    EXPECT_EQ(loaded("", 0x0C0C)->language_code(), "fr-CA");
    EXPECT_EQ(loaded("", 2052)->language_code(), "zh-CN");
}

TEST(LocaleItem, RegionsFlagsAndSortKeys) {
    const std::tuple<std::string_view, std::int32_t, std::string_view, std::string_view, std::int32_t> cases[] = {
        // name, LCID, country, language flag, sort key
        {"en-US", 1033, "US", "us", 0},
        {"en-GB", 2057, "GB", "gb", 65536},
        {"fr-FR", 1036, "FR", "fr", 256},
        {"fr-CA", 0x0C0C, "CA", "ca", 65536 + 256},
        {"de", 7, "DE", "de", 512},
        {"zh-CN", 2052, "CN", "cn", 2048},
        {"zh-TW", 1028, "TW", "tw", 67584},
        {"eu-ES", 0x042D, "ES", "basque", 255 * 65536},
        {"bn-IN", 0x0445, "IN", "bd", 255 * 65536},
        {"bn-BD", 0x0845, "BD", "bd", 255 * 65536},
        {"en-029", 4096, "US", "us", (2 + 254) * 65536},
        {"es-419", 4096, "MX", "mx", (2 + 254) * 65536 + 3 * 256},
        {"yi-001", 4096, "RU-YEV", "ru-yev", 255 * 65536},
        {"pap-029", 4096, "NL", "nl", 255 * 65536},
        {"de-DE", 1031, "DE", "de", 255},  // the user's default
    };
    for (const auto& [name, lcid, country, flag, sort] : cases) {
        const auto locale = loaded(name, lcid);
        EXPECT_EQ(locale->iso3166_country_code(), country) << name;
        EXPECT_EQ(locale->lang_flag_id(), flag) << name;
        EXPECT_EQ(locale->sort_id(), sort) << name;
    }
    const auto us = loaded("en-US", 1033);
    EXPECT_EQ(us->country_flag_id(), "en-US");
    us->set_flags_id("us", "");
    EXPECT_EQ(us->country_flag_id(), "us");
    EXPECT_EQ(us->lang_flag_id(), "us");
    // A sort key survives a forced load.
    us->load(true);
    EXPECT_EQ(us->sort_id(), 0);
}

TEST(LocaleItem, DayAndMonthNames) {
    const auto german = loaded("de-DE", 1031);
    EXPECT_EQ(german->day_name_long(0), "Montag");
    EXPECT_EQ(german->day_name_long(6), "Sonntag");
    EXPECT_EQ(german->day_name_short(7), german->day_name_short(0));
    EXPECT_EQ(german->month_name_long(0), "Januar");
    EXPECT_EQ(german->month_name_long(11), "Dezember");
    EXPECT_EQ(german->month_name_long(12), "");
    EXPECT_EQ(german->month_name_long(13), "Januar");
    EXPECT_EQ(german->month_name_short(2), "Mär");
    EXPECT_EQ(german->day_name_long(-1), "");
    EXPECT_EQ(german->data_string(intldata_sunday_long), "Sonntag");
    EXPECT_EQ(german->data_string(intldata_december_short), "Dez");
    EXPECT_EQ(loaded("ru-RU", 1049)->month_name_long(0), "январь");  // the name alone, not "of January"
}

TEST(LocaleItem, DataStringsAndUnitTexts) {
    const auto russian = loaded("ru-RU", 1049);
    EXPECT_EQ(russian->data_string(intldata_minute_charcode), "м");
    EXPECT_EQ(russian->data_string(intldata_years), "лет");
    EXPECT_EQ(russian->duration_name(EDurationType::dt_hour, true), "часов");
    EXPECT_EQ(russian->duration_char(EDurationType::dt_day), "д");
    const auto english = loaded("en-US", 1033);
    EXPECT_EQ(english->data_string(intldata_petabyte_per_second_code), "pB/s");
    EXPECT_EQ(english->data_string(intldata_kilobit_code), "kb");
    EXPECT_EQ(english->data_string(intldata_lcid), "1033");
    EXPECT_EQ(english->data_string(intldata_country_userlocale), "Vereinigte Staaten");
    EXPECT_EQ(enum_members<EInternationalData>.size(), 91u);
    EXPECT_EQ(loaded("fr-CA", 0x0C0C)->duration_name(EDurationType::dt_year, false), "an");
    EXPECT_EQ(loaded("de-CH", 0x0807)->duration_name(EDurationType::dt_year, false), "year");

    test::Sandbox sandbox;
    sandbox.set_variable("LC_ALL", std::nullopt);
    sandbox.set_variable("LC_NUMERIC", "de_DE.UTF-8");
    EXPECT_EQ(english->build_size_string(1536, false), "1,50kB");
    EXPECT_EQ(english->build_speed_string(1500000, true), "1,50mb/s");
    sandbox.set_variable("LC_NUMERIC", "C");
    EXPECT_EQ(english->build_size_string(1536, false), "1.50kB");
    EXPECT_EQ(english->build_duration_string(3659), "60m 59s");
}

TEST(LocaleItem, FormatsMatchesAndPrints) {
    const auto us = loaded("en-US", 1033);
    EXPECT_EQ(us->locale_format("{lcode} {lcid}"), "en-US $0409");
    EXPECT_EQ(us->locale_format("{iso639-2}/{iso3166}/{codepage}/{unknown}/{sort_order}"), "eng/US/850/{unknown}/0");
    EXPECT_TRUE(us->lcid_match(0x0809, false));
    EXPECT_FALSE(us->lcid_match(0x0809, true));

    const auto french = loaded("fr-FR", 1036);
    const std::tuple<std::string_view, EIntlSearchCriterias, bool> matches[] = {
        {"fr", {sc_iso639_1}, false},  // only for sc_youtube
        {"fr", {sc_youtube}, true},          {" FRA ", {sc_youtube}, true},     {"FRENCH", {sc_youtube}, true},
        {"französisch", {sc_youtube}, true}, {"francais", {sc_youtube}, false},  // accents count
        {"frankreich", {sc_youtube}, true},  {"f", {sc_youtube}, false},
    };
    for (const auto& [text, criteria, expected] : matches) {
        EXPECT_EQ(french->string_match(text, criteria), expected) << text;
    }

    const std::vector<std::string> lines = loaded("it-IT", 1040)->BuildPhpTableItem(2);
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0], "'it-IT' => array (");
    EXPECT_EQ(lines[1], "  'lcid'          => 1040,");
    EXPECT_EQ(lines[8], "  'iso3166'       => 'IT',");
    EXPECT_EQ(lines[19], "  'country_emoji' => '',");
    EXPECT_EQ(lines[20], "  'loc_native'    => 64800,");
    EXPECT_EQ(lines[22], "),");
    const auto quoted = std::make_shared<TLocaleItem>("x'y", 0);
    EXPECT_EQ(quoted->BuildPhpTableItem(0)[0], "'x''y' => array (");
    EXPECT_EQ(quoted->BuildPhpTableItem(0)[2], "'lang_code'     => 'x\\'y',");
}

TEST(LocaleItem, NewLocalesStayUnloaded) {
    const ILocaleRef all = new_locale("all", 0);
    EXPECT_EQ(all->language_code(), "all");
    EXPECT_EQ(all->windows_lcid(), 0);
    EXPECT_EQ(all->country_flag_id(), "all");
    EXPECT_EQ(all->lang_eng(), "");
    EXPECT_EQ(all->duration_name(EDurationType::dt_sec, true), "seconds");
    all->set_flags_id("un", "un");
    EXPECT_EQ(all->country_flag_id(), "un");
    EXPECT_EQ(all->lang_flag_id(), "un");
}

TEST(LocaleItem, HoldsOneObjectPerClass) {
    const auto locale = loaded("it-IT", 1040);
    int first = 1;
    int second = 2;
    EXPECT_EQ(locale->find_instance<int>(), nullptr);
    EXPECT_FALSE(locale->remove_instance<int>());
    std::vector<EStorageOperation> told;
    locale->add_instance(&first, [&](EStorageOperation op, void*, void*) { told.push_back(op); });
    locale->add_instance(&second, [&](EStorageOperation op, void*, void*) { told.push_back(op); });
    EXPECT_EQ(locale->find_instance<int>(), &second);
    EXPECT_EQ(told, (std::vector{EStorageOperation::op_add, EStorageOperation::op_replace}));
    EXPECT_TRUE(locale->remove_instance<int>());
    EXPECT_EQ(locale->find_instance<int>(), nullptr);
}

}  // namespace
}  // namespace zorv
