// The proxy's control server as a controller drives it: an input is a run of frames (an 80-byte header, then as much
// of its data as the header asks for) that arrive on one connection. Each frame is signed with the server's own key,
// made in a private home, so that every command passes the signature check and reaches its handler. The proxy runs
// and has stored three exchanges with a local origin (a gzip body, a chunked body and a form POST), so that lists,
// searches and peeks have data to read. Commands that would stop the proxy, start HTTPS, drop the stored exchanges or
// change the machine's trust store are turned into their read-only forms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>

#include "core/base/strings.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"

namespace {

using namespace zorv;

struct Fixture {
    std::shared_ptr<Tproxy_server> server;
    Tproxy_global_settings settings;
    izorv_socket_ref listener;
};

// A loopback socket listening on a port of its own; the port.
int listening_socket(std::uint16_t& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 16) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    port = ntohs(address.sin_port);
    return socket;
}

int connected_to(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

void send_all(int socket, std::string_view bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string receive_all(int socket) {
    std::string received;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// The origin: every connection gets one answer by the path it asked for, then the end of the connection.
void serve_origin(int listening) {
    static constexpr char gzip_body[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x4a\x4c\x49\x2c\x52\x48\xca\x4f\xa9\x54\x28\x1a\x6e\x4c\x00\xbd"
        "\x51\x87\x35\xdc\x00\x00\x00";
    for (;;) {
        const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        for (ssize_t n = 0;
             request.find("\r\n\r\n") == std::string::npos && (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) {
            request.append(buffer, static_cast<std::size_t>(n));
        }
        if (request.find(" /gz ") != std::string::npos) {
            send_all(peer,
                     "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Encoding: gzip\r\nContent-Length: 34\r\n"
                     "Connection: close\r\n\r\n");
            send_all(peer, std::string_view(gzip_body, sizeof gzip_body - 1));
        } else {
            send_all(peer,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     "8\r\n#EXTM3U\n\r\n9\r\nseg1.ts\n\r\n0\r\n\r\n");
        }
        ::shutdown(peer, SHUT_WR);
        (void)receive_all(peer);
        ::close(peer);
    }
}

// Three exchanges through the proxy at `proxy`, each on a connection of its own.
void browse(std::uint16_t proxy, std::uint16_t origin) {
    // A name: numeric hosts are tunnelled unread.
    const std::string host = "localhost:" + std::to_string(origin);
    for (const std::string_view request :
         {"GET http://{HOST}/gz HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n",
          "GET http://{HOST}/list.m3u8?a=1 HTTP/1.1\r\nHost: {HOST}\r\nReferer: http://{HOST}/page\r\n"
          "Connection: close\r\n\r\n",
          "POST http://{HOST}/form HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 17\r\nConnection: close\r\n\r\nq=1&path=%2Fv%2F1"}) {
        const int socket = connected_to(proxy);
        if (socket < 0) {
            std::abort();
        }
        // A browser that keeps its side open until the answer is complete; the proxy ends the connection.
        const timeval limit{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        send_all(socket, replace_all(request, "{HOST}", host));
        (void)receive_all(socket);
        ::close(socket);
    }
}

Fixture& fixture() {
    static Fixture made = [] {
        const char* scratch = std::getenv("TMPDIR");
        std::string folder = std::string(scratch != nullptr ? scratch : "/tmp") + "/zorv-control-fuzz-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            ::setenv(name, (folder + "/" + name).c_str(), 1);
        }
        Fixture f;
        f.server = new_proxy_server(nullptr, Tproxy_command_line{}, new_proxy_client_factory());
        if (!f.server) {
            std::abort();
        }
        std::uint16_t origin = 0;
        std::thread(serve_origin, listening_socket(origin)).detach();
        std::uint16_t proxy = 0;
        ::close(listening_socket(proxy));
        f.server->config()->set(&Tproxy_global_settings::listen_list, std::vector<TListenSlot>{{"127.0.0.1", proxy}});
        if (f.server->proxy_start() != eproxy_state::proxy_running) {
            std::abort();
        }
        browse(proxy, origin);
        f.settings = f.server->config()->stored();
        f.listener = socket_zorv::new_socket(false);
        if (!f.listener->bind_to("127.0.0.1", "0", 16)) {
            std::abort();
        }
        return f;
    }();
    return made;
}

// Read-only forms of the commands that reach outside the process.
void tame(tproxy_command_header& header) {
    switch (static_cast<eproxy_command_op>(header.opcode)) {
        case eproxy_command_op::proxy_command_startstop:
            header.param1 = header.param1 > 2 ? header.param1 : 2;  // state only; above 2 is refused
            header.param4 = 0;
            break;
        case eproxy_command_op::proxy_command_CA_install:
            header.param1 = header.param1 == 2 ? 0 : header.param1;
            break;
        case eproxy_command_op::proxy_command_purge_clients_list:
            header.param1 = 0;  // statistics only
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    const TProxyApiKey& key = f.server->api_key();
    f.server->config()->config(f.settings);
    f.server->load_bypass_hosts();

    std::string wire;
    std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(data), size);
    while (rest.size() >= proxy_command_header_size) {
        tproxy_command_header header = tproxy_command_header::from_bytes(rest.first<proxy_command_header_size>());
        rest = rest.subspan(proxy_command_header_size);
        tame(header);
        const std::size_t length = std::min<std::size_t>(header.data_length, rest.size());
        const std::span<const std::byte> payload = rest.first(length);
        rest = rest.subspan(length);
        header.data_length = static_cast<std::uint32_t>(length);
        header.sign_data(key, payload);
        header.sign(key);
        const auto head = header.to_bytes();
        wire.append(reinterpret_cast<const char*>(head.data()), head.size());
        wire.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    if (wire.empty()) {
        return 0;
    }

    // The controller writes everything, says it is done, and reads the replies until the server closes.
    std::jthread controller([&wire, port = static_cast<std::uint16_t>(f.listener->port_number())] {
        const int peer = connected_to(port);
        if (peer < 0) {
            return;
        }
        std::jthread reader([peer] { (void)receive_all(peer); });
        send_all(peer, wire);
        ::shutdown(peer, SHUT_WR);
        reader.join();
        ::close(peer);
    });
    if (const izorv_socket_ref socket = f.listener->do_accept(10000)) {
        (void)serve_proxy_api(*f.server, socket);
        socket->close(false);
    }
    return 0;
}
