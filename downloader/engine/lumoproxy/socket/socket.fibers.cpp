#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/task_group.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"

// AddressSanitizer and ThreadSanitizer follow one stack per thread unless each switch between stacks is announced to
// them; unannounced, a fiber's frames pass for the worker's, which gives false reports and hides true ones. The
// announcements compile to nothing in other builds.
#if defined(__SANITIZE_ADDRESS__)
#define ZORV_FIBERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_FIBERS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZORV_FIBERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORV_FIBERS_TSAN 1
#endif
#endif
#if defined(ZORV_FIBERS_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ZORV_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace zorv::socket_fibers {

namespace ctx = boost::context;
using Clock = std::chrono::steady_clock;

struct TFiberWorker::Task {
    TFiberWorker* worker = nullptr;
    std::function<void()> work;
    ctx::fiber fiber;  ///< the task, while it is put aside
    ctx::fiber back;   ///< the worker's loop, while the task runs
    bool ready = false;
    bool timed = false;
    bool waiting = false;      ///< put aside in a wait for its descriptors
    std::vector<int> watches;  ///< descriptors this task watches, unless another took them over
    std::multimap<Clock::time_point, Task*>::iterator timer;
#if defined(ZORV_FIBERS_ASAN)
    const void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* fake_stack = nullptr;  ///< the sanitizer's frames of the task, while it is put aside
#endif
#if defined(ZORV_FIBERS_TSAN)
    void* tsan_fiber = nullptr;
#endif
};

