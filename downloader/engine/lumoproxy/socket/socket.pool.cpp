#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/exception.hpp"
#include "core/base/task_group.hpp"
#include "core/platform/event.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.reactor.hpp"

namespace zorv {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t first_data_limit = 4096 - 64;
constexpr auto extra_worker_idle = 5s;
constexpr auto accept_pause = 100ms;
constexpr std::int32_t general_failure = 31;
constexpr auto idle_trim_pause = 1s;
/// A worker that has been inside one connection this long (a lock, a name resolution, a computation) is held up:
/// new connections go to another one.
constexpr auto held_up = 50ms;
/// Descriptors kept for the listeners, the log, certificates, the control connection and the name resolution.
constexpr std::int64_t descriptor_reserve = 32;

std::int32_t processors() {
    return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// The kernel keeps 15 bytes of a thread's name; the number is what tells the workers apart.
std::string worker_name(std::int32_t id) {
    const std::string number = "#" + std::to_string(id);
    return std::string("Connection pool thread ").substr(0, 15 - std::min<std::size_t>(number.size(), 15)) + number;
}

class Tzorv_worker_pool final : public TInterfacedObjectWithLog,
                                public izorv_worker_pool,
                                public std::enable_shared_from_this<Tzorv_worker_pool> {
    template <typename F>
    auto locked(F&& f) const {
        const std::scoped_lock lock(Fsync);
        return f();
    }

public:
    Tzorv_worker_pool(const izorv_connect_notify_ref& notify, std::int32_t thread_count)
        : Fthread_count(thread_count > 0 ? thread_count : processors()),
          Fmax_thread_count(std::max(Fthread_count, 2048)),
          Fnotif_interface(notify) {
        if (auto* with_log = dynamic_cast<IObjectWithLog*>(notify.get())) {
            set_log_group(with_log->log_group());
        }
    }

    ~Tzorv_worker_pool() override {
        static_cast<void>(stop(infinite_timeout_ms));
        Fgroup.reset();
    }

    [[nodiscard]] std::uint32_t timeout_ms() const override {
        return locked([&] { return Ftimeout_ms; });
    }
    void set_timeout_ms(std::uint32_t value) override {
        locked([&] { Ftimeout_ms = value; });
    }
    [[nodiscard]] std::uint64_t port() const override {
        return locked([&] { return Fport; });
    }
    [[nodiscard]] std::int32_t thread_count() const override {
        return locked([&] { return Fthread_count; });
    }
    void set_thread_count(std::int32_t value) override {
        const std::scoped_lock lock(Fsync);
        if (Fport != 0) {
            throw Exception("Can't modify the number of concurrent threads when completion port has started");
        }
        Fthread_count = value > 0 ? value : processors();
        Fmax_thread_count = std::max(Fmax_thread_count, Fthread_count);
    }
    [[nodiscard]] std::int32_t max_thread_count() const override {
        return locked([&] { return Fmax_thread_count; });
    }
    void set_max_thread_count(std::int32_t value) override {
        locked([&] { Fmax_thread_count = std::max(value, 1); });
    }
    [[nodiscard]] std::uint32_t head_timeout_ms() const override {
        return locked([&] { return Fhead_timeout_ms; });
    }
    void set_head_timeout_ms(std::uint32_t value) override {
        locked([&] { Fhead_timeout_ms = value; });
    }
    [[nodiscard]] bool running() const override {
        return locked([&] { return Frunning_count > 0; });
    }
    [[nodiscard]] std::vector<izorv_socket_ref> listen_list() const override {
        return locked([&] { return Flisten_list; });
    }
    void set_listen_list(std::vector<izorv_socket_ref> list) override {
        locked([&] { Flisten_list = std::move(list); });
    }
    [[nodiscard]] std::int32_t chatting_count() const override {
        return locked([&] { return Fchatting_count; });
    }
    [[nodiscard]] std::int32_t running_count() const override {
        return locked([&] { return Frunning_count; });
    }
    [[nodiscard]] std::int32_t waiting_count() const override {
        return locked([&] {
            return static_cast<std::int32_t>(std::ranges::count_if(
                Fworkers, [](const std::shared_ptr<Worker>& worker) { return worker->fibers.waiting(); }));
        });
    }
    [[nodiscard]] std::int32_t listen_count() const override {
        return locked([&] { return static_cast<std::int32_t>(Flisten_list.size()); });
    }
    [[nodiscard]] std::int32_t last_error() const override {
        return locked([&] { return Flast_error; });
    }
    [[nodiscard]] izorv_connect_notify_ref notif_interface() const override {
        return locked([&] { return Fnotif_interface; });
    }
    void set_notif_interface(const izorv_connect_notify_ref& notify) override {
        locked([&] { Fnotif_interface = notify; });
    }

    bool start() override;
    bool stop(std::uint32_t stop_timeout) override;
    void report_pool_failure() override {
        if (const izorv_connect_notify_ref notify = notif_interface()) {
            notify->notify_pool_failure();
        }
    }

private:
    struct Listener {
        izorv_socket_ref socket;
        std::unique_ptr<tcp::acceptor> acceptor;
        std::unique_ptr<boost::asio::steady_timer> pause;
    };
    struct Queued {
        std::shared_ptr<Tzorv_socket> socket;
        TBytes data;
    };

    // On the event thread.
    void accept_next(std::size_t index, std::uint64_t generation);
    void first_data_read(std::size_t index, std::uint64_t read_id, socket_reactor::TFirstData first);
    void close_acceptors();
    /// Whether a connection just accepted on descriptor `accepted` must be refused for lack of descriptors; the
    /// first refusal of a run of them is logged.
    bool out_of_descriptors(int accepted);

    struct Worker {
        std::int32_t id = 0;
        bool extra = false;
        socket_fibers::TFiberWorker fibers;
    };
    void enqueue(Queued item);
    /// A worker for one more connection: the least loaded of those not held up, else the least loaded.
    std::shared_ptr<Worker> pick_worker_locked();
    std::shared_ptr<Worker> spawn_worker_locked(bool extra);
    void worker(const std::shared_ptr<Worker>& self);
    void serve(Queued& item);
    /// On the event thread: connections posted to a held-up worker and not started go to another one.
    void watch_posted();
    /// From any thread: what is freed goes back to the system once no connection has begun for a while.
    void request_trim();
    /// On the event thread: once no connection has begun for a while, what the ended ones freed goes back.
    void trim_when_idle();

    mutable std::mutex Fsync;
    std::vector<std::shared_ptr<Worker>> Fworkers;
    std::set<std::shared_ptr<Tzorv_socket>> Fserved;
    bool FShutting_down = false;
    std::uint64_t Fport = 0;
    std::uint64_t Fgeneration = 0;
    std::int32_t Fthread_count;
    std::int32_t Fmax_thread_count;
    std::int32_t Frunning_count = 0;
    std::int32_t Fchatting_count = 0;
    std::atomic<std::uint64_t> Fstarted = 0;  ///< connections handed to a worker so far
    std::int32_t Fnext_worker_id = 0;
    std::uint32_t Ftimeout_ms = infinite_timeout_ms;
    std::uint32_t Fhead_timeout_ms = 0;
    std::int32_t Flast_error = 0;
    TEvent Fnone_running{TEvent::Reset::manual, true};
    std::vector<izorv_socket_ref> Flisten_list;
    izorv_connect_notify_ref Fnotif_interface;

    // Owned by the event thread.
    std::vector<Listener> Flisteners;
    std::map<std::uint64_t, std::function<void()>> Freads;  ///< first reads in flight, by id, with their cancel
    std::uint64_t Fnext_read_id = 0;
    bool Frefusing = false;
    std::unique_ptr<boost::asio::steady_timer> Fwatch;
    bool Fwatching = false;
    std::unique_ptr<boost::asio::steady_timer> Ftrim;
    std::atomic<bool> Ftrimming = false;  ///< a trim is due once no connection has begun for a while

    std::unique_ptr<TaskGroup> Fgroup = std::make_unique<TaskGroup>();
};

bool Tzorv_worker_pool::start() {
    std::unique_lock lock(Fsync);
    if (Frunning_count != 0) {
        return true;
    }
    if (Flisten_list.empty()) {
        return false;
    }
    const std::vector<izorv_socket_ref> sockets = Flisten_list;
    const std::uint64_t generation = ++Fgeneration;
    lock.unlock();

    bool attached = true;
    std::int32_t error = 0;
    socket_reactor::run_on_events([&] {
        Flisteners.clear();
        for (const izorv_socket_ref& socket : sockets) {
            const int copy =
                socket && socket->is_listening() ? ::fcntl(static_cast<int>(socket->fd()), F_DUPFD_CLOEXEC, 0) : -1;
            auto acceptor = std::make_unique<tcp::acceptor>(socket_reactor::context());
            boost::system::error_code failure;
            if (copy >= 0) {
                acceptor->assign(socket->ipv6() ? tcp::v6() : tcp::v4(), copy, failure);
            }
            if (copy < 0 || failure) {
                error = copy < 0 ? static_cast<std::int32_t>(os_error::wsa_not_socket)
                                 : static_cast<std::int32_t>(socket_error_from_errno(failure.value()));
                if (copy >= 0 && !acceptor->is_open()) {
                    ::close(copy);
                }
                attached = false;
                break;
            }
            Flisteners.push_back(
                {socket, std::move(acceptor), std::make_unique<boost::asio::steady_timer>(socket_reactor::context())});
        }
        if (!attached) {
            close_acceptors();
            return;
        }
        for (std::size_t index = 0; index < Flisteners.size(); ++index) {
            accept_next(index, generation);
        }
    });

    lock.lock();
    if (!attached) {
        Flast_error = error;
        return false;
    }
    Fport = generation;
    FShutting_down = false;
    Flast_error = 0;
    Fnone_running.reset();
    for (std::int32_t i = 0; i < Fthread_count; ++i) {
        static_cast<void>(spawn_worker_locked(false));
    }
    return true;
}

void Tzorv_worker_pool::accept_next(std::size_t index, std::uint64_t generation) {
    Listener& listener = Flisteners[index];
    listener.acceptor->async_accept([this, self = weak_from_this(), index, generation](
                                        const boost::system::error_code& error, tcp::socket peer) {
        const auto alive = self.lock();
        if (!alive || locked([&] { return Fgeneration != generation || FShutting_down; }) ||
            index >= Flisteners.size() || error == boost::asio::error::operation_aborted) {
            return;
        }
        if (error) {
            // Out of descriptors: the connection waits in the backlog while served ones end.
            Listener& paused = Flisteners[index];
            paused.pause->expires_after(accept_pause);
            paused.pause->async_wait([this, self, index, generation](const boost::system::error_code& waited) {
                if (const auto still = self.lock(); still && !waited && index < Flisteners.size()) {
                    accept_next(index, generation);
                }
            });
            return;
        }
        if (out_of_descriptors(peer.native_handle())) {
            // Refused now rather than failed later, when its server connection finds no descriptor.
            boost::system::error_code ignored;
            peer.close(ignored);
            accept_next(index, generation);
            return;
        }
        const std::uint64_t read_id = ++Fnext_read_id;
        const std::uint32_t timeout = Flisteners[index].socket->data_timeout();
        const std::uint32_t head_timeout = head_timeout_ms();
        boost::system::error_code ignored;
        peer.non_blocking(true, ignored);
        Freads.emplace(read_id,
                       socket_reactor::read_first_data(std::move(peer), first_data_limit, timeout, head_timeout,
                                                       [this, self, index, read_id](socket_reactor::TFirstData first) {
                                                           if (const auto still = self.lock()) {
                                                               first_data_read(index, read_id, std::move(first));
                                                           } else if (first.descriptor >= 0) {
                                                               ::close(first.descriptor);
                                                           }
                                                       }));
        accept_next(index, generation);
    });
}

bool Tzorv_worker_pool::out_of_descriptors(int accepted) {
    // Descriptors are handed out lowest first, so the number of the accepted one counts those in use. Each connection
    // not yet done may still open its server connection and a duplicate for a wait.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    const std::int64_t live =
        locked([&] { return static_cast<std::int64_t>(Fchatting_count); }) + static_cast<std::int64_t>(Freads.size());
    const std::int64_t needed = accepted + 2 * (live + 1) + descriptor_reserve;
    const auto soft = static_cast<std::int64_t>(limit.rlim_cur);
    if (needed >= soft) {
        if (!Frefusing) {
            AddLog(LK_WARNING,
                   "The limit of %d open files is reached: new connections are refused until some of the %d served "
                   "end",
                   make_format_args(soft, live), "client_connections");
        }
        Frefusing = true;
        return true;
    }
    // Told again only once well below the limit, so that a load that hovers at it logs one line.
    if (Frefusing && needed < soft * 3 / 4) {
        AddLog(LK_INFO, "Open files are well below their limit again: new connections are accepted",
               "client_connections");
        Frefusing = false;
    }
    return false;
}

void Tzorv_worker_pool::first_data_read(std::size_t index, std::uint64_t read_id, socket_reactor::TFirstData first) {
    Freads.erase(read_id);
    if (first.descriptor < 0) {
        return;  // silent or closed: never handed to a worker
    }
    if (index >= Flisteners.size()) {
        ::close(first.descriptor);
        return;
    }
    auto socket = std::make_shared<Tzorv_socket>(Flisteners[index].socket->ipv6());
    socket->adopt_accepted(Flisteners[index].socket, first.descriptor, first.data.size());
    enqueue({std::move(socket), std::move(first.data)});
}

void Tzorv_worker_pool::close_acceptors() {
    boost::system::error_code ignored;
    for (Listener& listener : Flisteners) {
        listener.acceptor->close(ignored);
        listener.pause->cancel();
    }
    Flisteners.clear();
    for (auto& [id, cancel] : std::exchange(Freads, {})) {
        cancel();
    }
}

void Tzorv_worker_pool::enqueue(Queued item) {
    std::unique_lock lock(Fsync);
    if (FShutting_down || Fport == 0) {
        lock.unlock();
        return;
    }
    const std::shared_ptr<Tzorv_socket> socket = item.socket;
    Fserved.insert(socket);
    ++Fchatting_count;
    Fstarted.fetch_add(1);
    const std::function<void()> task = [this, item = std::move(item)]() mutable { serve(item); };
    for (;;) {
        const std::shared_ptr<Worker> worker = pick_worker_locked();
        if (!worker) {
            break;
        }
        if (worker->fibers.post(task)) {
            lock.unlock();
            if (!Fwatching) {
                watch_posted();
            }
            return;
        }
        // It closed as it was idle, and leaves the list itself.
        std::erase(Fworkers, worker);
    }
    --Fchatting_count;
    Fserved.erase(socket);
}

std::shared_ptr<Tzorv_worker_pool::Worker> Tzorv_worker_pool::pick_worker_locked() {
    std::shared_ptr<Worker> best;
    std::shared_ptr<Worker> least;
    for (const std::shared_ptr<Worker>& worker : Fworkers) {
        if (!least || worker->fibers.load() < least->fibers.load()) {
            least = worker;
        }
        if (worker->fibers.busy_for() < held_up && (!best || worker->fibers.load() < best->fibers.load())) {
            best = worker;
        }
    }
    // When every worker is held up the connection waits with the least loaded; `watch_posted` adds workers.
    return best ? best : least;
}

std::shared_ptr<Tzorv_worker_pool::Worker> Tzorv_worker_pool::spawn_worker_locked(bool extra) {
    auto worker = std::make_shared<Worker>();
    worker->id = ++Fnext_worker_id;
    worker->extra = extra;
    ++Frunning_count;
    Fworkers.push_back(worker);
    if (!Fgroup->run(worker_name(worker->id), [this, worker](const std::stop_token&) { this->worker(worker); })) {
        --Frunning_count;
        Fworkers.pop_back();
        return nullptr;
    }
    return worker;
}

void Tzorv_worker_pool::worker(const std::shared_ptr<Worker>& self) {
    std::int32_t error = 0;
    bool failed = false;
    for (;;) {
        const std::uint32_t timeout = timeout_ms();
        const auto limit = self->extra                      ? extra_worker_idle
                           : timeout == infinite_timeout_ms ? std::chrono::milliseconds(std::chrono::hours(24))
                                                            : std::chrono::milliseconds(timeout);
        if (self->fibers.run(limit) == socket_fibers::TFiberWorker::Ended::stopped) {
            break;
        }
        if (self->extra && self->fibers.close_if_idle()) {
            // Its stack and what it freed late go back too.
            request_trim();
            break;
        }
        if (!self->extra && timeout != infinite_timeout_ms && self->fibers.close_if_idle()) {
            error = static_cast<std::int32_t>(os_error::wait_timeout);
            failed = true;
            break;
        }
    }
    {
        const std::scoped_lock lock(Fsync);
        std::erase(Fworkers, self);
        if (--Frunning_count <= 0) {
            Frunning_count = 0;
            Fnone_running.set();
        }
        if (Flast_error == 0) {
            Flast_error = error;
        }
    }
    if (failed) {
        report_pool_failure();
    }
}

void Tzorv_worker_pool::serve(Queued& item) {
    const izorv_connect_notify_ref notify = notif_interface();
    try {
        if (notify) {
            notify->on_connection(item.socket, item.data);
        }
    } catch (const std::exception& exception) {
        AddLog(LK_ERROR, "Connection pool thread: %s", make_format_args(std::string(exception.what())));
        const std::scoped_lock lock(Fsync);
        if (Flast_error == 0) {
            Flast_error = general_failure;
        }
    }
    {
        const std::scoped_lock lock(Fsync);
        Fserved.erase(item.socket);
        --Fchatting_count;
    }
    item = {};  // the last reference closes the connection, outside the lock
    request_trim();
}

void Tzorv_worker_pool::request_trim() {
    if (!Ftrimming.exchange(true)) {
        boost::asio::post(socket_reactor::context(), [self = weak_from_this()] {
            if (const auto pool = self.lock()) {
                pool->trim_when_idle();
            }
        });
    }
}

void Tzorv_worker_pool::watch_posted() {
    // Called on the event thread, which alone posts; a worker only takes what was posted to it.
    bool pending = false;
    {
        std::unique_lock lock(Fsync);
        if (FShutting_down) {
            Fwatching = false;
            return;
        }
        const auto held = [](const std::shared_ptr<Worker>& worker) { return worker->fibers.busy_for() >= held_up; };
        // A few threads more at a time, each with one connection of its own: what holds the others up may well hold
        // up the next, and a load that holds up every worker only for a while must not get a thread per connection.
        std::int32_t spawn_budget = processors();
        const bool all_held = std::ranges::all_of(Fworkers, held);
        for (const std::shared_ptr<Worker>& worker : std::vector(Fworkers)) {
            if (worker->fibers.posted() == 0) {
                continue;
            }
            pending = true;
            if (!held(worker)) {
                continue;
            }
            for (std::function<void()>& task : worker->fibers.take_posted()) {
                std::shared_ptr<Worker> other;
                if (all_held) {
                    if (spawn_budget > 0 && Frunning_count < Fmax_thread_count) {
                        --spawn_budget;
                        other = spawn_worker_locked(true);
                    }
                } else {
                    other = pick_worker_locked();
                }
                if (!other || other == worker || !other->fibers.post(task)) {
                    static_cast<void>(worker->fibers.post(std::move(task)));
                }
            }
        }
    }
    Fwatching = pending;
    if (!pending) {
        return;
    }
    if (!Fwatch) {
        Fwatch = std::make_unique<boost::asio::steady_timer>(socket_reactor::context());
    }
    Fwatch->expires_after(held_up);
    Fwatch->async_wait([self = weak_from_this()](const boost::system::error_code& error) {
        if (const auto pool = self.lock(); pool && !error) {
            pool->watch_posted();
        }
    });
}

void Tzorv_worker_pool::trim_when_idle() {
    if (!Ftrim) {
        Ftrim = std::make_unique<boost::asio::steady_timer>(socket_reactor::context());
    }
    const std::uint64_t started = Fstarted.load();
    Ftrim->expires_after(idle_trim_pause);
    Ftrim->async_wait([self = weak_from_this(), started](const boost::system::error_code& error) {
        const auto pool = self.lock();
        if (!pool) {
            return;
        }
        if (!error && pool->Fstarted.load() != started) {
            // Still busy: looked at again a while later.
            pool->trim_when_idle();
            return;
        }
        pool->Ftrimming = false;
        if (error) {
            return;
        }
        // No connection began for a while: what the ended ones freed goes back to the system, also while kept-alive
        // connections stay open.
        ::malloc_trim(0);
    });
}

bool Tzorv_worker_pool::stop(std::uint32_t stop_timeout) {
    std::unique_lock lock(Fsync);
    const auto timeout = std::chrono::milliseconds(stop_timeout);
    if (Fport == 0 || FShutting_down) {
        lock.unlock();
        return Fnone_running.wait(stop_timeout == infinite_timeout_ms ? no_timeout : timeout);
    }
    FShutting_down = true;
    Fport = 0;
    const auto served = Fserved;
    const auto workers = Fworkers;
    const auto listeners = Flisten_list;
    lock.unlock();

    socket_reactor::run_on_events([this] {
        close_acceptors();
        if (Fwatch) {
            Fwatch->cancel();
        }
    });
    for (const izorv_socket_ref& listener : listeners) {
        if (listener) {
            listener->close(false);
        }
    }
    for (const auto& socket : served) {
        socket->interrupt();
    }
    for (const auto& worker : workers) {
        worker->fibers.stop();
    }
    const bool ended = Fnone_running.wait(stop_timeout == infinite_timeout_ms ? no_timeout : timeout);
    if (ended) {
        // Every worker has left its task; joining them leaves no thread behind.
        lock.lock();
        auto finished = std::exchange(Fgroup, std::make_unique<TaskGroup>());
        lock.unlock();
        finished->stop();
    }
    return ended;
}

}  // namespace

namespace socket_zorv {

izorv_worker_pool_ref new_worker_pool(const izorv_connect_notify_ref& notify, std::int32_t thread_count) {
    return std::make_shared<Tzorv_worker_pool>(notify, thread_count);
}

}  // namespace socket_zorv
}  // namespace zorv
