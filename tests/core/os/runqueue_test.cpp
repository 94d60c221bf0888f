#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "core/os/os.runapp.queue.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using ::testing::ElementsAre;

/// Follows every job of a queue: its events, and the start and stop of its app.
struct Watcher : IRunQueueNotificationClient, IAppStartStopSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> events;
    std::map<std::string, int> stops;
    std::function<void(const std::shared_ptr<IRunApp>&)> on_stopped;
    std::set<IRunApp*> started;
    int most_running = 0;

    void job_event(const std::shared_ptr<IRunQueue>& /*queue*/, const std::shared_ptr<IRunJob>& job,
                   std::uint8_t event) override {
        const std::scoped_lock lock(mutex);
        events.emplace_back(job->tag(), event);
    }
    void OnAppStarting(const std::shared_ptr<IRunApp>& /*app*/) override {}
    void OnAppStarted(const std::shared_ptr<IRunApp>& app) override {
        const std::scoped_lock lock(mutex);
        started.insert(app.get());
        most_running = std::max(most_running, static_cast<int>(started.size()));
    }
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override {
        {
            const std::scoped_lock lock(mutex);
            started.erase(app.get());
            ++stops[app->command_line()];
        }
        if (on_stopped) {
            on_stopped(app);
        }
    }
    [[nodiscard]] std::vector<std::pair<std::string, int>> events_of(const std::string& tag) {
        const std::scoped_lock lock(mutex);
        std::vector<std::pair<std::string, int>> found;
        std::ranges::copy_if(events, std::back_inserter(found), [&](const auto& event) { return event.first == tag; });
        return found;
    }
};

std::shared_ptr<IRunApp> app_for(const std::shared_ptr<Watcher>& watcher, std::vector<std::string> args) {
    auto app = new_run_app_argv(std::move(args));
    app->register_sink(watcher);
    return app;
}

TEST(RunQueue, StartsInOrderWithinTheLimitAndCancelsUnstartedJobs) {
    const auto watcher = std::make_shared<Watcher>();
    const auto queue = new_run_queue("test", 1);
    queue->register_notification_client(watcher);
    const auto first = queue->queue_job(app_for(watcher, {"sleep", "0.2"}), nullptr, "first", 0, true);
    const auto second = queue->queue_job(app_for(watcher, {"true", "second"}), nullptr, "second", 0, true);
    const auto idle = queue->queue_job(app_for(watcher, {"true", "idle"}), nullptr, "idle", 0, false);
    const auto later = queue->queue_job(app_for(watcher, {"true", "later"}), nullptr, "later", -1.0 / 86400, true);
    EXPECT_EQ(queue->queued_total(), 4);
    EXPECT_EQ(queue->queued_count(), 3);
    double wait = 0;
    EXPECT_TRUE(later->delayed_start(wait));
    EXPECT_GT(wait, 0.5);
    EXPECT_FALSE(later->can_start());
    EXPECT_FALSE(first->reschedule(false, 0));

    queue->set_enabled(true);
    queue->set_enabled(true);
    ASSERT_TRUE(test::eventually([&] { return second->run_state() == ERunJobState::rjs_terminated; }));
    EXPECT_GE(second->start_dtime(), first->end_dtime());
    EXPECT_EQ(idle->run_state(), ERunJobState::rjs_idle);
    EXPECT_TRUE(idle->schedule());
    ASSERT_TRUE(test::eventually([&] { return idle->run_state() == ERunJobState::rjs_terminated; }));

    queue->set_blocked(true);
    const auto blocked = queue->queue_job(app_for(watcher, {"true", "blocked"}), nullptr, "blocked", 0, true);
    EXPECT_TRUE(blocked->cancel(false));
    EXPECT_TRUE(blocked->canceled());
    EXPECT_EQ(blocked->end_dtime(), 0);
    EXPECT_THAT(watcher->events_of("blocked"),
                ElementsAre(std::pair<std::string, int>("blocked", 0), std::pair<std::string, int>("blocked", 3)));
    EXPECT_EQ(watcher->stops["true blocked"], 1);
    EXPECT_THAT(watcher->events_of("first"),
                ElementsAre(std::pair<std::string, int>("first", 0), std::pair<std::string, int>("first", 1),
                            std::pair<std::string, int>("first", 2)));
    queue->set_blocked(false);
    ASSERT_TRUE(test::eventually([&] { return later->run_state() == ERunJobState::rjs_terminated; }));
}

TEST(RunQueue, CancelKillsRunningJobsOnlyWhenAsked) {
    const auto watcher = std::make_shared<Watcher>();
    const auto queue = new_run_queue("test", 0);
    queue->set_enabled(true);
    const auto job = queue->queue_job(app_for(watcher, {"sleep", "99"}), nullptr, "sleeper", 0, true);
    // At once, before the process exists: the cancel waits for the start.
    const auto early = queue->queue_job(app_for(watcher, {"sleep", "98"}), nullptr, "early", 0, true);
    ASSERT_TRUE(test::eventually([&] { return early->run_state() != ERunJobState::rjs_scheduled; }));
    EXPECT_TRUE(early->cancel(true));
    ASSERT_TRUE(test::eventually([&] { return job->runApp()->is_running(); }));
    EXPECT_FALSE(job->cancel(false));
    EXPECT_TRUE(queue->cancel_job(job, true));
    for (const auto& stopped : {job, early}) {
        stopped->runApp()->WaitFor(0xFFFFFFFF);
        EXPECT_EQ(stopped->runApp()->exit_code(), 1U);
        EXPECT_TRUE(stopped->canceled());
    }
    EXPECT_TRUE(test::eventually(
        [&] { return queue->running_count() == 0 && queue->getcount(ERunJobState::rjs_terminated) == 0; }));
}

