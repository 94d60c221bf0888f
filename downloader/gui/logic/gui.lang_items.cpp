#include "downloader/gui/logic/gui.lang_items.hpp"

#include <algorithm>
#include <set>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

bool Talias::match(std::string_view text) const {
    return ignore_case ? unicode_equals_nocase(str, text) : str == text;
}

bool TLangItem::add_alias(std::string_view alias, bool ignore_case) {
    if (alias.empty() || match_alias(alias)) {
        return false;
    }
    id_aliases.push_back({std::string(alias), ignore_case});
    return true;
}

bool TLangItem::match(std::string_view id, bool search_aliases) const {
    return id == id_main || (search_aliases && match_alias(id));
}

bool TLangItem::match_alias(std::string_view id) const {
    return std::any_of(id_aliases.begin(), id_aliases.end(), [id](const Talias& alias) { return alias.match(id); });
}

int TLangItemCollection::IndexOfText(std::string_view text, bool search_aliases) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].match(text, search_aliases)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TLangItemCollection::init() {
    const std::shared_ptr<IInternational> catalogue = get_international();
    if (!catalogue) {
        return;
    }
    std::set<std::string> seen;
    for (const ILocaleRef& locale : catalogue->sorted_array(2047, false)) {
        const std::string code = locale->iso639_1_lang_code();
        if (code.empty() || !seen.insert(ascii_lower(code)).second) {
            continue;
        }
        TLangItem item;
        item.locale = locale;
        item.display_name = locale->data_string(EInternationalData::intldata_lang_userlocale);
        item.hint = locale->display_usr();
        item.id_main = code;
        for (const std::string& alias :
             {locale->iso639_2_lang_code(), locale->lang_eng(), locale->lang_usr(), locale->lang_loc()}) {
            (void)item.add_alias(alias, true);
        }
        items.push_back(std::move(item));
    }
}

std::vector<bool> TLangItemCollection::select_from_text(std::string_view text) const {
    std::vector<bool> chosen(items.size(), false);
    for (const std::string_view piece : split(text, " \t\n\r,.", EmptyPieces::drop)) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].match(piece, true)) {
                chosen[i] = true;
            }
        }
    }
    return chosen;
}

std::string TLangItemCollection::text_from_selection(const std::vector<bool>& chosen) const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < items.size() && i < chosen.size(); ++i) {
        const std::string& id = items[i].id_main;
        if (chosen[i] && std::none_of(ids.begin(), ids.end(),
                                      [&id](const std::string& known) { return equals_nocase(known, id); })) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty()) {
            text += ' ';
        }
        if (id.find_first_of(" \"") != std::string::npos) {
            std::string quoted = "\"";
            for (const char c : id) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            text += quoted + "\"";
        } else {
            text += id;
        }
    }
    return text;
}

}  // namespace zorv
