#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "core/base/guid.hpp"
#include "core/base/task_group.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/threading.utils.hpp"

namespace zorv {

namespace {

constexpr OsError cancelled = 1223;
constexpr int backlog = 64;

class TpipeServerUnix final : public IPipeServer, public std::enable_shared_from_this<TpipeServerUnix> {
public:
    explicit TpipeServerUnix(std::string_view name)
        : Fname_raw(name.empty() ? guid_to_text(new_guid()) : std::string(name)) {}
    ~TpipeServerUnix() override;

    [[nodiscard]] std::string socket_dir() const override {
        const std::lock_guard guard(FSyncObj);
        return Fsocket_dir;
    }
    [[nodiscard]] std::string name() const override {
        const std::lock_guard guard(FSyncObj);
        return Fname_raw;
    }
    [[nodiscard]] bool running() const override { return !FServerStopped.is_set(); }
    [[nodiscard]] std::uint8_t max_instances() const override {
        const std::lock_guard guard(FSyncObj);
        return Fmax_instances;
    }
    [[nodiscard]] std::int32_t initial_buffer_size() const override {
        const std::lock_guard guard(FSyncObj);
        return Finitial_buffer_size;
    }
    [[nodiscard]] std::uint32_t last_error() const override {
        const std::lock_guard guard(FSyncObj);
        return Flast_error;
    }
    [[nodiscard]] TPipeMessageCallb OnMessageCallb() const override {
        const std::lock_guard guard(FSyncObj);
        return FOnMessageCallb;
    }
    [[nodiscard]] TPipeMessageEvent OnMessageEvent() const override {
        const std::lock_guard guard(FSyncObj);
        return FOnMessageEvent;
    }
    [[nodiscard]] std::uint8_t nb_instances() const override {
        const std::lock_guard guard(FSyncObj);
        return static_cast<std::uint8_t>(std::min(Fconnected, 255));
    }
    [[nodiscard]] std::uint32_t inactivity_timeout() const override {
        const std::lock_guard guard(FSyncObj);
        return Finactive_timeout;
    }

    [[nodiscard]] std::optional<TPipePeer> client_peer(std::int32_t instance_id) const override {
        const std::lock_guard guard(FSyncObj);
        for (const auto& client : FClients) {
            if (client->id == instance_id && !client->finished) {
                return client->peer;
            }
        }
        return std::nullopt;
    }

    void set_initial_buffer_size(std::int32_t value) override {
        const std::lock_guard guard(FSyncObj);
        Finitial_buffer_size = std::max(value, 1024);
    }
    void set_OnMessageCallb(TPipeMessageCallb handler) override {
        const std::lock_guard guard(FSyncObj);
        FOnMessageCallb = std::move(handler);
    }
    void set_OnMessageEvent(TPipeMessageEvent handler) override {
        const std::lock_guard guard(FSyncObj);
        FOnMessageEvent = std::move(handler);
    }
    void set_inactivity_timeout(std::uint32_t value) override {
        const std::lock_guard guard(FSyncObj);
        Finactive_timeout = std::max<std::uint32_t>(value, 100);
    }
    void set_last_error(std::uint32_t value) override {
        const std::lock_guard guard(FSyncObj);
        Flast_error = value;
    }
    void set_socket_dir(std::string_view value) override {
        const std::lock_guard guard(FSyncObj);
        Fsocket_dir = value;
    }
    void set_max_instances(std::uint8_t value) override {
        const std::lock_guard guard(FSyncObj);
        Fmax_instances = std::max<std::uint8_t>(value, 1);
    }
    void set_peer_rule(TPipePeerRule rule) override {
        const std::lock_guard guard(FSyncObj);
        Fpeer_rule = std::move(rule);
    }
    void set_socket_owner(uid_t owner, gid_t group) override {
        const std::lock_guard guard(FSyncObj);
        Fsocket_owner = std::pair(owner, group);
    }

    bool start() override;
    EPipeStopResult stop(std::uint32_t wait_client_timeout) override;
    void request_shutdown() override { FRequestShutdown.set(); }
    EPipeWaitResult wait_until_done(bool keep_waiting_when_empty) override;
    void RegisterNotificationSink(const std::shared_ptr<IpipeServerNotificationSink>& notif) override {
        const std::lock_guard guard(FSyncObj);
        FNotifySink = notif;
    }

private:
    struct ClientThread {
        std::int32_t id = 0;
        TPipePeer peer;
        std::atomic<bool> finished = false;
        std::jthread thread;
    };