TEST(RunQueue, ARefusedRunEndsItsJob) {
    const auto watcher = std::make_shared<Watcher>();
    const auto queue = new_run_queue("test", 1);
    queue->register_notification_client(watcher);
    const auto app = app_for(watcher, {"true"});
    ASSERT_TRUE(app->run(false));
    const auto job = queue->queue_job(app, nullptr, "refused", 0, true);
    EXPECT_FALSE(job->start(true));
    EXPECT_EQ(job->run_state(), ERunJobState::rjs_terminated);
    EXPECT_THAT(watcher->events_of("refused"),
                ElementsAre(std::pair<std::string, int>("refused", 0), std::pair<std::string, int>("refused", 2)));
    EXPECT_EQ(queue->queued_count(), 0);
    // The slot that the refused start took is free again.
    const auto next = queue->queue_job(app_for(watcher, {"true"}), nullptr, "next", 0, true);
    queue->set_enabled(true);
    EXPECT_TRUE(test::eventually([&] { return next->run_state() == ERunJobState::rjs_terminated; }));
}

TEST(RunQueue, ManyJobsWithCancelsAndRetriesKeepTheLimit) {
    constexpr int job_count = 200;
    const auto watcher = std::make_shared<Watcher>();
    const auto queue = new_run_queue("stress", 4);
    queue->register_notification_client(watcher);

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<IRunJob>> jobs;
    std::map<std::string, int> schedules;
    std::map<std::string, int> retries;
    std::set<std::string> cancelled_unstarted;

    watcher->on_stopped = [&](const std::shared_ptr<IRunApp>& app) {
        const std::string name = app->command_line();
        std::shared_ptr<IRunJob> job;
        {
            const std::scoped_lock lock(mutex);
            if (cancelled_unstarted.contains(name) || retries[name] >= 2 || app->exit_code() == 0) {
                return;
            }
            ++retries[name];
            ++schedules[name];
        }
        // A quick job may end before the loop below has noted the job that `queue_job` gave back.
        ASSERT_TRUE(test::eventually([&] {
            const std::scoped_lock lock(mutex);
            const auto found = jobs.find(name);
            job = found == jobs.end() ? nullptr : found->second;
            return job != nullptr;
        }));
        // Sinks go on before the job is queued again, since the scheduler may start it at once.
        ASSERT_TRUE(app->reset(false));
        app->register_sink(watcher);
        ASSERT_TRUE(job->reschedule(false, 0));
    };
    std::mt19937 random(11);
    queue->set_enabled(true);
    for (int index = 0; index < job_count; ++index) {
        // The name makes each app tell its job; odd ones fail once or twice and are retried.
        const std::string code = std::to_string(index % 2);
        const auto app = new_run_app_argv({"sh", "-c", "exit " + code, std::to_string(index)});
        const std::string name = app->command_line();
        app->register_sink(watcher);
        {
            const std::scoped_lock lock(mutex);
            schedules[name] = 1;
        }
        const auto job = queue->queue_job(app, nullptr, name, 0, true);
        {
            const std::scoped_lock lock(mutex);
            jobs[name] = job;
        }
        if (random() % 5 == 0) {
            std::unique_lock lock(mutex);
            const auto [victim_name, victim] = *std::next(jobs.begin(), static_cast<long>(random() % jobs.size()));
            lock.unlock();
            // Its stop comes within the cancel, and sees it is not to be retried by its exit code 0.
            if (victim->cancel(false)) {
                lock.lock();
                cancelled_unstarted.insert(victim_name);
            }
        }
    }
    ASSERT_TRUE(test::eventually(
        [&] {
            const std::scoped_lock lock(mutex);
            return std::ranges::all_of(
                jobs, [](const auto& entry) { return entry.second->run_state() == ERunJobState::rjs_terminated; });
        },
        std::chrono::seconds(20)))
        << [&] {
               std::string text;
               for (const auto& [name, job] : jobs) {
                   if (job->run_state() != ERunJobState::rjs_terminated) {
                       text += name + " " + std::to_string(int(job->run_state())) + " app " +
                               std::to_string(int(job->runApp()->state())) + "\n";
                   }
               }
               return text;
           }();
    ASSERT_TRUE(test::eventually([&] { return queue->getcount(ERunJobState::rjs_terminated) == 0; }));
    const std::scoped_lock lock(mutex);
    {
        const std::scoped_lock watcher_lock(watcher->mutex);
        EXPECT_LE(watcher->most_running, 4);
        EXPECT_GT(watcher->most_running, 1);
    }
    EXPECT_FALSE(cancelled_unstarted.empty());
    for (const auto& [name, count] : schedules) {
        EXPECT_EQ(watcher->stops[name], count) << name;
        // A retried job cancelled before its next run keeps the number of its earlier process.
        if (cancelled_unstarted.contains(name) && retries[name] == 0) {
            EXPECT_EQ(jobs[name]->runApp()->process_id(), 0U) << name;
        }
    }
}

TEST(RunQueue, DestroyingAQueueEndsItsScheduler) {
    const auto watcher = std::make_shared<Watcher>();
    std::weak_ptr<IRunQueue> weak;
    {
        const auto queue = new_run_queue("short", 1);
        weak = queue;
        queue->set_enabled(true);
        queue->set_enabled(false);
        queue->set_enabled(true);
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace zorv
