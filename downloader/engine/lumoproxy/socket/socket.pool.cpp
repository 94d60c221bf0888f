#include "downloader/engine/lumoproxy/socket/socket.pool.hpp"

#include <boost/asio/steady_timer.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/exception.hpp"
#include "core/base/task_group.hpp"
#include "core/platform/event.hpp"
#include "core/platform/os_error.hpp"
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
        Fwork.notify_all();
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
        return locked([&] { return Fwaiting_count; });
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

    void enqueue(Queued item);
    void spawn_worker_locked();
    void worker(std::int32_t id);

    mutable std::mutex Fsync;
    std::condition_variable Fwork;
    std::deque<Queued> Fqueue;
    std::set<std::shared_ptr<Tzorv_socket>> Fserved;
    bool FShutting_down = false;
    std::uint64_t Fport = 0;
    std::uint64_t Fgeneration = 0;
    std::int32_t Fthread_count;
    std::int32_t Fmax_thread_count;
    std::int32_t Frunning_count = 0;
    std::int32_t Fwaiting_count = 0;
    std::int32_t Fchatting_count = 0;
    std::int32_t Fnext_worker_id = 0;
    std::uint32_t Ftimeout_ms = infinite_timeout_ms;
    std::uint32_t Fhead_timeout_ms = 0;
    std::chrono::steady_clock::time_point Flast_trim{};
    std::int32_t Flast_error = 0;
    TEvent Fnone_running{TEvent::Reset::manual, true};
    std::vector<izorv_socket_ref> Flisten_list;
    izorv_connect_notify_ref Fnotif_interface;

    // Owned by the event thread.
    std::vector<Listener> Flisteners;
    std::map<std::uint64_t, std::function<void()>> Freads;  ///< first reads in flight, by id, with their cancel
    std::uint64_t Fnext_read_id = 0;
    bool Frefusing = false;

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
        spawn_worker_locked();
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
    const std::int64_t live = locked([&] { return static_cast<std::int64_t>(Fqueue.size()) + Fchatting_count; }) +
                              static_cast<std::int64_t>(Freads.size());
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
    Fqueue.push_back(std::move(item));
    if (static_cast<std::int32_t>(Fqueue.size()) > Fwaiting_count && Frunning_count < Fmax_thread_count) {
        spawn_worker_locked();
    }
    lock.unlock();
    Fwork.notify_one();
}

void Tzorv_worker_pool::spawn_worker_locked() {
    const std::int32_t id = ++Fnext_worker_id;
    ++Frunning_count;
    if (!Fgroup->run(worker_name(id), [this, id](const std::stop_token&) { worker(id); })) {
        --Frunning_count;
    }
}

void Tzorv_worker_pool::worker(std::int32_t /*id*/) {
    std::int32_t error = 0;
    bool failed = false;
    bool last_extra = false;
    std::unique_lock lock(Fsync);
    auto idle_since = std::chrono::steady_clock::now();
    while (!FShutting_down) {
        if (Fqueue.empty()) {
            const auto limit =
                Ftimeout_ms == infinite_timeout_ms
                    ? extra_worker_idle
                    : std::min<std::chrono::milliseconds>(extra_worker_idle, std::chrono::milliseconds(Ftimeout_ms));
            ++Fwaiting_count;
            const bool woken = Fwork.wait_for(lock, limit, [&] { return FShutting_down || !Fqueue.empty(); });
            --Fwaiting_count;
            if (woken) {
                continue;
            }
            const auto idle = std::chrono::steady_clock::now() - idle_since;
            if (Frunning_count > Fthread_count && idle >= extra_worker_idle) {
                last_extra = Frunning_count - 1 == Fthread_count && Fchatting_count == 0;
                break;
            }
            if (Ftimeout_ms != infinite_timeout_ms && idle >= std::chrono::milliseconds(Ftimeout_ms)) {
                error = static_cast<std::int32_t>(os_error::wait_timeout);
                failed = true;
                break;
            }
            continue;
        }
        Queued item = std::move(Fqueue.front());
        Fqueue.pop_front();
        ++Fchatting_count;
        Fserved.insert(item.socket);
        const izorv_connect_notify_ref notify = Fnotif_interface;
        lock.unlock();
        bool thrown = false;
        try {
            if (notify) {
                notify->on_connection(item.socket, item.data);
            }
        } catch (const std::exception& exception) {
            thrown = true;
            AddLog(LK_ERROR, "Connection pool thread: %s", make_format_args(std::string(exception.what())));
        }
        lock.lock();
        --Fchatting_count;
        Fserved.erase(item.socket);
        const auto ended = std::chrono::steady_clock::now();
        const bool idle = Fchatting_count == 0 && Fqueue.empty() && ended - Flast_trim >= idle_trim_pause;
        if (idle) {
            Flast_trim = ended;
        }
        lock.unlock();
        item = {};  // the last reference closes the connection, outside the lock
        if (idle) {
            // What a burst freed goes back to the system once nothing is served.
            ::malloc_trim(0);
        }
        lock.lock();
        if (thrown) {
            error = general_failure;
            break;
        }
        idle_since = std::chrono::steady_clock::now();
    }
    if (--Frunning_count <= 0) {
        Frunning_count = 0;
        Fnone_running.set();
    }
    if (Flast_error == 0) {
        Flast_error = error;
    }
    lock.unlock();
    if (last_extra) {
        // The stacks and heaps of a burst's workers are gone now: their memory goes back too.
        ::malloc_trim(0);
    }
    if (failed) {
        report_pool_failure();
    }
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
    auto queued = std::exchange(Fqueue, {});
    const auto listeners = Flisten_list;
    lock.unlock();
    Fwork.notify_all();

    socket_reactor::run_on_events([this] { close_acceptors(); });
    for (const izorv_socket_ref& listener : listeners) {
        if (listener) {
            listener->close(false);
        }
    }
    for (const auto& socket : served) {
        socket->interrupt();
    }
    queued.clear();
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
