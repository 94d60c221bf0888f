#include "core/locale/iso639_core.catalogue.hpp"

#include <algorithm>
#include <utility>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/locale/iso639_core.icu.hpp"

namespace zorv {
namespace {

using Locales = std::vector<ILocaleRef>;

ILocaleRef find_lcid_in(const Locales& locales, const ILocaleRef& user_default, std::int32_t win_lcid, bool exact) {
    if (win_lcid == 0) {
        return user_default;
    }
    if (const auto found =
            std::ranges::find_if(locales, [&](const ILocaleRef& l) { return l->windows_lcid() == win_lcid; });
        found != locales.end()) {
        return *found;
    }
    if (exact) {
        return nullptr;
    }
    const auto found = std::ranges::find_if(
        locales, [&](const ILocaleRef& l) { return l->lang_only() && l->lcid_match(win_lcid, false); });
    return found != locales.end() ? *found : nullptr;
}

/// Decimal, or hexadecimal after "$" or "0x".
std::optional<std::int32_t> integer_of(std::string_view text) {
    if (text.starts_with('$')) {
        return parse_integer<std::int32_t>(text.substr(1), 16);
    }
    if (text.starts_with("0x")) {
        return parse_integer<std::int32_t>(text.substr(2), 16);
    }
    return parse_integer<std::int32_t>(text);
}

// Bibliographic ISO 639-2 codes and their terminological twins, which the locales carry.
constexpr std::pair<std::string_view, std::string_view> bibliographic_codes[] = {
    {"fre", "fra"}, {"ger", "deu"}, {"chi", "zho"}, {"may", "msa"}, {"dut", "nld"}, {"nor", "nob"},
};

/// The first locale whose lower-cased `name` is `t`.
ILocaleRef first_named(const Locales& locales, std::string (ILocale::*name)() const, const std::string& t) {
    const auto found =
        std::ranges::find_if(locales, [&](const ILocaleRef& l) { return unicode_lower((*l.*name)()) == t; });
    return found != locales.end() ? *found : nullptr;
}

}  // namespace

bool Tlocalesortid_comparer::operator()(const ILocaleRef& left, const ILocaleRef& right) const {
    return std::pair(left->sort_id(), left->windows_lcid()) < std::pair(right->sort_id(), right->windows_lcid());
}

TInternational::TInternational(std::shared_ptr<const LocaleEnvironment> environment)
    : environment_(environment ? std::move(environment) : LocaleEnvironment::current()),
      Flocales(std::make_shared<const Locales>()),
      Fundefined(std::make_shared<TLocaleItem>("", 0, environment_)) {
    Fundefined->load(false);
}

ILocaleRef TInternational::user_default() const {
    const std::lock_guard lock(Fsync);
    return Fuser_default;
}

ILocaleRef TInternational::system_default() const {
    const std::lock_guard lock(Fsync);
    return Fsystem_default;
}

ILocaleRef TInternational::locales(std::int32_t lcid) const {
    const std::lock_guard lock(Fsync);
    const auto list = snapshot();
    const auto found = std::ranges::find_if(*list, [&](const ILocaleRef& l) { return l->windows_lcid() == lcid; });
    return found != list->end() ? *found : Fundefined;
}

int TInternational::count() const {
    const std::lock_guard lock(Fsync);
    return static_cast<int>(snapshot()->size());
}

std::vector<ILocaleRef> TInternational::AsArray() const {
    return *snapshot();
}

ILocaleRef TInternational::software_locale() const {
    ILocaleRef locale;
    software_is_localised(locale);
    return locale;
}

std::string TInternational::BuildPhpTable() const {
    std::string text = "$intl_table = array(\n";
    for (const ILocaleRef& locale : sorted_array(2047, false)) {
        for (const std::string& line : locale->BuildPhpTableItem(4)) {
            text += "    " + line + "\n";
        }
        text += "\n";
    }
    return text + ");";
}

void TInternational::lock() {
    Fsync.lock();
}

void TInternational::unlock() {
    Fsync.unlock();
}

bool TInternational::load_dynamic() {
    const std::lock_guard lock(Fsync);
    Locales list = *snapshot();
    for (const SystemLocale& locale : system_locales()) {
        add_to(list, locale.name, locale.lcid);
    }
    Flocales.store(std::make_shared<const Locales>(std::move(list)));
    if (!Fuser_default) {
        if (Fsystem_default) {
            Fuser_default = Fsystem_default;
        } else if (ILocaleRef english = lcid_lookup(1033, false)) {
            Fuser_default = english;
            Fsystem_default = english;
        } else {
            throw EInternationalError("There is no user/system default locale, and English locale is not available");
        }
    }
    return true;
}

bool TInternational::load(bool forced) {
    const std::lock_guard lock(Fsync);
    bool all = true;
    for (const ILocaleRef& locale : *snapshot()) {
        all = locale->load(forced) && all;
    }
    return all;
}

bool TInternational::add_locale(std::string_view lang_code, std::int32_t LCID) {
    const std::lock_guard lock(Fsync);
    Locales list = *snapshot();
    const bool added = add_to(list, lang_code, LCID);
    if (added) {
        Flocales.store(std::make_shared<const Locales>(std::move(list)));
    }
    return added;
}

bool TInternational::add_winlcid(std::int32_t LCID) {
    return add_locale({}, LCID);
}

bool TInternational::add_to(Locales& list, std::string_view lang_code, std::int32_t LCID) {
    std::string key(trim(lang_code));
    const std::size_t length = count_code_points(key);
    if (length > 3 && LCID < 1024) {
        LCID += 1024;
    } else if (length <= 3 && LCID != lcid_custom_unspecified) {
        LCID &= 0x3FF;
    }
    ILocaleRef locale;
    if (!key.empty()) {
        locale = name_lookup(key);
    } else {
        locale = find_lcid_in(list, Fuser_default, LCID, true);
    }
    const bool is_new = !locale;
    if (is_new) {
        locale = std::make_shared<TLocaleItem>(key, LCID, environment_);
        if (!locale->load(false)) {
            return false;
        }
        if (key.empty()) {
            key = locale->language_code();
        }
        list.push_back(locale);
        register_name(key, locale, true);
        if (const std::size_t dash = key.rfind('-'); dash != std::string::npos && dash > 0) {
            key[dash] = '_';
            register_name(key, locale, true);
        }
    }
    for (const std::string& synonym : have_synonyms(key)) {
        register_name(synonym, locale, false);
    }
    if (locale->user_default()) {
        Fuser_default = locale;
        register_name("user", locale, true);
    }
    if (locale->system_default()) {
        register_name("system", locale, true);
        Fsystem_default = locale;
    }
    return is_new;
}

void TInternational::register_name(const std::string& key, const ILocaleRef& locale, bool replace) {
    // A locale that has no name is found by its LCID only.
    if (key.empty()) {
        return;
    }
    const std::unique_lock lock(dict_mutex_);
    if (replace) {
        Flocales_dict.insert_or_assign(key, locale);
    } else {
        Flocales_dict.try_emplace(key, locale);
    }
}

bool TInternational::find_lcid(std::int32_t win_lcid, ILocaleRef& rec, bool exact) const {
    rec = lcid_lookup(win_lcid, exact);
    return rec != nullptr;
}

bool TInternational::find_lang(std::string_view lang_code, ILocaleRef& rec) const {
    rec = name_lookup(lang_code);
    return rec != nullptr;
}

ILocaleRef TInternational::lcid_lookup(std::int32_t win_lcid, bool exact) const {
    return find_lcid_in(*snapshot(), Fuser_default, win_lcid, exact);
}

ILocaleRef TInternational::name_lookup(std::string_view lang_code) const {
    const std::shared_lock lock(dict_mutex_);
    const auto found = Flocales_dict.find(std::string(lang_code));
    return found != Flocales_dict.end() ? found->second : nullptr;
}

bool TInternational::find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) const {
    using enum EIntlSearchCriteria;
    if ((criteria - EIntlSearchCriterias{sc_strict}).empty()) {
        for (const EIntlSearchCriteria member :
             {sc_lcid, sc_lang_code, sc_iso639_1, sc_iso639_2, sc_iso3166, sc_lang_eng, sc_lang_usr, sc_lang_loc,
              sc_country_eng, sc_country_usr, sc_country_loc}) {
            criteria.insert(member);
        }
    }
    rec = nullptr;
    bool found = false;
    for (const std::string_view token : split(something, " \t\n\r()", EmptyPieces::drop)) {
        if (find_token(token, criteria, rec, found)) {
            break;
        }
    }
    return found;
}

