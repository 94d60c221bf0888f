#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/gui/logic/dialogpop.buttons.hpp"

namespace zorv {
namespace {

struct ParseCase {
    std::string script;
    std::vector<std::string> captions;
    std::vector<std::vector<TObjProp>> props;
    std::vector<std::string> actions;
};

TEST(ButtonScripts, ParseTable) {
    const std::vector<ParseCase> cases = {
        {"Ok", {"Ok"}, {{}}, {""}},
        {"Yes<modalresult=6>, No<modalresult=7>",
         {"Yes", "No"},
         {{{"modalresult", "6"}}, {{"modalresult", "7"}}},
         {"", ""}},
        {R"(Go<hint="a, b" modalresult=1>)", {"Go"}, {{{"hint", "a, b"}, {"modalresult", "1"}}}, {""}},
        {"<b>bold</b>", {"<b>bold</b>"}, {{}}, {""}},
        {R"(X<hint="\x41\102C">)", {"X"}, {{{"hint", "ABC"}}}, {""}},
        {"Y<modalresult=>", {"Y"}, {{{"modalresult", ""}}}, {""}},
        {R"(Ok, Bad<hint="open)", {"Ok"}, {{}}, {""}},
        {R"(Get<onclick="open x" ACTION="open y" StyleLookup=S>tail)",
         {"Gettail"},
         {{{"stylelookup", "S"}}},
         {"open y"}},
        {R"(Q<hint="say \"hi\"\n" flag>)", {"Q"}, {{{"hint", "say \"hi\"\n"}, {"flag", ""}}}, {""}},
        {" , ,A<>", {"A"}, {{}}, {""}},
        {R"(U<hint="\u00e9\xD800\q">)", {"U"}, {{{"hint", "\xC3\xA9\xEF\xBF\xBD"}}}, {""}},
        {"Open log<modalresult=52 StyleLookup=ButtonStyleAction1Zorv>",
         {"Open log"},
         {{{"modalresult", "52"}, {"stylelookup", "ButtonStyleAction1Zorv"}}},
         {""}},
    };
    for (const ParseCase& each : cases) {
        TButtonList list;
        EXPECT_TRUE(list.ParseButtons(each.script));
        ASSERT_EQ(list.size(), each.captions.size()) << each.script;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].Caption, each.captions[i]) << each.script;
            EXPECT_EQ(list[i].props, each.props[i]) << each.script;
            EXPECT_EQ(list[i].Action, each.actions[i]) << each.script;
        }
    }
}

TEST(ButtonScripts, WrittenScriptsReadBack) {
    TButtonList list;
    list.SetDefault();
    EXPECT_EQ(list.GetScript(), R"(Ok<modalresult="1">)");

    TButtonRec button;
    button.Caption = " Open log ";
    button.Action = R"(open "x")";
    button.props = {{"modalresult", "52"}, {"StyleLookup", "ButtonStyleAction1Zorv"}};
    list.push_back(button);
    const std::string script = list.GetScript();
    EXPECT_EQ(script,
              R"(Ok<modalresult="1">,Open log<action="open x" modalresult="52" StyleLookup="ButtonStyleAction1Zorv">)");
    TButtonList back;
    back.ParseButtons(script);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[1].Caption, "Open log");
    EXPECT_EQ(back[1].Action, "open x");
    EXPECT_EQ(back[1].ModalResult(), 52);
    EXPECT_EQ(back[1].property("StyleLookup"), "ButtonStyleAction1Zorv");
    EXPECT_EQ(back[1].props[1].name, "stylelookup");
}

TEST(ButtonScripts, ButtonSetsAndWindowsCodes) {
    struct SetCase {
        std::string script;
        std::uint32_t code;
    };
    const std::vector<SetCase> cases = {
        {"Yes<modalresult=6>,No<modalresult=7>", 4},
        {"Ok<modalresult=1>,Cancel<modalresult=2>", 1},
        {"C<modalresult=2>,Y<modalresult=6>,N<modalresult=7>", 3},
        {"R<modalresult=4>,C<modalresult=2>", 5},
        {"A<modalresult=3>,R<modalresult=4>,I<modalresult=5>", 2},
        {"Ok<modalresult=1>", 0},
        {"Y<modalresult=6>,N<modalresult=7>,D<modalresult=37>", 4},
        {"Y<modalresult=6>,N<modalresult=7>,H<modalresult=9>", 0},
        {"x<modalresult=abc>", 0},
    };
    for (const SetCase& each : cases) {
        TButtonList list;
        list.ParseButtons(each.script);
        EXPECT_EQ(list.GetMSWindowsButtonSet(), each.code) << each.script;
    }
    TButtonList list;
    list.ParseButtons("Yes<modalresult=6>, No<modalresult=7>");
    EXPECT_EQ(list.GetButtonSet(), (TButtonSet{TButtonType::YesButton, TButtonType::NoButton}));
}

TEST(ButtonScripts, ObjectsLookupsAndWalks) {
    TButtonList list;
    list.ParseButtons("A<modalresult=1>,B<modalresult=2>,C<modalresult=2>");
    int marker = 0;
    list.SetButtonObject(1, &marker);
    EXPECT_EQ(list.FindButton(&marker)->Caption, "B");
    EXPECT_EQ(list.GetButton(2)->Caption, "B");
    EXPECT_FALSE(list.GetButton(9));
    list.ClearButtonObjects();
    EXPECT_FALSE(list.FindButton(&marker));
    std::vector<std::string> seen;
    EXPECT_EQ(list.ForEach([&](TButtonRec& b, bool& go_on) {
        seen.push_back(b.Caption);
        go_on = b.Caption != "B";
    }),
              2);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
    TButtonRec rec = list[0];
    rec.OnClick = [](const TButtonRec&) {};
    rec.init();
    EXPECT_TRUE(rec.Caption.empty() && rec.props.empty() && rec.OnClick);
}

}  // namespace
}  // namespace zorv
