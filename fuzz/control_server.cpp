// The proxy's control server as a controller drives it: an input is a run of frames (an 80-byte header, then as much
// of its data as the header asks for) that arrive on one connection. Each frame is signed with the server's own key,
// made in a private home, so that every command passes the signature check and reaches its handler. Commands that
// would open listeners, start HTTPS or change the machine's trust store are turned into their read-only forms.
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

#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"

namespace {

using namespace zorv;

struct Fixture {
    std::shared_ptr<Tproxy_server> server;
    Tproxy_global_settings settings;
    izorv_socket_ref listener;
};

Fixture& fixture() {
    static Fixture made = [] {
        char folder[] = "/tmp/zorv-control-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            ::setenv(name, (std::string(folder) + "/" + name).c_str(), 1);
        }
        Fixture f;
        f.server = new_proxy_server(nullptr, Tproxy_command_line{}, nullptr);
        if (!f.server) {
            std::abort();
        }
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
    std::jthread controller([&wire, port = f.listener->port_number()] {
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            std::jthread reader([peer] {
                char sink[65536];
                while (::recv(peer, sink, sizeof sink, 0) > 0) {
                }
            });
            for (std::size_t sent = 0; sent < wire.size();) {
                const ssize_t n = ::send(peer, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(peer, SHUT_WR);
        }
        ::close(peer);
    });
    if (const izorv_socket_ref socket = f.listener->do_accept(10000)) {
        (void)serve_proxy_api(*f.server, socket);
        socket->close(false);
    }
    return 0;
}
