#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/utils.text.var_rec.hpp"
#include "tests/support/child_role.hpp"

namespace zorv {
namespace {

std::shared_ptr<TLogEvent> event_with(Tlog_kind kind, std::string_view text) {
    auto event = TLogEvent::CreateOrphan(kind);
    event->AddLogText(text);
    return event;
}

// The counter is the process's own, so only a fresh process shows where it starts. Its exit code tells the parent.
const test::ChildRole first_uids("first-log-uids", [](const std::vector<std::string>&, int) {
    const std::uint32_t event = TLogEvent::CreateOrphan()->uid();
    const std::uint32_t context = TLogContext().uid();
    if (event != 1 || context != 2) {
        std::fprintf(stderr, "the first event got uid %u, the first context %u\n", event, context);
        return 1;
    }
    return 0;
});

TEST(LogEvent, UidsStartAtOneAndStayDistinctAcrossThreads) {
    std::optional<test::StartedChild> fresh = first_uids.start();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->process.wait(), 0);
    std::vector<std::vector<std::uint32_t>> seen(8);
    std::vector<std::jthread> threads;
    threads.reserve(seen.size());
    for (auto& list : seen) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) {
                list.push_back(TLogEvent::CreateOrphan()->uid());
            }
        });
    }
    threads.clear();
    std::set<std::uint32_t> all;
    for (const auto& list : seen) {
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 8000u);
    // Contexts draw from the same counter.
    const auto event = TLogEvent::CreateOrphan();
    EXPECT_EQ(TLogContext().uid(), event->uid() + 1);
}

TEST(LogEvent, OrphanAndDeferedEvents) {
    const auto orphan = TLogEvent::CreateOrphan();
    EXPECT_EQ(orphan->log_type(), LK_UNDEFINED);
    EXPECT_EQ(orphan->ticks(), orphan->last_ticks());
    EXPECT_FALSE(orphan->parent());
    EXPECT_EQ(orphan->depth(), 0);
    EXPECT_EQ(orphan->when_relative(), orphan->when());
    EXPECT_EQ(orphan->chrono_percent(), 100);
    EXPECT_NE(orphan->thread_id(), 0u);

    const TDateTime date = 45000.5;
    EXPECT_EQ(TLogEvent(TLogEvent::Defered{}, LK_INFO, date).thread_id(), 0u);
    const std::int64_t earlier = THRTimeStamp::GetTimeStamp() - 10 * hr_frequency;
    const TLogEvent back(TLogEvent::Defered{}, LK_INFO, earlier, 0);
    EXPECT_EQ(back.thread_id(), orphan->thread_id());
    EXPECT_EQ(back.ticks(), earlier);
    EXPECT_NEAR((orphan->when() - back.when()) * 86400, 10, 0.5);
}

TEST(LogEvent, EqualityOfEventsForFolding) {
    const ILogRootRef root = new_log_root();
    const auto a = event_with(LK_INFO, "same");
    const auto b = event_with(LK_INFO, "same");
    EXPECT_EQ(a->event_hash(), b->event_hash());
    EXPECT_TRUE(a->check_repeat(b, false));
    EXPECT_EQ(a->repeat_count(), 0u);
    EXPECT_FALSE(a->check_repeat(a, true));
    EXPECT_TRUE(a->check_repeat(b, true));
    EXPECT_EQ(a->repeat_count(), 1u);

    const auto marked = TLogEvent::CreateOrphan(LK_INFO);
    marked->AddLogText("same", true);
    const auto other_mark = TLogEvent::CreateOrphan(LK_INFO);
    other_mark->AddLogText("same", false);
    EXPECT_FALSE(marked->check_repeat(other_mark, false));

    const auto group = TLogGroup::Create("g");
    group->set_log_type(LK_INFO);
    group->AddLogText("same");
    EXPECT_FALSE(a->check_repeat(group, false));

    const auto with_context = event_with(LK_INFO, "same");
    with_context->set_context(std::make_shared<TLogContext>());
    EXPECT_FALSE(a->check_repeat(with_context, false));
    EXPECT_NE(a->event_hash(), with_context->event_hash());

    std::shared_ptr<TLogEvent> elsewhere;
    std::jthread([&] { elsewhere = event_with(LK_INFO, "same"); }).join();
    EXPECT_FALSE(a->check_repeat(elsewhere, false));
}

