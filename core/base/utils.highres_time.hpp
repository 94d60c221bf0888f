#pragma once

// Time measured on the monotonic clock, in ticks of 100 ns: stamps and durations, a stopwatch, a count-down, a
// completion-time estimator, and the time-out record with which waits and retries are bounded. Values are owned by
// one thread at a time; only the stopwatch's running flag may be raced for.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date_time.hpp"

namespace zorv {

/// Ticks per second. Nanoseconds would make Ticks * 1000 overflow after 106 days.
inline constexpr std::int64_t hr_frequency = 10'000'000;

/// A point on the monotonic clock, or a duration: a count of ticks. 0 means "not set" where a caller says so.
struct THRTimeStamp {
    std::int64_t Ticks = 0;

    /// Raises `Exception` ("No perf. counter available.") when the system has no monotonic clock.
    static void ClassInit();
    [[nodiscard]] static std::int64_t GetTimeStamp() noexcept;
    [[nodiscard]] static THRTimeStamp Now() noexcept { return {GetTimeStamp()}; }
    /// One tick as a fraction of a day.
    [[nodiscard]] static constexpr double OneTickAsDateTime() noexcept {
        return 1.0 / (static_cast<double>(hr_frequency) * 86400.0);
    }

    [[nodiscard]] static constexpr THRTimeStamp Create(std::int64_t ticks) noexcept { return {ticks}; }
    [[nodiscard]] static constexpr THRTimeStamp Create(int hours, int minutes, int seconds) noexcept {
        return {(std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds) * hr_frequency};
    }
    [[nodiscard]] static constexpr THRTimeStamp Create(int days, int hours, int minutes, int seconds) noexcept {
        return {(((std::int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds) * hr_frequency};
    }
    [[nodiscard]] static constexpr THRTimeStamp Create(int days, int hours, int minutes, int seconds,
                                                       int milliseconds) noexcept {
        return {((((std::int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + milliseconds) *
                (hr_frequency / 1000)};
    }
    /// "[[[days:]hours:]minutes:]seconds", each part a decimal number; parts left of the fourth are ignored and the
    /// empty text is 0. Raises `EConvertError` for a part that is no number.
    [[nodiscard]] static THRTimeStamp Create(std::string_view text);

    [[nodiscard]] static THRTimeStamp InitMilliseconds(double x) noexcept;
    [[nodiscard]] static THRTimeStamp InitSeconds(double x) noexcept;
    [[nodiscard]] static THRTimeStamp InitMinutes(double x) noexcept;
    [[nodiscard]] static THRTimeStamp InitHours(double x) noexcept;
    [[nodiscard]] static THRTimeStamp InitDays(double x) noexcept;

    THRTimeStamp SetNow() noexcept { return *this = Now(); }
    void SetZero() noexcept { Ticks = 0; }
    void set_milliseconds(double x) noexcept { *this = InitMilliseconds(x); }
    void set_seconds(double x) noexcept { *this = InitSeconds(x); }

    [[nodiscard]] THRTimeStamp ElapsedSince(THRTimeStamp time) const noexcept { return {Ticks - time.Ticks}; }
    [[nodiscard]] THRTimeStamp AddMilliseconds(int n) const noexcept;
    [[nodiscard]] THRTimeStamp AddSeconds(int n) const noexcept;
    [[nodiscard]] THRTimeStamp AddMinutes(int n) const noexcept;
    [[nodiscard]] THRTimeStamp AddHours(int n) const noexcept;
    [[nodiscard]] THRTimeStamp AddDays(int n) const noexcept;
    [[nodiscard]] THRTimeStamp AddYear(int n) const noexcept;  ///< of 365 days
    [[nodiscard]] THRTimeStamp AddMilliseconds(double x) const noexcept;
    [[nodiscard]] THRTimeStamp AddSeconds(double x) const noexcept;
    [[nodiscard]] THRTimeStamp AddMinutes(double x) const noexcept;
    [[nodiscard]] THRTimeStamp AddHours(double x) const noexcept;
    [[nodiscard]] THRTimeStamp AddDays(double x) const noexcept;
    [[nodiscard]] THRTimeStamp AddYear(double x) const noexcept;

    /// Seconds rounded half away from zero to `decimals` places.
    [[nodiscard]] long double GetChronoResult(int decimals) const noexcept;
    [[nodiscard]] std::int64_t as_seconds() const noexcept { return Ticks / hr_frequency; }
    [[nodiscard]] std::int64_t as_milliseconds() const noexcept;
    [[nodiscard]] double as_seconds_float() const noexcept;
    [[nodiscard]] double as_minutes_float() const noexcept;
    [[nodiscard]] double as_hours_float() const noexcept;
    [[nodiscard]] double as_days_float() const noexcept;
    [[nodiscard]] double as_microseconds_float() const noexcept;
    /// Whole milliseconds within 0 .. 4294967294: always a finite wait.
    [[nodiscard]] std::uint32_t as_wait_milliseconds() const noexcept;
    [[nodiscard]] std::int64_t seconds_part() const noexcept { return Ticks / hr_frequency % 60; }
    [[nodiscard]] std::int64_t minutes_part() const noexcept { return Ticks / (hr_frequency * 60) % 60; }
    [[nodiscard]] std::int64_t milliseconds_part() const noexcept { return Ticks / (hr_frequency / 1000) % 1000; }
    /// "1:05", or "1:02:05" from an hour on. Not translated.
    [[nodiscard]] std::string as_hms_text() const;
    /// "1:01.250", or "1:02:05.250" from an hour on.
    [[nodiscard]] std::string as_hms_ms_text() const;

    friend constexpr THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b) noexcept { return {a.Ticks + b.Ticks}; }
    friend constexpr THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b) noexcept { return {a.Ticks - b.Ticks}; }
    friend constexpr THRTimeStamp operator-(THRTimeStamp a) noexcept { return {-a.Ticks}; }
    friend constexpr THRTimeStamp operator+(THRTimeStamp a) noexcept { return a; }
    /// Truncates toward zero.
    friend constexpr THRTimeStamp operator/(THRTimeStamp a, int divisor) noexcept { return {a.Ticks / divisor}; }
    friend constexpr THRTimeStamp operator*(THRTimeStamp a, int factor) noexcept { return {a.Ticks * factor}; }
    friend constexpr auto operator<=>(THRTimeStamp, THRTimeStamp) noexcept = default;  // NOLINT(modernize-use-nullptr)
};

/// A stopwatch that adds up laps. Of two threads that start (or stop) it at once, only one records the start (or
/// the lap).
struct THRChrono {
    THRTimeStamp FStart_time;
    THRTimeStamp FTotal_time;
    std::int32_t FRunning = 0;  ///< 0 stopped; `start` stores 1, `restart` all bits set

    void reset() noexcept;
    /// Does nothing while running.
    void start() noexcept;
    void start(std::int64_t at_tick) noexcept;
    /// Forgets the total and runs from now.
    void restart() noexcept;
    /// The lap that ends now, or 0 when it was not running.
    THRTimeStamp stop() noexcept;
    /// As `stop`, adding the lap to `updated` too, which then takes this stopwatch's start and running flag.
    void stop(THRChrono& updated) noexcept;
    [[nodiscard]] bool running() const noexcept;
    /// The total, with the current lap while running.
    [[nodiscard]] THRTimeStamp elapsed() const noexcept;
    /// The largest value while nothing is complete.
    [[nodiscard]] THRTimeStamp Remaining(double completion_percent) const noexcept;
    /// A reading of the clock, or the largest value.
    [[nodiscard]] THRTimeStamp ETA(double completion_percent) const noexcept;
};

/// A count-down. It stays started after it expires, until `Reset` or `is_finished(true)`.
struct THRCountDown {
    bool Fstarted = false;
    THRTimeStamp FStart_time;
    THRTimeStamp Fend_time;

    void Reset() noexcept { *this = {}; }
    /// `expired`; with `auto_reset` an expiry is answered once.
    [[nodiscard]] bool is_finished(bool auto_reset) noexcept;
    /// Until `end_time`, a reading of the clock, or for that long when `relative`.
    void Start(THRTimeStamp end_time, bool relative) noexcept;
    /// Until a local date-time; a negative value is a duration of that many days.
    void Start(TDateTime end) noexcept;
    void StartSeconds(int seconds) noexcept;
    void StartSeconds(double seconds) noexcept;
    [[nodiscard]] bool running() const noexcept { return Fstarted; }
    [[nodiscard]] bool expired() const noexcept;
    /// At least 0; the largest value when not started.
    [[nodiscard]] THRTimeStamp remaining() const noexcept;
};

struct TCompletionSample {
    double aPercent = 0;
    std::int64_t aTick = 0;
};

/// Estimates when a task completes from the progress it made over a sliding window.
struct TETA {
    THRTimeStamp FTimeWindow;
    std::vector<TCompletionSample> Fsamples;  ///< a ring
    TCompletionSample FlastSample;            ///< the latest sample whose percentage changed
    std::uint32_t FFirstValid = 0;            ///< these two only grow; their slot is the count mod the size
    std::uint32_t FFirstFree = 0;
    std::uint32_t FBufferSize = 0;  ///< 4 to 4096, 0 until `Init`

    /// Keeps 4 to 4096 samples of the last `time_window_ms`.
    void Init(std::uint32_t time_window_ms, int max_samples);
    /// Back to uninitialised: every question is answered false until `Init`.
    void Reset();
    /// Records a sample; true with the time left when the window shows progress.
    [[nodiscard]] bool Remaining(double completion_percent, THRTimeStamp& remaining_time);
    /// As `Remaining`, as a local date-time of arrival.
    [[nodiscard]] bool ETA(double completion_percent, TDateTime& time_of_arrival);
    /// The percentage has not changed for more than `since_ms`.
    [[nodiscard]] bool is_stalled(std::uint32_t since_ms) const noexcept;
    /// The time since the percentage last changed.
    [[nodiscard]] THRTimeStamp last_sample_timestamp() const noexcept;
    [[nodiscard]] bool have_estimation();

private:
    void drop_older_than(std::int64_t now, bool keep_newest);
    [[nodiscard]] std::uint32_t stored() const noexcept { return FFirstFree - FFirstValid; }
    TCompletionSample& slot(std::uint32_t counter) { return Fsamples[counter % FBufferSize]; }
};

/// A time-out: all bits set never runs out, 0 has run out from the start.
struct THRTimeOut {
    THRTimeStamp start_time;
    std::uint32_t timeout_ms = 0;
};

inline constexpr std::uint32_t infinite_timeout = 0xFFFFFFFF;

void timeout_start(THRTimeOut& record, std::uint32_t timeout_ms) noexcept;
[[nodiscard]] THRTimeStamp timeout_elapsed(const THRTimeOut& record) noexcept;
/// All bits set for an infinite record, else 0 .. 4294967294.
[[nodiscard]] std::uint32_t timeout_remaining_ms(const THRTimeOut& record) noexcept;
[[nodiscard]] bool timeout_expired(const THRTimeOut& record) noexcept;
/// Sleeps a quarter of the time left, at least 10 and at most 500 ms.
void timeout_sleep_slice(const THRTimeOut& record);

/// Called with the user value, the milliseconds since the start and the result, which it sets non-zero to stop.
using TPollCallback = std::function<void(std::uint64_t user_value, std::uint32_t elapsed_ms, std::int32_t& result)>;

/// Calls `callback` until it sets a result or `timeout_ms` have passed; the n-th pause ends n * `step_ms` after the
/// start. Answers the result, or -1 without a callback or when it raised.
std::int32_t poll_with_backoff(THRTimeOut& record, const TPollCallback& callback, std::uint32_t timeout_ms,
                               std::uint32_t step_ms, std::uint64_t user_value);

/// |a - b| in ticks.
[[nodiscard]] std::int64_t datetime_diff_to_ticks(TDateTime a, TDateTime b) noexcept;

}  // namespace zorv
