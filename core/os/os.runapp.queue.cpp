#include "core/os/os.runapp.queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/task_group.hpp"
#include "core/base/threading.utils.mrew_value.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/platform/event.hpp"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds scheduler_tick{1000};
constexpr double seconds_per_day = 86400;
constexpr std::uint32_t cancel_exit_code = 1;

std::atomic<std::uint32_t> job_counter = 0;

/// The wall-clock time of a start and the monotonic moment at which it comes.
struct StartTime {
    TDateTime local;
    Clock::time_point due;
};

StartTime start_time_of(TDateTime start_when) {
    const TDateTime now = now_local();
    const Clock::time_point steady_now = Clock::now();
    const TDateTime local = start_when >= 0 ? start_when : now - start_when;
    const double delay_seconds = start_when == 0 ? 0 : std::max((local - now) * seconds_per_day, 0.0);
    return {local,
            steady_now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay_seconds))};
}

class TRunjob;

/// What the scheduler thread shares with its queue, which may go while the thread waits.
struct Scheduler {
    std::mutex mutex;
    bool stop_request = false;
    bool alive = false;
    TEvent wake;
    TEvent stopped{TEvent::Reset::manual, true};
    std::thread::id thread_id;
};

class TRunQueue final : public IRunQueue, public std::enable_shared_from_this<TRunQueue> {
public:
    TRunQueue(std::string_view id, std::int32_t running_max) : Fid(id), Frunning_max(running_max) {}
    ~TRunQueue() override;

    [[nodiscard]] std::int32_t running_count() const override { return getcount(ERunJobState::rjs_running); }
    [[nodiscard]] std::int32_t running_max() const override {
        return read_locked(Fmrew, [&] { return Frunning_max; });
    }
    [[nodiscard]] std::int32_t queued_count() const override { return getcount(ERunJobState::rjs_scheduled); }
    [[nodiscard]] std::int32_t queued_total() const override { return Fqueued_total; }
    [[nodiscard]] std::string id() const override { return Fid; }
    [[nodiscard]] bool enabled() const override {
        return read_locked(Fmrew, [&] { return fenabled; });
    }
    [[nodiscard]] bool keep_finished() const override {
        return read_locked(Fmrew, [&] { return fkeep_finished; });
    }
    [[nodiscard]] bool blocked() const override {
        return read_locked(Fmrew, [&] { return fblocked; });
    }
    void set_running_max(std::int32_t value) override {
        const std::unique_lock lock(Fmrew);
        Frunning_max = value;
    }
    void set_enabled(bool value) override;
    void set_keep_finished(bool value) override {
        const std::unique_lock lock(Fmrew);
        fkeep_finished = value;
    }
    void set_blocked(bool value) override {
        {
            const std::unique_lock lock(Fmrew);
            if (fblocked == value) {
                return;
            }
            fblocked = value;
        }
        if (!value) {
            Fscheduler->wake.set();
        }
    }
    [[nodiscard]] std::int32_t getcount(ERunJobState index) const override;
    void register_notification_client(const std::shared_ptr<IRunQueueNotificationClient>& aClient) override {
        const std::unique_lock lock(Fmrew);
        Fnotification_client = aClient;
    }
    std::shared_ptr<IRunJob> queue_job(std::shared_ptr<IRunApp> aRunApp, void* opaque, std::string_view tag,
                                       TDateTime start_when, bool autoschedule) override;
    bool cancel_job(const std::shared_ptr<IRunJob>& aJob, bool terminate) override {
        return aJob && aJob->cancel(terminate);
    }
    std::int32_t flush_jobs(bool terminate) override;