    [[nodiscard]] std::shared_ptr<IpipeServerNotificationSink> sink() const {
        const std::lock_guard guard(FSyncObj);
        return FNotifySink.lock();
    }
    void set_error(OsError code) {
        const std::lock_guard guard(FSyncObj);
        Flast_error = code;
    }
    [[nodiscard]] OsError open_endpoint();
    void close_endpoint();
    void listen_loop();
    void serve(int connection, std::int32_t id);
    [[nodiscard]] bool dispatch_message(std::int32_t instance_id, std::int32_t message_id, TBytes& iobuff, bool& stop);
    void reap_finished();

    std::string Fsocket_dir;
    std::string Fname_raw;
    std::uint8_t Fmax_instances = 4;
    std::int32_t Finitial_buffer_size = 4096;
    std::uint32_t Flast_error = 0;
    std::uint32_t Finactive_timeout = 15000;
    mutable std::mutex FSyncObj;
    TEvent FRequestShutdown{TEvent::Reset::manual, false};
    TEvent FServerStopped{TEvent::Reset::manual, true};
    TEvent Fnbi_changed{TEvent::Reset::automatic, false};
    /// Wakes the listener when a client leaves, so that one waiting in the queue is taken in.
    TEvent Fslot_freed{TEvent::Reset::automatic, false};
    TPipeMessageEvent FOnMessageEvent;
    TPipeMessageCallb FOnMessageCallb;
    std::weak_ptr<IpipeServerNotificationSink> FNotifySink;
    TPipePeerRule Fpeer_rule;
    std::optional<std::pair<uid_t, gid_t>> Fsocket_owner;
    int Fconnected = 0;
    std::int32_t Fcur_id = 0;