namespace {

thread_local TFiberWorker::Task* current_task = nullptr;

// The switches of a task's stack as the sanitizers see them. The worker enters a task (`to_task`, then `in_worker`
// once the task is put aside), a task starts (`task_started`) and is put aside (`to_worker`, then `in_task` when it
// goes on), and after a task's end the worker takes its stack back (`task_ended`). The end is announced on the
// worker, once the task's last frames have returned: announced inside the task, those returns would be taken off the
// sanitizers' record of the worker's frames.
#if defined(ZORV_FIBERS_ASAN) || defined(ZORV_FIBERS_TSAN)
struct WorkerSide {
    const void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* fake_stack = nullptr;
    void* tsan_fiber = nullptr;
};
thread_local WorkerSide worker_side;
#endif

void to_task([[maybe_unused]] TFiberWorker::Task& task) noexcept {
#if defined(ZORV_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&worker_side.fake_stack, task.stack_bottom, task.stack_size);
#endif
#if defined(ZORV_FIBERS_TSAN)
    worker_side.tsan_fiber = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(task.tsan_fiber, 0);
#endif
}

void in_worker() noexcept {
#if defined(ZORV_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(worker_side.fake_stack, nullptr, nullptr);
#endif
}

void task_started() noexcept {
#if defined(ZORV_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &worker_side.stack_bottom, &worker_side.stack_size);
#endif
}

void to_worker([[maybe_unused]] TFiberWorker::Task& task) noexcept {
#if defined(ZORV_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&task.fake_stack, worker_side.stack_bottom, worker_side.stack_size);
#endif
#if defined(ZORV_FIBERS_TSAN)
    __tsan_switch_to_fiber(worker_side.tsan_fiber, 0);
#endif
}

void in_task([[maybe_unused]] TFiberWorker::Task& task) noexcept {
#if defined(ZORV_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(task.fake_stack, nullptr, nullptr);
#endif
}

void task_ended([[maybe_unused]] TFiberWorker::Task& task) noexcept {
#if defined(ZORV_FIBERS_ASAN)
    // The task's frames go with it; its stack's memory is unmapped already, its record of poisoned bytes is not.
    __sanitizer_start_switch_fiber(nullptr, worker_side.stack_bottom, worker_side.stack_size);
    __sanitizer_finish_switch_fiber(worker_side.fake_stack, nullptr, nullptr);
    __asan_unpoison_memory_region(task.stack_bottom, task.stack_size);
#endif
#if defined(ZORV_FIBERS_TSAN)
    __tsan_switch_to_fiber(worker_side.tsan_fiber, 0);
    __tsan_destroy_fiber(task.tsan_fiber);
#endif
}

std::int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int poll_now(std::span<pollfd> entries) {
    return retry_on_interrupt([&] { return ::poll(entries.data(), entries.size(), 0); });
}

// Rounded up, so that a wait never ends just before its deadline.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

int wait_descriptors(std::span<pollfd> entries, std::chrono::milliseconds timeout) {
    TFiberWorker::Task* task = current_task;
    if (task == nullptr || timeout.count() == 0) {
        return poll_descriptors(entries, timeout.count() < 0 ? no_timeout : timeout);
    }
    return task->worker->suspend(*task, entries, timeout);
}

bool in_fiber() noexcept {
    return current_task != nullptr;
}

void TSignal::set() {
    const std::scoped_lock lock(Fsync);
    Fset = true;
    const std::uint64_t one = 1;
    for (const int waiting : Fwaiting) {
        // A counter of 1 can't overflow: the write is never refused.
        (void)!::write(waiting, &one, sizeof one);
    }
    Fwaiting.clear();
    Fchanged.notify_all();
}

bool TSignal::is_set() const {
    const std::scoped_lock lock(Fsync);
    return Fset;
}

void TSignal::wait() {
    (void)wait_unless(-1, 0);
}

bool TSignal::wait_unless(int watched, short events) {
    std::unique_lock lock(Fsync);
    if (Fset) {
        return true;
    }
    // Each fiber waits on a descriptor of its own: a worker watches a descriptor for one fiber at a time. A thread
    // that watches another descriptor meanwhile polls both.
    const int waiting = in_fiber() || watched >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (waiting < 0) {
        Fchanged.wait(lock, [&] { return Fset; });
        return true;
    }
    Fwaiting.push_back(waiting);
    const auto reported = static_cast<short>(events | POLLHUP | POLLERR | POLLNVAL);
    bool left = false;
    while (!Fset && !left) {
        lock.unlock();
        // An entry below 0 is not watched.
        std::array<pollfd, 2> entries{{{waiting, POLLIN, 0}, {watched, events, 0}}};
        (void)wait_descriptors(entries, std::chrono::milliseconds(-1));
        left = watched >= 0 && (entries[1].revents & reported) != 0;
        lock.lock();
    }
    const bool set = Fset;
    // `set` wrote to it under the lock and forgot it: nobody touches it any more.
    std::erase(Fwaiting, waiting);
    lock.unlock();
    ::close(waiting);
    return set;
}

struct TBlockingPool::State {
    struct Job {
        std::function<void()> work;
        std::shared_ptr<TSignal> done;
    };

    State(std::string pool_name, std::size_t threads, int thread_nice)
        : name(std::move(pool_name)), most(std::max<std::size_t>(threads, 1)), nice(thread_nice) {}

    void serve(const std::stop_token& stop) {
        if (nice > 0) {
            // For this thread alone: a priority that can't be had leaves it as it is.
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
        }
        std::unique_lock lock(sync);
        for (;;) {
            ++idle;
            const bool got = changed.wait_for(lock, stop, idle_end, [&] { return !queue.empty(); });
            --idle;
            if (!got) {
                --running;
                return;
            }
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                job.work();
            } catch (...) {  // NOLINT(bugprone-empty-catch): the work reports its own failures
            }
            job.done->set();
            job = {};
            lock.lock();
        }
    }

    static constexpr std::chrono::seconds idle_end{5};
    const std::string name;
    const std::size_t most;
    const int nice;
    std::mutex sync;
    std::condition_variable_any changed;
    std::deque<Job> queue;
    std::size_t running = 0;
    std::size_t idle = 0;
    TaskGroup tasks;  // last: its threads end before the rest goes
};

TBlockingPool::TBlockingPool(std::string name, std::size_t threads, int nice)
    : Fstate(std::make_shared<State>(std::move(name), threads, nice)) {}

