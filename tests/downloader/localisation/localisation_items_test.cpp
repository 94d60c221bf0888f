#include <gtest/gtest.h>

#include "downloader/localisation/localisation.items.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::FakeObject;
using A = ETranslationAvailability;

// A translation that knows a fixed set of originals by id.
class Owner final : public ITranslationInternal {
public:
    ILocaleRef item_locale() const override { return nullptr; }
    TOriginalItemRef FindOriginalByID(std::string_view id) const override {
        for (const auto& original : originals) {
            if (original->id() == id) {
                return original;
            }
        }
        return nullptr;
    }
    TOriginalItemRef FindOriginalByText(std::string_view) const override { return nullptr; }
    TOriginalItemRef FindOriginalByComponentPath(std::string_view) const override { return nullptr; }
    TlocalisedItemRef translation_for(const TOriginalItemRef&) override { return nullptr; }
    std::vector<TOriginalItemRef> originals;
};

TOriginalItemRef original_of(std::vector<std::string> lines, std::int64_t revision, ETranslationFlags flags = {}) {
    auto original = std::make_shared<TOriginalItem>(true);
    original->set_flags(flags);
    original->set_as_array(std::move(lines));
    original->set_revision(revision);
    return original;
}

// Registers a parser with a signing key for the life of the object.
struct SigningParser {
    explicit SigningParser(std::string key) {
        ITranslationParserRef parser = std::make_shared<test::KeyParser>(std::move(key));
        set_translation_parser(parser);
    }
    ~SigningParser() { clear_translation_parser(); }
};

TEST(LocalisedItems, TextAndAvailability) {
    const auto original = original_of({"Open", "Close"}, 100, {ETranslationFlag::tf_array});
    TlocalisedItem item({}, original);
    EXPECT_EQ(item.avail(), A::translation_unavailable);
    EXPECT_EQ(item.as_string(), "Open\nClose");  // untranslated: the original's text
    item.set_as_string("Ouvrir\nFermer");
    item.set_revision(100);
    EXPECT_EQ(item.as_string(), "Ouvrir\nFermer\n");
    EXPECT_EQ(item.avail(), A::translation_available);
    EXPECT_TRUE(item.localised());
    item.set_revision(50);
    EXPECT_EQ(item.avail(), A::translation_need_update);
    EXPECT_TRUE(item.has_translation());
    EXPECT_FALSE(item.localised());
    item.set_as_array({});
    EXPECT_EQ(item.avail(), A::translation_unavailable);
    // Lines without a revision, as a translator may write them: shown as they are counted, as an older translation.
    item.set_revision(0);
    item.set_as_string("Ouvrir\nFermer");
    EXPECT_EQ(item.avail(), A::translation_need_update);
    EXPECT_EQ(item.as_string(), "Ouvrir\nFermer\n");

    const auto open = original_of({"Open"}, 1);
    TlocalisedItem single({}, open);
    single.set_as_string("Ouvrir\nmaintenant");
    single.set_revision(1);
    EXPECT_EQ(single.as_string(), "Ouvrir\nmaintenant");
    single.SetLine(2, "x");
    EXPECT_EQ(single.as_array(), (std::vector<std::string>{"Ouvrir\nmaintenant", "", "x"}));
    EXPECT_EQ(single.GetLine(7), "");

    TlocalisedItem orphan({}, nullptr);
    EXPECT_EQ(orphan.id(), "[NO_TRANSLATION]");
    orphan.set_as_string("x");
    EXPECT_EQ(orphan.avail(), A::translation_available);
}

