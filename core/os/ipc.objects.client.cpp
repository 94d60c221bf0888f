#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/base/task_group.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/path/utils.streams.hpp"
#include "core/platform/file_lock.hpp"

namespace zorv {

namespace {

constexpr OsError more_data = 234;

class TPipeClientUnix final : public IPipeClient, public std::enable_shared_from_this<TPipeClientUnix> {
public:
    explicit TPipeClientUnix(std::string_view name) : Fname_raw(name) {}

    [[nodiscard]] std::uint32_t error() const override {
        const std::lock_guard guard(Fsync);
        return Flast_error;
    }
    [[nodiscard]] bool connected() const override {
        const std::lock_guard guard(Fsync);
        return static_cast<bool>(Fsocket);
    }
    [[nodiscard]] bool server_is_root() const override {
        const std::lock_guard guard(Fsync);
        return Fsocket && Fserver.uid == 0;
    }
    [[nodiscard]] pid_t server_pid() const override {
        const std::lock_guard guard(Fsync);
        return Fsocket ? Fserver.pid : 0;
    }
    [[nodiscard]] std::string name() const override { return Fname_raw; }
    [[nodiscard]] std::uint32_t connect_timeout() const override {
        const std::lock_guard guard(Fsync);
        return Fconnect_timeout;
    }
    [[nodiscard]] std::uint32_t message_timeout() const override {
        const std::lock_guard guard(Fsync);
        return Fmessage_timeout;
    }
    void set_connect_timeout(std::uint32_t value) override {
        const std::lock_guard guard(Fsync);
        Fconnect_timeout = value;
    }
    void set_message_timeout(std::uint32_t value) override {
        const std::lock_guard guard(Fsync);
        Fmessage_timeout = value;
    }
    void set_socket_dir(std::string_view value) override {
        const std::lock_guard guard(Fsync);
        Fsocket_dir = value;
    }
    void set_peer_rule(TPipePeerRule rule) override {
        const std::lock_guard guard(Fsync);
        Fpeer_rule = std::move(rule);
    }
    void set_socket_dir_owner(uid_t owner) override {
        const std::lock_guard guard(Fsync);
        Fdir_owner = owner;
    }

    bool find_server() override;
    bool connect(bool overlapped) override;
    bool disconnect() override;
    std::uint32_t send_message(ByteView request, std::span<std::byte> response, std::size_t& response_size) override;
    bool send_message(ByteView request, TBytes& response) override;
    bool send_message(TStream& send_stream, TStream& recv_stream) override;
    void send_message_async(ByteView request, TIPMessageResponse completion) override;

private:
    [[nodiscard]] std::string folder() const { return Fsocket_dir.empty() ? default_socket_dir() : Fsocket_dir; }
    /// One attempt; the system's error otherwise.
    [[nodiscard]] OsError try_connect();
    [[nodiscard]] bool fail(OsError code) {
        Flast_error = code;
        set_last_os_error(code);
        return false;
    }

