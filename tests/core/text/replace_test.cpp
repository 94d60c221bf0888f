#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/text/utils.text.replace.hpp"

namespace zorv {
namespace {

using Keys = std::vector<std::string_view>;

TEST(ReplaceKeys, AsksTheGetterAtEachOccurrence) {
    std::map<int, int> calls;
    const Keys keys = {"{a}", "{b}"};
    const std::string result = replace_keys("x{a}y{a}", keys, [&](int index, std::string_view key, std::string& value) {
        ++calls[index];
        value = std::string(key.substr(1, 1)) + std::to_string(calls[index]);
    });
    EXPECT_EQ(result, "xa1ya2");
    EXPECT_EQ(calls, (std::map<int, int>{{0, 2}}));

    const Keys languages = {"{lang}", "{lang_eng}"};
    EXPECT_EQ(
        replace_keys("{lang_eng} {lang} {lan", languages,
                     [](int index, std::string_view, std::string& value) { value = index == 0 ? "fr" : "French"; }),
        "French fr {lan");
    EXPECT_EQ(replace_keys("", languages, [](int, std::string_view, std::string&) { FAIL(); }), "");
}

TEST(KvDictionnary, KeysThatBeginOthersCountAsPresent) {
    TKvDictionnary dictionary;
    dictionary.add_key("abc");
    EXPECT_TRUE(dictionary.find_key("ab").found);
    dictionary.add_key("ab");
    EXPECT_EQ(dictionary.size(), 1U);

    TKvDictionnary both;
    both.add_key("ab");
    both.add_key("abc");
    EXPECT_EQ(both.size(), 2U);
    ASSERT_TRUE(both.find_repl("abc"));
    EXPECT_FALSE(both.find_repl("x"));

    TKvDictionnary folded;
    folded.set_case_sensitive(false);
    const std::size_t index = folded.add_keyval("{Name}", "v");
    EXPECT_EQ(folded.find_repl("{NAME} rest"), index);
    EXPECT_TRUE(folded[index].value_established);
}

TEST(StrReplaceMulti, SinglePassKeepsTheFirstOfOverlaps) {
    const Keys overlapping = {"{a}", "{a}b"};
    std::vector<std::string> asked;
    const auto replacer = [&](TStrReplaceRecW& record) {
        asked.push_back(std::string(record.searched) + "@" + std::to_string(record.position));
        record.replacement = "[" + std::to_string(record.index) + "]";
    };
    EXPECT_EQ(str_replace_multi("{a}b", overlapping, replacer, false), "[0]b");
    EXPECT_EQ(asked, std::vector<std::string>{"{a}@0"});

    asked.clear();
    const Keys one = {"{a}"};
    EXPECT_EQ(str_replace_multi("{a}{A}{a}", one, replacer, true), "[0][0][0]");
    EXPECT_EQ(asked.size(), 1U);

    int number = 0;
    EXPECT_EQ(str_replace_multi(
                  "{a}{a}", one,
                  [&](TStrReplaceRecW& record) {
                      record.replacement = std::to_string(++number);
                      record.forall = false;
                  },
                  false),
              "12");
}

TEST(StrReplaceMulti, SequentialSeesEarlierReplacements) {
    const Keys patterns = {"x", "y"};
    EXPECT_EQ(
        str_replace_multi(
            "xy", patterns, [](TStrReplaceRecW& record) { record.replacement = record.searched == "x" ? "y" : "z"; },
            false, ReplacePass::sequential),
        "zz");
}

TEST(StrReplaceMulti, ARaisingReplacerLeavesTheRestAsItWas) {
    const Keys patterns = {"a", "b"};
    const auto replacer = [](TStrReplaceRecW& record) {
        if (record.searched == "a" && record.nb_found == 2) {
            throw std::runtime_error("no");
        }
        record.replacement = "<" + std::string(record.searched) + ">";
        record.forall = false;
    };
    EXPECT_EQ(str_replace_multi("a b a b a", patterns, replacer, false, ReplacePass::sequential), "<a> <b> a <b> a");
    EXPECT_EQ(str_replace_multi("a b a b a", patterns, replacer, false), "<a> <b> a b a");
}

}  // namespace
}  // namespace zorv
