#include <gtest/gtest.h>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/gui/logic/gui.lang_items.hpp"

namespace zorv {
namespace {

std::vector<std::string> ticked(const TLangItemCollection& list, std::string_view text) {
    const std::vector<bool> chosen = list.select_from_text(text);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i]) {
            ids.push_back(list.items[i].id_main);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(LangItems, TypedIdsAndNamesTickTheirLanguagesAndTheChoiceReadsBackSorted) {
    (void)iso639_core::get_international();
    TLangItemCollection list;
    list.init();
    ASSERT_GT(list.items.size(), 100U);
    // One row per two-letter language.
    EXPECT_EQ(
        std::count_if(list.items.begin(), list.items.end(), [](const TLangItem& item) { return item.id_main == "fr"; }),
        1);
    const struct {
        std::string_view text;
        std::vector<std::string> ids;
    } cases[] = {
        {"fr, German.eng", {"de", "en", "fr"}},
        {"fr, de. en", {"de", "en", "fr"}},
        {"  FRA\tgerman\n", {"de", "fr"}},  // aliases ignore letter case
        {"FR", {}},                         // the id itself does not
        {"Estonian Swedish", {"et", "sv"}},
        {"", {}},
        {"xx, ,.", {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ticked(list, row.text), row.ids) << row.text;
    }
    EXPECT_EQ(list.text_from_selection(list.select_from_text("fr, German.eng")), "de en fr");
    EXPECT_EQ(list.text_from_selection({}), "");
}

TEST(LangItems, AliasesAndTheChoiceTextKeepTheirRules) {
    TLangItem item;
    item.id_main = "pt-BR";
    EXPECT_TRUE(item.add_alias("Portuguese", true));
    EXPECT_FALSE(item.add_alias("PORTUGUESE", true));  // accepted already
    EXPECT_TRUE(item.add_alias("por", false));
    EXPECT_TRUE(item.match("portuguese", true));
    EXPECT_FALSE(item.match("portuguese", false));
    EXPECT_FALSE(item.match("POR", true));
    EXPECT_FALSE(item.match("pt-br", false));

    TLangItemCollection list;
    for (const char* id : {"b", "A", "a", "say \"x\""}) {
        list.items.push_back(TLangItem{.id_main = id});
    }
    EXPECT_EQ(list.IndexOfText("a", false), 2);
    EXPECT_EQ(list.IndexOfText("c", true), -1);
    // Sorted without regard to case, one of ids equal but for case, a blank or quote quoted.
    EXPECT_EQ(list.text_from_selection({true, true, true, true}), "A b \"say \"\"x\"\"\"");
}

}  // namespace
}  // namespace zorv
