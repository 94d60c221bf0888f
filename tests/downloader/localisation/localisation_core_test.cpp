#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "downloader/localisation/localisation.core.hpp"
#include "downloader/localisation/localisation.items.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::FakeObject;
using F = ETranslationFlag;

TEST(Originals, IdsAreMd5OverTheLinesJoinedWithNothing) {
    // Each case is a list of lines separated by "|"; Python hashes their concatenation.
    const std::vector<std::string> cases{"a|b", "ab", "", "Caf\xc3\xa9 \xf0\x9f\x98\x80", "Line one|Line two|x"};
    std::string expected_lines;
    for (const std::string& joined : cases) {
        expected_lines += test::python_output(
            "import hashlib,sys; print(hashlib.md5(sys.argv[1].replace('|','').encode()).hexdigest())", {joined});
    }
    std::string got_lines;
    for (const std::string& joined : cases) {
        TOriginalItem item;
        item.set_as_array(joined.empty() ? std::vector<std::string>{} : split_copy(joined, "|"));
        got_lines += item.id() + "\n";
        EXPECT_FALSE(item.custom_id());
    }
    EXPECT_EQ(got_lines, expected_lines);

    TOriginalItem two;
    two.set_as_array({"a", "b"});
    TOriginalItem one;
    one.set_as_string("ab");
    EXPECT_EQ(two.id(), one.id());

    // An id equal to the computed one is not stored as a custom id; another one is.
    two.set_id(one.id());
    EXPECT_FALSE(two.custom_id());
    two.set_id("my_id");
    EXPECT_TRUE(two.custom_id());
    EXPECT_EQ(two.id(), "my_id");
    two.set_id(two.string_hash());
    EXPECT_FALSE(two.custom_id());
}

TEST(Originals, SplitLinesAndText) {
    EXPECT_EQ(split_text_lines("a\r\nb\nc\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_text_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_text_lines("").empty());

    TOriginalItem list;
    list.set_flags({F::tf_array});
    list.set_as_string("one\ntwo\n");
    EXPECT_EQ(list.string_count(), 2);
    EXPECT_EQ(list.as_string(), "one\ntwo");
    TOriginalItem single;
    single.set_as_string("one\ntwo");
    EXPECT_EQ(single.string_count(), 1);
    EXPECT_EQ(single.as_array().size(), 1U);
}

TEST(Originals, PlaceholderAnalysis) {
    struct Case {
        std::string text;
        ETranslationFlags flags;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"Downloaded %s of %d files", {F::tf_var_printf}},
        {"100%% done", {}},
        {"Width %5.2F", {F::tf_var_printf}},
        {"Saved in %APPDATA%", {F::tf_var_environment}},
        {"Costs $price now", {F::tf_var_dollar}},
        {"A <b>bold</b>\nword", {F::tf_html}},
        {"  two\nlines  ", {F::tf_multiline}},
        {"one line\n", {}},
        {"See https://www.example.com now", {F::tf_sensitive}},
        {"See https://localhost now", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TOriginalItem::AnalyseFlags(c.text, {}), c.flags) << c.text;
    }
    // A flag given as default is kept.
    EXPECT_TRUE(TOriginalItem::AnalyseFlags("plain", {F::tf_important}).contains(F::tf_important));
}

TEST(Originals, CapturedTextsAndTheirComments) {
    const TCapturedEntity capture{"Hello\nworld", 0, 0, 12, 7};
    const auto item = TOriginalItem::CreateFromCapture(
        capture, {"flags=html, -multiline", "id=greeting", "flags: sensitive;important", "log_kind: info", "note"},
        "src/dir/main.cpp", 42, true);
    EXPECT_TRUE(item->flags().contains(F::tf_html));
    EXPECT_FALSE(item->flags().contains(F::tf_multiline));
    EXPECT_TRUE(item->flags().contains(F::tf_sensitive));
    EXPECT_TRUE(item->flags().contains(F::tf_important));
    EXPECT_TRUE(item->flags().contains(F::tf_logging));
    EXPECT_EQ(item->id(), "greeting");
    ASSERT_EQ(item->reference_count(), 1);
    const auto& ref = *item->references().front();
    EXPECT_EQ(ref.key(), "main.cpp (12,7)");
    EXPECT_EQ(ref.infos().size(), 5U);
    EXPECT_EQ(ref.position_in_source(), std::pair(12U, 7U));
    EXPECT_TRUE(item->is_designtime());

    try {
        (void)TOriginalItem::CreateFromCapture(capture, {"flags=htlm"}, "main.cpp", 1, true);
        FAIL() << "a misspelt flag must raise";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Translation Flag \"htlm\" is unknown in file main.cpp at position (12:7)");
    }

    const auto pair = TCapturedEntity{R"( "a ""b"" = c" : " d ")"}.is_key_value();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, "a \"b\" = c");
    EXPECT_EQ(pair->second, " d ");
    EXPECT_FALSE(TCapturedEntity{"no pair"}.is_key_value());
}

