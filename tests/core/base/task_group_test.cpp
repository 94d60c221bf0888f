#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "core/base/task_group.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(TaskGroup, StopEndsSleepingTasksAndRefusesNewOnes) {
    std::atomic<int> interrupted = 0;
    TaskGroup tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.run("sleeper",
                  [&](const std::stop_token& stop) { interrupted += !sleep_for(stop, std::chrono::hours(1)); });
    }
    tasks.run("thrower", [](const std::stop_token&) { throw std::runtime_error("expected by the test"); });
    tasks.stop();
    EXPECT_EQ(interrupted, 4);
    EXPECT_FALSE(tasks.run("late", [](const std::stop_token&) {}));
}

TEST(TaskGroup, ATaskMayHoldTheLastReferenceToItsGroup) {
    for (int i = 0; i < 20; ++i) {
        const auto released = std::make_shared<std::latch>(1);
        auto group = std::make_shared<TaskGroup>();
        const std::weak_ptr<TaskGroup> watcher = group;
        group->run("owner", [group, released](const std::stop_token&) { released->wait(); });
        group.reset();
        released->count_down();
        EXPECT_TRUE(test::eventually([&] { return watcher.expired(); }));
    }
}

}  // namespace
}  // namespace zorv
