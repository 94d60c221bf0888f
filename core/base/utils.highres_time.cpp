#include "core/base/utils.highres_time.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"

namespace zorv {
namespace {

constexpr double f = static_cast<double>(hr_frequency);
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// The nearest whole number, ties to even as the floating-point unit rounds by default.
std::int64_t nearest(double ticks) noexcept {
    return std::llrint(ticks);
}

}  // namespace

void THRTimeStamp::ClassInit() {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        throw Exception("No perf. counter available.");
    }
}

std::int64_t THRTimeStamp::GetTimeStamp() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * hr_frequency + now.tv_nsec / (1'000'000'000 / hr_frequency);
}

THRTimeStamp THRTimeStamp::Create(std::string_view text) {
    double seconds = 0;
    constexpr double weights[] = {1, 60, 3600, 86400};
    std::string_view rest = text;
    for (const double weight : weights) {
        const std::size_t colon = rest.rfind(':');
        const std::string_view part = trim(colon == std::string_view::npos ? rest : rest.substr(colon + 1));
        if (!part.empty() || !text.empty()) {
            const std::optional<double> value = parse_double(part);
            if (!value) {
                throw EConvertError(format_text("string \"%s\" doesn't represent a timestamp", text));
            }
            seconds += *value * weight;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest = rest.substr(0, colon);
    }
    return {nearest(seconds * f)};
}

THRTimeStamp THRTimeStamp::InitMilliseconds(double x) noexcept {
    return {nearest(f * x / 1000)};
}
THRTimeStamp THRTimeStamp::InitSeconds(double x) noexcept {
    return {nearest(f * x)};
}
THRTimeStamp THRTimeStamp::InitMinutes(double x) noexcept {
    return {nearest(f * 60 * x)};
}
THRTimeStamp THRTimeStamp::InitHours(double x) noexcept {
    return {nearest(f * 3600 * x)};
}
THRTimeStamp THRTimeStamp::InitDays(double x) noexcept {
    return {nearest(f * 86400 * x)};
}

THRTimeStamp THRTimeStamp::AddMilliseconds(int n) const noexcept {
    return {Ticks + n * hr_frequency / 1000};
}
THRTimeStamp THRTimeStamp::AddSeconds(int n) const noexcept {
    return {Ticks + n * hr_frequency};
}
THRTimeStamp THRTimeStamp::AddMinutes(int n) const noexcept {
    return {Ticks + hr_frequency * 60 * n};
}
THRTimeStamp THRTimeStamp::AddHours(int n) const noexcept {
    return {Ticks + hr_frequency * 3600 * n};
}
THRTimeStamp THRTimeStamp::AddDays(int n) const noexcept {
    return {Ticks + hr_frequency * 86400 * n};
}
THRTimeStamp THRTimeStamp::AddYear(int n) const noexcept {
    return {Ticks + hr_frequency * 31536000 * n};
}
THRTimeStamp THRTimeStamp::AddMilliseconds(double x) const noexcept {
    return {Ticks + nearest(f * x / 1000)};
}
THRTimeStamp THRTimeStamp::AddSeconds(double x) const noexcept {
    return {Ticks + nearest(f * x)};
}
THRTimeStamp THRTimeStamp::AddMinutes(double x) const noexcept {
    return {Ticks + nearest(f * 60 * x)};
}
THRTimeStamp THRTimeStamp::AddHours(double x) const noexcept {
    return {Ticks + nearest(f * 3600 * x)};
}
THRTimeStamp THRTimeStamp::AddDays(double x) const noexcept {
    return {Ticks + nearest(f * 86400 * x)};
}
THRTimeStamp THRTimeStamp::AddYear(double x) const noexcept {
    return {Ticks + nearest(f * 31536000 * x)};
}

long double THRTimeStamp::GetChronoResult(int decimals) const noexcept {
    const long double scale = std::pow(10.0L, decimals);
    return std::round(static_cast<long double>(Ticks) / f * scale) / scale;
}

std::int64_t THRTimeStamp::as_milliseconds() const noexcept {
    return static_cast<std::int64_t>(static_cast<double>(Ticks) * 1000 / f);
}
double THRTimeStamp::as_seconds_float() const noexcept {
    return static_cast<double>(Ticks) / f;
}
double THRTimeStamp::as_minutes_float() const noexcept {
    return static_cast<double>(Ticks) / (f * 60);
}
double THRTimeStamp::as_hours_float() const noexcept {
    return static_cast<double>(Ticks) / (f * 3600);
}
double THRTimeStamp::as_days_float() const noexcept {
    return static_cast<double>(Ticks) / (f * 86400);
}
double THRTimeStamp::as_microseconds_float() const noexcept {
    return static_cast<double>(Ticks) * 1000000 / f;
}

std::uint32_t THRTimeStamp::as_wait_milliseconds() const noexcept {
    // Ticks * 1000 div f, without the overflow of the product.
    const std::int64_t ms = Ticks / (hr_frequency / 1000);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 4294967294));
}