TBlockingPool::~TBlockingPool() {
    Fstate->tasks.stop();
}

std::shared_ptr<TSignal> TBlockingPool::post(std::function<void()> work) {
    auto done = std::make_shared<TSignal>();
    State& state = *Fstate;
    std::unique_lock lock(state.sync);
    state.queue.push_back({std::move(work), done});
    // Threads that were woken and have not taken their job yet still count as idle.
    if (state.queue.size() > state.idle && state.running < state.most) {
        ++state.running;
        if (!state.tasks.run(state.name, [&state](const std::stop_token& stop) { state.serve(stop); })) {
            --state.running;
        }
    }
    if (state.running == 0) {
        // The pool is stopping (the program ends) and nobody else would run it.
        State::Job job = std::move(state.queue.back());
        state.queue.pop_back();
        lock.unlock();
        job.work();
        job.done->set();
        return done;
    }
    state.changed.notify_one();
    return done;
}

void TBlockingPool::run(const std::function<void()>& work) {
    if (!in_fiber()) {
        work();
        return;
    }
    std::exception_ptr raised;
    post([&] {
        try {
            work();
        } catch (...) {
            raised = std::current_exception();
        }
    })->wait();
    if (raised) {
        std::rethrow_exception(raised);
    }
}

TBlockingPool& blocking_pool() {
    static TBlockingPool pool("Blocking work", 8);
    return pool;
}

TBlockingPool& compute_pool() {
    static TBlockingPool pool("Computation", std::max(2U, std::thread::hardware_concurrency() / 4), 10);
    return pool;
}

TBlockingPool& handshake_pool() {
    static TBlockingPool pool("TLS handshakes", std::max(2U, std::thread::hardware_concurrency() / 2), 5);
    return pool;
}

void run_blocking(const std::function<void()>& work) {
    blocking_pool().run(work);
}

