#include <gtest/gtest.h>

#include <set>

#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"

namespace zorv {
namespace {

/// Collects what reaches the dispatchers.
struct Received {
    std::shared_ptr<TLogDispatcherNotif> dispatcher;
    std::mutex lock;
    std::vector<ILogEventRef> events;

    Received() {
        dispatcher = std::make_shared<TLogDispatcherNotif>(
            [this](const ILogEventRef& event) {
                const std::scoped_lock guard(lock);
                events.push_back(event);
            },
            nullptr);
        register_dispatcher(dispatcher);
    }
    // The dispatcher's own thread calls back until it has stopped, and while it runs a batch it holds the dispatcher
    // itself: it must stop before the list it fills goes.
    ~Received() {
        unregister_dispatcher(dispatcher);
        dispatcher->shutdown(false, false);
        dispatcher.reset();
    }
    std::vector<ILogEventRef> take() {
        dispatcher->flush();
        const std::scoped_lock guard(lock);
        return std::exchange(events, {});
    }
};

TEST(LogGroup, KindsItAcceptsAndPendingEvents) {
    const auto group = TLogGroup::Create("g");
    EXPECT_FALSE(group->can_add(LK_UNDEFINED));
    EXPECT_FALSE(group->can_add(LK_DEBUG));
    group->set_discard({});
    EXPECT_TRUE(group->can_add(LK_DEBUG));
    EXPECT_FALSE(group->can_add(LK_UNDEFINED));

    const ILogEventRef pending = group->new_event(LK_UNDEFINED);
    EXPECT_FALSE(pending->parent());
    EXPECT_EQ(group->child_count(), 0u);
    pending->AddLogText("copy");
    EXPECT_TRUE(group->AddResultLog(pending, true, false, LK_INFO, LK_ERROR));
    EXPECT_EQ(group->child_count(), 1u);
    EXPECT_EQ(pending->log_type(), LK_INFO);
    EXPECT_EQ(pending->text_list().back()->text(), "Result: SUCCESS");
    EXPECT_EQ(pending->text_list().back()->checked(), cv_thumb_up);
    EXPECT_TRUE(pending->is_sealed());
    EXPECT_FALSE(group->AddResultLog(nullptr, true, false, LK_INFO, LK_ERROR));

    ILogEventRef le;
    EXPECT_TRUE(group->AddResultLog(le, "open", false, false, "", LK_INFO, LK_ERROR));
    EXPECT_EQ(le->text(), "open : FAILED");
    EXPECT_EQ(le->log_type(), LK_ERROR);
    group->set_discard({LK_ERROR});
    EXPECT_FALSE(group->AddResultLog(le, "open", false, false, "", LK_INFO, LK_ERROR));
    EXPECT_FALSE(le);
}

TEST(LogGroup, EqualNeighboursFoldAndTheEarlierOneIsCommittedAgain) {
    const TLogEngineGuard engine;
    Received received;
    const auto group = TLogGroup::Create("g");
    EXPECT_TRUE(group->AddLog(LK_INFO, "same"));
    EXPECT_TRUE(group->AddLog(LK_INFO, "same"));
    ASSERT_EQ(group->child_count(), 1u);
    EXPECT_EQ(group->getchild(0)->repeat_count(), 1u);
    const auto events = received.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], events[1]);

    // A refused kind adds nothing, not even the header.
    group->set_header("head");
    const auto quiet = TLogGroup::Create("q");
    quiet->set_header("head");
    EXPECT_FALSE(quiet->AddLog(LK_DEBUG, "x"));
    EXPECT_EQ(quiet->child_count(), 0u);
    EXPECT_TRUE(received.take().empty());
    EXPECT_TRUE(quiet->AddLog(LK_INFO, "x"));
    EXPECT_TRUE(quiet->AddLog(LK_INFO, "y"));
    ASSERT_EQ(quiet->child_count(), 3u);
    EXPECT_EQ(quiet->getchild(0)->log_type(), LK_DECORATION);
    EXPECT_EQ(quiet->getchild(0)->text(), "head");
}

