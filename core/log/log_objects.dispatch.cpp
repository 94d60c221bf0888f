#include "core/log/log_objects.dispatch.hpp"

#include <algorithm>
#include <shared_mutex>

#include "core/log/log_objects.hpp"

namespace zorv {

namespace {

struct Registry {
    std::shared_mutex lock;
    std::vector<ILogDispatcherRef> dispatchers;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

template <class Push>
int dispatch_to_all(Push&& push) {
    Registry& r = registry();
    const std::shared_lock lock(r.lock);
    int accepted = 0;
    for (const ILogDispatcherRef& dispatcher : r.dispatchers) {
        accepted += push(*dispatcher) ? 1 : 0;
    }
    return accepted;
}

// A writer whose dispatcher went while the writer itself ran a sink cannot join itself; it ends right after, and is
// joined with the process.
void keep_until_exit(std::jthread writer) {
    static std::mutex lock;
    static std::vector<std::jthread> writers;
    const std::scoped_lock guard(lock);
    writers.push_back(std::move(writer));
}

}  // namespace

void register_dispatcher(const ILogDispatcherRef& dispatcher) {
    if (!dispatcher) {
        return;
    }
    Registry& r = registry();
    const std::scoped_lock lock(r.lock);
    if (std::find(r.dispatchers.begin(), r.dispatchers.end(), dispatcher) == r.dispatchers.end()) {
        r.dispatchers.push_back(dispatcher);
    }
}

void unregister_dispatcher(const ILogDispatcherRef& dispatcher) {
    ILogDispatcherRef removed;
    Registry& r = registry();
    const std::scoped_lock lock(r.lock);
    if (const auto it = std::find(r.dispatchers.begin(), r.dispatchers.end(), dispatcher); it != r.dispatchers.end()) {
        removed = std::move(*it);
        r.dispatchers.erase(it);
    }
}

void unregister_all_dispatchers() {
    std::vector<ILogDispatcherRef> removed;
    {
        Registry& r = registry();
        const std::scoped_lock lock(r.lock);
        removed.swap(r.dispatchers);
    }
    for (const ILogDispatcherRef& dispatcher : removed) {
        dispatcher->shutdown(true, false);
    }
}

bool get_used_log_files(std::vector<std::string>& list) {
    Registry& r = registry();
    const std::shared_lock lock(r.lock);
    bool any = false;
    for (const ILogDispatcherRef& dispatcher : r.dispatchers) {
        std::vector<std::string> files;
        if (dispatcher->used_filelist(files)) {
            list.insert(list.end(), files.begin(), files.end());
            any = true;
        }
    }
    return any;
}

int dispatch_event_to_all(const ILogEventRef& event) {
    return dispatch_to_all([&](ILogDispatcher& d) { return d.push_event(event); });
}

int dispatch_group_to_all(const ILogGroupRef& group) {
    return dispatch_to_all([&](ILogDispatcher& d) { return d.push_group(group); });
}

int dispatch_category_to_all(const ILogCategoryRef& category) {
    return dispatch_to_all([&](ILogDispatcher& d) { return d.push_category(category); });
}

int dispatch_context_to_all(const ILogContextRef& context) {
    return dispatch_to_all([&](ILogDispatcher& d) { return d.push_context(context); });
}

bool update_event_category(const ILogEventRef& event, std::string_view old_cat, std::string_view new_cat,
                           ILogCategoryRef& cat) {
    cat.reset();
    const auto dictionary = global_category_dictionary();
    return dictionary && dictionary->update_event(event, old_cat, new_cat, cat);
}

// The state the writer shares with its dispatcher; it outlives the dispatcher when the last reference to the
// dispatcher goes on the writer thread itself.
struct TLogDispatcherAbstract::Core {
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<ILogEventRef> queue;
    Mode mode = idle;
    Tlog_kinds trigger_kinds;
    Tlog_kinds ignored_kinds;
    std::uint64_t pushed = 0;
    std::uint64_t done = 0;
    bool writer_running = false;
    bool owner_gone = false;
    std::thread::id writer_id;
};

TLogDispatcherAbstract::TLogDispatcherAbstract(ILogGroupRef root)
    : FCore(std::make_shared<Core>()), NMroot(std::move(root)) {}

TLogDispatcherAbstract::~TLogDispatcherAbstract() {
    stop_writer();
}

bool TLogDispatcherAbstract::on_writer_thread() const noexcept {
    const std::scoped_lock lock(FCore->lock);
    return FCore->writer_running && FCore->writer_id == std::this_thread::get_id();
}

void TLogDispatcherAbstract::stop_writer() noexcept {
    if (on_writer_thread()) {
        // The last reference went inside a sink: the writer ends as soon as that call returns.
        {
            const std::scoped_lock lock(FCore->lock);
            FCore->owner_gone = true;
        }
        if (FWriter.joinable()) {
            keep_until_exit(std::move(FWriter));
        }
        return;
    }
    // Meant as this class's own: a derived writer is gone by now.
    TLogDispatcherAbstract::shutdown(true, false);
    if (FWriter.joinable()) {
        FWriter.join();
    }
}

Tlog_kinds TLogDispatcherAbstract::ignored_kinds() const {
    const std::scoped_lock lock(FCore->lock);
    return FCore->ignored_kinds;
}

void TLogDispatcherAbstract::set_ignored_kinds(Tlog_kinds kinds) {
    const std::scoped_lock lock(FCore->lock);
    FCore->ignored_kinds = kinds;
}

Tlog_kinds TLogDispatcherAbstract::trigger_kinds() const {
    const std::scoped_lock lock(FCore->lock);
    return FCore->trigger_kinds;
}

void TLogDispatcherAbstract::set_trigger_kinds(Tlog_kinds kinds) {
    const std::scoped_lock lock(FCore->lock);
    FCore->trigger_kinds = kinds;
}

bool TLogDispatcherAbstract::push_event(const ILogEventRef& event) {
    if (!event) {
        return false;
    }
    const Tlog_kind kind = event->log_type();
    {
        const std::scoped_lock lock(FCore->lock);
        if (FCore->mode > running || FCore->ignored_kinds.contains(kind)) {
            return false;
        }
    }
    if (!event->is_parent(NMroot)) {
        return false;
    }
    const std::shared_ptr<Core> core = FCore;
    {
        const std::scoped_lock lock(FCore->lock);
        if (FCore->mode > running) {
            return false;
        }
        FCore->queue.push_back(event);
        ++FCore->pushed;
        if (FCore->mode == idle && (FCore->trigger_kinds.empty() || FCore->trigger_kinds.contains(kind))) {
            FCore->mode = running;
            FCore->writer_running = true;
            FWriter = std::jthread(&TLogDispatcherAbstract::writer_loop, FCore, this, weak_from_this());
            FCore->writer_id = FWriter.get_id();
        }
    }
    // The writer may drop the last reference to this dispatcher as soon as the lock is free: wake it through a
    // reference of our own.
    core->wake.notify_one();
    return true;
}

bool TLogDispatcherAbstract::push_group(const ILogGroupRef& group) {
    return push_event(group);
}

void TLogDispatcherAbstract::writer_loop(std::shared_ptr<Core> core, TLogDispatcherAbstract* owner,
                                         const std::weak_ptr<TLogDispatcherAbstract>& weak) {
    std::unique_lock lock(core->lock);
    for (;;) {
        core->wake.wait(lock, [&] { return core->mode >= stopping || core->owner_gone || !core->queue.empty(); });
        if (core->mode == aborting || core->owner_gone || core->queue.empty()) {
            break;
        }
        std::deque<ILogEventRef> batch;
        batch.swap(core->queue);
        lock.unlock();
        std::uint64_t handled = 0;
        {
            // While a sink runs, the dispatcher stays alive; in its destructor it waits for this thread instead.
            const auto self = weak.lock();
            for (ILogEventRef& event : batch) {
                {
                    const std::scoped_lock check(core->lock);
                    if (core->mode == aborting) {
                        break;
                    }
                }
                owner->Fdispatched_count.fetch_add(1);
                try {
                    owner->do_dispatch(event);
                } catch (...) {
                    // A failed record is the sink's to report; the next event is written as usual.
                }
                // A written event that nobody else holds goes now, not with the rest of a long batch.
                event.reset();
                ++handled;
            }
            bool empty = false;
            {
                const std::scoped_lock check(core->lock);
                empty = core->queue.empty() && !core->owner_gone;
            }
            if (empty) {
                owner->on_queue_empty();
            }
            batch.clear();
        }
        lock.lock();
        core->done += handled;
        core->wake.notify_all();
    }
    core->writer_running = false;
    core->wake.notify_all();
}

void TLogDispatcherAbstract::flush() {
    std::unique_lock lock(FCore->lock);
    if (FCore->mode == idle || !FCore->writer_running || FCore->writer_id == std::this_thread::get_id()) {
        return;
    }
    const std::uint64_t target = FCore->pushed;
    FCore->wake.wait(lock, [&] { return FCore->done >= target || FCore->mode == aborting || !FCore->writer_running; });
}

void TLogDispatcherAbstract::shutdown(bool flush, bool async) {
    std::deque<ILogEventRef> discarded;
    std::unique_lock lock(FCore->lock);
    if (FCore->mode == idle) {
        discarded.swap(FCore->queue);
        return;
    }
    FCore->mode = flush ? stopping : aborting;
    FCore->wake.notify_all();
    if (async || FCore->writer_id == std::this_thread::get_id()) {
        return;
    }
    FCore->wake.wait(lock, [&] { return !FCore->writer_running; });
}

TLogDispatcherNotif::TLogDispatcherNotif(std::shared_ptr<ILogEventNotifySink> sink, ILogGroupRef root)
    : TLogDispatcherAbstract(std::move(root)) {
    register_intf(std::move(sink));
}

TLogDispatcherNotif::TLogDispatcherNotif(TLogeventNotifyProc sink, ILogGroupRef root)
    : TLogDispatcherAbstract(std::move(root)) {
    register_object(std::move(sink));
}

TLogDispatcherNotif::~TLogDispatcherNotif() {
    stop_writer();
}

void TLogDispatcherNotif::register_intf(std::shared_ptr<ILogEventNotifySink> sink) {
    const std::scoped_lock lock(FSinkLock);
    Fintf_notif = std::move(sink);
    FObject_notif = nullptr;
}

void TLogDispatcherNotif::register_object(TLogeventNotifyProc sink) {
    const std::scoped_lock lock(FSinkLock);
    Fintf_notif.reset();
    FObject_notif = std::move(sink);
}

void TLogDispatcherNotif::do_dispatch(const ILogEventRef& event) {
    std::shared_ptr<ILogEventNotifySink> intf;
    TLogeventNotifyProc proc;
    {
        const std::scoped_lock lock(FSinkLock);
        intf = Fintf_notif;
        proc = FObject_notif;
    }
    try {
        if (intf) {
            intf->notify_event(event);
        }
        if (proc) {
            proc(event);
        }
    } catch (...) {
        shutdown(false, true);
    }
}

void TLogDispatcherNotif::shutdown(bool flush, bool async) {
    TLogDispatcherAbstract::shutdown(flush, async);
    std::shared_ptr<ILogEventNotifySink> intf;
    TLogeventNotifyProc proc;
    const std::scoped_lock lock(FSinkLock);
    intf.swap(Fintf_notif);
    proc.swap(FObject_notif);
}

ILogDispatcherRef new_notif_dispatcher(std::shared_ptr<ILogEventNotifySink> sink, const ILogRootRef& root) {
    return std::make_shared<TLogDispatcherNotif>(std::move(sink), root);
}

}  // namespace zorv
