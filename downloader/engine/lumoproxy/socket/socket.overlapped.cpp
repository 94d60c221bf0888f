#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>

#include "core/base/format.hpp"
#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"

namespace zorv {
namespace {

constexpr std::string_view socket_category = "socket";
constexpr int invalid_handle = -1;

std::int64_t monotonic_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int32_t> port_text_number(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::int32_t address_port(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return 0;
}

// The numeric host, or the resolver's failure mapped to the socket codes.
std::int32_t numeric_host(const sockaddr* address, socklen_t length, std::string& host) {
    char text[NI_MAXHOST] = {};
    const int status = ::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (status != 0) {
        return static_cast<std::int32_t>(socket_error_from_resolver(status));
    }
    host = text;
    return 0;
}

void set_int_option(int descriptor, int level, int name, int value, bool& ok) {
    ok = ::setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

// An address as IPv6 bytes, an IPv4 one in its mapped form, so that both families compare; and its port.
std::optional<std::pair<in6_addr, std::int32_t>> mapped_endpoint(const sockaddr* address) {
    in6_addr bytes{};
    if (address->sa_family == AF_INET) {
        bytes.s6_addr[10] = 0xff;
        bytes.s6_addr[11] = 0xff;
        std::memcpy(&bytes.s6_addr[12], &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else {
        return std::nullopt;
    }
    return std::pair{bytes, address_port(address)};
}

bool same_address(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_machine_address(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127)) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr) {
            const auto own = mapped_endpoint(entry->ifa_addr);
            found = own && same_address(own->first, address);
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

bool address_reaches_listener(const sockaddr* address, const izorv_socket& listener) {
    sockaddr_storage bound_address{};
    socklen_t length = sizeof bound_address;
    const std::uint64_t descriptor = listener.fd();
    if (descriptor == ~std::uint64_t{0} ||
        ::getsockname(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&bound_address), &length) != 0) {
        return false;
    }
    const auto target = mapped_endpoint(address);
    const auto bound = mapped_endpoint(reinterpret_cast<const sockaddr*>(&bound_address));
    if (!target || !bound || target->second != bound->second) {
        return false;
    }
    const in6_addr any_v4 = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}}};
    if (IN6_IS_ADDR_UNSPECIFIED(&bound->first) || same_address(bound->first, any_v4)) {
        return is_machine_address(target->first);
    }
    return same_address(target->first, bound->first);
}

Tzorv_socket::Tzorv_socket(bool is_ipv6) : fipv6(is_ipv6) {}

std::shared_ptr<Tzorv_socket> Tzorv_socket::create_accept(const izorv_socket_ref& from_socket) {
    auto socket = std::make_shared<Tzorv_socket>(from_socket && from_socket->ipv6());
    socket->init_accept(from_socket);
    return socket;
}

Tzorv_socket::~Tzorv_socket() {
    close(true);
}

std::string Tzorv_socket::ip_and_port() const {
    return fhost_ip + ":" + std::to_string(fport_number);
}

std::string Tzorv_socket::host_and_port() const {
    return fhost + ":" + std::to_string(fport_number);
}

std::uint64_t Tzorv_socket::fd() const {
    const int descriptor = ffd;
    return descriptor < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(descriptor);
}

bool Tzorv_socket::is_listening() const {
    int value = 0;
    socklen_t length = sizeof value;
    return ffd >= 0 && ::getsockopt(ffd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

std::int32_t Tzorv_socket::connect_time() const {
    if (ffd < 0 || fconnected_at < 0) {
        return -1;
    }
    return static_cast<std::int32_t>(monotonic_seconds() - fconnected_at);
}

std::int32_t Tzorv_socket::buffer_option(int name) {
    int value = 0;
    socklen_t length = sizeof value;
    if (ffd < 0 || ::getsockopt(ffd, SOL_SOCKET, name, &value, &length) != 0) {
        fetch_last_error();
        return -1;
    }
    return value;
}

void Tzorv_socket::set_buffer_option(int name, std::int32_t size) {
    if (ffd >= 0 && !Fis_shutdown) {
        static_cast<void>(::setsockopt(ffd, SOL_SOCKET, name, &size, sizeof size));
    }
}

std::int32_t Tzorv_socket::send_buffer_size() {
    return buffer_option(SO_SNDBUF);
}

void Tzorv_socket::set_send_buffer_size(std::int32_t size) {
    set_buffer_option(SO_SNDBUF, size);
}

std::int32_t Tzorv_socket::recv_buffer_size() {
    return buffer_option(SO_RCVBUF);
}

void Tzorv_socket::set_recv_buffer_size(std::int32_t size) {
    set_buffer_option(SO_RCVBUF, size);
}

std::int32_t Tzorv_socket::fetch_last_error(int error) {
    fsocket_error = static_cast<std::int32_t>(socket_error_from_errno(error));
    return fsocket_error;
}

std::int32_t Tzorv_socket::fetch_last_error() {
    return fetch_last_error(errno);
}

bool Tzorv_socket::read_buffer_sizes() {
    for (auto [option, field] : {std::pair{SO_RCVBUF, &frecv_buffer_size}, std::pair{SO_SNDBUF, &fsend_buffer_size}}) {
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(ffd, SOL_SOCKET, option, &value, &length) != 0) {
            if (errno == EBADF || errno == ENOTSOCK) {
                return false;
            }
            value = 32768;
        }
        *field = value;
    }
    return true;
}

bool Tzorv_socket::bind_to(std::string_view hostname, std::int32_t portnum, std::int32_t backlog) {
    if (portnum < 0 || portnum > 65535) {
        AddLog(LK_ERROR, "Port number is invalid: %d", make_format_args(portnum));
        fsocket_error = static_cast<std::int32_t>(os_error::wsa_invalid);
        return false;
    }
    return bind_to(hostname, std::to_string(portnum), backlog);
}

bool Tzorv_socket::bind_to(std::string_view hostname, std::string_view portdesc, std::int32_t backlog) {
    if (ffd >= 0) {
        AddLog(LK_DEBUG, "Trying to bind already bound socket %d", make_format_args(static_cast<int>(ffd)));
        return true;
    }
    fhost = hostname;
    fport = portdesc;
    fport_number = port_text_number(portdesc).value_or(-1);
    fsocket_error = 0;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    const int family = fipv6 ? AF_INET6 : AF_INET;
    hints.ai_family = hostname.empty() ? family : AF_UNSPEC;
    addrinfo* list = nullptr;
    const std::string host_text(hostname);
    const std::string port_text(portdesc);
    if (const int status =
            ::getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), port_text.c_str(), &hints, &list);
        status != 0) {
        feai_error = static_cast<std::int32_t>(socket_error_from_resolver(status));
        fsocket_error = feai_error;
        AddLog(LK_ERROR, "Can not resolve %s: GetAddrInfo error %s",
               make_format_args(host_text, last_error_text(true)));
        return false;
    }
    int bound = invalid_handle;
    bool in_use = false;
    for (const addrinfo* entry = list; entry != nullptr && bound < 0 && !in_use; entry = entry->ai_next) {
        if (entry->ai_family != family) {
            continue;
        }
        fport_number = address_port(entry->ai_addr);
        if (const std::int32_t error = numeric_host(entry->ai_addr, entry->ai_addrlen, fhost_ip); error != 0) {
            feai_error = error;
            AddLog(LK_DEBUG, "Unable to get IP string from rp.ai_addr");
            continue;
        }
        const int descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            fetch_last_error();
            continue;
        }
        const int one = 1;
        static_cast<void>(::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
        if (::bind(descriptor, entry->ai_addr, entry->ai_addrlen) == 0) {
            bound = descriptor;
            break;
        }
        in_use = errno == EADDRINUSE;
        fetch_last_error();
        ::close(descriptor);
    }
    ::freeaddrinfo(list);
    if (in_use) {
        return false;
    }
    if (bound < 0) {
        fsocket_error = static_cast<std::int32_t>(os_error::wsa_no_more);
        return false;
    }
    return listen_on(bound, backlog);
}

bool Tzorv_socket::listen_on(int descriptor, std::int32_t backlog) {
    ffd = descriptor;
    Fis_shutdown = false;
    if (retry_on_interrupt([&] { return ::listen(descriptor, backlog); }) != 0) {
        fetch_last_error();
        close(true);
        return false;
    }
    if (fport_number == 0) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            fport_number = address_port(reinterpret_cast<const sockaddr*>(&address));
            fport = std::to_string(fport_number);
        }
    }
    return true;
}

