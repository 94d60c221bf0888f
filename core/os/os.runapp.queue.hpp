#pragma once

// Named queues of child-process runs. A queue's scheduler thread starts the jobs whose time has come, in the order in
// which they were registered, while fewer than `running_max` of its starts are still running. The queue never
// retries by itself: a client reschedules a job from its stop.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/date_time.hpp"
#include "core/os/os.runapp.hpp"

namespace zorv {

enum class ERunJobState : std::uint8_t {
    rjs_idle,
    rjs_scheduled,
    rjs_running,
    rjs_suspended,
    rjs_terminated,
};

/// Local date-times; 0 is "not yet".
struct TRunJobTiming {
    TDateTime schedule_time = 0;
    TDateTime start_time = 0;
    TDateTime end_time = 0;
};

class IRunQueue;
class IRunJob;

/// Job events: 0 registered, 1 started, 2 ended after running, 3 cancelled before it started.
class IRunQueueNotificationClient {
public:
    virtual ~IRunQueueNotificationClient() = default;
    virtual void job_event(const std::shared_ptr<IRunQueue>& queue, const std::shared_ptr<IRunJob>& job,
                           std::uint8_t event) = 0;
};

/// A start time below 0 means from now: -1/86400 is one second from now. Waits follow the monotonic clock, so a
/// change of the wall clock moves no start.
class IRunJob {
public:
    virtual ~IRunJob() = default;

    [[nodiscard]] virtual bool canceled() const = 0;
    [[nodiscard]] virtual void* opaque() const = 0;
    [[nodiscard]] virtual std::int32_t queue_index() const = 0;
    /// The current timing's start, or its schedule time before the start.
    [[nodiscard]] virtual TDateTime start_dtime() const = 0;
    [[nodiscard]] virtual TDateTime end_dtime() const = 0;
    [[nodiscard]] virtual ERunJobState run_state() const = 0;
    [[nodiscard]] virtual std::string tag() const = 0;
    [[nodiscard]] virtual std::uint32_t uid() const = 0;
    [[nodiscard]] virtual std::shared_ptr<IRunApp> runApp() const = 0;
    /// From idle or scheduled: scheduled.
    virtual bool schedule() = 0;
    /// From terminated only: queued again (at the end of the list) for `restart_time`.
    virtual bool reschedule(bool reset_runapp, TDateTime restart_time) = 0;
    [[nodiscard]] virtual bool can_start() const = 0;
    /// Starts a scheduled job now, whatever its time.
    virtual bool start_unconditionnal() = 0;
    /// Starts a scheduled job, before its time only when `forced`. The start counts against the queue's limit.
    virtual bool start(bool forced) = 0;
    /// A scheduled job ends unstarted; a running one is killed with exit code 1 when `terminate`.
    virtual bool cancel(bool terminate) = 0;
    /// Whether the start lies ahead, and how far.
    virtual bool delayed_start(double& seconds_to_wait) const = 0;
};

class IRunQueue {
public:
    virtual ~IRunQueue() = default;

    [[nodiscard]] virtual std::int32_t running_count() const = 0;
    [[nodiscard]] virtual std::int32_t running_max() const = 0;
    [[nodiscard]] virtual std::int32_t queued_count() const = 0;
    [[nodiscard]] virtual std::int32_t queued_total() const = 0;
    [[nodiscard]] virtual std::string id() const = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    [[nodiscard]] virtual bool keep_finished() const = 0;
    [[nodiscard]] virtual bool blocked() const = 0;
    /// 0 or less: no limit. Takes effect at the next pick.
    virtual void set_running_max(std::int32_t value) = 0;
    /// Starts or stops the one scheduler thread.
    virtual void set_enabled(bool value) = 0;
    virtual void set_keep_finished(bool value) = 0;
    virtual void set_blocked(bool value) = 0;
    [[nodiscard]] virtual std::int32_t getcount(ERunJobState index) const = 0;
    /// The queue keeps only a weak reference: a client that is gone is no longer told.
    virtual void register_notification_client(const std::shared_ptr<IRunQueueNotificationClient>& aClient) = 0;
    virtual std::shared_ptr<IRunJob> queue_job(std::shared_ptr<IRunApp> aRunApp, void* opaque, std::string_view tag,
                                               TDateTime start_when, bool autoschedule) = 0;
    virtual bool cancel_job(const std::shared_ptr<IRunJob>& aJob, bool terminate) = 0;
    /// Cancels every listed job; how many cancels succeeded.
    virtual std::int32_t flush_jobs(bool terminate) = 0;
};

/// A disabled queue; enable it to start jobs.
[[nodiscard]] std::shared_ptr<IRunQueue> new_run_queue(std::string_view id, std::int32_t running_max);

}  // namespace zorv