TEST(Originals, JsonRoundTripDropsReferencesWithoutPath) {
    auto window = FakeObject::make("MainForm", "TForm");
    window->properties = {{"Width", std::int64_t{640}}, {"Height", std::int64_t{480}}};
    TOriginalItem item(true);
    item.set_flags({F::tf_html, F::tf_sensitive});
    item.set_revision(1700000000);
    item.set_as_array({"Caf\xc3\xa9", "<b>x</b>"});
    item.add_reference(TOriginalReference::CreateFromPersistent(window, "main", "MainForm", "Caption", 5, false),
                       false);
    auto code = TOriginalReference::CreateFromSourceCode("main.cpp", 3, 4, 0);
    code->set_infos({"", "comment"});
    item.add_reference(code, false);

    const JsonValue js = item.build_json(true);
    EXPECT_EQ(
        write_json(js),
        R"({"id":")" + item.id() +
            R"(","refs":[{"src":1,"uname":"main","qname":"MainForm","pname":"Caption","cx":640.0,"cy":480.0,)"
            R"("line":0,"column":0,"rev":5},{"src":3,"uname":"main.cpp","qname":"3,4","line":3,"column":4,)"
            R"("nfo":["comment"]}],"flags":"tf_html,tf_sensitive","revn":1700000000,"text":["Café","<b>x</b>"]})");

    const auto back = TOriginalItem::CreateFromJSON(js, false);
    EXPECT_EQ(back->id(), item.id());
    EXPECT_FALSE(back->custom_id());
    EXPECT_EQ(back->flags(), item.flags());
    EXPECT_EQ(back->revision(), 1700000000);
    ASSERT_EQ(back->reference_count(), 2);
    EXPECT_EQ(back->references()[0]->key(), "MainForm.Caption");
    EXPECT_EQ(back->references()[1]->infos(), std::vector<std::string>{"comment"});
    EXPECT_EQ(back->references()[0]->instance(), nullptr);

    JsonValue without_path = js;
    without_path.as_object()["refs"].as_array()[0].as_object().erase("qname");
    EXPECT_EQ(TOriginalItem::CreateFromJSON(without_path, false)->reference_count(), 1);
    EXPECT_THROW((void)TOriginalItem::CreateFromJSON(JsonValue("text"), false), Exception);
}