bool Tzorv_socket::connect_to(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) {
    return do_connect(host, port, cache);
}

bool Tzorv_socket::connect_to(std::string_view host, std::int32_t port_num, const iaddrinfo_cache_ref& cache) {
    return do_connect(host, std::to_string(port_num), cache);
}

bool Tzorv_socket::do_connect(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) {
    if (ffd >= 0) {
        return true;
    }
    fsocket_error = 0;
    fhost = host;
    fport = port;
    TAddrInfoList list;
    const bool stored = cache && cache->find_cache(host, port, list, false) == 0 && list;
    const std::int32_t status = stored  ? 0
                                : cache ? cache->find_cache(host, port, list, true)
                                        : resolve_stream_addresses(host, port, list);
    feai_error = status;
    if (status != 0 || !list) {
        // Callers compare `last_error` too, so a failed resolution is stored in both places.
        fsocket_error = status;
        AddLog(LK_INFO, "Can not resolve %s: %s", make_format_args(fhost, last_error_text(true)));
        return false;
    }
    if (connect_any(*list)) {
        return true;
    }
    if (!stored) {
        return false;
    }
    // The entry is kept for the cache's lifetime, whatever the name's own: a host that moved is looked up once more,
    // and its new addresses tried, before the connection fails.
    cache->forget(host, port, list);
    TAddrInfoList fresh;
    if (cache->find_cache(host, port, fresh, true) != 0 || !fresh || *fresh == *list) {
        return false;
    }
    AddLog(LK_INFO, "No stored address of %s answered; trying those it has now", make_format_args(fhost));
    fsocket_error = 0;
    feai_error = 0;
    return connect_any(*fresh);
}

