#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/os/ipc.objects.hpp"

namespace zorv {

namespace {

constexpr OsError invalid_data = os_error::invalid_data;
constexpr OsError cancelled = 1223;
constexpr std::size_t packet_with_more = ipc::packet_payload + 1;

std::string absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Makes the missing folders of an absolute path, 0700 each.
bool make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            set_last_os_error(os_error_from_errno());
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

}  // namespace

std::string default_socket_dir() {
    if (std::string runtime = absolute_variable("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return runtime + "/zorv";
    }
    std::string cache = absolute_variable("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = absolute_variable("HOME");
        cache = (home.empty() ? std::string("/tmp") : home) + "/.cache";
    }
    return cache + "/zorv/run";
}

namespace ipc {

Descriptor open_socket_dir(std::string_view folder, uid_t owner, bool create) {
    const std::string path(folder);
    if (path.empty() || path[0] != '/') {
        set_last_os_error(os_error::invalid_name);
        return {};
    }
    if (create && ::access(path.c_str(), F_OK) != 0 && !make_folders(path)) {
        return {};
    }
    Descriptor handle = Descriptor::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!handle) {
        // A link or a file in the folder's place is refused as another owner's folder is.
        if (errno == ELOOP || errno == ENOTDIR) {
            set_last_os_error(os_error::access_denied);
        }
        return {};
    }
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != owner ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        set_last_os_error(os_error::access_denied);
        return {};
    }
    return handle;
}

std::optional<std::string> entry_path(const Descriptor& folder, std::string_view entry) {
    if (entry.empty() || entry.find('/') != std::string_view::npos || entry.find('\0') != std::string_view::npos) {
        set_last_os_error(os_error::invalid_name);
        return std::nullopt;
    }
    std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + std::string(entry);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        set_last_os_error(os_error::filename_too_long);
        return std::nullopt;
    }
    return path;
}

TPipePeer peer_of(int socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        // Nobody matches an unknown peer.
        return {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    }
    return {credentials.pid, credentials.uid, credentials.gid};
}

OsError send_message(int socket, ByteView message) {
    std::array<std::byte, packet_with_more> packet{};
    do {
        const std::size_t part = std::min(message.size(), packet_payload);
        const bool more = message.size() > packet_payload;
        std::copy_n(message.begin(), part, packet.begin());
        const std::size_t length = more ? packet_with_more : part;
        const ssize_t sent = retry_on_interrupt([&] { return ::send(socket, packet.data(), length, MSG_NOSIGNAL); });
        if (sent != static_cast<ssize_t>(length)) {
            return sent < 0 ? os_error_from_errno(errno, Transfer::write) : os_error::write_fault;
        }
        message = message.subspan(part);
    } while (!message.empty());
    return os_error::success;
}

OsError receive_message(int socket, TBytes& message, const TEvent* cancel) {
    message.clear();
    std::array<std::byte, packet_with_more> packet{};
    while (true) {
        std::array<pollfd, 2> waits{{{socket, POLLIN, 0}, {cancel != nullptr ? cancel->handle() : -1, POLLIN, 0}}};
        if (poll_descriptors(waits, no_timeout) < 0) {
            return os_error_from_errno();
        }
        if ((waits[1].revents & POLLIN) != 0) {
            return cancelled;
        }
        // MSG_TRUNC answers the packet's real length, so that a packet beyond the framing is seen.
        const ssize_t received =
            retry_on_interrupt([&] { return ::recv(socket, packet.data(), packet.size(), MSG_TRUNC); });
        if (received < 0) {
            return errno == ECONNRESET ? os_error::broken_pipe : os_error_from_errno();
        }
        if (received == 0) {
            return os_error::broken_pipe;
        }
        const auto length = static_cast<std::size_t>(received);
        if (length > packet_with_more) {
            return invalid_data;
        }
        const std::size_t part = std::min(length, packet_payload);
        if (message.size() + part > max_message_size) {
            return invalid_data;
        }
        message.insert(message.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(part));
        if (length < packet_with_more) {
            return os_error::success;
        }
    }
}

}  // namespace ipc

}  // namespace zorv
