#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/os/os.runapp.services.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/gui.program_entry.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainThread, CallsFromManyThreadsRunOnTheMainThreadInTheOrderEachPosted) {
    auto executor = std::make_shared<TManualMainThread>();
    install_main_thread(executor);
    constexpr int threads = 8;
    constexpr int per_thread = 500;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> off_main{0};
    {
        std::vector<std::jthread> posters;
        posters.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    EXPECT_FALSE(in_main_thread());
                    post_to_main_thread([&, t, i] {
                        off_main += executor->is_main_thread() ? 0 : 1;
                        seen[t].push_back(i);
                    });
                }
            });
        }
    }
    EXPECT_EQ(executor->run_pending(), static_cast<std::size_t>(threads * per_thread));
    EXPECT_EQ(off_main, 0);
    for (const auto& calls : seen) {
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(per_thread));
        EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    }
    install_main_thread(nullptr);
}

TEST(ManualMainThread, TimersRunWhenDueAndACancelledOneNever) {
    TManualMainThread executor;
    std::vector<std::string> ran;
    executor.post_after(30ms, [&] { ran.emplace_back("late"); });
    const auto cancelled = executor.post_after(10ms, [&] { ran.emplace_back("cancelled"); });
    executor.post_after(10ms, [&] { ran.emplace_back("early"); });
    executor.post([&] { ran.emplace_back("now"); });
    executor.cancel(cancelled);
    EXPECT_EQ(executor.run_pending(), 1U);
    EXPECT_TRUE(executor.run_until([&] { return ran.size() == 3; }, 5s));
    EXPECT_THAT(ran, ::testing::ElementsAre("now", "early", "late"));
}

TEST(ManualMainThread, AFailingCallIsDroppedAndTheNextOneRuns) {
    TManualMainThread executor;
    bool second = false;
    executor.post([] { throw std::runtime_error("broken"); });
    executor.post([&] { second = true; });
    EXPECT_EQ(executor.run_pending(), 2U);
    EXPECT_TRUE(second);
}

TEST(MainThread, WithoutAnExecutorPostsAreDroppedAndEveryThreadIsMain) {
    install_main_thread(nullptr);
    EXPECT_FALSE(post_to_main_thread([] { FAIL(); }));
    EXPECT_TRUE(in_main_thread());
}

TEST(MainThread, TheRunnersMainThreadCallsWaitForTheMainThreadAndNeverHang) {
    install_gui_runapp_services();
    const auto run_in_main = runapp_services().run_in_main_thread;
    ASSERT_TRUE(run_in_main);
    auto executor = std::make_shared<TManualMainThread>();
    install_main_thread(executor);
    const std::thread::id main_id = std::this_thread::get_id();
    std::atomic<bool> returned{false};
    std::thread::id ran_on;
    std::jthread runner([&] {
        run_in_main([&] { ran_on = std::this_thread::get_id(); });
        returned = true;
    });
    EXPECT_TRUE(executor->run_until([&] { return ran_on == main_id; }, 60s));
    runner.join();
    EXPECT_TRUE(returned);

    bool at_once = false;
    run_in_main([&] { at_once = true; });
    EXPECT_TRUE(at_once) << "on the main thread the call runs inside";

    // The executor goes while a runner waits (or before it posts): the call still runs, on the runner's thread.
    std::atomic<bool> ran_elsewhere{false};
    std::jthread late([&] { run_in_main([&] { ran_elsewhere = std::this_thread::get_id() != main_id; }); });
    install_main_thread(nullptr);
    executor.reset();
    late.join();
    EXPECT_TRUE(ran_elsewhere);

    // The main loop ends while a runner waits (or before it posts): the call runs on the runner's thread, once.
    executor = std::make_shared<TManualMainThread>();
    install_main_thread(executor);
    std::atomic<int> runs{0};
    ran_elsewhere = false;
    std::jthread waiting([&] {
        run_in_main([&] {
            ++runs;
            ran_elsewhere = std::this_thread::get_id() != main_id;
        });
    });
    release_runapp_main_thread();
    waiting.join();
    executor->run_pending();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ran_elsewhere);
    install_main_thread(nullptr);
}

}  // namespace
}  // namespace zorv