TEST(Originals, ReferencesBindToLiveObjects) {
    auto form = FakeObject::make("Settings", "TForm");
    auto panel = FakeObject::make("", "TPanel", form);
    auto button = FakeObject::make("OkButton", "TButton", panel);
    EXPECT_EQ(component_path(button.get(), false), "Settings.@TPanel.OkButton");
    auto host = FakeObject::make("FormBoundary", "TPanel");
    auto hosted = FakeObject::make("Inner", "TForm", host);
    EXPECT_EQ(component_path(hosted.get(), true), "Inner");
    EXPECT_EQ(component_path(hosted.get(), false), "FormBoundary.Inner");

    TOriginalItem item;
    const std::string path = "Settings.@TPanel.OkButton";
    auto first = TOriginalReference::CreateFromPersistent(nullptr, "", path, "Caption", 0, false);
    EXPECT_TRUE(item.add_reference(first, false));
    auto twin = TOriginalReference::CreateFromPersistent(nullptr, "", path, "Caption", 0, false);
    EXPECT_FALSE(item.add_reference(twin, false));
    EXPECT_EQ(item.references().front(), first);
    EXPECT_FALSE(item.add_reference(twin, true));
    EXPECT_EQ(item.references().front(), twin);
    item.add_reference(TOriginalReference::CreateFromPersistent(nullptr, "", path, "Hint", 0, false), false);

    EXPECT_EQ(item.bind_instance(button, path), (std::vector<std::string>{"Caption", "Hint"}));
    EXPECT_EQ(item.find_reference(button.get(), "Hint"), item.references()[1]);
    // A second object of the same path gets a clone of the reference.
    auto other = FakeObject::make("OkButton", "TButton");
    EXPECT_TRUE(item.reconnect_instance(other, path, "Caption"));
    EXPECT_EQ(item.reference_count(), 3);
    EXPECT_TRUE(item.remove_instance(other.get()));
    EXPECT_EQ(item.reference_count(), 2);
    // The last reference of a path outlives its object unbound, and binds the next object of that path.
    auto again = FakeObject::make("OkButton", "TButton");
    ASSERT_TRUE(item.reconnect_instance(again, path, "Caption"));
    EXPECT_EQ(item.reference_count(), 3);
    EXPECT_TRUE(item.remove_instance(button.get()));
    EXPECT_EQ(item.reference_count(), 2);
    EXPECT_TRUE(item.remove_instance(again.get()));
    EXPECT_FALSE(item.remove_instance(again.get()));
    EXPECT_EQ(item.reference_count(), 2);
    EXPECT_EQ(item.references()[0]->instance(), nullptr);
    EXPECT_TRUE(item.reconnect_instance(again, path, "Caption"));
    EXPECT_EQ(item.reference_count(), 2);
    EXPECT_EQ(item.bind_instance(button, path), std::vector<std::string>{"Hint"});
    // A destroyed object leaves its references unbound.
    button.reset();
    panel.reset();
    form.reset();
    EXPECT_EQ(item.references()[0]->instance(), nullptr);
    item.remove_references({ESourceReference::lss_component});
    EXPECT_EQ(item.reference_count(), 0);
}

TEST(Originals, ValuesBecomeLines) {
    auto font = FakeObject::make("", "TFont");
    font->properties = {{"Family", std::string("Sans")}, {"Size", 10.5}, {"Style", std::string("fsBold")}};
    struct Case {
        TPropertyValue value;
        bool handled;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {std::int64_t{-42}, true, {"-42"}},
        {2.5, true, {"2.5"}},
        {std::string("Open %s"), true, {"Open %s"}},
        {std::vector<std::string>{"a", "b"}, true, {"a", "b"}},
        {IReflectedObjectRef(font), true, {"Family=Sans", "Size=10.5", "Style=[fsBold]"}},
        {IReflectedObjectRef(FakeObject::make("", "TButton")), false, {"kept"}},
        {std::monostate{}, false, {"kept"}},
    };
    for (const Case& c : cases) {
        TOriginalItem item;
        item.set_as_array({"kept"});
        EXPECT_EQ(item.set_value(c.value), c.handled);
        EXPECT_EQ(item.as_array(), c.lines);
    }
    const auto from_text = TOriginalItem::CreateFromValue(std::string("Open %s"), {}, 3, true);
    EXPECT_TRUE(from_text->flags().contains(F::tf_var_printf));
}

}  // namespace
}  // namespace zorv