    // What jobs call.
    std::int32_t register_job(const std::shared_ptr<IRunJob>& job);
    /// Counts a start before the process exists, so that the limit holds at every moment.
    void job_launching();
    void job_started(const std::shared_ptr<IRunJob>& job) { notify(job, 1); }
    void job_ended(const std::shared_ptr<IRunJob>& job, bool canceled_before_start);

private:
    void notify(const std::shared_ptr<IRunJob>& job, std::uint8_t event);
    void start_scheduler();
    static void scheduler_loop(const std::weak_ptr<TRunQueue>& weak, const std::shared_ptr<Scheduler>& scheduler);
    [[nodiscard]] std::shared_ptr<IRunJob> pick_job();
    bool start_picked(const std::shared_ptr<IRunJob>& job);

    mutable std::shared_mutex Fmrew;
    std::vector<std::shared_ptr<IRunJob>> Fqueue;
    std::string Fid;
    std::int32_t Frunning_max;
    std::atomic<std::int32_t> Fqueued_total = 0;
    std::int32_t Fstarted_current = 0;
    bool fkeep_finished = false;
    bool fenabled = false;
    bool fblocked = false;
    std::weak_ptr<IRunQueueNotificationClient> Fnotification_client;
    std::shared_ptr<Scheduler> Fscheduler = std::make_shared<Scheduler>();
    std::jthread Fthread;
};

class TRunjob final : public IRunJob, public IAppStartStopSink, public std::enable_shared_from_this<TRunjob> {
public:
    TRunjob(std::shared_ptr<TRunQueue> queue, std::shared_ptr<IRunApp> app, void* opaque, std::string_view tag,
            TDateTime start_when, bool autoschedule)
        : Fuid(++job_counter),
          Fqueue(std::move(queue)),
          FrunApp(std::move(app)),
          Fopaque(opaque),
          Ftag(tag),
          Frun_state(autoschedule && Fqueue ? ERunJobState::rjs_scheduled : ERunJobState::rjs_idle) {
        add_timing(start_when);
    }

    /// Registers with the queue; not in the constructor, since the queue keeps a shared reference.
    void enter_queue() { Fqueue_index = Fqueue ? Fqueue->register_job(shared_from_this()) : -1; }

    [[nodiscard]] bool canceled() const override {
        return read_locked(Fmrew, [&] { return Fcanceled; });
    }
    [[nodiscard]] void* opaque() const override { return Fopaque; }
    [[nodiscard]] std::int32_t queue_index() const override { return Fqueue_index; }
    [[nodiscard]] TDateTime start_dtime() const override {
        return read_locked(Fmrew, [&] {
            const TRunJobTiming& timing = FTimings.back().timing;
            return timing.start_time != 0 ? timing.start_time : timing.schedule_time;
        });
    }
    [[nodiscard]] TDateTime end_dtime() const override {
        return read_locked(Fmrew, [&] { return FTimings.back().timing.end_time; });
    }
    [[nodiscard]] ERunJobState run_state() const override {
        return read_locked(Fmrew, [&] { return Frun_state; });
    }
    [[nodiscard]] std::string tag() const override { return Ftag; }
    [[nodiscard]] std::uint32_t uid() const override { return Fuid; }
    [[nodiscard]] std::shared_ptr<IRunApp> runApp() const override { return FrunApp; }

    bool schedule() override {
        const std::unique_lock lock(Fmrew);
        if (Frun_state != ERunJobState::rjs_idle && Frun_state != ERunJobState::rjs_scheduled) {
            return false;
        }
        Frun_state = ERunJobState::rjs_scheduled;
        return true;
    }

    bool reschedule(bool reset_runapp, TDateTime restart_time) override {
        {
            const std::unique_lock lock(Fmrew);
            if (!Fqueue || !FrunApp || Frun_state != ERunJobState::rjs_terminated) {
                return false;
            }
            add_timing(restart_time);
            if (reset_runapp) {
                FrunApp->reset(false);
            }
            FrunApp->register_startstop_sink(std::exchange(FChildStartStop, nullptr));
            Frun_state = ERunJobState::rjs_scheduled;
            Fcanceled = false;
            Fkill_pending = false;
        }
        // The client hears of the registration, so the job's lock is released first.
        enter_queue();
        return true;
    }

