#include "core/locale/iso639_core.system.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/base/date_time.hpp"
#include "core/base/strings.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/locale/iso639_core.icu.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {
namespace {

constexpr std::string_view fallback_locale = "en-US";

struct ScriptModifier {
    std::string_view modifier;
    std::string_view subtag;
};

// The C library may name a script after "@"; other modifiers ("euro", "valencia") change nothing here.
constexpr ScriptModifier script_modifiers[] = {{"latin", "_Latn"}, {"cyrillic", "_Cyrl"}, {"devanagari", "_Deva"}};

struct NameIndex {
    std::set<std::string, std::less<>> names;
    /// The most specific name for each locale with its likely subtags.
    std::map<std::string, std::string, std::less<>> by_likely_id;
};

const NameIndex& name_index() {
    static const NameIndex index = [] {
        NameIndex result;
        for (const SystemLocale& locale : system_locales()) {
            result.names.insert(locale.name);
            std::string& best = result.by_likely_id[icu_likely_id(icu_id_of(locale.name))];
            if (locale.name.size() > best.size()) {
                best = locale.name;
            }
        }
        return result;
    }();
    return index;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string first_variable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::string value = variable(name); !value.empty()) {
            return value;
        }
    }
    return {};
}

/// The ICU id of a POSIX value, or nothing for C, POSIX and what is no locale name.
std::optional<std::string> icu_id_of_posix(std::string_view value) {
    value = trim(value);
    std::string_view modifier;
    if (const std::size_t at = value.find('@'); at != std::string_view::npos) {
        modifier = value.substr(at + 1);
        value = value.substr(0, at);
    }
    value = value.substr(0, value.find('.'));
    if (value.empty() || value == "C" || value == "POSIX" ||
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string id = replace_all(value, "-", "_");
    for (const ScriptModifier& script : script_modifiers) {
        if (modifier == script.modifier) {
            id.insert(std::min(id.find('_'), id.size()), script.subtag);
        }
    }
    return id;
}

std::string unquoted(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

}  // namespace

const std::vector<SystemLocale>& system_locales() {
    static const std::vector<SystemLocale> locales = [] {
        std::vector<SystemLocale> result;
        std::set<std::string, std::less<>> listed;
        for (const IcuLocaleName& locale : icu_available_locales()) {
            result.push_back({locale.name, icu_windows_lcid(locale.icu_id)});
            listed.insert(locale.name);
        }
        for (const tiso639_codes& row : iso639_conversion_table()) {
            if (row.iso639_1.size() == 2 && listed.insert(row.iso639_1).second) {
                result.push_back({row.iso639_1, row.win_id});
            }
        }
        return result;
    }();
    return locales;
}

std::string catalogue_name_of_posix_locale(std::string_view value) {
    const std::optional<std::string> icu_id = icu_id_of_posix(value);
    if (!icu_id) {
        return std::string(fallback_locale);
    }
    const NameIndex& index = name_index();
    if (std::string name = catalogue_name_of(*icu_id); index.names.contains(name)) {
        return name;
    }
    // "sr_RS" is listed as "sr-Cyrl-RS", "pa_IN" as "pa-Guru-IN".
    if (const auto found = index.by_likely_id.find(icu_likely_id(*icu_id)); found != index.by_likely_id.end()) {
        return found->second;
    }
    return std::string(fallback_locale);
}

std::string user_locale_variable() {
    return first_variable({"LC_ALL", "LC_MESSAGES", "LANG"});
}

std::string system_locale_variable(std::span<const std::string_view> files) {
    for (const std::string_view file : files) {
        const std::optional<std::string> content = read_file(file);
        if (!content) {
            continue;
        }
        for (std::string_view line : split_lines(*content)) {
            line = trim(line);
            if (line.starts_with("export ")) {
                line = trim(line.substr(7));
            }
            if (line.starts_with("LANG=")) {
                if (std::string value = unquoted(line.substr(5)); !value.empty()) {
                    return value;
                }
            }
        }
    }
    return {};
}

DefaultLocaleNames current_default_locale_names() {
    return {catalogue_name_of_posix_locale(user_locale_variable()),
            catalogue_name_of_posix_locale(system_locale_variable())};
}

std::string user_short_date(TDateTime value, bool with_time) {
    const std::string posix = first_variable({"LC_ALL", "LC_TIME", "LANG"});
    // The C locale has no date form of a country: the international one stands for it.
    const bool neutral = posix.empty() || posix == "C" || posix == "POSIX" || posix.starts_with("C.");
    std::string text =
        neutral ? std::string()
                : icu_short_date(date_time_to_unix(value), with_time, icu_id_of(catalogue_name_of_posix_locale(posix)));
    return !text.empty() ? text : format_date_time(with_time ? "yyyy-mm-dd hh:nn" : "yyyy-mm-dd", value);
}

std::string user_decimal_separator() {
    return icu_decimal_separator(
        icu_id_of(catalogue_name_of_posix_locale(first_variable({"LC_ALL", "LC_NUMERIC", "LANG"}))));
}

}  // namespace zorv