std::string THRTimeStamp::as_hms_text() const {
    const auto hours = static_cast<std::int64_t>(as_hours_float());
    return hours > 0 ? fmt::format("{}:{:02}:{:02}", hours, minutes_part(), seconds_part())
                     : fmt::format("{}:{:02}", minutes_part(), seconds_part());
}

std::string THRTimeStamp::as_hms_ms_text() const {
    const auto hours = static_cast<std::int64_t>(as_hours_float());
    return hours > 0 ? fmt::format("{}:{:02}:{:02}.{:03}", hours, minutes_part(), seconds_part(), milliseconds_part())
                     : fmt::format("{}:{:02}.{:03}", minutes_part(), seconds_part(), milliseconds_part());
}

void THRChrono::reset() noexcept {
    std::atomic_ref(FRunning).store(0);
    FStart_time = {};
    FTotal_time = {};
}

void THRChrono::start() noexcept {
    start(THRTimeStamp::GetTimeStamp());
}

void THRChrono::start(std::int64_t at_tick) noexcept {
    if (std::atomic_ref(FRunning).exchange(1) == 0) {
        FStart_time = {at_tick};
    }
}

void THRChrono::restart() noexcept {
    FTotal_time = {};
    FStart_time = THRTimeStamp::Now();
    std::atomic_ref(FRunning).store(-1);
}

THRTimeStamp THRChrono::stop() noexcept {
    if (std::atomic_ref(FRunning).exchange(0) == 0) {
        return {};
    }
    const THRTimeStamp lap = THRTimeStamp::Now() - FStart_time;
    FTotal_time = FTotal_time + lap;
    return lap;
}

void THRChrono::stop(THRChrono& updated) noexcept {
    if (std::atomic_ref(FRunning).exchange(0) != 0) {
        const THRTimeStamp lap = THRTimeStamp::Now() - FStart_time;
        FTotal_time = FTotal_time + lap;
        updated.FTotal_time = updated.FTotal_time + lap;
    }
    updated.FStart_time = FStart_time;
    std::atomic_ref(updated.FRunning).store(std::atomic_ref(FRunning).load());
}

bool THRChrono::running() const noexcept {
    return std::atomic_ref(const_cast<std::int32_t&>(FRunning)).load() != 0;
}

THRTimeStamp THRChrono::elapsed() const noexcept {
    return running() ? FTotal_time + (THRTimeStamp::Now() - FStart_time) : FTotal_time;
}

THRTimeStamp THRChrono::Remaining(double completion_percent) const noexcept {
    if (std::clamp(completion_percent, 0.0, 100.0) <= 0) {
        return {largest};
    }
    const auto done = static_cast<double>(elapsed().Ticks);
    const double left = done * 100 / completion_percent - done;
    return {left > 9.2233720368547758e18 ? largest : nearest(left)};
}

THRTimeStamp THRChrono::ETA(double completion_percent) const noexcept {
    const THRTimeStamp left = Remaining(completion_percent);
    return left.Ticks == largest ? left : left + THRTimeStamp::Now();
}

bool THRCountDown::is_finished(bool auto_reset) noexcept {
    const bool finished = expired();
    if (finished && auto_reset) {
        Fstarted = false;
    }
    return finished;
}

void THRCountDown::Start(THRTimeStamp end_time, bool relative) noexcept {
    Fstarted = true;
    FStart_time = THRTimeStamp::Now();
    Fend_time = relative ? FStart_time + end_time : end_time;
}

void THRCountDown::Start(TDateTime end) noexcept {
    Fstarted = true;
    FStart_time = THRTimeStamp::Now();
    const double days = end >= 0 ? end - now_local() : -end;
    Fend_time = FStart_time + THRTimeStamp{static_cast<std::int64_t>(days * 86400 * f)};
}

void THRCountDown::StartSeconds(int seconds) noexcept {
    Start(THRTimeStamp{seconds * hr_frequency}, true);
}

void THRCountDown::StartSeconds(double seconds) noexcept {
    Start(THRTimeStamp::InitSeconds(seconds), true);
}

bool THRCountDown::expired() const noexcept {
    return Fstarted && Fend_time < THRTimeStamp::Now();
}

THRTimeStamp THRCountDown::remaining() const noexcept {
    if (!Fstarted) {
        return {largest};
    }
    return {std::max<std::int64_t>(0, (Fend_time - THRTimeStamp::Now()).Ticks)};
}

void TETA::Init(std::uint32_t time_window_ms, int max_samples) {
    FTimeWindow = {nearest(time_window_ms * f / 1000)};
    FBufferSize = static_cast<std::uint32_t>(std::clamp(max_samples, 4, 4096));
    Fsamples.assign(FBufferSize, {});
    FFirstValid = FFirstFree = 0;
    FlastSample = {0, THRTimeStamp::GetTimeStamp()};
}

void TETA::Reset() {
    FBufferSize = 0;
    Fsamples.clear();
    FFirstValid = FFirstFree = 0;
    FTimeWindow = {};
    FlastSample = {0, THRTimeStamp::GetTimeStamp()};
}