TEST(LocalisedItems, SensitiveTextsNeedTheirSignature) {
    const auto original = original_of({"Visit https://www.example.com"}, 1, {ETranslationFlag::tf_sensitive});
    TlocalisedItem item({}, original);
    item.set_as_array({"Visitez ", "https://www.example.com"});
    item.set_revision(1);
    EXPECT_EQ(item.avail(), A::translation_available);  // no parser: nothing is signed
    const SigningParser parser("s3cret-key");
    EXPECT_EQ(item.avail(), A::translation_need_signature);
    item.update_signature();
    const std::string expected = test::python_output(
        "import hmac,hashlib,sys; print(hmac.new(sys.argv[1].encode(), sys.argv[2].encode(), "
        "hashlib.sha1).hexdigest())",
        {"s3cret-key", "Visitez https://www.example.com"});
    EXPECT_EQ(item.signature() + "\n", expected);
    EXPECT_EQ(item.avail(), A::translation_available);
    std::string upper = item.signature();
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    item.set_signature(upper);
    EXPECT_EQ(item.avail(), A::translation_available);
    // A tampered text keeps the English one on screen.
    item.SetLine(1, "https://www.evil.example");
    EXPECT_EQ(item.avail(), A::translation_need_signature);
    auto label = FakeObject::make("Link", "TLabel");
    label->properties = {{"Text", std::string()}};
    original->add_reference(TOriginalReference::CreateFromPersistent(label, "", "Link", "Text", 1, false), false);
    TTranslationStats stats;
    item.apply_translation(stats);
    EXPECT_EQ(std::get<std::string>(label->properties["Text"]), "Visit https://www.example.com");
    EXPECT_EQ(stats.need_signature_count, 1);
    EXPECT_EQ(stats.applied_reference_count, 1);
}

TEST(LocalisedItems, WritesIntoLiveObjects) {
    auto form = FakeObject::make("Form", "TForm");
    auto font = FakeObject::make("", "TFont");
    font->properties = {{"Family", std::string("Sans")}, {"Size", std::string("9")}};
    form->properties = {{"Caption", std::string("Settings")},
                        {"Items", std::vector<std::string>{"one", "two", "three"}},
                        {"Font", IReflectedObjectRef(font)},
                        {"Count", std::int64_t{3}}};
    form->read_only["Locked"] = true;
    form->properties["Locked"] = std::string("x");

    const auto caption = original_of({"Settings"}, 1);
    TlocalisedItem tx({}, caption);
    tx.set_as_string("Réglages");
    tx.set_revision(1);
    EXPECT_TRUE(tx.apply_translation_to_instance(form, "Caption"));
    EXPECT_EQ(std::get<std::string>(form->properties["Caption"]), "Réglages");
    EXPECT_FALSE(tx.apply_translation_to_instance(form, "Locked"));
    EXPECT_FALSE(tx.apply_translation_to_instance(form, "Missing"));
    EXPECT_FALSE(tx.apply_translation_to_instance(form, "Count"));
    EXPECT_FALSE(tx.apply_translation_to_instance(form, "Missing.Family"));
    EXPECT_FALSE(tx.apply_translation_to_instance(nullptr, "Caption"));

    // Three entries and two translated lines: the third stays.
    // Items refer to originals that others own.
    const auto lines = original_of({"one", "two", "three"}, 1, {ETranslationFlag::tf_array});
    TlocalisedItem list({}, lines);
    list.set_as_array({"un", "deux"});
    list.set_revision(1);
    EXPECT_TRUE(list.apply_translation_to_instance(form, "Items"));
    EXPECT_EQ(std::get<std::vector<std::string>>(form->properties["Items"]),
              (std::vector<std::string>{"un", "deux", "three"}));

    const auto font_lines = original_of({"Family=Sans", "Size=9"}, 1);
    TlocalisedItem face({}, font_lines);
    face.set_as_array({"Family = DejaVu Serif", "size=11"});
    face.set_revision(1);
    EXPECT_TRUE(face.apply_translation_to_instance(form, "Font"));
    EXPECT_EQ(std::get<std::string>(font->properties["Family"]), "DejaVu Serif");
    EXPECT_EQ(std::get<std::string>(font->properties["Size"]), "11");
    // A dotted name reaches the property of a nested object.
    EXPECT_TRUE(tx.apply_translation_to_instance(form, "Font.Family"));
    EXPECT_EQ(std::get<std::string>(font->properties["Family"]), "Réglages");

    // An unusable translation restores the original text.
    TlocalisedItem stale({}, caption);
    EXPECT_TRUE(stale.apply_translation_to_instance(form, "Caption"));
    EXPECT_EQ(std::get<std::string>(form->properties["Caption"]), "Settings");
}