    mutable std::recursive_mutex Fsync;
    std::string Fname_raw;
    std::string Fsocket_dir;
    std::uint32_t Flast_error = 0;
    std::uint32_t Fconnect_timeout = 15000;
    std::uint32_t Fmessage_timeout = 3000;
    TPipePeerRule Fpeer_rule;
    uid_t Fdir_owner = ::geteuid();
    TPipePeer Fserver;
    Descriptor Fsocket;
    TaskGroup Fasync;
};

bool TPipeClientUnix::find_server() {
    const std::lock_guard guard(Fsync);
    const Descriptor dir = ipc::open_socket_dir(folder(), Fdir_owner, false);
    if (!dir) {
        return false;
    }
    // Asking the lock takes none and sends nothing: a server that counts its clients is not disturbed.
    const Descriptor lock(::openat(dir.get(), (Fname_raw + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return lock && is_locked_by_other(lock.get());
}

OsError TPipeClientUnix::try_connect() {
    const Descriptor dir = ipc::open_socket_dir(folder(), Fdir_owner, false);
    if (!dir) {
        return last_os_error();
    }
    const auto path = ipc::entry_path(dir, std::string(ipc::pipe_prefix) + Fname_raw);
    if (!path) {
        return last_os_error();
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    if (!socket || retry_on_interrupt([&] {
                       return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                   }) != 0) {
        return errno == ECONNREFUSED ? os_error::file_not_found : os_error_from_errno();
    }
    const TPipePeer peer = ipc::peer_of(socket.get());
    if (Fpeer_rule ? !Fpeer_rule(peer) : peer.uid != ::geteuid()) {
        return os_error::access_denied;
    }
    Fserver = peer;
    Fsocket = std::move(socket);
    return os_error::success;
}

bool TPipeClientUnix::connect(bool /*overlapped*/) {
    const std::lock_guard guard(Fsync);
    if (Fsocket) {
        return true;
    }
    const std::uint32_t timeout = Fconnect_timeout;
    THRTimeOut record;
    OsError code = os_error::file_not_found;
    const std::int32_t result = poll_with_backoff(
        record,
        [&](std::uint64_t, std::uint32_t, std::int32_t& outcome) {
            code = try_connect();
            if (code == os_error::success) {
                outcome = 1;
            } else if (is_access_denied(code) || code == os_error::invalid_name ||
                       code == os_error::filename_too_long) {
                outcome = -1;  // no later try can change this
            }
        },
        timeout, std::max<std::uint32_t>(timeout / 20, 1), 0);
    if (result == 1) {
        Flast_error = 0;
        return true;
    }
    return fail(code);
}

bool TPipeClientUnix::disconnect() {
    const std::lock_guard guard(Fsync);
    if (!Fsocket) {
        return true;
    }
    Fsocket.reset();
    return false;
}

bool TPipeClientUnix::send_message(ByteView request, TBytes& response) {
    if (request.empty()) {
        return false;
    }
    const std::lock_guard guard(Fsync);
    if (!connect(true)) {
        return false;
    }
    OsError code = ipc::send_message(Fsocket.get(), request);
    if (code == os_error::success) {
        code = ipc::receive_message(Fsocket.get(), response, nullptr);
    }
    if (code != os_error::success) {
        // After a broken exchange the connection is of no further use.
        Fsocket.reset();
        response.clear();
        return fail(code);
    }
    Flast_error = 0;
    return true;
}

std::uint32_t TPipeClientUnix::send_message(ByteView request, std::span<std::byte> response,
                                            std::size_t& response_size) {
    TBytes reply;
    if (!send_message(request, reply)) {
        return request.empty() ? os_error::invalid_parameter : error();
    }
    if (reply.size() > std::min(response.size(), response_size)) {
        static_cast<void>(fail(more_data));
        return more_data;
    }
    std::copy(reply.begin(), reply.end(), response.begin());
    response_size = reply.size();
    return os_error::success;
}

bool TPipeClientUnix::send_message(TStream& send_stream, TStream& recv_stream) {
    TBytes request(static_cast<std::size_t>(std::max<std::int64_t>(send_stream.remaining(), 0)));
    if (!read_bytes(send_stream, request)) {
        return false;
    }
    TBytes reply;
    if (!send_message(request, reply)) {
        return false;
    }
    write_exact(recv_stream, reply);
    return true;
}

void TPipeClientUnix::send_message_async(ByteView request, TIPMessageResponse completion) {
    Fasync.run("pipe send", [self = shared_from_this(), bytes = TBytes(request.begin(), request.end()),
                             completion = std::move(completion)](const std::stop_token&) {
        TBytes reply;
        const bool ok = self->send_message(bytes, reply);
        if (completion) {
            completion(self, reply, ok);
        }
    });
}

}  // namespace

std::shared_ptr<IPipeClient> new_pipe_client(std::string_view name) {
    return std::make_shared<TPipeClientUnix>(name);
}

}  // namespace zorv