void TETA::drop_older_than(std::int64_t now, bool keep_newest) {
    while (stored() > (keep_newest ? 1U : 0U) && slot(FFirstValid).aTick < now - FTimeWindow.Ticks) {
        ++FFirstValid;
    }
}

bool TETA::Remaining(double completion_percent, THRTimeStamp& remaining_time) {
    if (FBufferSize == 0) {
        return false;
    }
    const std::int64_t now = THRTimeStamp::GetTimeStamp();
    drop_older_than(now, true);
    const TCompletionSample sample{completion_percent, now};
    if (stored() == 0) {
        slot(FFirstValid) = sample;
        FlastSample = sample;
        FFirstFree = FFirstValid + 1;
        return false;
    }
    if (stored() >= FBufferSize) {
        FFirstValid = FFirstFree - (FBufferSize - 1);
    }
    const TCompletionSample oldest = slot(FFirstValid);
    slot(FFirstFree) = sample;
    ++FFirstFree;
    const double last = FlastSample.aPercent;
    if (std::abs(completion_percent - last) > 1e-12 * std::max(std::abs(completion_percent), std::abs(last))) {
        FlastSample = sample;
    }
    const bool enough = stored() >= FBufferSize || now - oldest.aTick >= FTimeWindow.Ticks / 3;
    // Two samples in the same tick give no rate at all.
    if (completion_percent <= 0 || !enough || now == oldest.aTick) {
        return false;
    }
    const double rate = f * (completion_percent - oldest.aPercent) / static_cast<double>(now - oldest.aTick);
    if (rate <= 0) {
        return false;
    }
    remaining_time = THRTimeStamp::InitSeconds((100 - completion_percent) / rate);
    return true;
}

bool TETA::ETA(double completion_percent, TDateTime& time_of_arrival) {
    THRTimeStamp left;
    if (!Remaining(completion_percent, left)) {
        return false;
    }
    time_of_arrival = now_local() + left.as_days_float();
    return true;
}

bool TETA::is_stalled(std::uint32_t since_ms) const noexcept {
    return (THRTimeStamp::Now() - THRTimeStamp{FlastSample.aTick}).as_wait_milliseconds() > since_ms;
}

THRTimeStamp TETA::last_sample_timestamp() const noexcept {
    return THRTimeStamp::Now() - THRTimeStamp{FlastSample.aTick};
}

bool TETA::have_estimation() {
    if (FBufferSize == 0) {
        return false;
    }
    const std::int64_t now = THRTimeStamp::GetTimeStamp();
    drop_older_than(now, false);
    return stored() > 0 && now - slot(FFirstValid).aTick >= FTimeWindow.Ticks / 2;
}

void timeout_start(THRTimeOut& record, std::uint32_t timeout_ms) noexcept {
    record.timeout_ms = timeout_ms;
    record.start_time = THRTimeStamp::Now();
}

THRTimeStamp timeout_elapsed(const THRTimeOut& record) noexcept {
    return THRTimeStamp::Now() - record.start_time;
}

std::uint32_t timeout_remaining_ms(const THRTimeOut& record) noexcept {
    if (record.timeout_ms == infinite_timeout) {
        return infinite_timeout;
    }
    if (record.timeout_ms == 0) {
        return 0;
    }
    const std::int64_t elapsed_ms = timeout_elapsed(record).Ticks / (hr_frequency / 1000);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(record.timeout_ms - elapsed_ms, 0, 4294967294));
}

bool timeout_expired(const THRTimeOut& record) noexcept {
    if (record.timeout_ms == infinite_timeout) {
        return false;
    }
    return record.timeout_ms == 0 || record.timeout_ms < timeout_elapsed(record).Ticks / (hr_frequency / 1000);
}

void timeout_sleep_slice(const THRTimeOut& record) {
    const std::uint32_t slice = std::clamp<std::uint32_t>(timeout_remaining_ms(record) >> 2, 10, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
}

std::int32_t poll_with_backoff(THRTimeOut& record, const TPollCallback& callback, std::uint32_t timeout_ms,
                               std::uint32_t step_ms, std::uint64_t user_value) {
    if (!callback) {
        return -1;
    }
    timeout_start(record, timeout_ms);
    std::int32_t result = 0;
    try {
        for (std::uint32_t attempt = 1;; ++attempt) {
            callback(user_value, timeout_elapsed(record).as_wait_milliseconds(), result);
            if (result != 0) {
                break;
            }
            const std::uint32_t target = step_ms * attempt;
            const std::uint32_t elapsed = timeout_elapsed(record).as_wait_milliseconds();
            if (elapsed > target) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(target - elapsed));
            }
            if (timeout_elapsed(record).as_wait_milliseconds() >= timeout_ms) {
                break;
            }
        }
    } catch (...) {
        return -1;
    }
    return result;
}

std::int64_t datetime_diff_to_ticks(TDateTime a, TDateTime b) noexcept {
    return static_cast<std::int64_t>(std::abs(a - b) / THRTimeStamp::OneTickAsDateTime());
}

}  // namespace zorv
