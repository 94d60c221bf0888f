#include <gtest/gtest.h>

#include "downloader/localisation/localisation.provider.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"

namespace zorv {
namespace {

TOriginalItemRef declared(std::vector<std::string> lines, bool with_reference = true) {
    auto item = std::make_shared<TOriginalItem>(true);
    item->set_as_array(std::move(lines));
    if (with_reference) {
        item->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
    }
    return item;
}

TEST(OriginalsProvider, IndexesAndOrphans) {
    TNakedOriginalProvider provider;
    const auto first = declared({"Same"});
    const auto second = declared({"Same"});
    EXPECT_TRUE(provider.TryAdd(first));
    EXPECT_FALSE(provider.TryAdd(first));
    EXPECT_TRUE(provider.TryAdd(second));
    EXPECT_EQ(provider.original_items().size(), 2U);
    EXPECT_EQ(provider.ByString("Same"), second);  // the last added answers
    const auto lines = declared({"a", "b"});
    provider.TryAdd(lines);
    EXPECT_EQ(provider.ByString("a\r\nb"), lines);
    EXPECT_EQ(provider.ByID(lines->id()), lines);
    EXPECT_EQ(provider.original_count(), 3);

    for (int i = 0; i < 3; ++i) {
        provider.TryAdd(declared({"orphan " + std::to_string(i)}, false));
    }
    EXPECT_EQ(provider.count_orphan(false), 3);
    EXPECT_EQ(provider.count_orphan(true), 3);
    EXPECT_EQ(provider.original_items().size(), 3U);
    EXPECT_EQ(provider.ByString("orphan 1"), nullptr);
    EXPECT_EQ(provider.original_count(), 3);

    auto form = declared({"Cancel"}, false);
    form->add_reference(
        TOriginalReference::CreateFromPersistent(nullptr, "", "Settings.Panel.CancelButton", "Caption", 1, false),
        false);
    provider.TryAdd(form);
    EXPECT_EQ(provider.ByComponentReference("Settings.CancelButton.Caption"), form);
    EXPECT_EQ(provider.ByComponentReference("Settings.CancelButton.Caption.0"), form);
    EXPECT_EQ(provider.ByComponentReference("CancelButton.Caption"), nullptr);
    EXPECT_EQ(provider.ByComponentReference("Other.CancelButton.Caption"), nullptr);

    JsonObject saved;
    EXPECT_EQ(provider.save_originals_json(saved), 4);
    TNakedOriginalProvider copy;
    EXPECT_EQ(copy.load_originals_json(saved), 4);
    EXPECT_EQ(copy.ByID(form->id())->references().front()->comp_path(), "Settings.Panel.CancelButton");
    EXPECT_EQ(copy.load_originals_json(JsonObject{}), 0);
    EXPECT_TRUE(copy.original_items().empty());
}

TEST(OriginalsProvider, CapturedSourceTexts) {
    TNakedOriginalProvider provider;
    const TCapturedEntity hello{"Hello", 0, 0, 3, 9};
    const auto first = provider.add_source_original(hello, {}, "a.cpp", 5);
    const auto again = provider.add_source_original({"Hello", 0, 0, 8, 2}, {}, "b.cpp", 5);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->reference_count(), 2);
    const auto custom = provider.add_source_original({"Bye", 0, 0, 1, 1}, {"id=farewell"}, "a.cpp", 5);
    EXPECT_EQ(provider.add_source_original({"Bye", 0, 0, 2, 2}, {"id=farewell"}, "c.cpp", 5), custom);
    try {
        (void)provider.add_source_original({"Ciao", 0, 0, 4, 5}, {"id=farewell"}, "d.cpp", 5);
        FAIL() << "a conflicting id must raise";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Conflicting ID \"farewell\" in d.cpp (4:5)");
    }
    EXPECT_EQ(provider.original_items().size(), 2U);
}

struct Listener final : ITranslationChangeNotificationClient {
    explicit Listener(std::vector<std::string>& log, std::string name, bool abort)
        : log_(log), name_(std::move(name)), abort_(abort) {}
    void translation_changing(const ITranslationRef&, const ITranslationRef&) override {
        log_.push_back(name_ + " changing");
        if (abort_) {
            throw EAbort("stop");
        }
    }
    void translation_changed(const ITranslationRef&, bool changed) override {
        log_.push_back(name_ + (changed ? " changed" : " same"));
    }
    std::vector<std::string>& log_;
    std::string name_;
    bool abort_;
};

TEST(OriginalsProvider, ListenersHearAppliedTranslations) {
    TNakedOriginalProvider provider;
    std::vector<std::string> log;
    const auto quiet = std::make_shared<Listener>(log, "first", true);
    const auto second = std::make_shared<Listener>(log, "second", false);
    provider.RegisterChangeNotification(quiet);
    provider.RegisterChangeNotification(quiet);
    provider.RegisterChangeNotification(second);
    provider.DoBeforeApply(nullptr);  // the first one stops the others quietly
    provider.DoAfterApply(nullptr);
    provider.UnregisterChangeNotification(quiet.get());
    provider.DoAfterApply(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first changing", "first same", "second same", "second same"}));
    provider.UnregisterChangeNotification(nullptr);
    provider.DoAfterApply(nullptr);
    EXPECT_EQ(log.size(), 4U);
}

}  // namespace
}  // namespace zorv