    [[nodiscard]] bool can_start() const override {
        return read_locked(Fmrew, [&] {
            return Frun_state == ERunJobState::rjs_scheduled && FrunApp && Clock::now() >= FTimings.back().due;
        });
    }

    bool start_unconditionnal() override { return launch(true); }
    bool start(bool forced) override { return launch(forced); }

    bool cancel(bool terminate) override;

    bool delayed_start(double& seconds_to_wait) const override {
        const Clock::time_point due = read_locked(Fmrew, [&] { return FTimings.back().due; });
        const Clock::time_point now = Clock::now();
        seconds_to_wait = now < due ? std::chrono::duration<double>(due - now).count() : 0;
        return now < due;
    }

    void OnAppStarting(const std::shared_ptr<IRunApp>& app) override;
    void OnAppStarted(const std::shared_ptr<IRunApp>& app) override;
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override;

private:
    struct Timing {
        TRunJobTiming timing;
        Clock::time_point due;
    };

    void add_timing(TDateTime start_when) {
        const StartTime start = start_time_of(start_when);
        FTimings.push_back({{start.local, 0, 0}, start.due});
    }
    bool launch(bool forced);

    const std::uint32_t Fuid;
    std::shared_ptr<TRunQueue> Fqueue;
    std::atomic<std::int32_t> Fqueue_index = -1;
    const std::shared_ptr<IRunApp> FrunApp;
    std::shared_ptr<IAppStartStopSink> FChildStartStop;
    void* const Fopaque;
    const std::string Ftag;
    mutable std::shared_mutex Fmrew;
    std::vector<Timing> FTimings;
    ERunJobState Frun_state;
    bool Fcanceled = false;
    /// A cancel that came before the process existed; `OnAppStarted` carries it out.
    bool Fkill_pending = false;
};

// The job ----------------------------------------------------------------------------------------------------------

bool TRunjob::launch(bool forced) {
    {
        // The state is tested and set under one lock, so that a cancel either comes first or finds the job running.
        const std::unique_lock lock(Fmrew);
        if (Frun_state != ERunJobState::rjs_scheduled || !FrunApp || (!forced && Clock::now() < FTimings.back().due)) {
            return false;
        }
        Frun_state = ERunJobState::rjs_running;
        FChildStartStop = FrunApp->register_startstop_sink(shared_from_this());
    }
    if (Fqueue) {
        Fqueue->job_launching();
    }
    if (FrunApp->run(true)) {
        return true;
    }
    std::shared_ptr<IAppStartStopSink> child;
    {
        const std::unique_lock lock(Fmrew);
        Frun_state = ERunJobState::rjs_terminated;
        FTimings.back().timing.end_time = now_local();
        FrunApp->register_startstop_sink(nullptr);
        child = FChildStartStop;
    }
    if (child) {
        call_guarded("OnAppStopped", [&] { child->OnAppStopped(FrunApp); });
    }
    if (Fqueue) {
        Fqueue->job_ended(shared_from_this(), false);
    }
    return false;
}

bool TRunjob::cancel(bool terminate) {
    std::shared_ptr<IAppStartStopSink> taken;
    {
        const std::unique_lock lock(Fmrew);
        switch (Frun_state) {
            case ERunJobState::rjs_idle:
                return false;
            case ERunJobState::rjs_terminated:
                return Fcanceled;
            case ERunJobState::rjs_running:
            case ERunJobState::rjs_suspended:
                if (!terminate) {
                    return false;
                }
                Fcanceled = true;
                // Before the process exists the kill waits for `OnAppStarted`.
                Fkill_pending = !FrunApp->kill(cancel_exit_code);
                return true;
            case ERunJobState::rjs_scheduled:
                break;
        }
        Frun_state = ERunJobState::rjs_terminated;
        Fcanceled = true;
        if (FrunApp) {
            taken = FrunApp->register_startstop_sink(nullptr);
            FrunApp->clear_sinks();
        }
    }
    if (Fqueue) {
        Fqueue->job_ended(shared_from_this(), true);
    }
    if (taken) {
        call_guarded("OnAppStopped", [&] { taken->OnAppStopped(FrunApp); });
    }
    return true;
}