TEST(LogGroup, RefusedAndFoldedEventsLeaveNoTraceInTheirCategory) {
    const TLogEngineGuard engine;
    const auto categories = global_category_dictionary();
    const auto group = TLogGroup::Create("g");
    for (int i = 0; i < 1000; ++i) {
        group->AddLog(LK_DEBUG, "refused", "proxy_api");
        group->AddLog(LK_INFO, "folded", "proxy_api");
    }
    ILogEventRef refused;
    EXPECT_FALSE(group->AddLog(refused, LK_DEBUG, "refused", "proxy_api"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->parent());
    EXPECT_EQ(refused->category(), "proxy_api");
    const TLogEventList listed = categories->Getevents("proxy_api");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], group->getchild(0));
    EXPECT_EQ(listed[0]->repeat_count(), 999u);
    ILogCategoryRef category;
    ASSERT_TRUE(categories->find("proxy_api", category, false));
    EXPECT_EQ(category->uid(), 0xCDBC9986u);
}

TEST(LogGroup, ChildrenByPositionAndBounds) {
    const auto group = TLogGroup::Create("g");
    try {
        (void)group->getchild(0);
        FAIL();
    } catch (const EListError& error) {
        EXPECT_STREQ(error.what(), "Log event # 0 out of bound [0..-1]");
    }
    for (const char* text : {"a", "b", "c"}) {
        group->AddLog(LK_INFO, text);
    }
    try {
        (void)group->getchild(3);
        FAIL();
    } catch (const EListError& error) {
        EXPECT_STREQ(error.what(), "Log event # 3 out of bound [0..2]");
    }
    EXPECT_THROW((void)group->group_at(0), EListError);
    const ILogEventRef b = group->getchild(1);
    EXPECT_EQ(group->event_index(b), 1);
    EXPECT_TRUE(group->event_remove(b));
    EXPECT_FALSE(group->event_remove(b));
    EXPECT_EQ(group->event_index(b), -1);
    group->new_group("sub");
    group->clear_entries();
    EXPECT_EQ(group->child_count(), 0u);
    EXPECT_EQ(group->group_count(), 0);
}

TEST(LogGroup, PathsAndFinding) {
    const ILogRootRef root = new_log_root();
    ILogGroupRef found;
    EXPECT_TRUE(root->find_group("", found, false));
    EXPECT_EQ(found, root);
    EXPECT_TRUE(root->find_group("root", found, false));
    EXPECT_EQ(found, root);
    EXPECT_FALSE(root->find_group("root.a.b", found, false));
    EXPECT_FALSE(found);
    EXPECT_FALSE(root->find_group("root.a.b", found, true));
    ASSERT_TRUE(found);
    const ILogGroupRef b = found;
    EXPECT_EQ(b->path(), "root.a.b");
    EXPECT_TRUE(root->find_group("root.a.b", found, true));
    EXPECT_EQ(found, b);
    EXPECT_TRUE(root->find_group(".a.b", found, false));
    EXPECT_EQ(found, b);
    EXPECT_FALSE(root->find_group(".a.c", found, true));
    EXPECT_EQ(found->parent(), b->parent());
    ILogGroupRef a;
    ASSERT_TRUE(root->find_group(".a", a, false));
    EXPECT_FALSE(a->find_group("root.ab", found, false));
    EXPECT_TRUE(root->find_group(b->uid(), found));
    EXPECT_EQ(found, b);
    EXPECT_FALSE(root->find_group(TLogEvent::CreateOrphan()->uid(), found));

    const ILogEventRef made = root->new_event(LK_GROUP);
    const auto made_group = std::dynamic_pointer_cast<ILogGroup>(made);
    ASSERT_TRUE(made_group);
    EXPECT_EQ(made_group->group_id().size(), 38u);
    EXPECT_EQ(root->group_count(), 2);
}

TEST(LogGroup, StopCommitsChildrenAgainAndEmptiesTheIndex) {
    const TLogEngineGuard engine;
    const ILogRootRef root = new_log_root();
    const ILogGroupRef a = root->new_group("a");
    const ILogGroupRef b = a->new_group("b");
    b->AddLog(LK_INFO, "deep");
    a->set_footer("end of {type}");
    Received received;
    a->stop();
    EXPECT_EQ(a->group_count(), 0);
    EXPECT_EQ(a->child_count(), 2u);
    EXPECT_EQ(a->last_event()->text(), "end of Group");
    ILogGroupRef found;
    EXPECT_FALSE(root->find_group(b->uid(), found));
    // The footer, then every child again; the sub-group has no sub-groups, so its children stay as they were.
    const auto events = received.take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]->log_type(), LK_DECORATION);
    EXPECT_EQ(events[1], b);
    EXPECT_EQ(events[2], events[0]);
    EXPECT_FALSE(b->started());
}

