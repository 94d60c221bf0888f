#pragma once

// Connections served as fibers on a few worker threads. A worker runs an epoll loop of its own: each connection is
// a fiber with a stack of its own, which runs until it would wait for one of its sockets and is then put aside
// until the socket is ready or its time-out has passed. So a waiting connection holds no thread, and a worker
// switches between its connections without the system's scheduler. A fiber stays on the worker that started it.
//
// Every wait of the socket layer goes through `wait_descriptors`. Anything else that blocks (a lock held by another
// thread, a long computation) holds the worker with all its fibers; `busy_for` lets the owner see that and give new
// connections to another worker. Long computations and other blocking work go to a `TBlockingPool` instead, for
// which the fiber waits as it waits for a socket; a name lookup is a signal that its fiber waits for.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorv::socket_fibers {

/// `poll` for the socket layer, outlasting signals: the number of ready entries, 0 after the time-out (a negative
/// one waits without limit), or -1 with `errno`. Inside a fiber of a worker a time-out other than 0 suspends the
/// fiber; elsewhere the calling thread waits.
int wait_descriptors(std::span<pollfd> entries, std::chrono::milliseconds timeout);

/// Whether the calling code runs in a fiber of a worker.
[[nodiscard]] bool in_fiber() noexcept;

/// A one-time signal: once set it stays set. A fiber that waits for it is put aside, a thread blocks; any number of
/// either may wait at once.
class TSignal {
public:
    /// From any thread: wakes every waiter.
    void set();
    void wait();
    /// Waits until the signal is set (true), or until `watched` (a descriptor; below 0 for none) reports one of
    /// `events`, a hang-up or an error (false).
    bool wait_unless(int watched, short events);
    [[nodiscard]] bool is_set() const;

private:
    mutable std::mutex Fsync;
    std::condition_variable Fchanged;
    bool Fset = false;
    std::vector<int> Fwaiting;  ///< an eventfd for each fiber waiting, and for each waiter that watches a descriptor
};

/// Threads for work that blocks without a socket to wait for, such as the making of a key: at most `threads` at once,
/// started as work comes and ended after a few seconds without any. Work that finds them all busy waits in one queue,
/// first come first served, so that a storm of such work costs a fixed number of threads and delays only itself.
/// Threads of a `nice` above 0 yield the processor to the workers.
class TBlockingPool {
public:
    TBlockingPool(std::string name, std::size_t threads, int nice = 0);
    ~TBlockingPool();
    TBlockingPool(const TBlockingPool&) = delete;
    TBlockingPool& operator=(const TBlockingPool&) = delete;

    /// From any thread: queues `work`; the answer is set once it ran. `work` must not let an exception leave it.
    std::shared_ptr<TSignal> post(std::function<void()> work);
    /// Runs `work` on the pool and waits for its end, passing on what it raised; outside a fiber it runs at once on
    /// the calling thread, which has nothing else to serve.
    void run(const std::function<void()>& work);

private:
    struct State;
    std::shared_ptr<State> Fstate;
};

/// The pool of blocking work (8 threads).
[[nodiscard]] TBlockingPool& blocking_pool();
/// The pool of computations of the size of a key generation (a quarter of the processors, at least 2), at a lower
/// priority than the connections' own work.
[[nodiscard]] TBlockingPool& compute_pool();
/// The pool of the TLS handshakes' computations, which take a few milliseconds each (half the processors, at least
/// 2): above the making of keys, so that a host made waits for no other host's key, and below the connections' own
/// work.
[[nodiscard]] TBlockingPool& handshake_pool();

/// Runs `work`, which blocks without a socket to wait for: in a fiber on `blocking_pool` while the fiber waits and its
/// worker goes on, elsewhere at once. `work` must not take a lock that a fiber may hold.
void run_blocking(const std::function<void()>& work);

/// One worker: its tasks run as fibers on the thread that calls `run`.
class TFiberWorker {
public:
    /// Each fiber gets `stack_size` bytes of address space as its stack, above a guard page; only what it touches
    /// costs memory.
    explicit TFiberWorker(std::size_t stack_size = 1024 * 1024);
    ~TFiberWorker();
    TFiberWorker(const TFiberWorker&) = delete;
    TFiberWorker& operator=(const TFiberWorker&) = delete;

    /// From any thread: `task` runs as a new fiber of this worker. False once the worker is closed; the task is then
    /// dropped unrun. A task must not let an exception leave it.
    bool post(std::function<void()> task);
    /// From any thread: no task is taken any more once those posted and running are done; `run` then returns.
    void stop();
    /// From any thread: the tasks posted and not started yet, taken back.
    [[nodiscard]] std::vector<std::function<void()>> take_posted();
    [[nodiscard]] std::size_t posted() const;
    /// From any thread: closes the worker when it has no task, posted or running; the answer says whether it did.
    bool close_if_idle();

    enum class Ended : std::uint8_t { stopped, idle };
    /// Serves the tasks on the calling thread. Returns `stopped` after `stop` once every task has ended, or `idle`
    /// when it had no task for `idle_limit`; it may be called again after `idle`.
    Ended run(std::chrono::milliseconds idle_limit);

    /// Tasks posted or running.
    [[nodiscard]] std::int32_t load() const noexcept { return Fload.load(std::memory_order_relaxed); }
    /// Whether the worker waits for its sockets, with nothing to do.
    [[nodiscard]] bool waiting() const noexcept { return Fwaiting.load(std::memory_order_relaxed); }
    /// How long the worker has been inside one fiber (or between its waits) without coming back to its loop.
    [[nodiscard]] std::chrono::nanoseconds busy_for() const noexcept;

    struct Task;

private:
    friend int wait_descriptors(std::span<pollfd> entries, std::chrono::milliseconds timeout);

    int suspend(Task& task, std::span<pollfd> entries, std::chrono::milliseconds timeout);
    bool watch(Task& task, const pollfd& entry);
    void start(std::function<void()> work);
    void resume(Task& task);
    void mark_ready(Task& task);
    void wake() const noexcept;

    int Fepoll = -1;
    int Fwake = -1;  ///< eventfd: posted tasks or a stop
    std::size_t Fstack_size;

    mutable std::mutex Finbox_sync;
    std::deque<std::function<void()>> Finbox;
    bool Fclosed = false;
    std::atomic<bool> Fstop = false;
    std::atomic<std::int32_t> Fload = 0;
    std::atomic<bool> Fwaiting = false;
    std::atomic<std::int64_t> Fbusy_since = 0;  ///< steady clock, in nanoseconds; 0 while waiting

    // Owned by the thread in `run`.
    std::int32_t Flive = 0;
    std::vector<Task*> Fready;
    std::multimap<std::chrono::steady_clock::time_point, Task*> Ftimers;
    std::unordered_map<int, Task*> Fwatched;  ///< the task whose watch a descriptor has in the epoll set
};

}  // namespace zorv::socket_fibers