void TRunjob::OnAppStarting(const std::shared_ptr<IRunApp>& app) {
    std::shared_ptr<IAppStartStopSink> child;
    {
        const std::unique_lock lock(Fmrew);
        Frun_state = ERunJobState::rjs_running;
        FTimings.back().timing.start_time = now_local();
        child = FChildStartStop;
    }
    if (Fqueue) {
        Fqueue->job_started(shared_from_this());
    }
    if (child) {
        child->OnAppStarting(app);
    }
}

void TRunjob::OnAppStarted(const std::shared_ptr<IRunApp>& app) {
    std::shared_ptr<IAppStartStopSink> child;
    bool kill = false;
    {
        const std::unique_lock lock(Fmrew);
        child = FChildStartStop;
        kill = std::exchange(Fkill_pending, false);
    }
    if (kill) {
        app->kill(cancel_exit_code);
    }
    if (child) {
        child->OnAppStarted(app);
    }
}

void TRunjob::OnAppStopped(const std::shared_ptr<IRunApp>& app) {
    std::shared_ptr<IAppStartStopSink> child;
    {
        const std::unique_lock lock(Fmrew);
        FrunApp->clear_sinks();
        if (Frun_state != ERunJobState::rjs_terminated) {
            Frun_state = ERunJobState::rjs_terminated;
            FTimings.back().timing.end_time = now_local();
        }
        Fkill_pending = false;
        child = FChildStartStop;
    }
    // The client hears of the stop before the queue frees the slot, so that it never sees more runs than the limit.
    if (child) {
        call_guarded("OnAppStopped", [&] { child->OnAppStopped(app); });
    }
    if (Fqueue) {
        Fqueue->job_ended(shared_from_this(), false);
    }
}

// The queue --------------------------------------------------------------------------------------------------------

TRunQueue::~TRunQueue() {
    set_enabled(false);
    flush_jobs(true);
    bool on_scheduler = false;
    {
        const std::scoped_lock lock(Fscheduler->mutex);
        on_scheduler = Fscheduler->thread_id == std::this_thread::get_id();
    }
    if (!on_scheduler) {
        Fscheduler->stopped.wait();
    }
    join_or_hand_over(std::move(Fthread));
}

std::int32_t TRunQueue::getcount(ERunJobState index) const {
    const std::vector<std::shared_ptr<IRunJob>> jobs = read_locked(Fmrew, [&] { return Fqueue; });
    return static_cast<std::int32_t>(std::ranges::count(jobs, index, &IRunJob::run_state));
}

std::shared_ptr<IRunJob> TRunQueue::queue_job(std::shared_ptr<IRunApp> aRunApp, void* opaque, std::string_view tag,
                                              TDateTime start_when, bool autoschedule) {
    const auto job =
        std::make_shared<TRunjob>(shared_from_this(), std::move(aRunApp), opaque, tag, start_when, autoschedule);
    job->enter_queue();
    Fscheduler->wake.set();
    return job;
}

std::int32_t TRunQueue::register_job(const std::shared_ptr<IRunJob>& job) {
    if (!job) {
        return -1;
    }
    std::int32_t total = 0;
    {
        const std::unique_lock lock(Fmrew);
        total = ++Fqueued_total;
        Fqueue.push_back(job);
    }
    notify(job, 0);
    return total;
}

void TRunQueue::job_launching() {
    const std::unique_lock lock(Fmrew);
    ++Fstarted_current;
}

void TRunQueue::job_ended(const std::shared_ptr<IRunJob>& job, bool canceled_before_start) {
    {
        const std::unique_lock lock(Fmrew);
        if (!canceled_before_start) {
            Fstarted_current = std::max(Fstarted_current - 1, 0);
        }
        if (!fkeep_finished) {
            if (const auto listed = std::ranges::find(Fqueue, job); listed != Fqueue.end()) {
                Fqueue.erase(listed);
            }
        }
    }
    notify(job, canceled_before_start ? 3 : 2);
    Fscheduler->wake.set();
}