// A repeat 43 s after the first event makes the folded event last 43 s, which its record's repeat line tells.
TEST(LogEvent, ARepeatMovesTheLastTime) {
    const ILogRootRef root = new_log_root();
    const std::int64_t earlier = THRTimeStamp::GetTimeStamp() - 43 * hr_frequency;
    const auto first = std::make_shared<TLogEvent>(TLogEvent::Defered{}, LK_INFO, earlier, 0);
    first->AddLogText("same");
    first->set_repeat(0, earlier);
    ASSERT_EQ(first->last_when(), first->when());
    const auto repeat = event_with(LK_INFO, "same");
    ASSERT_TRUE(first->check_repeat(repeat, false));
    EXPECT_EQ(first->last_when(), first->when());
    ASSERT_TRUE(first->check_repeat(repeat, true));
    EXPECT_EQ(first->repeat_count(), 1u);
    EXPECT_NEAR((first->last_when() - first->when()) * 86400, 43, 0.5);
    EXPECT_EQ(first->last_ticks(), repeat->last_ticks());
    // An older repeat (a stored log read back) never moves the last time backwards.
    first->set_repeat(1, repeat->last_ticks() + hr_frequency);
    const auto older = std::make_shared<TLogEvent>(TLogEvent::Defered{}, LK_INFO, earlier, 0);
    older->AddLogText("same");
    older->set_repeat(0, earlier);
    ASSERT_TRUE(first->check_repeat(older, true));
    EXPECT_EQ(first->last_ticks(), repeat->last_ticks() + hr_frequency);
}

TEST(LogEvent, EqualHashesOfDifferentTextsAreNoRepeat) {
    // Find two texts whose keys collide in 32 bits; such events must both be kept.
    const std::string prefix = "cln|TLogEvent|typ|9|tid|" + std::to_string(current_thread_id()) + "|txt|";
    std::unordered_map<std::uint32_t, std::string> seen;
    std::mt19937 random(7);
    std::string first_text, second_text;
    for (int i = 0; second_text.empty() && i < 4'000'000; ++i) {
        std::string text(10, 'a');
        for (char& c : text) {
            c = static_cast<char>('a' + random() % 26);
        }
        const auto [it, fresh] = seen.emplace(fnv1a_utf16(prefix + text + "|cat||"), text);
        if (!fresh && it->second != text) {
            first_text = it->second;
            second_text = text;
        }
    }
    ASSERT_FALSE(second_text.empty());
    const auto first = event_with(LK_INFO, first_text);
    const auto second = event_with(LK_INFO, second_text);
    ASSERT_EQ(first->event_hash(), second->event_hash());
    EXPECT_FALSE(first->check_repeat(second, true));
    EXPECT_EQ(first->repeat_count(), 0u);
}

TEST(LogEvent, RepeatsCommitsAndSeals) {
    const auto event = TLogEvent::CreateOrphan(LK_INFO);
    event->set_repeat(3u, event->ticks() - 100);
    EXPECT_EQ(event->repeat_count(), 3u);
    EXPECT_EQ(event->last_ticks(), event->ticks());
    const std::int64_t last = event->last_ticks();
    event->set_repeat(3u, TDateTime{1.0});
    EXPECT_EQ(event->last_ticks(), last);
    event->set_repeat(4u, TDateTime{1.5 / 86400});
    EXPECT_EQ(event->last_ticks() - event->ticks(), hr_frequency * 3 / 2);

    EXPECT_FALSE(event->is_sealed());
    EXPECT_EQ(event->commit(), 1);
    EXPECT_EQ(event->commit(), 2);
    EXPECT_FALSE(event->seal());
    const auto fresh = TLogEvent::CreateOrphan(LK_INFO);
    EXPECT_TRUE(fresh->seal());
    EXPECT_FALSE(fresh->seal());
    EXPECT_TRUE(fresh->is_sealed());
}

TEST(LogEvent, AncestryByIdentityAndByUid) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef a = root->new_group("a");
    const ILogGroupRef b = a->new_group("b");
    ILogEventRef e;
    b->AddLog(e, LK_INFO, "x");
    EXPECT_TRUE(e->is_parent(nullptr));
    EXPECT_TRUE(e->is_parent(a));
    EXPECT_FALSE(e->is_parent(TLogGroup::Create("a")));
    EXPECT_FALSE(e->is_child_of(nullptr));
    EXPECT_TRUE(e->is_child_of(root));
    EXPECT_TRUE(root->is_child_of(root));
    EXPECT_FALSE(a->is_child_of(a));
    EXPECT_EQ(e->depth(), 3);
    ILogRootRef found;
    EXPECT_TRUE(e->have_root(found));
    EXPECT_EQ(found, root);
    EXPECT_FALSE(TLogEvent::CreateOrphan()->have_root(found));
    EXPECT_FALSE(std::dynamic_pointer_cast<ILogReconnect>(e)->event_update(TLogEvent::CreateOrphan(LK_ERROR)));
    EXPECT_EQ(e->log_type(), LK_INFO);
}

