#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

struct Sink {
    std::mutex lock;
    std::vector<ILogEventRef> events;
    void operator()(const ILogEventRef& event) {
        const std::scoped_lock guard(lock);
        events.push_back(event);
    }
    std::vector<ILogEventRef> seen() {
        const std::scoped_lock guard(lock);
        return events;
    }
};

std::shared_ptr<TLogDispatcherNotif> dispatcher_into(Sink& sink, ILogGroupRef root = nullptr) {
    return std::make_shared<TLogDispatcherNotif>([&sink](const ILogEventRef& e) { sink(e); }, std::move(root));
}

ILogEventRef event_of(Tlog_kind kind) {
    return TLogEvent::CreateOrphan(kind);
}

TEST(LogDispatcher, WaitsForATriggerKindThenWritesInOrder) {
    Sink sink;
    const auto dispatcher = dispatcher_into(sink);
    dispatcher->set_trigger_kinds({LK_ERROR});
    std::vector<ILogEventRef> pushed;
    for (int i = 0; i < 3; ++i) {
        pushed.push_back(event_of(LK_INFO));
        EXPECT_TRUE(dispatcher->push_event(pushed.back()));
    }
    dispatcher->flush();
    EXPECT_EQ(dispatcher->dispatched_count(), 0u);
    pushed.push_back(event_of(LK_ERROR));
    dispatcher->push_event(pushed.back());
    dispatcher->flush();
    EXPECT_EQ(sink.seen(), pushed);
    EXPECT_EQ(dispatcher->dispatched_count(), 4u);
}

TEST(LogDispatcher, ShutdownBeforeAndAfterTheWriterStarted) {
    Sink sink;
    const auto idle = dispatcher_into(sink);
    idle->set_trigger_kinds({LK_ERROR});
    idle->push_event(event_of(LK_INFO));
    idle->shutdown(true, false);
    EXPECT_TRUE(idle->push_event(event_of(LK_INFO)));
    EXPECT_EQ(idle->dispatched_count(), 0u);

    const auto running = dispatcher_into(sink);
    for (int i = 0; i < 100; ++i) {
        running->push_event(event_of(LK_INFO));
    }
    // Stopping right after the first events loses none of them.
    running->shutdown(true, false);
    EXPECT_EQ(sink.seen().size(), 100u);
    EXPECT_FALSE(running->push_event(event_of(LK_INFO)));
    running->flush();
}

TEST(LogDispatcher, IgnoredKindsAndRoots) {
    Sink sink;
    const ILogRootRef root = new_log_root();
    const auto dispatcher = dispatcher_into(sink, root);
    dispatcher->set_ignored_kinds({LK_WARNING});
    dispatcher->set_trigger_kinds({LK_WARNING});
    ILogEventRef inside, warning, outside;
    root->AddLog(inside, LK_INFO, "in");
    root->AddLog(warning, LK_WARNING, "w");
    new_log_root()->AddLog(outside, LK_INFO, "out");
    EXPECT_FALSE(dispatcher->push_event(warning));
    EXPECT_FALSE(dispatcher->push_event(outside));
    EXPECT_FALSE(dispatcher->push_event(root));
    EXPECT_FALSE(dispatcher->push_event(nullptr));
    dispatcher->set_trigger_kinds({});
    EXPECT_TRUE(dispatcher->push_event(inside));
    dispatcher->flush();
    EXPECT_EQ(sink.seen(), std::vector{inside});
}

TEST(LogDispatcher, Registry) {
    Sink sink;
    const auto dispatcher = dispatcher_into(sink);
    register_dispatcher(dispatcher);
    register_dispatcher(dispatcher);
    unregister_dispatcher(dispatcher_into(sink));
    const auto event = event_of(LK_INFO);
    EXPECT_EQ(dispatch_event_to_all(event), 1);
    std::vector<std::string> files{"kept"};
    EXPECT_FALSE(get_used_log_files(files));
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
    const auto file = new_log_file_dispatcher("a.log", "{time} {type}", false, nullptr);
    register_dispatcher(file);
    EXPECT_TRUE(get_used_log_files(files));
    EXPECT_EQ(files, (std::vector<std::string>{"kept", std::filesystem::current_path().string() + "/a.log"}));
    unregister_all_dispatchers();
    EXPECT_EQ(sink.seen(), std::vector{event});
    EXPECT_EQ(dispatch_event_to_all(event), 0);
}

TEST(LogDispatcher, ASinkThatRaisesStopsItsDispatcher) {
    int calls = 0;
    const auto dispatcher = std::make_shared<TLogDispatcherNotif>(
        [&calls](const ILogEventRef&) {
            ++calls;
            throw std::runtime_error("sink failed");
        },
        nullptr);
    dispatcher->push_event(event_of(LK_INFO));
    EXPECT_TRUE(test::eventually([&] { return !dispatcher->push_event(event_of(LK_INFO)); }));
    dispatcher->flush();
    EXPECT_EQ(dispatcher->dispatched_count(), 1u);
    EXPECT_EQ(calls, 1);
}

TEST(LogDispatcher, ASinkMayDropTheLastReferenceToItsDispatcher) {
    auto holder = std::make_shared<std::shared_ptr<TLogDispatcherNotif>>();
    std::atomic<bool> done = false;
    *holder = std::make_shared<TLogDispatcherNotif>(
        [holder, &done](const ILogEventRef&) {
            holder->reset();
            done = true;
        },
        nullptr);
    std::weak_ptr<TLogDispatcherNotif> watch = *holder;
    (*holder)->push_event(event_of(LK_INFO));
    EXPECT_TRUE(test::eventually([&] { return done.load() && watch.expired(); }));
}

TEST(LogDispatcher, FlushWaitsForEverythingPushedBefore) {
    std::atomic<int> written = 0;
    const auto dispatcher = std::make_shared<TLogDispatcherNotif>(
        [&written](const ILogEventRef&) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++written;
        },
        nullptr);
    for (int round = 1; round <= 20; ++round) {
        for (int i = 0; i < 10; ++i) {
            dispatcher->push_event(event_of(LK_INFO));
        }
        dispatcher->flush();
        EXPECT_EQ(written.load(), round * 10);
    }
}

}  // namespace
}  // namespace zorv