void TRunQueue::notify(const std::shared_ptr<IRunJob>& job, std::uint8_t event) {
    const std::shared_ptr<IRunQueueNotificationClient> client =
        read_locked(Fmrew, [&] { return Fnotification_client.lock(); });
    if (client) {
        call_guarded("job_event", [&] { client->job_event(shared_from_this(), job, event); });
    }
}

std::int32_t TRunQueue::flush_jobs(bool terminate) {
    const std::vector<std::shared_ptr<IRunJob>> jobs = read_locked(Fmrew, [&] { return Fqueue; });
    return static_cast<std::int32_t>(
        std::ranges::count_if(jobs, [&](const auto& job) { return job->cancel(terminate); }));
}

void TRunQueue::set_enabled(bool value) {
    {
        const std::unique_lock lock(Fmrew);
        if (fenabled == value) {
            return;
        }
        fenabled = value;
    }
    bool start = false;
    {
        const std::scoped_lock lock(Fscheduler->mutex);
        Fscheduler->stop_request = !value;
        // A thread that has not seen the stop yet simply goes on, so that there is never a second one.
        if (value && !Fscheduler->alive) {
            Fscheduler->alive = true;
            Fscheduler->stopped.reset();
            start = true;
        }
    }
    if (start) {
        start_scheduler();
    }
    Fscheduler->wake.set();
}

void TRunQueue::start_scheduler() {
    join_or_hand_over(std::move(Fthread));
    Fthread = std::jthread([weak = weak_from_this(), scheduler = Fscheduler] {
        set_thread_name("runqueue");
        scheduler_loop(weak, scheduler);
    });
}

void TRunQueue::scheduler_loop(const std::weak_ptr<TRunQueue>& weak, const std::shared_ptr<Scheduler>& scheduler) {
    {
        const std::scoped_lock lock(scheduler->mutex);
        scheduler->thread_id = std::this_thread::get_id();
    }
    const auto should_stop = [&] {
        const std::scoped_lock lock(scheduler->mutex);
        if (scheduler->stop_request) {
            scheduler->alive = false;
            return true;
        }
        return false;
    };
    while (!should_stop()) {
        scheduler->wake.wait(scheduler_tick);
        if (should_stop()) {
            break;
        }
        const std::shared_ptr<TRunQueue> queue = weak.lock();
        if (!queue) {
            const std::scoped_lock lock(scheduler->mutex);
            scheduler->alive = false;
            break;
        }
        // Reset before looking, so that a slot freed or a job queued while we look wakes the next wait.
        scheduler->wake.reset();
        if (const std::shared_ptr<IRunJob> job = queue->pick_job()) {
            queue->start_picked(job);
            scheduler->wake.set();
        }
    }
    const std::scoped_lock lock(scheduler->mutex);
    // Unless a new thread has taken over meanwhile.
    if (!scheduler->alive) {
        scheduler->wake.reset();
        scheduler->stopped.set();
    }
}

std::shared_ptr<IRunJob> TRunQueue::pick_job() {
    std::vector<std::shared_ptr<IRunJob>> jobs;
    {
        const std::shared_lock lock(Fmrew);
        if (fblocked || (Frunning_max > 0 && Fstarted_current >= Frunning_max)) {
            return nullptr;
        }
        jobs = Fqueue;
    }
    const auto startable = std::ranges::find_if(jobs, [](const auto& job) { return job->can_start(); });
    return startable != jobs.end() ? *startable : nullptr;
}

bool TRunQueue::start_picked(const std::shared_ptr<IRunJob>& job) {
    return job->start_unconditionnal();
}

}  // namespace

std::shared_ptr<IRunQueue> new_run_queue(std::string_view id, std::int32_t running_max) {
    return std::make_shared<TRunQueue>(id, running_max);
}

}  // namespace zorv