TEST(LogEvent, GroupsGoneLeaveNoParent) {
    const auto event = TLogEvent::CreateOrphan(LK_INFO);
    {
        const ILogRootRef root = new_log_root();
        root->item_add(event, true);
        EXPECT_TRUE(event->parent());
    }
    EXPECT_FALSE(event->parent());
}

TEST(LogTextLines, PlainTextsFormatsAndTheirFailures) {
    const auto event = TLogEvent::CreateOrphan(LK_INFO);
    EXPECT_EQ(event->AddLogText("100% %s")->text(), "100% %s");
    EXPECT_EQ(event->AddLogText("100% %s", FormatArgs{})->text(), "100% %s");
    EXPECT_EQ(event->AddLogText("%s is %d", make_format_args("x", 5))->text(), "x is 5");
    EXPECT_EQ(event->AddLogText("%.8X", make_format_args(255))->text(), "000000FF");
    const std::string failure = event->AddLogText("%d", make_format_args("text"))->text();
    EXPECT_TRUE(failure.starts_with("Log entry \"%d\" led to exception ")) << failure;
    EXPECT_NE(failure.find("\nParam(s) dump (1)\n  " + var_rec_to_text(TVarRec("text")) + "\n"), std::string::npos)
        << failure;
}

TEST(LogTextLines, MarksFollowTheRoot) {
    const auto line = TLogTextFormatEntry::Create("x");
    line->set_bool(true);
    EXPECT_TRUE(line->get_bool());
    EXPECT_EQ(line->checked(), cv_checkbox_with_check);
    line->set_bool(false);
    EXPECT_FALSE(line->get_bool());
    EXPECT_EQ(line->checked(), cv_black_square_button);
    line->set_checked(cv_radio_button);
    EXPECT_TRUE(line->get_bool());
    line->set_checked(cv_checkmark);
    EXPECT_FALSE(line->get_bool());

    const auto orphan = TLogEvent::CreateOrphan(LK_INFO);
    orphan->AddLogText("done", true);
    EXPECT_EQ(orphan->text(), "\u2611 done");
    const ILogRootRef root = new_log_root();
    root->set_check_string(cv_checkbox_with_check, "[x]");
    root->item_add(orphan, true);
    EXPECT_EQ(orphan->text(), "[x] done");
}

TEST(LogTextLines, PrefixesIndentationAndReplacement) {
    const auto one = TLogEvent::CreateOrphan(LK_INFO);
    one->AddLogText("a");
    EXPECT_EQ(one->gettextWithIndent(4, "|", "T", "C", "B"), "Ca");
    const auto four = TLogEvent::CreateOrphan(LK_INFO);
    four->AddLogTextArray(std::vector<std::string>{"1", "2", "3", "4"});
    EXPECT_EQ(four->gettextWithIndent(2, "|", "T", "C", "B"), "T1|T  2|C  3|B  4");

    const auto replaced = TLogEvent::CreateOrphan(LK_INFO);
    const std::int64_t before = replaced->last_ticks();
    replaced->set_text("  \tfirst line  \r\n\r\n\t  second\n   \n");
    EXPECT_EQ(replaced->text(), "first line  \nsecond");
    EXPECT_EQ(replaced->last_ticks(), before);
    replaced->set_text(" \t\n");
    EXPECT_TRUE(replaced->no_text());
}

TEST(LogTextLines, AddingInsertingAndArrays) {
    const auto event = TLogEvent::CreateOrphan(LK_INFO);
    event->AddLogText("b");
    const std::int64_t after_add = event->last_ticks();
    event->InsertLogText("a");
    EXPECT_EQ(event->last_ticks(), after_add);
    EXPECT_EQ(event->text(), "a\nb");
    const std::vector<std::string> items{"x", "y"};
    EXPECT_EQ(event->AddLogTextArray("title", items, " |").size(), 3u);
    EXPECT_EQ(event->AddLogTextArray({}, items, {}).size(), 2u);
    const TLogTextList ready{TLogTextFormatEntry::Create("r")};
    EXPECT_EQ(event->AddLogTextArray(ready).size(), 8u);
    EXPECT_EQ(event->text(), "a\nb\ntitle\n |x\n |y\nx\ny\nr");
    EXPECT_EQ(event->add_count(), 8);
}

TEST(LogTextLines, SystemErrors) {
    const auto event = TLogEvent::CreateOrphan(LK_ERROR);
    errno = 0;
    EXPECT_FALSE(event->add_oserror());
    EXPECT_TRUE(event->no_text());
    EXPECT_EQ(::open("/nonexistent/file", O_RDONLY), -1);
    const auto line = event->add_oserror();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "OS Error 0x00000002 - \"No such file or directory\"");
}

