#include "downloader/gui/logic/notif_interfaces.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/log/log_interfaces.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"

namespace zorv {

namespace {

struct TGuiAdapterRec {
    std::string id;
    std::weak_ptr<InotificationGuiConnector> Intf;
};

struct QueuedInstance {
    std::shared_ptr<INotificationInstanceInternal> instance;
    std::string uid;
    std::string dialog_id;
    /// False while the pushing thread still reports the queued state; the queue step passes over it until then.
    bool ready = false;
};

}  // namespace

struct TnotificationService::Impl {
    explicit Impl(TNotificationPlatform p) : platform(std::move(p)) {}

    TNotificationPlatform platform;
    mutable std::shared_mutex Fmrew;
    std::uint64_t FTimerhandle = 0;
    std::vector<TGuiAdapterRec> FGUIAdapters;
    std::vector<QueuedInstance> FNotifDict;
    InotificationGuiConnectorRef Fcurrent;
    std::string Fcurrent_id;
    std::shared_ptr<IDialogPopNotify> FDialogPopNotify;
    std::vector<std::function<void()>> FDeferedCalls;
    std::shared_ptr<IAppShutdown> FShutdown;

    /// Called with the lock held; drops records whose form is gone.
    InotificationGuiConnectorRef find_connector(std::string_view id) {
        std::erase_if(FGUIAdapters, [](const TGuiAdapterRec& rec) { return rec.Intf.expired(); });
        for (const TGuiAdapterRec& rec : FGUIAdapters) {
            if (rec.id == id) {
                return rec.Intf.lock();
            }
        }
        return {};
    }
};

TnotificationService::TnotificationService(TNotificationPlatform platform)
    : d(std::make_unique<Impl>(std::move(platform))) {
    if (!d->platform.create_timer || !d->platform.post) {
        throw EUnsupportedPlatformService("main-thread timer service");
    }
}

TnotificationService::~TnotificationService() {
    // This class's own versions: a derived part is already gone here.
    TnotificationService::stop();
    clear_notifs();
    TnotificationService::clear_connectors();
}

bool TnotificationService::RegisterGuiConnector(const InotificationGuiConnectorRef& cnx) {
    if (!cnx) {
        return false;
    }
    TGuiAdapterRec record{cnx->getdialog_id(), cnx};
    const std::unique_lock lock(d->Fmrew);
    const auto same = std::find_if(d->FGUIAdapters.begin(), d->FGUIAdapters.end(),
                                   [&](const TGuiAdapterRec& rec) { return rec.id == record.id; });
    if (same != d->FGUIAdapters.end()) {
        *same = std::move(record);
    } else {
        d->FGUIAdapters.push_back(std::move(record));
    }
    return true;
}

bool TnotificationService::UnregisterGuiConnector(const InotificationGuiConnectorRef& cnx) {
    if (!cnx) {
        return false;
    }
    const std::string id = cnx->getdialog_id();
    const std::unique_lock lock(d->Fmrew);
    const auto found = std::find_if(d->FGUIAdapters.begin(), d->FGUIAdapters.end(),
                                    [&](const TGuiAdapterRec& rec) { return rec.id == id; });
    if (found == d->FGUIAdapters.end()) {
        return false;
    }
    d->FGUIAdapters.erase(found);
    return true;
}

void TnotificationService::RegisterDialogPopNotify(std::shared_ptr<IDialogPopNotify> aNotif) {
    const std::unique_lock lock(d->Fmrew);
    d->FDialogPopNotify = std::move(aNotif);
}

void TnotificationService::RegisterShutdownManager(std::shared_ptr<IAppShutdown> aShutdown) {
    const std::unique_lock lock(d->Fmrew);
    d->FShutdown = std::move(aShutdown);
}

bool TnotificationService::PushNotification(const INotificationInstanceRef& inst) {
    if (!inst) {
        return false;
    }
    auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(inst);
    const SDialogFlags flags = inst->dialog_flags();
    std::string uid = inst->uid();
    std::string dialog_id = inst->dialog_id();
    enum class Outcome { refused, ignored, immediate, queued };
    Outcome outcome = Outcome::refused;
    InotificationGuiConnectorRef immediate_connector;
    {
        const std::unique_lock lock(d->Fmrew);
        const bool duplicate = flags.contains(EDialogFlags::dialogflag_showonce) &&
                               std::any_of(d->FNotifDict.begin(), d->FNotifDict.end(),
                                           [&](const QueuedInstance& queued) { return queued.uid == uid; });
        if (duplicate) {
            outcome = internal ? Outcome::ignored : Outcome::refused;
        } else if (!internal) {
            outcome = Outcome::refused;
        } else if (flags.contains(EDialogFlags::Dialogflag_immediate) && d->Fcurrent) {
            immediate_connector = d->find_connector(dialog_id);
            outcome = immediate_connector ? Outcome::immediate : Outcome::refused;
        } else {
            d->FNotifDict.push_back({internal, std::move(uid), std::move(dialog_id), false});
            outcome = Outcome::queued;
        }
    }
    switch (outcome) {
        case Outcome::refused:
            return false;
        case Outcome::ignored:
            internal->set_state(ENotificationInstanceState::notification_state_ignored);
            return false;
        case Outcome::immediate:
            present_immediate(inst, immediate_connector);
            return true;
        case Outcome::queued:
            break;
    }
    // Reported outside the lock; the queue step passes over the instance until it is marked ready.
    internal->set_state(ENotificationInstanceState::notification_state_queued);
    const std::unique_lock lock(d->Fmrew);
    for (QueuedInstance& queued : d->FNotifDict) {
        if (queued.instance == internal) {
            queued.ready = true;
        }
    }
    return true;
}

void TnotificationService::present_immediate(const INotificationInstanceRef& inst,
                                             const InotificationGuiConnectorRef& connector) {
    // Shown on top of the current dialog, on the main thread; its close leaves the current dialog current.
    auto present_it = [weak = weak_from_this(), inst, connector] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        try {
            self->present(inst, connector, true, nullptr);
        } catch (const std::exception& error) {
            add_global_log(Tlog_kind::LK_EXCEPTION, error.what());
        }
    };
    if (d->platform.is_main_thread && d->platform.is_main_thread()) {
        present_it();
    } else {
        d->platform.post(std::move(present_it));
    }
}