TFiberWorker::TFiberWorker(std::size_t stack_size)
    : Fepoll(::epoll_create1(EPOLL_CLOEXEC)), Fwake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Fstack_size(stack_size) {
    if (Fepoll < 0 || Fwake < 0) {
        const int error = errno;
        if (Fepoll >= 0) {
            ::close(Fepoll);
        }
        if (Fwake >= 0) {
            ::close(Fwake);
        }
        throw Exception(format_text("Can't create the event queue of a worker (errno %d)", error));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = Fwake;
    ::epoll_ctl(Fepoll, EPOLL_CTL_ADD, Fwake, &event);
}

TFiberWorker::~TFiberWorker() {
    ::close(Fwake);
    ::close(Fepoll);
}

bool TFiberWorker::post(std::function<void()> task) {
    {
        const std::scoped_lock lock(Finbox_sync);
        if (Fclosed || Fstop) {
            return false;
        }
        Finbox.push_back(std::move(task));
        Fload.fetch_add(1, std::memory_order_relaxed);
    }
    wake();
    return true;
}

void TFiberWorker::stop() {
    Fstop = true;
    wake();
}

std::vector<std::function<void()>> TFiberWorker::take_posted() {
    const std::scoped_lock lock(Finbox_sync);
    Fload.fetch_sub(static_cast<std::int32_t>(Finbox.size()), std::memory_order_relaxed);
    std::vector<std::function<void()>> taken(std::make_move_iterator(Finbox.begin()),
                                             std::make_move_iterator(Finbox.end()));
    Finbox.clear();
    return taken;
}

std::size_t TFiberWorker::posted() const {
    const std::scoped_lock lock(Finbox_sync);
    return Finbox.size();
}

bool TFiberWorker::close_if_idle() {
    const std::scoped_lock lock(Finbox_sync);
    if (Fload.load() != 0) {
        return false;
    }
    Fclosed = true;
    return true;
}

std::chrono::nanoseconds TFiberWorker::busy_for() const noexcept {
    const std::int64_t since = Fbusy_since.load(std::memory_order_relaxed);
    return std::chrono::nanoseconds(since == 0 ? 0 : std::max<std::int64_t>(now_ns() - since, 0));
}

void TFiberWorker::wake() const noexcept {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop: nothing is lost when the write is refused.
    if (::write(Fwake, &one, sizeof one) < 0) {
        return;
    }
}

TFiberWorker::Ended TFiberWorker::run(std::chrono::milliseconds idle_limit) {
    std::array<epoll_event, 256> events{};
    auto idle_since = Clock::now();
    Fbusy_since = now_ns();
    for (;;) {
        // One at a time: should a task hold the thread up, the others can still be taken back and run elsewhere.
        for (;;) {
            std::function<void()> work;
            {
                const std::scoped_lock lock(Finbox_sync);
                if (Finbox.empty()) {
                    break;
                }
                work = std::move(Finbox.front());
                Finbox.pop_front();
            }
            start(std::move(work));
            idle_since = Clock::now();
        }
        const auto now = Clock::now();
        while (!Ftimers.empty() && Ftimers.begin()->first <= now) {
            Task* due = Ftimers.begin()->second;
            Ftimers.erase(Ftimers.begin());
            due->timed = false;
            mark_ready(*due);
        }
        for (std::size_t i = 0; i < Fready.size(); ++i) {
            resume(*Fready[i]);
        }
        if (!Fready.empty()) {
            idle_since = Clock::now();  // idle from the end of the last task, however long it ran
        }
        Fready.clear();

        int wait_ms = -1;
        if (Flive == 0) {
            const bool stopping = Fstop.load();
            const std::scoped_lock lock(Finbox_sync);
            if (Finbox.empty()) {
                if (stopping) {
                    Fclosed = true;
                    Fbusy_since = 0;
                    return Ended::stopped;
                }
                const auto idle = Clock::now() - idle_since;
                if (idle >= idle_limit) {
                    Fbusy_since = 0;
                    return Ended::idle;
                }
                wait_ms = milliseconds_until(Clock::now() + (idle_limit - idle));
            } else {
                continue;
            }
        } else {
            idle_since = Clock::now();
            if (!Ftimers.empty()) {
                wait_ms = milliseconds_until(Ftimers.begin()->first);
            }
        }
        Fwaiting = true;
        Fbusy_since = 0;
        const int count = ::epoll_wait(Fepoll, events.data(), static_cast<int>(events.size()), wait_ms);
        Fbusy_since = now_ns();
        Fwaiting = false;
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
            if (descriptor == Fwake) {
                std::uint64_t drained = 0;
                if (::read(Fwake, &drained, sizeof drained) < 0) {
                    drained = 0;  // drained already
                }
                continue;
            }
            // A watch left from an earlier wait may fire too: the task then finds nothing ready and waits again.
            if (const auto watched = Fwatched.find(descriptor); watched != Fwatched.end() && watched->second->waiting) {
                mark_ready(*watched->second);
            }
        }
    }
}

void TFiberWorker::mark_ready(Task& task) {
    if (!task.ready) {
        task.ready = true;
        Fready.push_back(&task);
    }
}

void TFiberWorker::start(std::function<void()> work) {
    auto* task = new Task;
    task->worker = this;
    task->work = std::move(work);
    ctx::protected_fixedsize_stack stacks(Fstack_size);
    const ctx::stack_context stack = stacks.allocate();
#if defined(ZORV_FIBERS_ASAN)
    task->stack_size = stack.size;
    task->stack_bottom = static_cast<const char*>(stack.sp) - stack.size;
#endif
#if defined(ZORV_FIBERS_TSAN)
    // Making the fiber steps onto its stack and back at once, inside the library: ThreadSanitizer counts those frames
    // as the task's. AddressSanitizer need not know, as nothing there throws or checks the stack's bounds.
    task->tsan_fiber = __tsan_create_fiber(0);
    void* const maker = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(task->tsan_fiber, 0);
#endif
    task->fiber = ctx::fiber(std::allocator_arg, ctx::preallocated(stack.sp, stack.size, stack), stacks,
                             [task](ctx::fiber&& back) {
                                 task_started();
                                 task->back = std::move(back);
                                 try {
                                     task->work();
                                 } catch (const ctx::detail::forced_unwind&) {
                                     throw;
                                 } catch (...) {  // NOLINT(bugprone-empty-catch): a task reports its own failures
                                 }
                                 task->work = nullptr;
                                 return std::move(task->back);
                             });
#if defined(ZORV_FIBERS_TSAN)
    __tsan_switch_to_fiber(maker, 0);
#endif
    ++Flive;
    task->ready = true;
    resume(*task);
}