TEST(LogTemplates, PlaceholdersAndDurations) {
    const ILogRootRef root = new_log_root();
    ILogEventRef event;
    root->AddLog(event, LK_INFO, "hello", "cat");
    EXPECT_EQ(event->preprocess("", true, "\r\n"), "");
    EXPECT_EQ(event->preprocess("{type}|{type}|{nothing}", true, "\r\n"), "Info        |Info        |{nothing}");
    EXPECT_EQ(event->preprocess("{type}:{category}:{depth}:{text}", false, "\r\n"), "Info:cat:1:hello");
    EXPECT_EQ(event->preprocess("{group}{{index}", false, ""), "root{1");
    EXPECT_EQ(event->preprocess("{date}", false, ""), format_date_time("yyyy-mm-dd", event->when()));

    // Lines under a header line up by characters, whatever bytes the header's letters take.
    ILogEventRef lines;
    root->AddLog(lines, LK_INFO, "first");
    lines->AddLogText("second");
    const auto column = [](std::string_view row, std::string_view mark) {
        return count_code_points(row.substr(0, row.find(mark)));
    };
    for (const std::string_view header : {"{type}|", "\u00ab{type}\u00bb \u2192 "}) {
        SCOPED_TRACE(header);
        const std::size_t text_column = count_code_points(lines->preprocess(header, true, "\r\n")) + 4;
        // Each line starts with its mark: the first with the top one, the next with the middle one.
        const std::string whole = lines->print(nullptr, 4, header, false, false);
        const auto printed = split_lines(whole);
        ASSERT_EQ(printed.size(), 2U);
        EXPECT_EQ(column(printed[0], "\u2502"), text_column);
        EXPECT_EQ(column(printed[1], "\u251C"), text_column);
        // A category's print puts the mark first and indents the text under the first line's.
        const std::string whole_category = lines->print_category("", 4, header, false, false);
        const auto category = split_lines(whole_category);
        ASSERT_EQ(category.size(), 2U);
        EXPECT_EQ(column(category[0], "\u2502"), text_column);
        EXPECT_EQ(column(category[1], "second"), text_column + 1);
    }

    const double second = 1.0 / 86400;
    EXPECT_EQ(duration_to_text(0), "0 second");
    EXPECT_EQ(duration_to_text(0.25 * second), "250 millisecond(s)");
    EXPECT_EQ(duration_to_text(60 * second), "1 minute(s)");
    EXPECT_EQ(duration_to_text(1.5 * second), "1 second(s) 500 millisecond(s)");
    EXPECT_EQ(duration_to_text(1 + (3661.5 * second)), "1 day(s) 1 hour(s) 1 minute(s) 1 second(s) 500 millisecond(s)");
    for (const double d : {0.0, 1.5 * second, 90 * second, 1 + 3661.5 * second}) {
        EXPECT_NEAR(parse_duration_text(duration_to_text(d)), d, 1e-9) << duration_to_text(d);
    }
    EXPECT_EQ(parse_duration_text("no digits"), 0);
    // A number beyond any duration ends the reading.
    EXPECT_EQ(parse_duration_text("1 day(s) 55555555555555555555 second(s)"), 1);
    EXPECT_EQ(parse_duration_text("9223372036854775808 millisecond(s)"), 0);
    EXPECT_NEAR(parse_duration_text("9223372036854775807 millisecond(s)"), 9223372036854775807.0 / 86'400'000, 1);
}

class CountingAdapter : public ILogEventGuiAdapter {
public:
    int syncs = 0;
    [[nodiscard]] void* gui_object() const override { return nullptr; }
    [[nodiscard]] ILogEventRef log_event() const override { return nullptr; }
    [[nodiscard]] std::shared_ptr<ILogGuiGlobalSetting> global_setting() const override { return nullptr; }
    [[nodiscard]] std::string StyleLookup() const override { return {}; }
    void set_StyleLookup(std::string_view) override {}
    void update_events(const ILogEventRef&, bool) override {}
    void delete_events() override {}
    void sync_events() override { ++syncs; }
    void refresh_style() override {}
};

TEST(LogEvent, GuiAdapterSearchEndsWhenNoItemComesNearer) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef group = root->new_group("g");
    ILogEventRef event;
    group->AddLog(event, LK_INFO, "beyond the display limit");
    ILogEventGuiAdapterRef adapter;
    EXPECT_FALSE(event->load_gui_adapter(adapter));
    const auto root_item = std::make_shared<CountingAdapter>();
    root->register_gui_adapter(root_item);
    EXPECT_FALSE(event->load_gui_adapter(adapter));
    EXPECT_EQ(root_item->syncs, 1);
    event->register_gui_adapter(root_item);
    EXPECT_TRUE(event->load_gui_adapter(adapter));
    EXPECT_EQ(adapter, root_item);
}

}  // namespace
}  // namespace zorv
