#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "core/locale/iso639_core.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(Iso639Table, AgreesWithIsoCodesButForBrazilianPortuguese) {
    // Each row's pair of codes as the published list has it: the three-letter code and its two-letter twin, if any.
    const std::string published = test::python_output(R"(
import json
for language in json.load(open('/usr/share/iso-codes/json/iso_639-2.json'))['639-2']:
    print(language['alpha_3'], language.get('alpha_2', '-'))
)");
    std::vector<std::string> differing;
    for (std::size_t row = 0; row < iso639_conversion_table().size(); ++row) {
        const tiso639_codes& codes = iso639_conversion_table()[row];
        const std::string pair = codes.iso639_2 + " " + (codes.iso639_1.empty() ? "-" : codes.iso639_1);
        if (!contains("\n" + published, "\n" + pair + "\n")) {
            differing.push_back(std::to_string(row) + " " + pair);
        }
    }
    EXPECT_EQ(differing, std::vector<std::string>{"82 bra pt"});
    EXPECT_EQ(iso639_conversion_table().size(), 130u);
}

TEST(Iso639Dictionary, FindsByCodeOrEnglishName) {
    const auto dictionary = make_iso639_dictionary();
    const auto name_of = [&](std::string_view key) {
        const auto found = dictionary->lang_code(key);
        return found ? found->eng_name : "-";
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" FR\t", "French"},
        {"f", "-"},
        {"English", "English"},
        {"pORTUGUESE (brasil)", "Portuguese (Brasil)"},
        {"pt", "Portuguese (Brasil)"},
        {"por", "Portuguese (Portugal)"},
        {"zh", "Chinese (Traditional)"},
        {"zho", "Chinese (Traditional)"},
        {"chi", "-"},       // no bibliographic synonyms
        {"Yi", "Yiddish"},  // a name of two or three letters is taken for a code
        {"", "-"},
        {"bho", "Bhojpuri"},
    };
    for (const auto& [key, name] : cases) {
        EXPECT_EQ(name_of(key), name) << key;
    }
    EXPECT_EQ(dictionary->lang_iso("French", IsoCodeLength::three_letters), "fra");
    EXPECT_EQ(dictionary->lang_iso("fra", IsoCodeLength::two_letters), "fr");
    EXPECT_EQ(dictionary->lang_iso("bho", IsoCodeLength::two_letters), "");
    EXPECT_EQ(dictionary->oem_codepage("am"), 1);
    EXPECT_EQ(dictionary->win_codepage("Japanese"), 932);
    EXPECT_EQ(dictionary->mac_codepage("ru"), 2);
    EXPECT_EQ(dictionary->oem_codepage("xx"), -1);
}

TEST(Iso639Dictionary, AddedEntriesTakeTheirKeysAndPrintAsATable) {
    const auto dictionary = make_iso639_dictionary();
    EXPECT_EQ(dictionary->gen_static_table(false),
              "const\r\n  iso639_conversion_table: array[0..-1] of tiso639_codes = (\r\n");

    EXPECT_FALSE(dictionary->add_code({}));  // no key at all, yet kept
    EXPECT_TRUE(dictionary->add_code({"haw", "", "Hawaiian", 4096, 1, 0, 2}));
    EXPECT_TRUE(dictionary->add_code({"lld", "", "Ladin", 147}));
    EXPECT_TRUE(dictionary->add_code({"fra", "fr", "Français d'ici", 1036, 850, 1252, 10000}));
    EXPECT_EQ(dictionary->lang_code("haw")->eng_name, "Hawaiian");
    EXPECT_EQ(dictionary->lang_code("147")->eng_name, "Ladin");  // three digits reach the code keys
    EXPECT_FALSE(dictionary->lang_code("4096"));                 // four do not
    EXPECT_EQ(dictionary->lang_code("fr")->eng_name, "Français d'ici");
    EXPECT_EQ(dictionary->lang_code("français d'ici")->win_id, 1036);
    EXPECT_EQ(dictionary->lang_code("French")->eng_name, "French");

    const std::string table =
        "const\r\n"
        "  iso639_conversion_table: array[0..3] of tiso639_codes = (\r\n"
        "    (iso639_2: ''; iso639_1: ''   ; eng_name: ''                      ; win_id: $0000; oem_cp:     1; "
        "win_cp:     0; mac_cp:     2;),\r\n"
        "    (iso639_2: 'haw'; iso639_1: ''   ; eng_name: 'Hawaiian'              ; win_id: $1000; oem_cp:     1; "
        "win_cp:     0; mac_cp:     2;),\r\n"
        "    (iso639_2: 'lld'; iso639_1: ''   ; eng_name: 'Ladin'                 ; win_id: $0093; oem_cp:     1; "
        "win_cp:     0; mac_cp:     2;),\r\n"
        "    (iso639_2: 'fra'; iso639_1: 'fr' ; eng_name: 'Français d''ici'       ; win_id: $040C; oem_cp:   850; "
        "win_cp:  1252; mac_cp: 10000;));\r\n";
    EXPECT_EQ(dictionary->gen_static_table(false), table);
    EXPECT_TRUE(contains(dictionary->gen_static_table(true), "array[0..0]"));

    // Indexing again forgets the added keys but not the entries.
    dictionary->load_static();
    EXPECT_EQ(dictionary->lang_code("fr")->eng_name, "French");
    EXPECT_FALSE(dictionary->lang_code("haw"));
    EXPECT_EQ(dictionary->gen_static_table(false), table);
}

TEST(Iso639Dictionary, UpdatesFindTheirEntryWithoutEmptyKeys) {
    const auto dictionary = make_iso639_dictionary();
    // An empty two-letter code used to find Bhojpuri; now the three-letter code decides.
    EXPECT_TRUE(dictionary->update_code({"deu", "", "German", 1031, 850, 1252, 10000}));
    EXPECT_EQ(dictionary->lang_code("deu")->iso639_1, "");
    EXPECT_EQ(dictionary->lang_code("bho")->eng_name, "Bhojpuri");
    EXPECT_EQ(dictionary->lang_code("de")->iso639_1, "de");  // the fixed row keeps its other keys
    EXPECT_EQ(iso639_conversion_table()[17].iso639_1, "de");
    EXPECT_FALSE(dictionary->update_code({}));
    EXPECT_FALSE(dictionary->update_code({"", "", "Klingon"}));

    EXPECT_TRUE(dictionary->update_code({"afr", "af", "Afrikaans", 1078, 850, 1252, 10000}));  // already so
    EXPECT_EQ(dictionary->gen_static_table(false).find("afr"), std::string::npos);

    // An added entry changes in place and keeps its keys.
    ASSERT_TRUE(dictionary->add_code({"haw", "", "Hawaiian", 4096, 1, 0, 2}));
    EXPECT_TRUE(dictionary->update_code({"haw", "", "Hawaiian", 4096, 437, 1252, 10000}));
    EXPECT_EQ(dictionary->oem_codepage("Hawaiian"), 437);
    EXPECT_EQ(dictionary->win_codepage("haw"), 1252);
}

}  // namespace
}  // namespace zorv