void TnotificationService::start() {
    const std::unique_lock lock(d->Fmrew);
    if (d->FTimerhandle != 0) {
        return;
    }
    d->FTimerhandle = d->platform.create_timer(queue_interval_ms, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        try {
            self->queue_step();
        } catch (const std::exception& error) {
            add_global_log(Tlog_kind::LK_EXCEPTION, error.what());
        }
    });
}

void TnotificationService::stop() {
    std::uint64_t handle = 0;
    {
        const std::unique_lock lock(d->Fmrew);
        handle = std::exchange(d->FTimerhandle, 0);
    }
    if (handle != 0 && d->platform.destroy_timer) {
        d->platform.destroy_timer(handle);
    }
}

void TnotificationService::clear_connectors() {
    const std::unique_lock lock(d->Fmrew);
    d->FGUIAdapters.clear();
}

void TnotificationService::clear_notifs() {
    InotificationGuiConnectorRef current;
    {
        const std::unique_lock lock(d->Fmrew);
        d->FNotifDict.clear();
        current = d->Fcurrent;
    }
    if (current) {
        current->close_dialog(true);
    }
}

void TnotificationService::clear_all() {
    const std::unique_lock lock(d->Fmrew);
    d->FNotifDict.clear();
    d->FGUIAdapters.clear();
}

void TnotificationService::call_when_none_active(std::function<void()> aCallback) {
    if (!aCallback) {
        return;
    }
    {
        const std::unique_lock lock(d->Fmrew);
        if (d->Fcurrent) {
            d->FDeferedCalls.push_back(std::move(aCallback));
            return;
        }
    }
    aCallback();
}

