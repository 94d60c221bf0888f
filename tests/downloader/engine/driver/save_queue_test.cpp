#include <gtest/gtest.h>

#include <map>
#include <semaphore>
#include <vector>

#include "downloader/engine/driver/ydl_wrapper.save_queue.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// While one save is under way, any number of saves handed in wait for that thread; a job handed in again and again
// is saved once, with what it was handed last, and one handed in during its own save is saved again after it.
TEST(SaveQueue, ABurstRunsOnOneThreadAndSavesEachJobsNewestOnce) {
    const auto queue = std::make_shared<TSaveQueue>();
    std::binary_semaphore under_way{0};
    std::binary_semaphore go_on{0};
    std::map<int, std::vector<int>> saved;  // written by the saving thread alone, read once it is idle
    int jobs[10] = {};
    queue->post(&jobs[0], [&] {
        under_way.release();
        go_on.acquire();
        saved[0].push_back(-1);
    });
    under_way.acquire();
    for (int round = 0; round < 100; ++round) {
        for (int job = 0; job < 10; ++job) {
            queue->post(&jobs[job], [&saved, job, round] { saved[job].push_back(round); });
        }
    }
    go_on.release();
    queue->wait_idle();
    EXPECT_EQ(queue->threads_started(), 1u);
    EXPECT_EQ(saved[0], (std::vector<int>{-1, 99}));
    for (int job = 1; job < 10; ++job) {
        EXPECT_EQ(saved[job], std::vector<int>{99}) << job;
    }

    // An idle queue has no thread: the next save starts one.
    queue->post(&jobs[3], [&saved] { saved[3].push_back(100); });
    queue->wait_idle();
    EXPECT_EQ(saved[3].back(), 100);
    EXPECT_EQ(queue->threads_started(), 2u);
}

// The jobs own the queue, so the last of them may let go of it while its thread still saves: the queue then ends
// on that thread.
TEST(SaveQueue, QueueReleasedDuringASaveEndsOnItsThread) {
    auto queue = std::make_shared<TSaveQueue>();
    const std::weak_ptr<TSaveQueue> watch = queue;
    std::binary_semaphore go_on{0};
    int job = 0;
    queue->post(&job, [&] { go_on.acquire(); });
    queue.reset();
    go_on.release();
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace zorv
