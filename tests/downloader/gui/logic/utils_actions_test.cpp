#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/utils.actions.hpp"

namespace zorv {
namespace {

/// "rec" WORD records the word it took; "fail" reports an error.
class Recorder : public TBaseAction {
public:
    Recorder() : TBaseAction("Recorder") {}
    [[nodiscard]] bool match(std::string_view word) const override {
        return keyword_matches(word, "rec") || keyword_matches(word, "fail");
    }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override {
        if (position >= words.size() || !match(words[position])) {
            return EActionResult::action_unknown;
        }
        if (keyword_matches(words[position++], "fail")) {
            return EActionResult::action_error;
        }
        if (position >= words.size()) {
            return EActionResult::action_param_invalid;
        }
        taken.push_back(words[position++]);
        return EActionResult::action_completed;
    }
    std::vector<std::string> taken;
};

class Observer : public IActionObserver {
public:
    void action_matched(const IActionRef&) override { ++matched; }
    int matched = 0;
};

struct ActionsFixture : ::testing::Test {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::int32_t> answers;
    int quits = 0;
    bool form_active = true;

    void SetUp() override {
        register_action(recorder);
        set_close_active_form([this](std::int32_t result) -> std::optional<bool> {
            if (!form_active) {
                return std::nullopt;
            }
            answers.push_back(result);
            return result != 0;
        });
        set_main_loop_exit([this](int code) { quits += code == 0 ? 1 : 100; });
    }
    void TearDown() override {
        // The registry as a program starts with it, for the next test in this process.
        clear_actions();
        for (IActionRef action :
             std::vector<IActionRef>{std::make_shared<TActionOpen>(), std::make_shared<TActionTerminate>(),
                                     std::make_shared<TActionClose>(), std::make_shared<TActionRunAs>(),
                                     std::make_shared<TActionShowLog>()}) {
            register_action(std::move(action));
        }
        set_close_active_form({});
        set_main_loop_exit({});
    }
};

TEST(ActionWords, QuotesAndSeparators) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"open,https://a.example/x", {"open", "https://a.example/x"}},
        {"'formclose 1'", {"formclose", "1"}},
        {"'it''s'", {"it's"}},
        {"a  b", {"a", "", "b"}},
        {"'", {"'"}},
        {"", {}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(action_words(each.text), each.words) << each.text;
    }
}

TEST_F(ActionsFixture, BuiltInsAndCounts) {
    struct Case {
        std::string text;
        std::int32_t count;
    };
    const std::vector<Case> cases = {
        {"open", 0},                 // no argument word
        {"RUNAS /bin/false", 0},     // compared as it stands: both words are unknown
        {"'formclose 1'", 1},        // sets the answer 1
        {"FormClose,abc", 0},        // 0 asks to close; the fake form refuses
        {"nonsense rec A, rec", 1},  // unknown word skipped; the last "rec" has no argument
        {"show_log", 1},             // no log writer: nothing to show, still completed
        {" Terminate ", 1},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(PerformActions(each.text, false), each.count) << each.text;
    }
    EXPECT_EQ(answers, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(recorder->taken, std::vector<std::string>{"A"});
    EXPECT_EQ(quits, 1);
    form_active = false;
    EXPECT_EQ(PerformActions("formclose 2", false), 0);
}

TEST_F(ActionsFixture, LoggedRunJoinsQuotedWordsAndStopsAtAnError) {
    auto observer = std::make_shared<Observer>();
    EXPECT_TRUE(PerformActionsWithLog(R"(rec "/tmp/a b,c.txt" rec "x")", observer, nullptr));
    EXPECT_EQ(recorder->taken, (std::vector<std::string>{R"("/tmp/a b c.txt")", R"("x")"}));
    EXPECT_EQ(observer->matched, 2);
    recorder->taken.clear();
    EXPECT_FALSE(PerformActionsWithLog("rec 1 fail rec 2", nullptr, nullptr));
    EXPECT_EQ(recorder->taken, std::vector<std::string>{"1"});
    EXPECT_TRUE(PerformActionsWithLog(R"(rec "unclosed tail)", nullptr, nullptr));
    EXPECT_EQ(recorder->taken.back(), R"("unclosed tail)");
}

TEST_F(ActionsFixture, RegistryHoldsTheBuiltInsThenAdditions) {
    EXPECT_EQ(clear_actions(), 6U);
    EXPECT_EQ(PerformActions("rec a", false), 0);
    register_action(recorder);
    EXPECT_EQ(PerformActions("rec a", false), 1);
}

}  // namespace
}  // namespace zorv
