#pragma once

// The catalogue of the system's locales: every locale that ICU knows, plus the languages of the ISO 639 table that it
// lacks, plus a fixed "undefined" locale that is in no list.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/exception.hpp"
#include "core/locale/iso639_core.locale_item.hpp"

namespace zorv {

/// Orders locales by `sort_id`, then by LCID; locales that tie on both come out in no fixed order.
struct Tlocalesortid_comparer {
    [[nodiscard]] bool operator()(const ILocaleRef& left, const ILocaleRef& right) const;
};

class TInternational final : public IInternational {
public:
    /// Empty but for the undefined locale; `load_dynamic` fills it. The default locales are those of `environment`,
    /// else of the variables and files as they are now.
    explicit TInternational(std::shared_ptr<const LocaleEnvironment> environment = nullptr);

    ILocaleRef user_default() const override;
    ILocaleRef system_default() const override;
    ILocaleRef locales(std::int32_t lcid) const override;
    int count() const override;
    std::vector<ILocaleRef> AsArray() const override;
    ILocaleRef software_locale() const override;
    std::string BuildPhpTable() const override;
    void lock() override;
    void unlock() override;
    void load_static() override {}
    /// Raises `EInternationalError` when no default locale and no English locale can be found.
    bool load_dynamic() override;
    bool load(bool forced) override;
    bool add_locale(std::string_view lang_code, std::int32_t LCID) override;
    bool add_winlcid(std::int32_t LCID) override;
    bool find_lcid(std::int32_t win_lcid, ILocaleRef& rec, bool exact) const override;
    bool find_lang(std::string_view lang_code, ILocaleRef& rec) const override;
    bool find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) const override;
    std::vector<ILocaleRef> sorted_array(std::int32_t lcid_max, bool include_undefined) const override;
    std::vector<ILocaleRef> select_locales(EIntlSelectCriteria criteria, bool include_default) const override;
    bool software_is_localised(ILocaleRef& aLocale) const override;

    /// ["iw"] for "he", else nothing.
    [[nodiscard]] static std::vector<std::string> have_synonyms(std::string_view id);
    void load_synonyms() {}

    [[nodiscard]] ILocaleRef undefined_locale() const { return Fundefined; }

private:
    using Locales = std::vector<ILocaleRef>;

    bool add_to(Locales& list, std::string_view lang_code, std::int32_t LCID);
    void register_name(const std::string& key, const ILocaleRef& locale, bool replace);
    [[nodiscard]] std::shared_ptr<const Locales> snapshot() const { return Flocales.load(); }
    [[nodiscard]] ILocaleRef lcid_lookup(std::int32_t win_lcid, bool exact) const;
    [[nodiscard]] ILocaleRef name_lookup(std::string_view lang_code) const;
    bool find_token(std::string_view token, EIntlSearchCriterias criteria, ILocaleRef& rec, bool& found) const;

    std::shared_ptr<const LocaleEnvironment> environment_;
    // Replaced as a whole on each addition, so that readers need no lock.
    std::atomic<std::shared_ptr<const Locales>> Flocales;
    mutable std::shared_mutex dict_mutex_;
    std::unordered_map<std::string, ILocaleRef> Flocales_dict;
    mutable std::recursive_mutex Fsync;
    ILocaleRef Fundefined;
    ILocaleRef Fuser_default;
    ILocaleRef Fsystem_default;
};

ZORV_EXCEPTION(EInternationalError, Exception);

namespace iso639_core {
/// The process-wide catalogue, created and filled on first use; the same object afterwards. Raises as
/// `load_dynamic` does, and keeps the catalogue with what it found. It is also what `zorv::get_international` of the
/// contracts answers once this library is linked.
[[nodiscard]] std::shared_ptr<IInternational> get_international();
}  // namespace iso639_core

/// A locale with this name and LCID, neither loaded nor in the catalogue ("all" with 0 for every language).
[[nodiscard]] ILocaleRef new_locale(std::string_view aLangCode, std::int32_t aWindowsLCID);

/// `find_lcid(lcid, rec, false)` of the process-wide catalogue.
[[nodiscard]] bool find_locale_by_lcid(std::int32_t lcid, ILocaleRef& rec);

void sort_locales(std::vector<ILocaleRef>& locales);

}  // namespace zorv
