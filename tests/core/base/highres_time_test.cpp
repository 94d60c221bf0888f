#include <gtest/gtest.h>

#include <thread>

#include "core/base/exception.hpp"
#include "core/base/utils.highres_time.hpp"

namespace zorv {
namespace {

constexpr std::int64_t f = hr_frequency;
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

TEST(HighResTime, DurationsAreBuiltFromPartsAndTexts) {
    EXPECT_EQ(THRTimeStamp::Create(1, 2, 3).Ticks, 3723 * f);
    EXPECT_EQ(THRTimeStamp::Create(0, 1, 2, 3), THRTimeStamp::Create(1, 2, 3));
    EXPECT_EQ(THRTimeStamp::Create(0, 1, 2, 3, 4).Ticks, 3723 * f + 4 * f / 1000);
    EXPECT_EQ(THRTimeStamp::Create(1, 0, 0, 0).Ticks, 86400 * f);

    for (const auto& [text, seconds] : std::initializer_list<std::pair<std::string_view, double>>{
             {"1:02:03.5", 3723.5},
             {"90", 90},
             {" 2 : 30 ", 150},
             {"1:2:3:4:5", 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
             {"", 0},
             {"0.00000005", 0},  // half a tick rounds to the even neighbour
             {"0.00000015", 0.0000002}}) {
        EXPECT_EQ(THRTimeStamp::Create(text), THRTimeStamp::InitSeconds(seconds)) << text;
    }
    for (std::string_view bad : {"1:x", "abc", "1,5", "1:"}) {
        try {
            (void)THRTimeStamp::Create(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), "string \"" + std::string(bad) + "\" doesn't represent a timestamp");
        }
    }
}

TEST(HighResTime, ConversionsAndTexts) {
    const THRTimeStamp t = THRTimeStamp::InitSeconds(61.25);
    EXPECT_EQ(t.as_hms_ms_text(), "1:01.250");
    EXPECT_EQ(t.as_hms_text(), "1:01");
    EXPECT_EQ(THRTimeStamp::InitSeconds(59.9).as_hms_text(), "0:59");
    EXPECT_EQ(THRTimeStamp::InitSeconds(3600).as_hms_text(), "1:00:00");
    EXPECT_EQ(THRTimeStamp::InitSeconds(3725).as_hms_text(), "1:02:05");
    EXPECT_EQ(THRTimeStamp::InitSeconds(3725.007).as_hms_ms_text(), "1:02:05.007");
    EXPECT_EQ(t.as_seconds(), 61);
    EXPECT_EQ(t.as_milliseconds(), 61250);
    EXPECT_EQ(t.milliseconds_part(), 250);
    EXPECT_EQ(THRTimeStamp::InitSeconds(1.23456).GetChronoResult(2), 1.23L);
    EXPECT_EQ(THRTimeStamp::InitSeconds(-0.125).GetChronoResult(2), -0.13L);

    EXPECT_EQ(THRTimeStamp{-1}.as_wait_milliseconds(), 0U);
    EXPECT_EQ(THRTimeStamp::InitDays(60).as_wait_milliseconds(), 4294967294U);
    EXPECT_EQ(THRTimeStamp::InitSeconds(1).as_wait_milliseconds(), 1000U);
    // Microsecond ticks would overflow this product after 106 days; ours hold for millennia.
    EXPECT_EQ(THRTimeStamp::InitDays(200).AddDays(1).as_seconds(), 201 * 86400);
    EXPECT_EQ((THRTimeStamp::Create(7) / 2).Ticks, 3);
    EXPECT_EQ((-THRTimeStamp::Create(7) / 2).Ticks, -3);
    EXPECT_EQ(datetime_diff_to_ticks(0.5, 0.25), 6 * 3600 * f);
}

TEST(HighResTime, TimeOutsAtTheirLimits) {
    THRTimeOut record;
    timeout_start(record, 0);
    EXPECT_TRUE(timeout_expired(record));
    EXPECT_EQ(timeout_remaining_ms(record), 0U);

    timeout_start(record, infinite_timeout);
    EXPECT_FALSE(timeout_expired(record));
    EXPECT_EQ(timeout_remaining_ms(record), infinite_timeout);

    timeout_start(record, 60000);
    EXPECT_FALSE(timeout_expired(record));
    EXPECT_LE(timeout_remaining_ms(record), 60000U);
    EXPECT_GT(timeout_remaining_ms(record), 50000U);
    record.start_time = record.start_time - THRTimeStamp::InitSeconds(61);
    EXPECT_TRUE(timeout_expired(record));
    EXPECT_EQ(timeout_remaining_ms(record), 0U);
}

TEST(HighResTime, PollingStopsOnSuccessTimeOutOrError) {
    THRTimeOut record;
    int calls = 0;
    const THRTimeStamp before = THRTimeStamp::Now();
    EXPECT_EQ(poll_with_backoff(
                  record,
                  [&](std::uint64_t, std::uint32_t, std::int32_t& result) {
                      ++calls;
                      result = 7;
                  },
                  1000, 500, 42),
              7);
    EXPECT_EQ(calls, 1);
    EXPECT_LT((THRTimeStamp::Now() - before).as_milliseconds(), 500);  // no pause after success

    calls = 0;
    std::uint64_t seen = 0;
    std::uint32_t last_elapsed = 0;
    const THRTimeStamp polled = THRTimeStamp::Now();
    EXPECT_EQ(poll_with_backoff(
                  record,
                  [&](std::uint64_t value, std::uint32_t elapsed, std::int32_t&) {
                      ++calls;
                      seen = value;
                      EXPECT_GE(elapsed, last_elapsed);
                      last_elapsed = elapsed;
                  },
                  100, 5, 42),
              0);
    EXPECT_EQ(seen, 42U);
    EXPECT_GE(calls, 2);
    EXPECT_LE(calls, 21);  // the n-th pause ends n steps after the start
    // It gives up only once the time-out has passed; when its last try came depends on what else the machine runs.
    EXPECT_GE((THRTimeStamp::Now() - polled).as_milliseconds(), 100);

    EXPECT_EQ(poll_with_backoff(record, {}, 100, 5, 0), -1);
    EXPECT_EQ(poll_with_backoff(
                  record, [](std::uint64_t, std::uint32_t, std::int32_t&) { throw Exception("gone"); }, 100, 5, 0),
              -1);
}

TEST(HighResTime, StopwatchCountsLapsOnce) {
    THRChrono chrono;
    EXPECT_EQ(chrono.stop().Ticks, 0);
    const std::int64_t now = THRTimeStamp::GetTimeStamp();
    chrono.start(now - 5 * f);
    chrono.start(now);  // already running: the first start stands
    const THRTimeStamp lap = chrono.stop();
    EXPECT_GE(lap.Ticks, 5 * f);
    EXPECT_EQ(chrono.elapsed(), lap);
    EXPECT_EQ(chrono.stop().Ticks, 0);
    EXPECT_EQ(chrono.Remaining(0).Ticks, largest);
    EXPECT_EQ(chrono.ETA(-3).Ticks, largest);
    EXPECT_NEAR(static_cast<double>(chrono.Remaining(25).Ticks), 3.0 * static_cast<double>(lap.Ticks), 1.0);

    THRChrono other;
    chrono.start(THRTimeStamp::GetTimeStamp() - f);
    chrono.stop(other);
    EXPECT_GE(other.elapsed().Ticks, f);
    EXPECT_FALSE(other.running());
    chrono.restart();
    EXPECT_TRUE(chrono.running());
    EXPECT_LT(chrono.elapsed().Ticks, f);
}

TEST(HighResTime, CountDownExpiresOnce) {
    THRCountDown countdown;
    EXPECT_EQ(countdown.remaining().Ticks, largest);
    EXPECT_FALSE(countdown.running());
    countdown.StartSeconds(3600);
    EXPECT_TRUE(countdown.running());
    EXPECT_FALSE(countdown.expired());
    EXPECT_GT(countdown.remaining().as_seconds(), 3500);
    countdown.Start(THRTimeStamp{-1}, true);
    EXPECT_TRUE(countdown.is_finished(true));
    EXPECT_FALSE(countdown.is_finished(true));
    EXPECT_FALSE(countdown.running());
    countdown.Start(-1.0 / 24);  // a negative date-time is a duration in days
    EXPECT_NEAR(countdown.remaining().as_minutes_float(), 60, 1);
    countdown.Reset();
    EXPECT_EQ(countdown.remaining().Ticks, largest);
}

TEST(HighResTime, EstimatorNeedsProgressOverItsWindow) {
    TETA eta;
    THRTimeStamp left{123};
    EXPECT_FALSE(eta.Remaining(10, left));
    eta.Init(15000, 1);
    EXPECT_EQ(eta.FBufferSize, 4U);
    eta.Init(15000, 10000);
    EXPECT_EQ(eta.FBufferSize, 4096U);

    // A full ring of four samples allows an estimate at once.
    eta.Init(60000, 4);
    EXPECT_FALSE(eta.Remaining(10, left));  // the first sample
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_FALSE(eta.Remaining(10, left));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_FALSE(eta.Remaining(15, left));
    EXPECT_EQ(left.Ticks, 123);
    ASSERT_TRUE(eta.Remaining(20, left));
    // 10 % took at least 30 ms, so 80 % take at least 240 ms.
    EXPECT_GE(left.as_milliseconds(), 240);
    EXPECT_LT(eta.last_sample_timestamp().as_milliseconds(), 30000);
    EXPECT_FALSE(eta.is_stalled(60000));

    eta.Init(60000, 4);
    for (int sample = 0; sample < 6; ++sample) {
        EXPECT_FALSE(eta.Remaining(10, left)) << "a percentage that does not grow gives no rate";
    }
    eta.Reset();
    EXPECT_FALSE(eta.have_estimation());
    EXPECT_FALSE(eta.Remaining(50, left));
}

}  // namespace
}  // namespace zorv
