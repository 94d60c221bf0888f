#pragma once

// Dispatchers: a queue of committed events and one writer thread that hands them, one at a time and outside every
// lock, to a sink.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log/log_interfaces.hpp"

namespace zorv {

/// The writer starts with the first event of a trigger kind; events of other kinds wait in the queue until then.
/// Once shut down, a dispatcher refuses every event for good.
///
/// A concrete dispatcher calls `stop_writer` first in its destructor, so that the writer never sees it half
/// destroyed.
class TLogDispatcherAbstract : public ILogDispatcher, public std::enable_shared_from_this<TLogDispatcherAbstract> {
public:
    explicit TLogDispatcherAbstract(ILogGroupRef root);
    TLogDispatcherAbstract(const TLogDispatcherAbstract&) = delete;
    TLogDispatcherAbstract& operator=(const TLogDispatcherAbstract&) = delete;
    ~TLogDispatcherAbstract() override;

    [[nodiscard]] Tlog_kinds ignored_kinds() const override;
    void set_ignored_kinds(Tlog_kinds kinds) override;
    [[nodiscard]] Tlog_kinds trigger_kinds() const override;
    void set_trigger_kinds(Tlog_kinds kinds) override;
    [[nodiscard]] std::uint32_t dispatched_count() const override { return Fdispatched_count.load(); }
    [[nodiscard]] ILogGroupRef root() const override { return NMroot; }
    /// True when the event was queued.
    bool push_event(const ILogEventRef& event) override;
    bool push_group(const ILogGroupRef& group) override;
    bool push_category(const ILogCategoryRef& /*category*/) override { return false; }
    bool push_context(const ILogContextRef& /*context*/) override { return false; }
    void flush() override;
    void shutdown(bool flush, bool async) override;
    bool used_filelist(std::vector<std::string>& /*list*/) const override { return false; }

protected:
    /// Writes one event; runs on the writer thread only. What it raises is swallowed, and the writer goes on.
    virtual void do_dispatch(const ILogEventRef& event) = 0;
    /// Called on the writer thread whenever it has written everything queued.
    virtual void on_queue_empty() {}
    /// Ends the writer after it wrote what is queued; waits for it unless called from it.
    void stop_writer() noexcept;
    [[nodiscard]] bool on_writer_thread() const noexcept;

private:
    enum Mode : std::uint8_t { idle, running, stopping, aborting };
    struct Core;
    static void writer_loop(std::shared_ptr<Core> core, TLogDispatcherAbstract* owner,
                            const std::weak_ptr<TLogDispatcherAbstract>& weak);

    std::shared_ptr<Core> FCore;
    std::atomic<std::uint32_t> Fdispatched_count = 0;
    ILogGroupRef NMroot;
    std::jthread FWriter;
};

using TLogeventNotifyProc = std::function<void(const ILogEventRef&)>;

/// Hands each event to a sink. A sink that raises makes the dispatcher abort: later events are refused.
class TLogDispatcherNotif final : public TLogDispatcherAbstract {
public:
    TLogDispatcherNotif(std::shared_ptr<ILogEventNotifySink> sink, ILogGroupRef root);
    TLogDispatcherNotif(TLogeventNotifyProc sink, ILogGroupRef root);
    ~TLogDispatcherNotif() override;

    void register_intf(std::shared_ptr<ILogEventNotifySink> sink);
    void register_object(TLogeventNotifyProc sink);
    void shutdown(bool flush, bool async) override;

protected:
    void do_dispatch(const ILogEventRef& event) override;

private:
    mutable std::mutex FSinkLock;
    std::shared_ptr<ILogEventNotifySink> Fintf_notif;
    TLogeventNotifyProc FObject_notif;
};

}  // namespace zorv