// Answers whether the search ends with this token; `rec` and `found` stand as the steps leave them.
bool TInternational::find_token(std::string_view token, EIntlSearchCriterias criteria, ILocaleRef& rec,
                                bool& found) const {
    using enum EIntlSearchCriteria;
    std::string t = unicode_lower(trim(token));
    if (t.empty()) {
        return false;
    }
    // A step that finds nothing leaves what an earlier token found.
    const auto take = [&](ILocaleRef locale) {
        if (!locale) {
            return false;
        }
        rec = std::move(locale);
        found = true;
        return true;
    };
    if (t == "system" || t == "user") {
        rec = t == "system" ? system_default() : user_default();
        found = rec != nullptr;
        return true;
    }
    const std::shared_ptr<const Locales> list = snapshot();
    const Locales& locales = *list;
    const std::size_t length = count_code_points(t);
    if (criteria.contains(sc_lcid)) {
        if (const std::optional<std::int32_t> lcid = integer_of(t)) {
            if (take(lcid_lookup(*lcid, criteria.contains(sc_strict)))) {
                return true;
            }
            rec = nullptr;
            found = false;
        }
    }
    if (criteria.contains(sc_iso639_1) && length == 2) {
        Locales matching;
        std::ranges::copy_if(locales, std::back_inserter(matching),
                             [&](const ILocaleRef& l) { return l->iso639_1_lang_code() == t; });
        if (!matching.empty()) {
            take(*std::ranges::min_element(matching, Tlocalesortid_comparer{}));
            return true;
        }
    }
    if (criteria.contains(sc_iso639_2) && length == 3) {
        for (const auto& [bibliographic, terminological] : bibliographic_codes) {
            if (t == bibliographic) {
                t = terminological;
            }
        }
        ILocaleRef best;
        for (const ILocaleRef& locale : locales) {
            if (locale->iso639_2_lang_code() != t) {
                continue;
            }
            if (locale->windows_lcid() == 2052) {
                best = locale;
                break;
            }
            if (!best || locale->windows_lcid() < best->windows_lcid()) {
                best = locale;
            }
        }
        if (take(best)) {
            return true;
        }
    }
    if (criteria.contains(sc_iso3166) && length == 2) {
        if (take(first_named(locales, &ILocale::iso3166_country_code, t))) {
            return true;
        }
    }
    if (criteria.contains(sc_lang_code)) {
        if (take(name_lookup(token))) {
            return true;
        }
        if (!criteria.contains(sc_strict) && take(first_named(locales, &ILocale::language_code, t))) {
            return true;
        }
        // A language alone stands for a name that begins with it ("fr" for "fr-XX"), but not for a longer word
        // ("es" for "estonian").
        const auto prefix = std::ranges::find_if(locales, [&](const ILocaleRef& l) {
            const std::string code = l->platform_langid();
            return l->lang_only() && !code.empty() && t.size() > code.size() && t.starts_with(code) &&
                   (t[code.size()] == '-' || t[code.size()] == '_');
        });
        if (prefix != locales.end()) {
            take(*prefix);
            return true;
        }
    }
    for (const auto& [criterion, name] :
         {std::pair(sc_lang_eng, &ILocale::lang_eng), std::pair(sc_lang_usr, &ILocale::lang_usr),
          std::pair(sc_lang_loc, &ILocale::lang_loc)}) {
        if (criteria.contains(criterion) && take(first_named(locales, name, t))) {
            return true;
        }
    }
    if (criteria.contains(sc_country_eng)) {
        // The last match stands, and the search goes on.
        for (const ILocaleRef& locale : locales) {
            if (unicode_lower(locale->country_eng()) == t) {
                take(locale);
            }
        }
    }
    for (const auto& [criterion, name] :
         {std::pair(sc_country_usr, &ILocale::country_usr), std::pair(sc_country_loc, &ILocale::country_loc)}) {
        if (criteria.contains(criterion)) {
            if (ILocaleRef locale = first_named(locales, name, t)) {
                take(std::move(locale));
                return true;
            }
        }
    }
    return false;
}

