#include "downloader/localisation/localisation.ini.hpp"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

#include "core/base/date_time.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "downloader/localisation/localisation.translation.hpp"

namespace zorv {

namespace {

// Decodes bytes of a Windows code page; nothing when ICU does not know it.
std::optional<std::string> decode_code_page(std::string_view raw, int code_page) {
    const std::string name = "windows-" + std::to_string(code_page);
    UErrorCode status = U_ZERO_ERROR;
    std::string out(raw.size() * 4 + 4, '\0');
    const std::int32_t length = ucnv_convert("utf-8", name.c_str(), out.data(), static_cast<std::int32_t>(out.size()),
                                             raw.data(), static_cast<std::int32_t>(raw.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string decode_ini(const std::string& raw) {
    if (raw.starts_with("\xEF\xBB\xBF") || raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF") ||
        is_valid_utf8(raw)) {
        return {};  // the file reader decodes these
    }
    // The code page is named inside the file, in ASCII digits, so the raw bytes can be searched for it.
    const TIniSections sections = parse_ini_text(raw);
    int code_page = 1252;
    if (const auto locale = sections.find("Locale"); locale != sections.end()) {
        if (const auto found = locale->second.find("code_page"); found != locale->second.end()) {
            code_page = parse_integer<int>(trim(found->second)).value_or(1252);
        }
    }
    if (code_page != 1252 && code_page > 0) {
        if (auto text = decode_code_page(raw, code_page)) {
            return *text;
        }
    }
    return windows1252_to_utf8(raw);
}

}  // namespace

TIniSections parse_ini_text(std::string_view text) {
    TIniSections sections;
    std::map<std::string, std::string>* current = nullptr;
    for (const std::string_view raw_line : split_lines(text)) {
        const std::string_view line = trim(raw_line);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            current = &sections[std::string(trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        const std::size_t equal = line.find('=');
        if (current != nullptr && equal != std::string_view::npos) {
            (*current)[std::string(trim(line.substr(0, equal)))] = std::string(trim(line.substr(equal + 1)));
        }
    }
    return sections;
}

std::string ini_value(const TIniSections& ini, std::string_view section, std::string_view key) {
    const auto found = ini.find(section);
    if (found == ini.end()) {
        return {};
    }
    const auto entry = found->second.find(std::string(key));
    return entry == found->second.end() ? std::string() : entry->second;
}

TIniSections read_legacy_ini(std::string_view file_name) {
    std::string raw;
    if (!read_file_raw(file_name, raw)) {
        return {};
    }
    std::string text = decode_ini(raw);
    if (text.empty()) {
        text = read_text_file(file_name);
    }
    return parse_ini_text(text);
}

std::string unquote_ini_value(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return replace_all(value.substr(1, value.size() - 2), "''", "'");
    }
    return std::string(value);
}

std::int32_t TlocalisedItem::load_ini(std::string_view original_text, std::string_view translation,
                                      std::string_view comp_path) {
    if (original_text.empty()) {
        return -1;
    }
    const auto parent = FParent.lock();
    const auto parts = split(comp_path, ".");
    int line_index = -1;
    if (parts.size() > 2) {
        line_index = parse_integer<int>(parts.back()).value_or(-1);
    }
    TOriginalItemRef found;
    if (line_index < 0 && parent) {
        found = parent->FindOriginalByText(original_text);
    }
    if (!found && !comp_path.empty() && parent) {
        found = parent->FindOriginalByComponentPath(comp_path);
    }
    const auto now = static_cast<std::int64_t>(date_time_to_unix(now_utc()));
    if (!found) {
        // Unknown to the program: the item keeps a private original of its own.
        Fembedded = TOriginalItem::CreateFromIni(original_text, false);
        found = Fembedded;
    }
    FOriginal = found;
    Frevision = now;
    if (found->is_array() && line_index >= 0) {
        FText.clear();
        SetLine(line_index, std::string(translation));
        return 1;
    }
    FText.clear();
    for (const std::string_view line : split(translation, "\r\n", EmptyPieces::drop)) {
        FText.emplace_back(line);
    }
    return std::min(found->string_count(), static_cast<std::int32_t>(FText.size()));
}

ETranslationState TTranslation::load_ini(std::string_view file_name, std::string_view software_name) {
    if (Fstate != ETranslationState::txs_empty) {
        return Fstate;
    }
    const TIniSections ini = read_legacy_ini(file_name);
    const auto value = [&ini](std::string_view section, std::string_view key) { return ini_value(ini, section, key); };
    const int lcid = parse_integer<int>(value("Locale", "lang_code")).value_or(0);
    const auto international = iso639_core::get_international();
    ILocaleRef locale;
    if (lcid < 1 || !international || !international->find_lcid(lcid, locale, false) || !locale) {
        return ETranslationState::txs_empty;
    }
    Flocale = locale;
    FStats = {};
    // The invariant reading: a date, a time or both, seconds optional; the file's own date only when that fails.
    TDateTime date =
        parse_invariant_date_time(trim(value("Locale", "translation_date"))).value_or(file_creation_time(file_name));
    Ftranslation_date = date;
    Frevision = static_cast<std::int64_t>(date_time_to_unix(date));
    Fline_break = "\n";
    Fsoft_name = software_name;
    IFlagImage flag;
    get_flag_dictionary()->find_flag(*locale, flag, true, true);
    if (flag && flag->load_from_cache()) {
        FFlag_svg = flag->svg_source();
    }
    for (const char* name : {"translator_name", "comment", "email"}) {
        if (std::string text = unquote_ini_value(value("Locale", name)); !text.empty()) {
            Finformations[name] = std::move(text);
        }
    }
    if (const int code_page = parse_integer<int>(value("Locale", "code_page")).value_or(0); code_page > 0) {
        Finformations["code_page"] = std::to_string(code_page);
    }
    const auto originals = provider();
    FStats.available_count = 0;
    FStats.original_count = originals ? originals->original_count() : 0;
    ETranslationState result = ETranslationState::txs_empty;
    const auto load_sections = [&](std::string_view suffix, std::string_view count_key, bool with_path) {
        const std::int64_t count = parse_integer<std::int64_t>(value("Global", count_key)).value_or(0);
        // The sections that the file holds below its count, in their order: the count alone may be any number.
        std::vector<std::pair<std::int64_t, std::string>> numbered;
        for (const auto& [name, entries] : ini) {
            const std::string_view text = name;
            if (!text.ends_with(suffix) || text.size() < suffix.size() + 4) {
                continue;
            }
            const std::string_view digits = text.substr(0, text.size() - suffix.size());
            const auto index = parse_integer<std::int64_t>(digits, 16);
            if (index && *index >= 0 && *index < count && format_text("%.4X", *index) == digits) {
                numbered.emplace_back(*index, name);
            }
        }
        std::sort(numbered.begin(), numbered.end());
        for (const auto& [index, section] : numbered) {
            const std::string translated = unquote_ini_value(value(section, "locale"));
            const std::string original = unquote_ini_value(value(section, "original"));
            if (translated.empty() || translated == original) {
                continue;
            }
            auto item = TlocalisedItem::Create(weak_from_this(), nullptr);
            const std::int32_t usable =
                item->load_ini(original, translated, with_path ? value(section, "control") : std::string());
            if (usable < 1) {
                ++FStats.orphan_translation;
                continue;
            }
            const TOriginalItemRef target = item->original();
            TlocalisedItemRef& slot = Fitems[target->id()];
            if (slot && target->is_array()) {
                // One line of a list joins the lines read before.
                for (std::size_t line = 0; line < item->as_array().size(); ++line) {
                    if (!item->as_array()[line].empty()) {
                        slot->SetLine(static_cast<int>(line), item->as_array()[line]);
                    }
                }
            } else {
                slot = item;
            }
            FStats.available_count += usable;
            result = ETranslationState::txs_loaded;
        }
    };
    load_sections("_INCODE", "Tin_code_string_count", false);
    load_sections("_INCOMP", "Tin_comp_string_count", true);
    return result;
}

}  // namespace zorv