bool TnotificationService::have_connector(std::string_view id) const {
    const std::shared_lock lock(d->Fmrew);
    return std::any_of(d->FGUIAdapters.begin(), d->FGUIAdapters.end(),
                       [&](const TGuiAdapterRec& rec) { return rec.id == id && !rec.Intf.expired(); });
}

bool TnotificationService::is_active(std::string_view id, InotificationGuiConnectorRef& connector) const {
    const std::shared_lock lock(d->Fmrew);
    if (!d->Fcurrent || d->Fcurrent_id != id) {
        return false;
    }
    connector = d->Fcurrent;
    return true;
}

InotificationGuiConnectorRef TnotificationService::active_connector() const {
    const std::shared_lock lock(d->Fmrew);
    return d->Fcurrent;
}

std::size_t TnotificationService::queued_count() const {
    const std::shared_lock lock(d->Fmrew);
    return d->FNotifDict.size();
}

void TnotificationService::queue_step() {
    const TDateTime now = now_local();
    std::shared_ptr<INotificationInstanceInternal> chosen;
    InotificationGuiConnectorRef connector;
    std::shared_ptr<IDialogPopNotify> hook;
    {
        const std::unique_lock lock(d->Fmrew);
        if (d->Fcurrent) {
            return;
        }
        for (auto queued = d->FNotifDict.begin(); queued != d->FNotifDict.end(); ++queued) {
            if (!queued->ready || queued->instance->show_time() > now) {
                continue;
            }
            if (auto found = d->find_connector(queued->dialog_id)) {
                chosen = queued->instance;
                connector = std::move(found);
                d->Fcurrent = connector;
                d->Fcurrent_id = queued->dialog_id;
                hook = d->FDialogPopNotify;
                d->FNotifDict.erase(queued);
                break;
            }
        }
    }
    std::exception_ptr failure;
    if (chosen) {
        try {
            present(chosen, connector, false, hook);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::vector<std::function<void()>> deferred;
    {
        const std::unique_lock lock(d->Fmrew);
        deferred.swap(d->FDeferedCalls);
    }
    for (const auto& call : deferred) {
        call();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TnotificationService::present(const INotificationInstanceRef& instance,
                                   const InotificationGuiConnectorRef& connector, bool nested,
                                   const std::shared_ptr<IDialogPopNotify>& hook) {
    TOnCompleteNotifEvent closed = [weak = weak_from_this(), nested](const INotificationInstanceRef& closing) {
        if (const auto self = weak.lock()) {
            self->dialog_closed(closing, nested);
        }
    };
    bool shown = false;
    std::exception_ptr failure;
    try {
        bool go_on = true;
        if (hook) {
            try {
                hook->before_show_dialog(instance, connector);
            } catch (const EAbort&) {
                go_on = false;
            }
        }
        if (go_on) {
            try {
                shown = connector->show_dialog(instance, std::move(closed));
            } catch (const EAbort&) {
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (hook) {
        try {
            hook->after_show_dialog(instance, connector);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (!shown) {
        // A dialog that never came up must not hold the queue: it counts as ignored.
        if (!nested) {
            const std::unique_lock lock(d->Fmrew);
            if (d->Fcurrent == connector) {
                d->Fcurrent.reset();
                d->Fcurrent_id.clear();
            }
        }
        if (auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(instance);
            internal && internal->state() != ENotificationInstanceState::notification_state_presented) {
            internal->set_state(ENotificationInstanceState::notification_state_ignored);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TnotificationService::dialog_closed(const INotificationInstanceRef& instance, bool nested) {
    if (auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(instance)) {
        internal->set_state(ENotificationInstanceState::notification_state_presented);
    }
    const SDialogFlags flags = instance ? instance->dialog_flags() : SDialogFlags{};
    const bool restart = flags.contains(EDialogFlags::dialogflag_RestartAppOnClose);
    const bool shutdown = restart || flags.contains(EDialogFlags::dialogflag_shutdownAppOnClose);
    std::shared_ptr<IAppShutdown> manager;
    {
        const std::unique_lock lock(d->Fmrew);
        if (!nested) {
            d->Fcurrent.reset();
            d->Fcurrent_id.clear();
        }
        if (shutdown) {
            manager = std::move(d->FShutdown);
            d->FShutdown.reset();
        }
    }
    if (!shutdown || (manager && manager->request_shutdown(restart, 0))) {
        return;
    }
    // Leaving the event loop lets the settings close and the log flush; the exit code stays 0.
    if (d->platform.leave_event_loop) {
        d->platform.leave_event_loop(0);
    } else {
        std::exit(0);
    }
}

namespace {

/// Repeating timers made of the executor's one-shot calls; each turn schedules the next one.
class TRepeatingTimers : public std::enable_shared_from_this<TRepeatingTimers> {
public:
    std::uint64_t create(std::uint32_t interval_ms, std::function<void()> tick) {
        const std::scoped_lock guard(lock_);
        const std::uint64_t handle = next_++;
        timers_[handle] = {std::chrono::milliseconds(interval_ms), std::move(tick), 0};
        schedule(handle);
        return handle;
    }
    void destroy(std::uint64_t handle) {
        TMainThreadTimer pending = 0;
        {
            const std::scoped_lock guard(lock_);
            const auto found = timers_.find(handle);
            if (found == timers_.end()) {
                return;
            }
            pending = found->second.pending;
            timers_.erase(found);
        }
        if (const auto executor = main_thread()) {
            executor->cancel(pending);
        }
    }

private:
    struct Timer {
        std::chrono::milliseconds interval;
        std::function<void()> tick;
        TMainThreadTimer pending;
    };

    /// Called with the lock held.
    void schedule(std::uint64_t handle) {
        const auto executor = main_thread();
        if (!executor) {
            return;
        }
        timers_[handle].pending = executor->post_after(timers_[handle].interval, [weak = weak_from_this(), handle] {
            if (const auto self = weak.lock()) {
                self->fire(handle);
            }
        });
    }
    void fire(std::uint64_t handle) {
        std::function<void()> tick;
        {
            const std::scoped_lock guard(lock_);
            const auto found = timers_.find(handle);
            if (found == timers_.end()) {
                return;
            }
            tick = found->second.tick;
        }
        tick();
        const std::scoped_lock guard(lock_);
        if (timers_.contains(handle)) {
            schedule(handle);
        }
    }

    std::mutex lock_;
    std::map<std::uint64_t, Timer> timers_;
    std::uint64_t next_ = 1;
};

std::mutex service_slot_lock;
// Never destroyed: the program drops the service itself while the event loop and the executor still exist.
InotificationServiceRef& service_slot = *new InotificationServiceRef;

}  // namespace

TNotificationPlatform main_thread_notification_platform() {
    if (!main_thread()) {
        throw EUnsupportedPlatformService("main-thread timer service");
    }
    auto timers = std::make_shared<TRepeatingTimers>();
    return {
        .post = [](std::function<void()> call) { post_to_main_thread(std::move(call)); },
        .is_main_thread = [] { return in_main_thread(); },
        .create_timer = [timers](std::uint32_t interval_ms,
                                 std::function<void()> tick) { return timers->create(interval_ms, std::move(tick)); },
        .destroy_timer = [timers](std::uint64_t handle) { timers->destroy(handle); },
        .leave_event_loop =
            [](int exit_code) {
                if (!leave_main_loop(exit_code)) {
                    std::exit(exit_code);
                }
            },
    };
}

InotificationServiceRef get_notification_service() {
    const std::lock_guard lock(service_slot_lock);
    if (!service_slot) {
        service_slot = std::make_shared<TnotificationService>(main_thread_notification_platform());
    }
    return service_slot;
}

void set_notification_service(InotificationServiceRef service) {
    InotificationServiceRef former;
    {
        const std::lock_guard lock(service_slot_lock);
        former = std::exchange(service_slot, std::move(service));
    }
}

}  // namespace zorv
