#include "core/locale/iso639_core.locale_item.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/locale/iso639_core.icu.hpp"
#include "core/locale/iso639_core.unit_texts.hpp"
#include "core/text/utils.text.replace.hpp"

namespace zorv {
namespace {

const std::array<std::string_view, 154> country_table = {
    "UN", "SA", "BG", "ES", "TW", "CZ", "DK", "DE", "GR", "US", "ES", "FI", "FR", "IL", "HU", "IS",  // 0
    "IT", "JP", "KR", "NL", "NO", "PL", "BR", "CH", "RO", "RU", "HR", "SK", "AL", "SE", "TH", "TR",  // 16
    "PK", "ID", "UA", "BY", "SI", "EE", "LV", "LT", "TJ", "IR", "VN", "AM", "AZ", "ES", "DE", "MK",  // 32
    "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "GE", "FO", "IN", "MT", "NO", "GB", "RU", "MY", "KZ",  // 48
    "KG", "KE", "TM", "UZ", "RU", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN",  // 64
    "MN", "CN", "GB", "KH", "LA", "MM", "ES", "IN", "IN", "IN", "SY", "LK", "US", "CA", "ET", "MA",  // 80
    "IN", "NP", "NL", "AF", "PH", "MV", "NG", "NG", "NG", "NG", "NG", "BO", "ZA", "RU", "LU", "GL",  // 96
    "NG", "NG", "ET", "ER", "PY", "US", "VA", "SO", "CN", "AN", "CL", "UN", "US", "UN", "FR", "UN",  // 112
    "ZH", "NZ", "FR", "FR", "CH", "RU", "UN", "RW", "SN", "UN", "UN", "UN", "UN", "UN", "UN", "UN",  // 128
    "UN", "GB", "IQ", "HT", "BO", "IN", "CN", "MW", "PE", "SM",                                      // 144
};

// By the LCID with bit 10 cleared: neutral and first-sublanguage locales of these languages show a regional or
// language flag; the others show their country's.
constexpr std::pair<std::int32_t, std::string_view> language_flags[] = {
    {45, "basque"},         {46, "sorbian"},          {48, "lesotho"}, {69, "bd"},
    {70, "punjab"},         {71, "gujarat"},          {72, "odisha"},  {73, "tamil_nadu"},
    {74, "andhra_pradesh"}, {75, "karnataka"},        {76, "kerala"},  {77, "assam"},
    {78, "maharashtra"},    {79, "himachal_pradesh"}, {93, "nunavut"}, {122, "mapuche"},
    {124, "mohawk"},        {126, "breton"},          {129, "maori"},  {130, "occitan"},
    {131, "corse"},         {132, "alsacien"},
};

// Regions that are no country.
struct RegionCountry {
    std::string_view region;
    std::string_view language;  ///< empty: any
    std::string_view country;
};
constexpr RegionCountry region_countries[] = {
    {"029", "en", "US"}, {"029", "fr", "FR"}, {"029", "pap", "NL"}, {"419", "", "MX"}, {"001", "", "RU-YEV"},
};

// The languages that sort first, in this order.
constexpr std::string_view leading_languages[] = {"en", "fr", "de", "es", "pt", "it", "ru", "ja", "zh", "ar"};

struct Placeholder {
    std::string_view key;
    std::string (*value)(const TLocaleItem&);
};

std::string decimal(std::int32_t value) {
    return std::to_string(value);
}

const Placeholder placeholders[] = {
    {"{lcid}",
     [](const TLocaleItem& l) { return fmt::format("${:04X}", static_cast<std::uint32_t>(l.windows_lcid())); }},
    {"{lcode}", [](const TLocaleItem& l) { return l.language_code(); }},
    {"{iso3166}", [](const TLocaleItem& l) { return l.iso3166_country_code(); }},
    {"{iso639-1}", [](const TLocaleItem& l) { return l.iso639_1_lang_code(); }},
    {"{iso639-2}", [](const TLocaleItem& l) { return l.iso639_2_lang_code(); }},
    {"{codepage}", [](const TLocaleItem& l) { return decimal(l.codepage()); }},
    {"{win_codepage}", [](const TLocaleItem& l) { return decimal(l.win_codepage()); }},
    {"{mac_codepage}", [](const TLocaleItem& l) { return decimal(l.mac_codepage()); }},
    {"{sort_order}", [](const TLocaleItem& l) { return decimal(l.sort_id()); }},
    {"{lang_eng}", [](const TLocaleItem& l) { return l.lang_eng(); }},
    {"{country_eng}", [](const TLocaleItem& l) { return l.country_eng(); }},
    {"{display_eng}", [](const TLocaleItem& l) { return l.display_eng(); }},
    {"{lang_usr}", [](const TLocaleItem& l) { return l.lang_usr(); }},
    {"{country_usr}", [](const TLocaleItem& l) { return l.country_usr(); }},
    {"{display_usr}", [](const TLocaleItem& l) { return l.display_usr(); }},
    {"{lang_loc}", [](const TLocaleItem& l) { return l.lang_loc(); }},
    {"{country_loc}", [](const TLocaleItem& l) { return l.country_loc(); }},
    {"{display_loc}", [](const TLocaleItem& l) { return l.display_loc(); }},
    {"{country_emoji}", [](const TLocaleItem& l) { return l.country_emoji(); }},
};

/// The fixed table's row of a language, by its two- or three-letter code.
const tiso639_codes* language_row(std::string_view language) {
    if (language.empty()) {
        return nullptr;
    }
    const auto rows = iso639_conversion_table();
    const auto found = std::ranges::find_if(rows, [&](const tiso639_codes& row) {
        return language.size() == 2 ? row.iso639_1 == language : row.iso639_2 == language;
    });
    return found != rows.end() ? &*found : nullptr;
}

const tiso639_codes* row_of_lcid(std::int32_t lcid) {
    const auto rows = iso639_conversion_table();
    const auto found = std::ranges::find(rows, lcid, &tiso639_codes::win_id);
    return found != rows.end() ? &*found : nullptr;
}

std::string php_quoted(std::string_view text) {
    return "'" + replace_all(text, "'", "\\'") + "'";
}

template <std::size_t N>
std::string name_at(const std::array<std::string, N>& names, int index) {
    return index < 0 ? std::string() : names[static_cast<std::size_t>(index) % N];
}

}  // namespace

std::span<const std::string_view> default_country_table() {
    return country_table;
}

std::shared_ptr<const LocaleEnvironment> LocaleEnvironment::current() {
    auto environment = std::make_shared<LocaleEnvironment>();
    environment->defaults = current_default_locale_names();
    environment->user_icu_id = icu_id_of(environment->defaults.user);
    return environment;
}

TLocaleItem::TLocaleItem(std::string_view aLangCode, std::int32_t aWindowsLCID,
                         std::shared_ptr<const LocaleEnvironment> environment)
    : environment_(std::move(environment)),
      Flcid(aWindowsLCID),
      FPlatform_LangID(aLangCode),
      Fdatas(TLocaleDataStrings::invariant()) {}

bool TLocaleItem::load(bool forced) {
    if (FFlags.contains(ELocaleflag::lf_updated) && !forced) {
        return true;
    }
    if (Flcid > 0) {
        load_from_icu(environment_ ? *environment_ : *LocaleEnvironment::current());
    } else {
        Flanguage_in_english = "Undefined";
        Fdisplay_localised = "No language or country set";
        Fiso639_1 = "un";
        Fiso639_2 = "und";
        Fsort_id = 1;
    }
    if (Fsort_id == 0) {
        compute_sort_id();
    }
    if (Fiso3166.empty() && (Flcid & 0x3FF) < static_cast<std::int32_t>(country_table.size())) {
        Fiso3166 = country_table[static_cast<std::size_t>(Flcid & 0x3FF)];
    }
    if (Fiso3166.empty()) {
        Fiso3166 = "UN";
    }
    const auto flag =
        std::ranges::find(language_flags, Flcid & 0xFBFF, &std::pair<std::int32_t, std::string_view>::first);
    Flang_flag_id = flag != std::end(language_flags) ? std::string(flag->second) : ascii_lower(Fiso3166);
    learn_language();
    Fdatas = find_locale_data(Flcid).value_or(TLocaleDataStrings::invariant());
    FFlags.insert(ELocaleflag::lf_updated);
    return true;
}

void TLocaleItem::load_from_icu(const LocaleEnvironment& environment) {
    if (FPlatform_LangID.empty()) {
        FPlatform_LangID = icu_locale_name_of_lcid(Flcid);
    }
    const std::optional<IcuLocaleFacts> facts =
        FPlatform_LangID.empty() ? std::nullopt
                                 : icu_locale_facts(icu_id_of(FPlatform_LangID), environment.user_icu_id);
    known_ = facts.has_value();
    if (facts) {
        Fiso639_1 = facts->iso639_1;
        Fiso639_2 = facts->iso639_2;
        Fiso3166 = facts->iso3166;
        Flanguage_in_english = facts->lang_eng;
        Fcountry_in_english = facts->country_eng;
        Fdisplay_in_english = facts->display_eng;
        Flanguage_in_user_locale = facts->lang_usr;
        Fcountry_in_user_locale = facts->country_usr;
        Fdisplay_in_user_locale = facts->display_usr;
        Flanguage_localised = facts->lang_loc;
        Fcountry_localised = facts->country_loc;
        Fdisplay_localised = facts->display_loc;
        FFlags.insert(ELocaleflag::lf_supported);
        FFlags.insert(ELocaleflag::lf_installed);
    }
    // The system keeps no code pages for a locale: they are the language's.
    const tiso639_codes* row = language_row(Fiso639_1);
    Foem_codepage = row != nullptr ? row->oem_cp : 1;
    Fwin_codepage = row != nullptr ? row->win_cp : 0;
    Fmac_codepage = row != nullptr ? row->mac_cp : 2;
    if (Fiso3166.size() != 2) {
        for (const RegionCountry& region : region_countries) {
            if (Fiso3166 == region.region && (region.language.empty() || Fiso639_1 == region.language)) {
                Fiso3166 = region.country;
                break;
            }
        }
    }
    // Hundreds of locales share the LCID 4096, so the defaults are known by name.
    FFlags.set(ELocaleflag::lf_user_default,
               !FPlatform_LangID.empty() && FPlatform_LangID == environment.defaults.user);
    FFlags.set(ELocaleflag::lf_system_default,
               !FPlatform_LangID.empty() && FPlatform_LangID == environment.defaults.system);
}

void TLocaleItem::compute_sort_id() {
    if (FFlags.contains(ELocaleflag::lf_user_default)) {
        Fsort_id = 255;
        return;
    }
    const auto leading = std::ranges::find(leading_languages, Fiso639_1);
    if (leading == std::end(leading_languages)) {
        Fsort_id = 255 * 65536;
        return;
    }
    std::int32_t group = (Flcid >> 11) & 0xFF;
    if (Fiso639_1 == "zh" && group <= 1) {
        group = 1 - group;  // Simplified before Traditional
    }
    Fsort_id = group * 65536 + static_cast<std::int32_t>(leading - std::begin(leading_languages)) * 256;
    if (!have_lcid()) {
        Fsort_id += 254 * 65536;
    }
}

void TLocaleItem::learn_language() const {
    const auto dictionary = get_iso639_dictionary();
    if (!dictionary->lang_code(Fiso639_1) || !dictionary->lang_code(Fiso639_2)) {
        tiso639_codes entry;
        entry.iso639_2 = Fiso639_2;
        entry.iso639_1 = Fiso639_1;
        entry.eng_name = Flanguage_in_english;
        entry.win_id = Flcid;
        entry.oem_cp = Foem_codepage;
        entry.win_cp = Fwin_codepage;
        entry.mac_cp = Fmac_codepage;
        dictionary->add_code(entry);
    }
}

const TLocaleItem::CalendarNames& TLocaleItem::calendar_names() const {
    std::call_once(calendar_once_, [this] {
        if (!known_) {
            return;
        }
        const std::string id = icu_id_of(FPlatform_LangID);
        calendar_.days_long = icu_day_names(id, NameWidth::full);
        calendar_.days_short = icu_day_names(id, NameWidth::abbreviated);
        calendar_.months_long = icu_month_names(id, NameWidth::full);
        calendar_.months_short = icu_month_names(id, NameWidth::abbreviated);
    });
    return calendar_;
}

std::string TLocaleItem::day_name_long(int day_nb) const {
    return name_at(calendar_names().days_long, day_nb);
}
std::string TLocaleItem::month_name_long(int mon_nb) const {
    return name_at(calendar_names().months_long, mon_nb);
}
std::string TLocaleItem::day_name_short(int day_nb) const {
    return name_at(calendar_names().days_short, day_nb);
}
std::string TLocaleItem::month_name_short(int mon_nb) const {
    return name_at(calendar_names().months_short, mon_nb);
}

std::string TLocaleItem::country_flag_id() const {
    return Fcountry_flag_id.empty() ? FPlatform_LangID : Fcountry_flag_id;
}

std::string TLocaleItem::duration_char(EDurationType dt) const {
    return Fdatas.durations_chars[static_cast<std::size_t>(dt)];
}

std::string TLocaleItem::duration_name(EDurationType dt, bool plural) const {
    return (plural ? Fdatas.durations_many : Fdatas.durations_one)[static_cast<std::size_t>(dt)];
}

bool TLocaleItem::lang_only() const {
    return count_code_points(FPlatform_LangID) < 4;
}

std::string TLocaleItem::locale_format(std::string_view fmt) const {
    static const auto keys = [] {
        std::array<std::string_view, std::size(placeholders)> result;
        std::ranges::transform(placeholders, result.begin(), &Placeholder::key);
        return result;
    }();
    return replace_keys(fmt, keys, [this](int index, std::string_view, std::string& value) {
        value = placeholders[static_cast<std::size_t>(index)].value(*this);
    });
}

bool TLocaleItem::lcid_match(std::int32_t alcid, bool exact) const {
    return alcid == Flcid || (!exact && (alcid & 0x3FF) == (Flcid & 0x3FF));
}

bool TLocaleItem::string_match(std::string_view something, EIntlSearchCriterias criteria) const {
    const std::string t = unicode_lower(trim(something));
    const std::size_t length = count_code_points(t);
    if (length < 2 || !criteria.contains(EIntlSearchCriteria::sc_youtube)) {
        return false;
    }
    if ((length == 2 && t == Fiso639_1) || (length == 3 && t == Fiso639_2)) {
        return true;
    }
    const std::string& collation = environment_ ? environment_->user_icu_id : LocaleEnvironment::current()->user_icu_id;
    for (const std::string* name : {&Flanguage_in_english, &Flanguage_in_user_locale, &Flanguage_localised,
                                    &Fcountry_in_english, &Fcountry_in_user_locale, &Fcountry_localised}) {
        if (icu_same_text_nocase(something, *name, collation)) {
            return true;
        }
    }
    return false;
}

std::string TLocaleItem::data_string(EInternationalData data_type) const {
    using enum EInternationalData;
    const auto ordinal = static_cast<std::size_t>(data_type);
    const auto offset = [&](EInternationalData first) { return ordinal - static_cast<std::size_t>(first); };
    switch (data_type) {
        case intldata_lcid:
            return decimal(Flcid);
        case intldata_lang_code:
            return FPlatform_LangID;
        case intldata_iso639_1:
            return Fiso639_1;
        case intldata_iso639_2:
            return Fiso639_2;
        case intldata_iso3166:
            return Fiso3166;
        case intldata_lang_english:
            return Flanguage_in_english;
        case intldata_lang_userlocale:
            return Flanguage_in_user_locale;
        case intldata_lang_localised:
            return Flanguage_localised;
        case intldata_country_english:
            return Fcountry_in_english;
        case intldata_country_userlocale:
            return Fcountry_in_user_locale;
        case intldata_country_localised:
            return Fcountry_localised;
        default:
            break;
    }
    if (data_type < intldata_monday_long) {
        const std::size_t unit = offset(intldata_second_charcode) / 3;
        const std::array<std::string, 6>* texts[] = {&Fdatas.durations_chars, &Fdatas.durations_one,
                                                     &Fdatas.durations_many};
        return (*texts[offset(intldata_second_charcode) % 3])[unit];
    }
    if (data_type < intldata_monday_short) {
        return day_name_long(static_cast<int>(offset(intldata_monday_long)));
    }
    if (data_type < intldata_january_long) {
        return day_name_short(static_cast<int>(offset(intldata_monday_short)));
    }
    if (data_type < intldata_january_short) {
        return month_name_long(static_cast<int>(offset(intldata_january_long)));
    }
    if (data_type < intldata_bit_code) {
        return month_name_short(static_cast<int>(offset(intldata_january_short)));
    }
    const std::array<std::string, 6>* units[] = {&Fdatas.size_bits, &Fdatas.size_bytes, &Fdatas.bits_per_sec,
                                                 &Fdatas.bytes_per_sec};
    const std::size_t index = offset(intldata_bit_code);
    return index < 24 ? (*units[index / 6])[index % 6] : std::string();
}

std::vector<std::string> TLocaleItem::BuildPhpTableItem(int indent) const {
    const std::string blanks(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    std::vector<std::string> lines{quote_text(FPlatform_LangID, '\'') + " => array ("};
    const auto key = [&](std::string_view name) { return fmt::format("{}{:<16}", blanks, php_quoted(name)); };
    const auto number = [&](std::string_view name, std::int64_t value) {
        lines.push_back(fmt::format("{}=> {},", key(name), value));
    };
    const auto text = [&](std::string_view name, std::string_view value) {
        lines.push_back(fmt::format("{}=> {},", key(name), php_quoted(value)));
    };
    number("lcid", Flcid);
    text("lang_code", FPlatform_LangID);
    text("platform_id", FPlatform_LangID);
    number("cp", Foem_codepage);
    number("win_cp", Fwin_codepage);
    number("mac_cp", Fmac_codepage);
    number("sort_id", Fsort_id);
    text("iso3166", Fiso3166);
    text("iso639_1", Fiso639_1);
    text("iso639_2", Fiso639_2);
    text("lang_en", Flanguage_in_english);
    text("country_en", Fcountry_in_english);
    text("display_en", Fdisplay_in_english);
    text("lang", Flanguage_localised);
    text("country", Fcountry_localised);
    text("display", Fdisplay_localised);
    text("country_flag", country_flag_id());
    text("lang_flag", Flang_flag_id);
    text("country_emoji", country_emoji());
    number("loc_native", locutor_native());
    number("loc_second", locutor_second());
    lines.emplace_back("),");
    return lines;
}

std::string TLocaleItem::build_size_string(std::uint64_t asize, bool is_bit) const {
    return zorv::build_size_string(Fdatas, asize, is_bit, user_decimal_separator());
}

std::string TLocaleItem::build_speed_string(std::uint64_t asize, bool is_bit) const {
    return zorv::build_speed_string(Fdatas, asize, is_bit, user_decimal_separator());
}

std::string TLocaleItem::build_duration_string(double nb_seconds) const {
    return zorv::build_duration_string(Fdatas, nb_seconds);
}

void TLocaleItem::set_flags_id(std::string_view acountry_id, std::string_view alang_id) {
    if (!acountry_id.empty()) {
        Fcountry_flag_id = acountry_id;
    }
    if (!alang_id.empty()) {
        Flang_flag_id = alang_id;
    }
}

void TLocaleItem::add_instance(std::type_index key, void* instance, TInstanceStorageEvent notif) {
    TGPStorage* storage = nullptr;
    {
        const std::lock_guard lock(storage_mutex_);
        if (!FStorage) {
            FStorage = std::make_unique<TGPStorage>();
        }
        storage = FStorage.get();
    }
    storage->add_instance(key, instance, std::move(notif));
}

bool TLocaleItem::find_instance(std::type_index key, void*& instance) const {
    const std::lock_guard lock(storage_mutex_);
    return FStorage && FStorage->find_instance(key, instance);
}

bool TLocaleItem::remove_instance(std::type_index key) {
    const std::lock_guard lock(storage_mutex_);
    return FStorage && FStorage->remove_instance(key);
}

std::int32_t TLocaleItem::locutor_native() const {
    const tiso639_codes* row = row_of_lcid(Flcid);
    return row != nullptr ? row->L1 : 0;
}

std::int32_t TLocaleItem::locutor_second() const {
    const tiso639_codes* row = row_of_lcid(Flcid);
    return row != nullptr ? row->L2 : 0;
}

}  // namespace zorv