TEST(LogGroup, SealAndClear) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef a = root->new_group("a");
    ILogEventRef pending;
    a->AddLog(pending, LK_INFO, "x");
    EXPECT_TRUE(root->seal());
    EXPECT_TRUE(pending->is_sealed());
    EXPECT_TRUE(a->is_sealed());
    EXPECT_FALSE(root->seal());
    a->new_group("b")->AddLog(LK_INFO, "y");
    root->clear();
    EXPECT_EQ(root->child_count(), 0u);
    EXPECT_EQ(a->child_count(), 0u);
    EXPECT_FALSE(a->parent());
}

// A tree that nobody reads back keeps the newest events of each group; the others still reach the dispatchers, in
// their place in the tree, and then leave the memory.
TEST(LogGroup, KeptEventsBoundEveryGroupAndItsCategories) {
    const TLogEngineGuard engine;
    Received received;
    const ILogRootRef root = new_log_root();
    const ILogGroupRef before = root->new_group("before");
    root->set_kept_events(4);
    const ILogGroupRef after = root->new_group("after");
    ILogEventRef pending;
    ASSERT_TRUE(root->AddLog(pending, LK_INFO, "pending", "c"));
    std::weak_ptr<ILogEvent> first;
    for (int i = 0; i < 1000; ++i) {
        for (const ILogGroupRef& group : {ILogGroupRef(root), before, after}) {
            ILogEventRef event;
            ASSERT_TRUE(group->AddLog(event, LK_INFO, "%s %d", make_format_args(group->group_id(), i), "c"));
            event->commit();
            if (i == 0 && group == before) {
                first = event;
            }
        }
    }
    for (const ILogGroupRef& group : {ILogGroupRef(root), before, after}) {
        EXPECT_LT(group->child_count(), 16u) << group->group_id();
        EXPECT_EQ(group->last_event()->text(), group->group_id() + " 999");
    }
    const TLogEventList children = root->child_list();
    for (const ILogEventRef& stays : {ILogEventRef(before), ILogEventRef(after), pending}) {
        EXPECT_NE(std::find(children.begin(), children.end(), stays), children.end()) << stays->text();
    }
    EXPECT_LT(global_category_dictionary()->Getevents("c").size(), 40u);

    std::weak_ptr<ILogEvent> written;
    {
        std::set<std::string> texts;
        const TLogEventList events = received.take();
        for (const ILogEventRef& event : events) {
            texts.insert(event->text());
            if (event == first.lock()) {
                written = event;
                EXPECT_EQ(event->depth(), 2);
            }
        }
        EXPECT_EQ(texts.size(), 3001u);
        EXPECT_TRUE(texts.contains("before 0"));
        EXPECT_FALSE(written.expired());
    }
    EXPECT_TRUE(written.expired());

    // Repeats still fold into the newest event, and a group that keeps everything again does so.
    EXPECT_TRUE(before->AddLog(LK_INFO, "same"));
    EXPECT_TRUE(before->AddLog(LK_INFO, "same"));
    EXPECT_EQ(before->last_event()->repeat_count(), 1u);
    root->set_kept_events(std::nullopt);
    const std::uint32_t count = after->child_count();
    for (int i = 0; i < 100; ++i) {
        after->AddLog(LK_INFO, "%d", make_format_args(i));
    }
    EXPECT_EQ(after->child_count(), count + 100);
}

TEST(LogRoot, SettingsAndShare) {
    const ILogRootRef root = new_log_root();
    root->set_group_indent(20);
    EXPECT_EQ(root->group_indent(), 16);
    root->set_group_indent(-3);
    EXPECT_EQ(root->group_indent(), 0);
    EXPECT_EQ(root->format_settings().LongTimeFormat, "hh:nn:ss.zzz");
    EXPECT_EQ(root->group_id(), "root");

    const auto copy = TLogRoot::Create();
    copy->Assign(root);
    EXPECT_EQ(copy->group_indent(), 0);
    root->context_dictionary()->add(std::make_shared<TLogContext>());
    EXPECT_EQ(copy->context_dictionary()->Count(), 1);
}

