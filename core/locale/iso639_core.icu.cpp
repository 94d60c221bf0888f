#include "core/locale/iso639_core.icu.hpp"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

struct ChineseName {
    std::string_view icu_id;
    std::string_view name;
};

// Windows and the users of the catalogue know these by region alone.
constexpr std::array<ChineseName, 5> chinese_names = {{
    {"zh_Hans_CN", "zh-CN"},
    {"zh_Hans_SG", "zh-SG"},
    {"zh_Hant_TW", "zh-TW"},
    {"zh_Hant_HK", "zh-HK"},
    {"zh_Hant_MO", "zh-MO"},
}};

constexpr std::size_t id_capacity = ULOC_FULLNAME_CAPACITY;
constexpr std::string_view unknown_region = "ZZ";

using IdGetter = int32_t (*)(const char*, char*, int32_t, UErrorCode*);
using NameGetter = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

std::string id_part(const std::string& icu_id, IdGetter getter) {
    std::array<char, id_capacity> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = getter(icu_id.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    return U_SUCCESS(status) && length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                                           : std::string();
}

/// Empty when ICU has no name, and so only shows the code.
std::string display_name(NameGetter getter, const std::string& icu_id, const std::string& display_id) {
    std::array<UChar, 256> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        getter(icu_id.c_str(), display_id.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) {
        return {};
    }
    return utf16_to_utf8(std::u16string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::string text_of(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

icu::Locale icu_locale(std::string_view icu_id) {
    return icu::Locale(std::string(icu_id).c_str());
}

}  // namespace

const std::vector<IcuLocaleName>& icu_available_locales() {
    static const std::vector<IcuLocaleName> locales = [] {
        std::vector<IcuLocaleName> result;
        const int32_t count = uloc_countAvailable();
        result.reserve(static_cast<std::size_t>(count));
        for (int32_t index = 0; index < count; ++index) {
            const std::string_view icu_id = uloc_getAvailable(index);
            if (icu_id != "en_US_POSIX") {
                result.push_back({std::string(icu_id), catalogue_name_of(icu_id)});
            }
        }
        return result;
    }();
    return locales;
}

std::string catalogue_name_of(std::string_view icu_id) {
    for (const ChineseName& chinese : chinese_names) {
        if (icu_id == chinese.icu_id) {
            return std::string(chinese.name);
        }
    }
    return replace_all(icu_id, "_", "-");
}

std::string icu_id_of(std::string_view catalogue_name) {
    for (const ChineseName& chinese : chinese_names) {
        if (catalogue_name == chinese.name) {
            return std::string(chinese.icu_id);
        }
    }
    return replace_all(catalogue_name, "-", "_");
}

std::string icu_likely_id(std::string_view icu_id) {
    const std::string id(icu_id);
    std::string likely = id_part(id, uloc_addLikelySubtags);
    return likely.empty() ? id : likely;
}

std::int32_t icu_windows_lcid(std::string_view icu_id) {
    const std::string id(icu_id);
    const uint32_t lcid = uloc_getLCID(id.c_str());
    if (lcid == 0 || lcid > 0x7FFFFFFF) {
        return lcid_custom_unspecified;
    }
    std::array<char, id_capacity> back{};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(lcid, back.data(), static_cast<int32_t>(back.size()), &status);
    if (U_FAILURE(status) || icu_likely_id(back.data()) != icu_likely_id(id)) {
        return lcid_custom_unspecified;
    }
    return static_cast<std::int32_t>(lcid);
}

std::string icu_locale_name_of_lcid(std::int32_t lcid) {
    std::array<char, id_capacity> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getLocaleForLCID(static_cast<uint32_t>(lcid), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    if (U_FAILURE(status) || length <= 0) {
        return {};
    }
    return catalogue_name_of(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<IcuLocaleFacts> icu_locale_facts(std::string_view icu_id, std::string_view user_icu_id) {
    const std::string id(icu_id);
    const std::string user(user_icu_id);
    IcuLocaleFacts facts;
    facts.lang_eng = display_name(uloc_getDisplayLanguage, id, "en");
    if (facts.lang_eng.empty()) {
        return std::nullopt;
    }
    facts.iso639_1 = id_part(id, uloc_getLanguage);
    facts.iso639_2 = uloc_getISO3Language(id.c_str());
    facts.iso3166 = id_part(id, uloc_getCountry);
    // A language alone is shown with the country where it is most likely spoken.
    std::string country_id = facts.iso3166.empty() ? icu_likely_id(id) : id;
    if (facts.iso3166.empty()) {
        facts.iso3166 = id_part(country_id, uloc_getCountry);
    }
    if (facts.iso3166 == unknown_region) {
        facts.iso3166.clear();
    }
    if (facts.iso3166.empty()) {
        country_id.clear();  // no country names either
    }
    facts.country_eng = display_name(uloc_getDisplayCountry, country_id, "en");
    facts.display_eng = display_name(uloc_getDisplayName, id, "en");
    facts.lang_usr = display_name(uloc_getDisplayLanguage, id, user);
    facts.country_usr = display_name(uloc_getDisplayCountry, country_id, user);
    facts.display_usr = display_name(uloc_getDisplayName, id, user);
    facts.lang_loc = display_name(uloc_getDisplayLanguage, id, id);
    facts.country_loc = display_name(uloc_getDisplayCountry, country_id, id);
    facts.display_loc = display_name(uloc_getDisplayName, id, id);
    return facts;
}

std::array<std::string, 7> icu_day_names(std::string_view icu_id, NameWidth width) {
    std::array<std::string, 7> names;
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(icu_locale(icu_id), status);
    int32_t count = 0;
    const icu::UnicodeString* days = symbols.getWeekdays(
        count, icu::DateFormatSymbols::STANDALONE,
        width == NameWidth::full ? icu::DateFormatSymbols::WIDE : icu::DateFormatSymbols::ABBREVIATED);
    // ICU counts from 1 for Sunday.
    if (U_SUCCESS(status) && count >= 8) {
        for (std::size_t day = 0; day < names.size(); ++day) {
            names[day] = text_of(days[(day + 1) % 7 + 1]);
        }
    }
    return names;
}

std::array<std::string, 13> icu_month_names(std::string_view icu_id, NameWidth width) {
    std::array<std::string, 13> names;
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(icu_locale(icu_id), status);
    int32_t count = 0;
    const icu::UnicodeString* months = symbols.getMonths(
        count, icu::DateFormatSymbols::STANDALONE,
        width == NameWidth::full ? icu::DateFormatSymbols::WIDE : icu::DateFormatSymbols::ABBREVIATED);
    if (U_SUCCESS(status)) {
        for (std::size_t month = 0; month < names.size() && month < static_cast<std::size_t>(count); ++month) {
            names[month] = text_of(months[month]);
        }
    }
    return names;
}

bool icu_same_text_nocase(std::string_view a, std::string_view b, std::string_view collation_icu_id) {
    // A collator is costly to open and must not be shared between threads.
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> collators;
    auto found = collators.find(collation_icu_id);
    if (found == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu_locale(collation_icu_id), status));
        if (U_FAILURE(status)) {
            collator.reset();
        } else {
            collator->setStrength(icu::Collator::SECONDARY);
        }
        found = collators.emplace(std::string(collation_icu_id), std::move(collator)).first;
    }
    if (!found->second) {
        return unicode_equals_nocase(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        found->second->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return U_SUCCESS(status) && result == UCOL_EQUAL;
}

std::string icu_decimal_separator(std::string_view icu_id) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> separators;
    const std::lock_guard lock(mutex);
    if (const auto found = separators.find(icu_id); found != separators.end()) {
        return found->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icu_locale(icu_id), status);
    std::string separator =
        U_SUCCESS(status) ? text_of(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)) : ".";
    return separators.emplace(std::string(icu_id), separator.empty() ? "." : separator).first->second;
}

std::string icu_short_date(double unix_seconds, bool with_time, std::string_view icu_id) {
    const icu::Locale locale = icu_locale(icu_id);
    const std::unique_ptr<icu::DateFormat> format(
        with_time ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale)
                  : icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    if (!format) {
        return {};
    }
    format->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/GMT"));
    icu::UnicodeString text;
    format->format(unix_seconds * 1000.0, text);
    return text_of(text);
}

}  // namespace zorv
