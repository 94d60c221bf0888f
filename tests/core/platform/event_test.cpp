#include <gtest/gtest.h>

#include <thread>

#include "core/platform/event.hpp"
#include "core/platform/threading.utils.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(Event, AManualOneStaysSetAndAnAutomaticOneServesOneWait) {
    TEvent manual;
    EXPECT_FALSE(manual.wait(1ms));
    const std::jthread setter([&] { manual.set(); });
    EXPECT_TRUE(manual.wait());
    EXPECT_TRUE(manual.wait(0ms));
    manual.reset();
    EXPECT_FALSE(manual.is_set());

    TEvent automatic(TEvent::Reset::automatic, true);
    automatic.set();
    EXPECT_TRUE(automatic.is_set());
    EXPECT_TRUE(automatic.wait(0ms));
    EXPECT_FALSE(automatic.wait(0ms));
}

TEST(Event, WaitForAnyOrAll) {
    TEvent manual;
    TEvent automatic(TEvent::Reset::automatic);
    TEvent* const both[] = {&manual, &automatic};
    using enum EWaitResult;

    EXPECT_EQ(wait_for_multiple({}, 0, false).result, wr_error);
    EXPECT_EQ(wait_for_multiple(both, 0, false).result, wr_timeout);
    automatic.set();
    const TMultipleWait any = wait_for_multiple(both, infinite_timeout_ms, false);
    EXPECT_EQ(any.result, wr_signaled);
    EXPECT_EQ(any.signaled, &automatic);
    EXPECT_FALSE(automatic.is_set());  // the wait took it

    manual.set();
    EXPECT_EQ(wait_for_multiple(both, 20, true).result, wr_timeout);  // one of two is not enough
    EXPECT_TRUE(manual.is_set());
    const std::jthread setter([&] { automatic.set(); });
    const TMultipleWait all = wait_for_multiple(both, infinite_timeout_ms, true);
    EXPECT_EQ(all.result, wr_signaled);
    EXPECT_EQ(all.signaled, nullptr);
    EXPECT_TRUE(manual.is_set());
    EXPECT_FALSE(automatic.is_set());
}

}  // namespace
}  // namespace zorv