    Descriptor Ffolder;
    std::optional<FileLock> Flock;
    std::string Flock_entry;
    std::string Fsocket_entry;
    Descriptor Flistener;
    std::jthread Flistening;
    std::list<std::unique_ptr<ClientThread>> FClients;
};

TpipeServerUnix::~TpipeServerUnix() {
    FRequestShutdown.set();
    join_or_hand_over(std::move(Flistening));
    for (auto& client : FClients) {
        join_or_hand_over(std::move(client->thread));
    }
    close_endpoint();
}

OsError TpipeServerUnix::open_endpoint() {
    std::string folder;
    std::string name;
    std::optional<std::pair<uid_t, gid_t>> owner;
    {
        const std::lock_guard guard(FSyncObj);
        folder = Fsocket_dir.empty() ? default_socket_dir() : Fsocket_dir;
        name = Fname_raw;
        owner = Fsocket_owner;
    }
    Ffolder = ipc::open_socket_dir(folder, ::geteuid(), true);
    if (!Ffolder) {
        return last_os_error();
    }
    const auto lock_path = ipc::entry_path(Ffolder, name + ".lock");
    const auto socket_path = ipc::entry_path(Ffolder, std::string(ipc::pipe_prefix) + name);
    if (!lock_path || !socket_path) {
        return last_os_error();
    }
    // A server removes its lock file while it holds the lock, so a lock taken on a file that is no longer there
    // guards nothing: the name is taken afresh.
    Flock_entry = name + ".lock";
    for (int attempt = 0;; ++attempt) {
        Flock = FileLock::acquire(*lock_path, LockMode::exclusive, std::chrono::milliseconds(0));
        if (!Flock) {
            return last_os_error() == os_error::sharing_violation ? os_error::already_exists : last_os_error();
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(Flock->descriptor(), &held) == 0 &&
            ::fstatat(Ffolder.get(), Flock_entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            break;
        }
        Flock.reset();
        if (attempt == 16) {
            return os_error::already_exists;
        }
    }
    // Only the holder of the lock may take away a socket that a server left behind.
    Fsocket_entry = std::string(ipc::pipe_prefix) + name;
    ::unlinkat(Ffolder.get(), Fsocket_entry.c_str(), 0);
    Flistener = Descriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path->data(), socket_path->size());
    if (!Flistener || ::bind(Flistener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::fchmodat(Ffolder.get(), Fsocket_entry.c_str(), 0600, 0) != 0 ||
        (owner &&
         (::fchownat(Ffolder.get(), Fsocket_entry.c_str(), owner->first, owner->second, AT_SYMLINK_NOFOLLOW) != 0 ||
          ::fchown(Flock->descriptor(), owner->first, owner->second) != 0)) ||
        ::listen(Flistener.get(), backlog) != 0) {
        const OsError error = os_error_from_errno();
        close_endpoint();
        return error;
    }
    return os_error::success;
}

void TpipeServerUnix::close_endpoint() {
    if (Flistener) {
        Flistener.reset();
        ::unlinkat(Ffolder.get(), Fsocket_entry.c_str(), 0);
    }
    if (Flock) {
        ::unlinkat(Ffolder.get(), Flock_entry.c_str(), 0);
        Flock.reset();
    }
    Ffolder.reset();
}

bool TpipeServerUnix::start() {
    if (running()) {
        return true;
    }
    join_or_hand_over(std::move(Flistening));
    const OsError error = open_endpoint();
    set_error(error);
    if (error != os_error::success) {
        return false;
    }
    FRequestShutdown.reset();
    FServerStopped.reset();
    Flistening = std::jthread([self = shared_from_this()] { self->listen_loop(); });
    return true;
}

void TpipeServerUnix::reap_finished() {
    for (auto client = FClients.begin(); client != FClients.end();) {
        if ((*client)->finished) {
            (*client)->thread.join();
            client = FClients.erase(client);
        } else {
            ++client;
        }
    }
}

void TpipeServerUnix::listen_loop() {
    set_thread_name("pipe server");
    if (const auto notif = sink()) {
        notif->server_started();
    }
    OsError code = os_error::success;
    while (true) {
        std::uint8_t limit = 0;
        int connected = 0;
        {
            const std::lock_guard guard(FSyncObj);
            limit = Fmax_instances;
            connected = Fconnected;
        }
        if (connected >= limit) {
            // Further clients wait in the socket's queue until one leaves.
            std::array<TEvent*, 2> events{&FRequestShutdown, &Fslot_freed};
            if (wait_for_multiple(events, infinite_timeout_ms, false).signaled == &FRequestShutdown) {
                break;
            }
            continue;
        }
        std::array<pollfd, 2> waits{{{Flistener.get(), POLLIN, 0}, {FRequestShutdown.handle(), POLLIN, 0}}};
        if (poll_descriptors(waits, no_timeout) < 0) {
            code = os_error::invalid_handle;
            break;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            break;
        }
        Descriptor connection(::accept4(Flistener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                continue;
            }
            code = os_error_from_errno();
            break;
        }
        const TPipePeer peer = ipc::peer_of(connection.get());
        TPipePeerRule rule;
        {
            const std::lock_guard guard(FSyncObj);
            rule = Fpeer_rule;
        }
        if (rule ? !rule(peer) : peer.uid != ::geteuid()) {
            continue;  // closed unread
        }
        const std::lock_guard guard(FSyncObj);
        reap_finished();
        auto client = std::make_unique<ClientThread>();
        client->id = Fcur_id++;
        client->peer = peer;
        ++Fconnected;
        client->thread = std::jthread(
            [self = shared_from_this(), socket = connection.release(), id = client->id, done = &client->finished] {
                self->serve(socket, id);
                *done = true;
            });
        FClients.push_back(std::move(client));
        Fnbi_changed.set();
    }
    set_error(code);
    if (const auto notif = sink()) {
        notif->server_stopped();
    }
    FServerStopped.set();
}

bool TpipeServerUnix::dispatch_message(std::int32_t instance_id, std::int32_t message_id, TBytes& iobuff, bool& stop) {
    TPipeMessageCallb callback;
    TPipeMessageEvent event;
    std::shared_ptr<IpipeServerNotificationSink> notif;
    {
        const std::lock_guard guard(FSyncObj);
        callback = FOnMessageCallb;
        event = FOnMessageEvent;
        notif = FNotifySink.lock();
    }
    const std::shared_ptr<IPipeServer> sender = shared_from_this();
    bool present = false;
    bool ok = false;
    const auto call = [&](const auto& handler, const auto& remove) {
        if (stop) {
            return;
        }
        present = true;
        try {
            handler();
            ok = true;
        } catch (...) {
            // A handler that fails is dropped for good.
            const std::lock_guard guard(FSyncObj);
            remove();
            ok = false;
        }
    };
    if (callback) {
        call([&] { callback(sender, instance_id, message_id, iobuff, stop); }, [&] { FOnMessageCallb = nullptr; });
    }
    if (event) {
        call([&] { event(sender, instance_id, message_id, iobuff, stop); }, [&] { FOnMessageEvent = nullptr; });
    }
    if (notif) {
        call([&] { notif->message_received(instance_id, message_id, iobuff, stop); }, [&] { FNotifySink.reset(); });
    }
    return present && (ok || stop);
}

void TpipeServerUnix::serve(int socket, std::int32_t id) {
    const Descriptor connection(socket);
    set_thread_name("pipe client");
    if (const auto notif = sink()) {
        notif->client_connected(id);
    }
    std::int32_t message_id = 0;
    bool stop = false;
    OsError code = os_error::success;
    TBytes buffer;
    while (!stop) {
        code = ipc::receive_message(connection.get(), buffer, &FRequestShutdown);
        if (code != os_error::success) {
            break;
        }
        if (!dispatch_message(id, message_id, buffer, stop)) {
            code = cancelled;
            break;
        }
        ++message_id;
        if (!buffer.empty()) {
            code = ipc::send_message(connection.get(), buffer);
            if (code != os_error::success) {
                break;
            }
        }
    }
    set_error(code);
    ::shutdown(connection.get(), SHUT_RDWR);
    // Before the count changes, so that a waiter sees a shutdown, never a client that merely left.
    if (stop) {
        FRequestShutdown.set();
    }
    if (const auto notif = sink()) {
        notif->client_disconnected(id);
    }
    {
        const std::lock_guard guard(FSyncObj);
        --Fconnected;
    }
    Fnbi_changed.set();
    Fslot_freed.set();
}

EPipeStopResult TpipeServerUnix::stop(std::uint32_t wait_client_timeout) {
    // A listener that ended by itself, or on a request, left its socket and lock behind.
    const bool was_running = running();
    FRequestShutdown.set();
    const std::uint32_t step = wait_client_timeout < 8 ? 1 : wait_client_timeout / 8;
    std::uint64_t waited = 0;
    while (!FServerStopped.wait(std::chrono::milliseconds(step))) {
        if (waited > wait_client_timeout) {
            break;
        }
        waited += step;
    }
    const bool stopped = FServerStopped.is_set();
    // The listener ends at once on the request; the socket and the lock go with it.
    join_or_hand_over(std::move(Flistening));
    close_endpoint();
    if (!was_running) {
        return EPipeStopResult::error;
    }
    return stopped ? EPipeStopResult::signaled : EPipeStopResult::timeout;
}

EPipeWaitResult TpipeServerUnix::wait_until_done(bool keep_waiting_when_empty) {
    while (true) {
        const std::uint32_t timeout = inactivity_timeout();
        const bool keep = keep_waiting_when_empty && timeout != infinite_timeout_ms;
        std::array<TEvent*, 3> events{&FServerStopped, &FRequestShutdown, &Fnbi_changed};
        const TMultipleWait wait = wait_for_multiple(events, timeout, false);
        if (wait.result == EWaitResult::wr_signaled) {
            if (wait.signaled == &FServerStopped) {
                return EPipeWaitResult::stopped;
            }
            if (wait.signaled == &FRequestShutdown) {
                return EPipeWaitResult::shutdown_requested;
            }
            if (nb_instances() > 0 || keep) {
                continue;
            }
            return EPipeWaitResult::no_clients;
        }
        if (wait.result == EWaitResult::wr_timeout) {
            if (nb_instances() > 0) {
                continue;
            }
            return EPipeWaitResult::no_clients;
        }
        return EPipeWaitResult::failed;
    }
}

}  // namespace

std::shared_ptr<IPipeServer> new_pipe_server(std::string_view name) {
    return std::make_shared<TpipeServerUnix>(name);
}

}  // namespace zorv