bool Tzorv_socket::connect_any(const std::vector<TAddrInfoEntry>& list) {
    for (std::size_t index = 0; index < list.size(); ++index) {
        const TAddrInfoEntry& entry = list[index];
        const auto* address = reinterpret_cast<const sockaddr*>(entry.address.data());
        const auto length = static_cast<socklen_t>(entry.address.size());
        if (const std::int32_t error = numeric_host(address, length, fhost_ip); error != 0) {
            feai_error = error;
            AddLog(LK_ERROR, "Failed to get the host name from the socket structure: %s",
                   make_format_args(last_error_text(true)));
            continue;
        }
        fport_number = address_port(address);
        const int descriptor = ::socket(entry.family, entry.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.protocol);
        if (descriptor < 0) {
            fetch_last_error();
            continue;
        }
        // A new descriptor starts open: the shut-down mark of a failed attempt belongs to that attempt alone.
        ffd = descriptor;
        Fis_shutdown = false;
        if (retry_on_interrupt([&] { return ::connect(descriptor, address, length); }) != 0 && errno != EINPROGRESS) {
            fetch_last_error();
            close(true);
            continue;
        }
        fsocket_error = 0;
        pollfd waiting{descriptor, POLLOUT, 0};
        const int ready = socket_fibers::wait_descriptors({&waiting, 1}, std::chrono::milliseconds(fdata_timeout));
        if (ready == 0) {
            if (index + 1 < list.size()) {
                AddLog(LK_INFO, "Could not connect to [%s]:%s : Operation timed out (%d ms).",
                       make_format_args(fhost_ip, fport_number, fdata_timeout));
            } else {
                fsocket_error = static_cast<std::int32_t>(os_error::wsa_timed_out);
            }
            close(true);
            continue;
        }
        if (ready < 0) {
            fetch_last_error();
            AddLog(LK_ERROR, "Could not poll/select to [%s]:%s : %s;",
                   make_format_args(fhost_ip, fport_number, last_error_text(true)));
            close(true);
            continue;
        }
        int state = 0;
        socklen_t state_length = sizeof state;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &state, &state_length) != 0) {
            fetch_last_error();
            AddLog(LK_WARNING, "Could not get the state of the connection to [%s]:%d : %s; dropping connection.",
                   make_format_args(fhost_ip, fport_number, last_error_text(true)));
            close(true);
            continue;
        }
        if (state != 0) {
            fetch_last_error(state);
            AddLog(LK_ERROR, "Could not connect to [%s]:%s: %s;",
                   make_format_args(fhost_ip, fport_number, last_error_text(true)));
            close(true);
            continue;
        }
        connected(descriptor);
        bool ok = true;
        set_int_option(descriptor, SOL_SOCKET, SO_REUSEADDR, 1, ok);
        if (!ok) {
            AddLog(LK_WARNING, "Setting SO_REUSEADDR on socket %d failed. %s",
                   make_format_args(descriptor, os_error_message(socket_error_from_errno(errno))));
        }
        return true;
    }
    return false;
}

