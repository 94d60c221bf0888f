#pragma once

// The languages of the language picker and the rules between its text and its choice, without a window: the
// items (an id, aliases, a display name, a hint, the locale), matching a typed piece against them, the choice that
// a text names and the text that a choice gives.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_interfaces.locale.hpp"

namespace zorv {

struct Talias {
    std::string str;
    bool ignore_case = false;

    /// Equal to `str`, in letter case too unless `ignore_case`.
    [[nodiscard]] bool match(std::string_view text) const;
};

struct TLangItem {
    std::string hint;
    int image_index = -1;
    std::string display_name;
    std::string id_main;
    std::vector<Talias> id_aliases;
    ILocaleRef locale;

    /// Appends the alias unless one accepts `alias` already; true when appended.
    bool add_alias(std::string_view alias, bool ignore_case);
    /// `id` is `id_main` (letter case counts), else with `search_aliases` one of the aliases accepts it.
    [[nodiscard]] bool match(std::string_view id, bool search_aliases) const;
    [[nodiscard]] bool match_alias(std::string_view id) const;
};

class TLangItemCollection {
public:
    std::vector<TLangItem> items;

    /// The first item that `match`es `text`; -1 for none.
    [[nodiscard]] int IndexOfText(std::string_view text, bool search_aliases) const;
    /// One item per two-letter language of the catalogue's sorted locales up to LCID 2047, the first locale of a
    /// code winning: named in the user's language, with the language's codes and names as aliases of any case.
    void init();

    /// The rows that `text` names: its pieces, split at blanks, commas and full stops, each ticking every item that
    /// answers it.
    [[nodiscard]] std::vector<bool> select_from_text(std::string_view text) const;
    /// The ids of the chosen rows, sorted without regard to letter case, without duplicates, joined with blanks; an
    /// id holding a blank or a double quote is quoted.
    [[nodiscard]] std::string text_from_selection(const std::vector<bool>& chosen) const;
};

}  // namespace zorv
