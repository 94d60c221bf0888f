#pragma once

// The catalogue of the system's locales: every locale that ICU knows, plus the languages of the ISO 639 table that it
// lacks, plus a fixed "undefined" locale that is in no list.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/exception.hpp"
#include "core/locale/core_interfaces.locale.hpp"
#include "core/locale/iso639_core.locale_item.hpp"

namespace zorv {

/// Orders locales by `sort_id`, then by LCID; locales that tie on both come out in no fixed order.
struct Tlocalesortid_comparer {
    [[nodiscard]] bool operator()(const ILocalePtr& left, const ILocalePtr& right) const;
};

class TInternational final : public IInternational {
public:
    /// Empty but for the undefined locale; `load_dynamic` fills it. The default locales are those of `environment`,
    /// else of the variables and files as they are now.
    explicit TInternational(std::shared_ptr<const LocaleEnvironment> environment = nullptr);

    ILocalePtr user_default() const override;
    ILocalePtr system_default() const override;
    ILocalePtr locales(std::int32_t lcid) const override;
    int count() const override;
    std::vector<ILocalePtr> AsArray() const override;
    ILocalePtr software_locale() const override;
    std::string BuildPhpTable() const override;
    void lock() override;
    void unlock() override;
    void load_static() override {}
    /// Raises `EInternationalError` when no default locale and no English locale can be found.
    bool load_dynamic() override;
    bool load(bool forced) override;
    bool add_locale(std::string_view lang_code, std::int32_t LCID) override;
    bool add_winlcid(std::int32_t LCID) override;
    ILocalePtr find_lcid(std::int32_t win_lcid, bool exact) const override;
    ILocalePtr find_lang(std::string_view lang_code) const override;
    ILocalePtr find(std::string_view something, EIntlSearchCriterias criteria) const override;
    std::vector<ILocalePtr> sorted_array(std::int32_t lcid_max, bool include_undefined) const override;
    std::vector<ILocalePtr> select_locales(EIntlSelectCriteria criteria, bool include_default) const override;
    TSoftwareLocale software_is_localised() const override;

    /// ["iw"] for "he", else nothing.
    [[nodiscard]] static std::vector<std::string> have_synonyms(std::string_view id);
    void load_synonyms() {}

    [[nodiscard]] ILocalePtr undefined_locale() const { return Fundefined; }

private:
    using Locales = std::vector<ILocalePtr>;

    bool add_to(Locales& list, std::string_view lang_code, std::int32_t LCID);
    void register_name(const std::string& key, const ILocalePtr& locale, bool replace);
    [[nodiscard]] std::shared_ptr<const Locales> snapshot() const { return Flocales.load(); }
    bool find_token(std::string_view token, EIntlSearchCriterias criteria, ILocalePtr& rec, bool& found) const;

    std::shared_ptr<const LocaleEnvironment> environment_;
    // Replaced as a whole on each addition, so that readers need no lock.
    std::atomic<std::shared_ptr<const Locales>> Flocales;
    mutable std::shared_mutex dict_mutex_;
    std::unordered_map<std::string, ILocalePtr> Flocales_dict;
    mutable std::recursive_mutex Fsync;
    ILocalePtr Fundefined;
    ILocalePtr Fuser_default;
    ILocalePtr Fsystem_default;
};

ZORV_EXCEPTION(EInternationalError, Exception);

/// The process-wide catalogue, created and filled on first use; the same object afterwards. Raises as
/// `load_dynamic` does, and keeps the catalogue with what it found.
[[nodiscard]] IInternationalPtr get_international();

/// A locale with this name and LCID, neither loaded nor in the catalogue ("all" with 0 for every language).
[[nodiscard]] ILocalePtr new_locale(std::string_view aLangCode, std::int32_t aWindowsLCID);

/// `find_lcid(lcid, false)` of the process-wide catalogue.
[[nodiscard]] ILocalePtr find_locale_by_lcid(std::int32_t lcid);

void sort_locales(std::vector<ILocalePtr>& locales);

/// Where the catalogue learns what the installed translator shows its texts in. Until one is set, no translator is
/// installed and `software_is_localised` answers no locale.
void set_software_locale_source(std::function<TSoftwareLocale()> source);

}  // namespace zorv