// Options of every accepted or connected socket. A plain close already delivers queued data, so no linger.
void Tzorv_socket::connected(int descriptor) {
    ffd = descriptor;
    fconnected_at = monotonic_seconds();
    bool ok = true;
    set_int_option(descriptor, IPPROTO_TCP, TCP_NODELAY, 1, ok);
    if (!ok) {
        fetch_last_error();
        AddLog(LK_WARNING, "Failed to disable TCP coalescence for socket %d (%d:%s)",
               make_format_args(descriptor, fsocket_error.load(),
                                os_error_message(static_cast<OsError>(fsocket_error.load()))));
    }
}

void Tzorv_socket::init_accept(const izorv_socket_ref& listening_socket) {
    flistener = listening_socket;
    if (!listening_socket) {
        return;
    }
    set_log_group(listening_socket->log_object().log_group());
    if (listening_socket->is_shutdown()) {
        AddLog(LK_ERROR, "Listening socket was shutdown before calling Accept()", socket_category);
    }
    if (ffd >= 0) {
        AddLog(LK_ERROR, "Accept() can't be called on a initialized socket", socket_category);
        return;
    }
    fdata_timeout = listening_socket->data_timeout();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int descriptor = retry_on_interrupt([&] {
        return ::accept4(static_cast<int>(listening_socket->fd()), reinterpret_cast<sockaddr*>(&address), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
    if (descriptor < 0) {
        fetch_last_error();
        AddLog(LK_ERROR, "Accept() failed. Reason: %s", make_format_args(last_error_text(true)), socket_category);
        return;
    }
    ffd = descriptor;
    set_peer_address(&address, static_cast<std::int32_t>(length));
    fnon_blocking = listening_socket->non_blocking();
    read_buffer_sizes();
}

void Tzorv_socket::process_acceptEx_Data(int descriptor, std::int64_t alloc_size, std::int64_t /*transfert_size*/) {
    fsocket_error = 0;
    connected(descriptor);
    if (alloc_size - 64 <= 0) {
        fsocket_error = static_cast<std::int32_t>(os_error::invalid_data);
        return;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        set_peer_address(&address, static_cast<std::int32_t>(length));
    }
    read_buffer_sizes();
}

void Tzorv_socket::set_peer_address(const void* addr, std::int32_t len) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    const auto* address = static_cast<const sockaddr*>(addr);
    const int status = ::getnameinfo(address, static_cast<socklen_t>(len), host, sizeof host, service, sizeof service,
                                     NI_NUMERICHOST | NI_NUMERICSERV);
    if (status != 0) {
        feai_error = static_cast<std::int32_t>(socket_error_from_resolver(status));
        AddLog(LK_WARNING, "Can not read host_ip: %s", make_format_args(last_error_text(true)));
        fhost_ip.clear();
        fport.clear();
    } else {
        fhost_ip = host;
        fport = service;
    }
    fhost = fhost_ip;
    fport_number = port_text_number(fport).value_or(address_port(address));
}

izorv_socket_ref Tzorv_socket::do_accept(std::uint32_t timeout) {
    if (ffd < 0 || Fis_shutdown) {
        return nullptr;
    }
    pollfd entry{ffd, POLLIN, 0};
    const int ready = socket_fibers::wait_descriptors({&entry, 1}, std::chrono::milliseconds(timeout));
    if (ready == 0) {
        fsocket_error = static_cast<std::int32_t>(os_error::wsa_timed_out);
        AddLog(LK_WARNING, "WSAPoll() Timed out. No activity after %d mS.", make_format_args(timeout), socket_category);
        return nullptr;
    }
    if (ready < 0) {
        fetch_last_error();
        AddLog(LK_ERROR, "WSAPoll() error: %s.", make_format_args(last_error_text(true)), socket_category);
        return nullptr;
    }
    fsocket_error = 0;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        Fis_shutdown = (entry.revents & POLLHUP) != 0;
        AddLog(LK_ERROR, "WSAPoll() error, socket hung up: %s.", make_format_args(last_error_text(true)),
               socket_category);
        return nullptr;
    }
    auto accepted = create_accept(shared_from_this());
    return accepted->is_valid() ? accepted : nullptr;
}

std::vector<izorv_socket_ref> Tzorv_socket::do_accept(const std::vector<izorv_socket_ref>& list,
                                                      std::uint32_t timeout) {
    std::vector<izorv_socket_ref> result;
    std::vector<pollfd> entries;
    std::vector<izorv_socket_ref> polled;
    for (const auto& listener : list) {
        if (listener && listener->is_valid()) {
            entries.push_back({static_cast<int>(listener->fd()), POLLIN, 0});
            polled.push_back(listener);
        }
    }
    if (entries.empty()) {
        return result;
    }
    const int ready = socket_fibers::wait_descriptors(entries, std::chrono::milliseconds(timeout));
    if (ready == 0) {
        AddLog(LK_WARNING, "WSAPoll() Timed out. No activity after %d mS.", make_format_args(timeout), socket_category);
        return result;
    }
    if (ready < 0) {
        fetch_last_error();
        AddLog(LK_ERROR, "WSAPoll() error: %s.", make_format_args(last_error_text(true)), socket_category);
        return result;
    }
    fsocket_error = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents != 0) {
            auto accepted = create_accept(polled[i]);
            if (accepted->is_valid()) {
                result.push_back(accepted);
            }
        }
    }
    if (result.empty()) {
        fsocket_error = static_cast<std::int32_t>(os_error::wsa_bad_descriptor);
    }
    return result;
}