TEST(LocalisedItems, CountsWhenApplied) {
    auto label = FakeObject::make("L", "TLabel");
    label->properties = {{"Text", std::string()}};
    const auto bound = original_of({"a"}, 1);
    bound->add_reference(TOriginalReference::CreateFromPersistent(label, "", "L", "Text", 1, false), false);
    bound->add_reference(TOriginalReference::CreateFromPersistent(label, "", "L", "Nothing", 1, false), false);
    const auto unbound = original_of({"b"}, 1);
    unbound->add_reference(TOriginalReference::CreateFromPersistent(nullptr, "", "X", "Text", 1, false), false);
    const auto code_only = original_of({"c"}, 1);
    code_only->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);

    TTranslationStats stats;
    TlocalisedItem({}, bound).apply_translation(stats);
    TlocalisedItem({}, unbound).apply_translation(stats);
    TlocalisedItem({}, code_only).apply_translation(stats);
    TlocalisedItem({}, nullptr).apply_translation(stats);
    original_of({"d"}, 1)->apply_translation(stats);
    EXPECT_EQ(stats, (TTranslationStats{.original_count = 1,
                                        .unreferenced_original = 1,
                                        .orphan_translation = 2,
                                        .unavailable_count = 3,
                                        .failed_reference_count = 1,
                                        .applied_reference_count = 1}));
}

TEST(LocalisedItems, JsonForms) {
    auto owner = std::make_shared<Owner>();
    owner->originals = {original_of({"Fish & Chips"}, 7),
                        original_of({"a", "b", "c"}, 2, {ETranslationFlag::tf_array})};
    TlocalisedItem item(owner, owner->originals[0]);
    item.set_as_string("Poisson & frites");
    item.set_revision(7);
    item.set_quality(3);
    EXPECT_EQ(write_json(item.build_json(false)),
              R"({"otid":")" + owner->originals[0]->id() + R"(","revn":7,"q":3,"trad":["Poisson & frites"]})");

    struct Case {
        std::string json;
        std::int32_t usable;
        std::vector<std::string> lines;
        bool has_original;
    };
    const std::vector<Case> cases{
        {R"({"otid":")" + owner->originals[0]->id() + R"(","revn":7,"trad":["Poisson & frites &amp; \\u00e9"]})",
         1,
         {"Poisson & frites & \xc3\xa9"},
         true},
        {R"({"otid":")" + owner->originals[1]->id() + R"(","revn":2,"trad":["x","y"]})", 2, {"x", "y"}, true},
        {R"({"otid":"unknown","revn":2,"trad":["x"]})", 0, {"x"}, false},
        {R"({"orig":{"id":"","refs":[],"flags":"tf_array","revn":1,"text":["p","q"]},"trad":["r","s"]})",
         2,
         {"r", "s"},
         true},
        {R"({"trad":["a\r\nb"],"sign":"ab"})", 0, {"a\nb"}, false},
    };
    for (const Case& c : cases) {
        TlocalisedItem loaded(owner, nullptr);
        const auto js = parse_json(c.json);
        ASSERT_TRUE(js) << c.json;
        EXPECT_EQ(loaded.load_json(&*js), c.usable) << c.json;
        EXPECT_EQ(loaded.as_array(), c.lines) << c.json;
        EXPECT_EQ(loaded.original() != nullptr, c.has_original) << c.json;
    }
    TlocalisedItem empty(owner, nullptr);
    EXPECT_EQ(empty.load_json(nullptr), -1);
}

}  // namespace
}  // namespace zorv
