#include <gtest/gtest.h>

#include <thread>

#include "core/platform/event.hpp"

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

}  // namespace
}  // namespace zorv