bool Tzorv_socket::set_opt(std::int32_t level, std::int32_t optname, const void* optval, std::uint32_t optlen) {
    if (ffd < 0 || Fis_shutdown) {
        return false;
    }
    if (::setsockopt(ffd, level, optname, optval, optlen) != 0) {
        fetch_last_error();
        return false;
    }
    return true;
}

bool Tzorv_socket::use_ssl(const issl_connector_ref& cnx) {
    if (ffd < 0 || (cnx == nullptr) == (Fssl == nullptr)) {
        return false;
    }
    Fssl = cnx;
    return true;
}

bool Tzorv_socket::have_ssl(issl_connector_ref& cnx) const {
    cnx = Fssl;
    return cnx != nullptr;
}

bool Tzorv_socket::leads_to(const izorv_socket& listener) const {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ffd >= 0 && ::getpeername(ffd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
           address_reaches_listener(reinterpret_cast<const sockaddr*>(&peer), listener);
}

bool Tzorv_socket::have_listening_socket(izorv_socket_ref& socket) const {
    socket = flistener;
    return socket != nullptr;
}

bool Tzorv_socket::do_shutdown(bool do_call) {
    if (Fis_shutdown || ffd < 0) {
        return true;
    }
    Fis_shutdown = true;
    if (!do_call) {
        return false;
    }
    if (const issl_connector_ref tls = Fssl) {
        tls->shutdown(*this);
    }
    if (::shutdown(ffd, SHUT_RDWR) == 0) {
        return true;
    }
    if (fsocket_error == 0) {
        fetch_last_error();
    }
    return false;
}

void Tzorv_socket::close(bool call_shutdown) {
    if (ffd < 0) {
        return;
    }
    if (call_shutdown) {
        do_shutdown(true);
    }
    ::close(ffd.exchange(invalid_handle));
}

void Tzorv_socket::interrupt() noexcept {
    if (const int descriptor = ffd; descriptor >= 0) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}

std::string Tzorv_socket::description(bool include_hp) const {
    const std::string handle = ffd < 0 ? std::string("INVALID") : std::to_string(static_cast<int>(ffd));
    return include_hp ? format_text("[%s] - %s", handle, host_and_port()) : handle;
}

std::string Tzorv_socket::last_error_text(bool with_code) {
    using socket_core::system_error_text;
    std::int32_t& e = feai_error;
    std::int32_t s = fsocket_error;
    const ScopeExit keep([&] { fsocket_error = s; });
    if (e == 0 && s == 0) {
        return "[SUCCESS]";
    }
    if (e == 0) {
        return with_code ? format_text("%d \"%s\"", s, system_error_text(s)) : system_error_text(s);
    }
    if (e <= 10000) {
        if (s == 0) {
            s = e;
        }
        const std::string text = system_error_text(e);
        return with_code ? format_text("(EAI_ %d) \"%s\"", e, text) : text;
    }
    if (s == 0) {
        s = std::exchange(e, 0);
        return with_code ? format_text("%d \"%s\"", s, system_error_text(s)) : system_error_text(s);
    }
    if (with_code) {
        return format_text("(EAI %d) \"%s\", (errno %d) \"%s\"", e, system_error_text(e), s, system_error_text(s));
    }
    return format_text("EAI: \"%s\", errno: \"%s\"", system_error_text(e), system_error_text(s));
}

bool Tzorv_socket::last_io_duration(THRTimeStamp& d) const {
    if (flastio_ticks < 0) {
        return false;
    }
    d = THRTimeStamp::Create(flastio_ticks);
    return true;
}

namespace socket_zorv {

izorv_socket_ref new_socket(bool is_ipv6) {
    return std::make_shared<Tzorv_socket>(is_ipv6);
}

}  // namespace socket_zorv
}  // namespace zorv