std::vector<ILocaleRef> TInternational::sorted_array(std::int32_t lcid_max, bool include_undefined) const {
    Locales result = *snapshot();
    if (lcid_max > 0) {
        std::erase_if(result, [&](const ILocaleRef& l) {
            const std::int32_t lcid = l->windows_lcid();
            const bool kept_anyway = (lcid == 2070 || lcid == 2052) && lcid_max >= 1028;
            return lcid > lcid_max && !kept_anyway;
        });
    }
    if (include_undefined) {
        result.insert(result.begin(), Fundefined);
    }
    sort_locales(result);
    return result;
}

std::vector<ILocaleRef> TInternational::select_locales(EIntlSelectCriteria criteria, bool include_default) const {
    Locales result = *snapshot();
    if (criteria == EIntlSelectCriteria::select_all) {
        if (!include_default && !result.empty()) {
            result.erase(result.begin());
        }
    } else {
        std::erase_if(result, [](const ILocaleRef& l) { return !(l->lang_only() && l->have_lcid()); });
    }
    sort_locales(result);
    return result;
}

bool TInternational::software_is_localised(ILocaleRef& aLocale) const {
    return translator_locale(aLocale);
}

std::vector<std::string> TInternational::have_synonyms(std::string_view id) {
    return id == "he" ? std::vector<std::string>{"iw"} : std::vector<std::string>{};
}

namespace iso639_core {

std::shared_ptr<IInternational> get_international() {
    // Re-entrant: a locale may ask for the catalogue while the catalogue is being filled.
    static std::recursive_mutex mutex;
    static std::shared_ptr<IInternational> catalogue;
    const std::lock_guard lock(mutex);
    if (!catalogue) {
        auto created = std::make_shared<TInternational>();
        catalogue = created;
        created->load_dynamic();
    }
    return catalogue;
}

}  // namespace iso639_core

namespace {
// Code below this library reaches the catalogue through the contracts.
[[maybe_unused]] const bool registered = (set_international_getter(&iso639_core::get_international), true);
}  // namespace

ILocaleRef new_locale(std::string_view aLangCode, std::int32_t aWindowsLCID) {
    return std::make_shared<TLocaleItem>(aLangCode, aWindowsLCID);
}

bool find_locale_by_lcid(std::int32_t lcid, ILocaleRef& rec) {
    return iso639_core::get_international()->find_lcid(lcid, rec, false);
}

void sort_locales(std::vector<ILocaleRef>& locales) {
    std::sort(locales.begin(), locales.end(), Tlocalesortid_comparer{});
}

}  // namespace zorv