void TFiberWorker::resume(Task& task) {
    task.ready = false;
    current_task = &task;
    Fbusy_since.store(now_ns(), std::memory_order_relaxed);
    to_task(task);
    task.fiber = std::move(task.fiber).resume();
    current_task = nullptr;
    if (task.fiber) {
        in_worker();
        return;
    }
    task_ended(task);
    if (task.timed) {
        Ftimers.erase(task.timer);
    }
    // The task's descriptors are closed by now, which took their watches away, or they belong to another thread (a
    // tunnel, a pool of connections) that closes them in its time: the worker no longer touches them. A watch that
    // stays on a live descriptor fires once at most; a task that it wakes finds nothing ready and waits again.
    for (const int descriptor : task.watches) {
        if (const auto watched = Fwatched.find(descriptor); watched != Fwatched.end() && watched->second == &task) {
            Fwatched.erase(watched);
        }
    }
    delete &task;
    --Flive;
    Fload.fetch_sub(1, std::memory_order_relaxed);
}

bool TFiberWorker::watch(Task& task, const pollfd& entry) {
    epoll_event event{};
    event.events = static_cast<std::uint32_t>(entry.events) | EPOLLONESHOT;
    event.data.fd = entry.fd;
    Task*& owner = Fwatched[entry.fd];
    // A watch stays after its wait, disarmed once it fired: the next wait of its task re-arms it. The descriptor may
    // have been closed meanwhile (the watch went with it), or passed on to another task with its watch.
    const bool mine = owner == &task;
    int result = ::epoll_ctl(Fepoll, mine ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.fd, &event);
    if (result != 0 && errno == (mine ? ENOENT : EEXIST)) {
        result = ::epoll_ctl(Fepoll, mine ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, entry.fd, &event);
    }
    if (result != 0) {
        if (owner == nullptr) {
            Fwatched.erase(entry.fd);
        }
        return false;
    }
    if (!mine) {
        owner = &task;
        task.watches.push_back(entry.fd);
    }
    return true;
}

int TFiberWorker::suspend(Task& task, std::span<pollfd> entries, std::chrono::milliseconds timeout) {
    const bool endless = timeout.count() < 0 || timeout >= no_timeout;
    const Clock::time_point deadline = endless ? Clock::time_point::max() : Clock::now() + timeout;
    for (;;) {
        bool watched = true;
        for (pollfd& entry : entries) {
            entry.revents = 0;
            if (watched && entry.fd >= 0 && entry.events != 0) {
                watched = watch(task, entry);
            }
        }
        if (!watched) {
            // A descriptor that epoll can't watch: the thread waits.
            return poll_descriptors(entries,
                                    endless ? no_timeout : std::chrono::milliseconds(milliseconds_until(deadline)));
        }
        if (!endless) {
            task.timer = Ftimers.emplace(deadline, &task);
            task.timed = true;
        }
        task.waiting = true;
        to_worker(task);
        task.back = std::move(task.back).resume();
        in_task(task);
        task.waiting = false;
        if (task.timed) {
            Ftimers.erase(task.timer);
            task.timed = false;
        }
        const int ready = poll_now(entries);
        if (ready != 0 || (!endless && Clock::now() >= deadline)) {
            return ready;
        }
    }
}

}  // namespace zorv::socket_fibers