TEST(LogContext, ThreadsPointersAndHash) {
    TLogContext context;
    const int x = 0, y = 0;
    EXPECT_TRUE(context.add_opaque(&x));
    EXPECT_FALSE(context.add_opaque(&x));
    EXPECT_FALSE(context.find_opaque(&y));
    EXPECT_TRUE(context.allowed_thread());
    const std::int32_t before = TLogContext().state_hash();
    TLogContext empty;
    empty.clear();
    EXPECT_EQ(empty.state_hash(), before);
    TLogContext twin;
    twin.add_opaque(&x);
    EXPECT_EQ(twin.state_hash(), context.state_hash());
    context.add_thread(0xFFFFFFF0);
    EXPECT_FALSE(context.allowed_thread());
    EXPECT_NE(twin.state_hash(), context.state_hash());
}

TEST(LogContext, Dictionary) {
    TLogContextDictionary dictionary;
    ILogContextRef made, again;
    EXPECT_FALSE(dictionary.find("ctx", made, true));
    ASSERT_TRUE(made);
    EXPECT_TRUE(dictionary.find("ctx", again, true));
    EXPECT_EQ(again, made);
    EXPECT_TRUE(dictionary.find(made->uid(), again));
    EXPECT_FALSE(dictionary.find(made->uid() + 100, again));
    EXPECT_FALSE(again);
    const auto loose = std::make_shared<TLogContext>();
    loose->set_name("other");
    EXPECT_FALSE(dictionary.find(loose, true));
    EXPECT_TRUE(dictionary.find(loose, false));
    // Another context of another state under a registered uid is refused, and the dictionary stays as it was.
    const auto impostor = std::make_shared<TLogContext>();
    impostor->set_uid(made->uid());
    impostor->set_name("impostor");
    try {
        dictionary.find(impostor, true);
        FAIL();
    } catch (const ELogEngineException& error) {
        EXPECT_EQ(error.log_context(), impostor);
        EXPECT_FALSE(error.log_group());
    }
    EXPECT_EQ(dictionary.Count(), 2);
    EXPECT_TRUE(dictionary.remove(made));
    EXPECT_FALSE(dictionary.remove(made));
    EXPECT_EQ(dictionary.Count(), 1);
}

TEST(LogCategory, Dictionary) {
    const TLogEngineGuard engine;
    TLogCategoryDictionary categories;
    EXPECT_EQ(TLogCategory("x", 7).uid(), 7u);
    EXPECT_EQ(TLogCategory("proxy_api").uid(), 0xCDBC9986u);
    const auto e = TLogEvent::CreateOrphan(LK_INFO);
    ILogCategoryRef cat;
    EXPECT_TRUE(categories.update_event(e, "", "x", cat));
    ASSERT_TRUE(cat);
    EXPECT_EQ(categories.Getevents("x").size(), 1u);
    EXPECT_TRUE(categories.update_event(e, "x", "y", cat));
    EXPECT_TRUE(categories.Getevents("x").empty());
    EXPECT_EQ(categories.Getevents("y").size(), 1u);
    EXPECT_FALSE(categories.update_event(e, "y", "y", cat));
    EXPECT_TRUE(categories.update_event(e, "y", "", cat));
    EXPECT_FALSE(cat);
    EXPECT_TRUE(categories.Getevents("y").empty());

    EXPECT_EQ(categories.add_event("a", e), categories.add_event("a", e));
    EXPECT_EQ(categories.Getevents("a").size(), 1u);
    EXPECT_TRUE(categories.remove_event("a", nullptr));
    EXPECT_TRUE(categories.Getevents("a").empty());
    EXPECT_FALSE(categories.remove_event("none", e));
    const auto second = TLogEvent::CreateOrphan(LK_INFO);
    categories.add_event("a", second);
    categories.add_event("a", e);
    const auto a = std::dynamic_pointer_cast<TLogCategory>(categories.add_category("a", 1));
    EXPECT_EQ(a->indexof(second), 0);
    EXPECT_EQ(a->indexof(e), 1);
    a->remove(second);
    EXPECT_EQ(a->indexof(e), 0);
    EXPECT_EQ(a->indexof(second), -1);
    const ILogCategoryRef kept = categories.add_category("a", 99);
    EXPECT_NE(kept->uid(), 99u);
    EXPECT_TRUE(categories.Getevents("none").empty());

    // Changing an event's category moves it in the process's dictionary.
    const auto global = global_category_dictionary();
    e->set_category("m");
    EXPECT_EQ(global->Getevents("m").size(), 1u);
    e->set_category("n");
    EXPECT_TRUE(global->Getevents("m").empty());
    EXPECT_EQ(e->category(), "n");
}

}  // namespace
}  // namespace zorv
