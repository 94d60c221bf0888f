#include "downloader/engine/lumoproxy/socket/socket.dns_cache.resolver.hpp"

#include <ares.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* resolver_file = "/etc/resolv.conf";

void apply_options(std::string_view text, TResolverTimes& times) {
    for (const std::string_view word : split(text, " \t", EmptyPieces::drop)) {
        const auto value = [&](std::string_view name) {
            return word.starts_with(name) ? parse_integer<std::int32_t>(word.substr(name.size())) : std::nullopt;
        };
        // The system resolver's own bounds.
        if (const auto seconds = value("timeout:")) {
            times.timeout_sec = std::clamp(*seconds, 1, 30);
        } else if (const auto attempts = value("attempts:")) {
            times.attempts = std::clamp(*attempts, 1, 5);
        }
    }
}

/// The socket code of a failed lookup, through the resolver code that the system's own lookup gives for it.
std::int32_t lookup_error(int status) {
    int code = EAI_AGAIN;  // time-outs, refusals and failures of the servers: worth another try later
    switch (status) {
        case ARES_ENOTFOUND:
        case ARES_EBADNAME:
        case ARES_ENONAME:
            code = EAI_NONAME;
            break;
        case ARES_ENODATA:
            code = EAI_NODATA;
            break;
        case ARES_ENOMEM:
            code = EAI_MEMORY;
            break;
        case ARES_EFORMERR:
        case ARES_ENOTIMP:
        case ARES_EBADRESP:
            code = EAI_FAIL;
            break;
        case ARES_ESERVICE:
            code = EAI_SERVICE;
            break;
        default:
            break;
    }
    return static_cast<std::int32_t>(socket_error_from_resolver(code));
}

/// IPv4 first: a host that offers both is reached over IPv4 where IPv6 has no route.
void ipv4_first(std::vector<TAddrInfoEntry>& entries) {
    // The iterator form: clang's ranges reject the subrange that the range form answers.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const TAddrInfoEntry& entry) { return entry.family == AF_INET; });
}

TAddrInfoList stream_addresses(const ares_addrinfo* answer) {
    auto entries = std::make_shared<std::vector<TAddrInfoEntry>>();
    for (const ares_addrinfo_node* node = answer != nullptr ? answer->nodes : nullptr; node != nullptr;
         node = node->ai_next) {
        if (node->ai_family != AF_INET && node->ai_family != AF_INET6) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(node->ai_addr);
        entries->push_back(
            {node->ai_family, SOCK_STREAM, IPPROTO_TCP, std::vector<std::byte>(bytes, bytes + node->ai_addrlen)});
    }
    ipv4_first(*entries);
    return entries;
}

// The resolver's socket calls. Sockets opened through them get none of the library's own settings, so they are set
// here: non-blocking, none for the programs that the proxy starts, and a large receive buffer, as answers to a page's
// many names come in bursts.
//
// A connected datagram socket reports the refusal of an earlier datagram (a server's "port unreachable") on the next
// send, which then does not go out: the library would move only the query of that send on to the next server, and the
// earlier one would wait out its time-out on a socket that has nothing left to report. Sent again, the datagram gets
// its own refusal, which the next read reports, and the library moves every query of that server on at once, as the
// system's lookup does.
ares_socket_t open_socket(int family, int type, int protocol, void* /*data*/) {
    const ares_socket_t socket = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (socket != ARES_SOCKET_BAD && type == SOCK_DGRAM) {
        // Answers to a page's many names come in bursts.
        const int size = 1 << 20;
        (void)::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    } else if (socket != ARES_SOCKET_BAD && type == SOCK_STREAM) {
        const int on = 1;
        (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return socket;
}

int close_socket(ares_socket_t socket, void* /*data*/) {
    return ::close(socket);
}

int connect_socket(ares_socket_t socket, const sockaddr* address, ares_socklen_t length, void* /*data*/) {
    return ::connect(socket, address, length);
}

ares_ssize_t receive_from(ares_socket_t socket, void* buffer, std::size_t size, int flags, sockaddr* from,
                          ares_socklen_t* from_length, void* /*data*/) {
    return ::recvfrom(socket, buffer, size, flags, from, from_length);
}

ares_ssize_t send_pieces(ares_socket_t socket, const iovec* pieces, int count, void* /*data*/) {
    ares_ssize_t sent = ::writev(socket, pieces, count);
    if (sent < 0 && errno == ECONNREFUSED) {
        sent = ::writev(socket, pieces, count);
    }
    return sent;
}

constexpr ares_socket_functions socket_functions{open_socket, close_socket, connect_socket, receive_from, send_pieces};

/// What tells one state of the resolver file from another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::string own_name() {
    std::array<char, 256> name{};
    return ::gethostname(name.data(), name.size() - 1) == 0 ? std::string(name.data()) : std::string();
}

FileStamp stamp_of(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return {};
    }
    return {status.st_dev, status.st_ino, status.st_size,
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// One thread serves every lookup. A channel holds the resolver file as it was read; lookups start on the current
// one, which is replaced when the file changes. A channel that no waited-for lookup uses any more is closed, which
// ends the queries of the lookups abandoned on it.
class Resolver {
public:
    Resolver() : Fwake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        (void)::ares_library_init(ARES_LIB_INIT_ALL);
        Fthread = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }

    ~Resolver() {
        Fthread.request_stop();
        wake();
        Fthread.join();
        // The lookups still waited for end now, with a failure, and their waiters with them.
        for (Channel& channel : Fchannels) {
            ::ares_destroy(channel.handle);
        }
        ::ares_library_cleanup();
        ::close(Fwake);
    }

    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    void start(const TNameLookupRef& lookup) { post({lookup, true}); }

    void abandon(const TNameLookupRef& lookup) {
        lookup->abandoned = true;
        post({lookup, false});
    }

private:
    struct Channel {
        ares_channel handle = nullptr;
        FileStamp stamp;
        Clock::duration limit{};
        std::size_t waited = 0;   ///< lookups on it that someone still waits for
        std::size_t running = 0;  ///< lookups on it whose queries have not ended
        bool retired = false;
        TSystemNames system;  ///< what the system knows beyond the hosts file and the name servers
    };

    struct Pending {
        Resolver* resolver = nullptr;
        TNameLookupRef lookup;
        Channel* channel = nullptr;
        std::multimap<Clock::time_point, Pending*>::iterator deadline;
        bool settled = false;  ///< answered, timed out or abandoned: nobody waits for it any more
    };

    struct Command {
        TNameLookupRef lookup;
        bool start = true;
    };

    void post(Command command) {
        {
            const std::scoped_lock lock(Finbox_sync);
            Finbox.push_back(std::move(command));
        }
        wake();
    }

    void wake() const noexcept {
        const std::uint64_t one = 1;
        // A full counter still wakes the loop: nothing is lost when the write is refused.
        if (::write(Fwake, &one, sizeof one) < 0) {
            return;
        }
    }

    void run(const std::stop_token& stop) {
        set_thread_name("Name lookup");
        std::vector<pollfd> entries;
        std::vector<Channel*> owners;
        while (!stop.stop_requested()) {
            take_commands();
            expire(Clock::now());
            close_unused_channels();
            entries.assign(1, pollfd{Fwake, POLLIN, 0});
            owners.assign(1, nullptr);
            Clock::time_point next = Fdeadlines.empty() ? Clock::time_point::max() : Fdeadlines.begin()->first;
            for (Channel& channel : Fchannels) {
                std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
                const int bits = ::ares_getsock(channel.handle, sockets.data(), ARES_GETSOCK_MAXNUM);
                for (int index = 0; index < ARES_GETSOCK_MAXNUM; ++index) {
                    const auto events = static_cast<short>((ARES_GETSOCK_READABLE(bits, index) ? POLLIN : 0) |
                                                           (ARES_GETSOCK_WRITABLE(bits, index) ? POLLOUT : 0));
                    if (events != 0) {
                        entries.push_back({sockets[static_cast<std::size_t>(index)], events, 0});
                        owners.push_back(&channel);
                    }
                }
                timeval left{};
                if (::ares_timeout(channel.handle, nullptr, &left) != nullptr) {
                    next = std::min(next, Clock::now() + std::chrono::seconds(left.tv_sec) +
                                              std::chrono::microseconds(left.tv_usec));
                }
            }
            int wait_ms = -1;
            if (next != Clock::time_point::max()) {
                wait_ms = static_cast<int>(std::clamp<std::int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count(), 0, 60'000));
            }
            const int ready = ::poll(entries.data(), entries.size(), wait_ms);
            if (ready > 0 && entries[0].revents != 0) {
                std::uint64_t drained = 0;
                (void)!::read(Fwake, &drained, sizeof drained);
            }
            for (std::size_t index = 1; ready > 0 && index < entries.size(); ++index) {
                const short got = entries[index].revents;
                if (got != 0) {
                    const bool readable = (got & (POLLIN | POLLERR | POLLHUP)) != 0;
                    ::ares_process_fd(owners[index]->handle, readable ? entries[index].fd : ARES_SOCKET_BAD,
                                      (got & POLLOUT) != 0 ? entries[index].fd : ARES_SOCKET_BAD);
                }
            }
            for (Channel& channel : Fchannels) {
                ::ares_process_fd(channel.handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its time-outs
            }
        }
    }

    void take_commands() {
        std::vector<Command> commands;
        {
            const std::scoped_lock lock(Finbox_sync);
            commands.swap(Finbox);
        }
        for (const Command& command : commands) {
            if (command.start) {
                begin(command.lookup);
            } else if (const auto found = Fby_lookup.find(command.lookup.get()); found != Fby_lookup.end()) {
                settle(*found->second);
            }
        }
    }

    Channel* current_channel() {
        const FileStamp stamp = stamp_of(resolver_file);
        if (Fcurrent != nullptr && Fcurrent->stamp != stamp) {
            Fcurrent->retired = true;
            Fcurrent = nullptr;
        }
        if (Fcurrent != nullptr) {
            return Fcurrent;
        }
        const char* environment = std::getenv("RES_OPTIONS");
        const TResolverTimes times =
            resolver_times(read_file(resolver_file).value_or(std::string()), environment != nullptr ? environment : "");
        ares_options options{};
        options.timeout = times.timeout_sec * 1000;
        options.tries = times.attempts;
        ares_channel handle = nullptr;
        if (::ares_init_options(&handle, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
            return nullptr;
        }
        ::ares_set_socket_functions(handle, &socket_functions, nullptr);
        // The system resolver asks the servers one after the other, each for an attempt's time, and gives up after
        // the last attempt; the library doubles its later waits, which this bound takes back.
        const auto limit = std::chrono::seconds(times.timeout_sec) * times.attempts * times.servers;
        Fcurrent = &Fchannels.emplace_back(Channel{handle, stamp, limit});
        Fcurrent->system = system_names(read_file("/etc/nsswitch.conf").value_or(std::string()));
        return Fcurrent;
    }

    void begin(const TNameLookupRef& lookup) {
        if (lookup->abandoned) {
            return;
        }
        Channel* channel = current_channel();
        if (channel == nullptr) {
            deliver(lookup, static_cast<std::int32_t>(socket_error_from_resolver(EAI_MEMORY)), nullptr);
            return;
        }
        auto owned = std::make_unique<Pending>();
        Pending* pending = owned.get();
        pending->resolver = this;
        pending->lookup = lookup;
        pending->channel = channel;
        pending->deadline = Fdeadlines.emplace(Clock::now() + channel->limit, pending);
        Fby_lookup.emplace(lookup.get(), std::move(owned));
        ++channel->waited;
        ++channel->running;
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = ARES_AI_NUMERICSERV;
        // The answer may come at once, from the hosts file, before this returns.
        ::ares_getaddrinfo(channel->handle, lookup->host.c_str(), lookup->port.c_str(), &hints, &answered, pending);
    }

    static void answered(void* argument, int status, int /*timeouts*/, ares_addrinfo* answer) {
        auto* pending = static_cast<Pending*>(argument);
        pending->resolver->finish(*pending, status, answer);
    }

    void finish(Pending& pending, int status, ares_addrinfo* answer) {
        std::int32_t error = 0;
        TAddrInfoList infos;
        if (status == ARES_SUCCESS) {
            infos = stream_addresses(answer);
            if (infos->empty()) {
                status = ARES_ENODATA;
                infos.reset();
            }
        }
        if (status != ARES_SUCCESS) {
            error = lookup_error(status);
        }
        if (answer != nullptr) {
            ::ares_freeaddrinfo(answer);
        }
        const TNameLookupRef lookup = pending.lookup;
        const bool waited_for = !pending.settled;
        const bool unknown = status == ARES_ENOTFOUND || status == ARES_ENODATA;
        const bool ask_system = unknown && system_may_know(pending.channel->system, lookup->host, own_name());
        settle(pending);
        --pending.channel->running;
        Fby_lookup.erase(lookup.get());
        if (!waited_for) {
            return;
        }
        if (ask_system) {
            ask_the_system(lookup);
        } else {
            deliver(lookup, error, std::move(infos));
        }
    }

    /// The system's lookup blocks: on the few threads of the pool, where only names that no name server knows wait.
    static void ask_the_system(const TNameLookupRef& lookup) {
        (void)socket_fibers::blocking_pool().post([lookup] {
            if (lookup->abandoned) {
                return;
            }
            TAddrInfoList infos;
            const int status = system_stream_addresses(lookup->host, lookup->port, 0, infos);
            deliver(lookup, status == 0 ? 0 : static_cast<std::int32_t>(socket_error_from_resolver(status)),
                    std::move(infos));
        });
    }

    /// Nobody waits for the lookup any more; its query may still run.
    void settle(Pending& pending) {
        if (pending.settled) {
            return;
        }
        pending.settled = true;
        --pending.channel->waited;
        Fdeadlines.erase(pending.deadline);
    }

    void expire(Clock::time_point now) {
        while (!Fdeadlines.empty() && Fdeadlines.begin()->first <= now) {
            Pending& pending = *Fdeadlines.begin()->second;
            settle(pending);
            deliver(pending.lookup, static_cast<std::int32_t>(socket_error_from_resolver(EAI_AGAIN)), nullptr);
        }
    }

    void close_unused_channels() {
        for (auto channel = Fchannels.begin(); channel != Fchannels.end();) {
            if (channel->waited != 0 || (channel->running == 0 && !channel->retired)) {
                ++channel;
                continue;
            }
            // Ends the queries of every lookup still running on it.
            ::ares_destroy(channel->handle);
            if (Fcurrent == &*channel) {
                Fcurrent = nullptr;
            }
            channel = Fchannels.erase(channel);
        }
    }

    static void deliver(const TNameLookupRef& lookup, std::int32_t error, TAddrInfoList infos) {
        if (!lookup->abandoned && lookup->completion) {
            lookup->completion(error, std::move(infos));
        }
        lookup->completion = nullptr;
    }

    const int Fwake;
    std::mutex Finbox_sync;
    std::vector<Command> Finbox;
    // Owned by the resolver's thread.
    std::list<Channel> Fchannels;
    Channel* Fcurrent = nullptr;
    std::unordered_map<const TNameLookup*, std::unique_ptr<Pending>> Fby_lookup;
    std::multimap<Clock::time_point, Pending*> Fdeadlines;
    std::jthread Fthread;  // last: it ends before the rest goes
};

Resolver& resolver() {
    static Resolver instance;
    return instance;
}

}  // namespace

TResolverTimes resolver_times(std::string_view resolver_text, std::string_view res_options) {
    TResolverTimes times;
    times.servers = 0;
    for (std::string_view line : split_lines(resolver_text)) {
        line = trim(line);
        const auto keyword = [&](std::string_view name) {
            return line.starts_with(name) && line.size() > name.size() &&
                   (line[name.size()] == ' ' || line[name.size()] == '\t');
        };
        if (keyword("nameserver")) {
            times.servers = std::min(times.servers + 1, 3);  // the system's resolver asks three at most
        } else if (keyword("options")) {
            apply_options(line.substr(7), times);
        }
    }
    // The variable comes after the file and wins.
    apply_options(res_options, times);
    // Without a server the system asks the one on this machine.
    times.servers = std::max(times.servers, 1);
    return times;
}

TSystemNames system_names(std::string_view nsswitch_text) {
    TSystemNames names;
    for (std::string_view line : split_lines(nsswitch_text)) {
        line = trim(line);
        if (!line.starts_with("hosts:")) {
            continue;
        }
        line.remove_prefix(6);
        line = line.substr(0, line.find('#'));
        bool in_action = false;
        for (const std::string_view word : split(line, " \t", EmptyPieces::drop)) {
            // What to do after a source ("[NOTFOUND=return]") is no source.
            in_action = in_action || word.starts_with('[');
            const bool other = !in_action && word != "files" && word != "dns";
            if (other && word.starts_with("mdns")) {
                names.local = true;
            } else if (other && word == "myhostname") {
                names.own = true;
            } else if (other) {
                names.any = true;
            }
            in_action = in_action && !word.ends_with(']');
        }
        break;
    }
    return names;
}

bool system_may_know(const TSystemNames& names, std::string_view host, std::string_view own_name) {
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    const std::string name = ascii_lower(host);
    const bool local = name.ends_with(".local");
    // The machine's names: its own, "localhost" and the names under it, and the special ones ("_gateway").
    const bool own =
        name == ascii_lower(own_name) || name == "localhost" || name.ends_with(".localhost") || name.starts_with('_');
    return names.any || (names.local && local) || (names.own && own);
}

int system_stream_addresses(std::string_view host, std::string_view port, int flags, TAddrInfoList& infos) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* list = nullptr;
    const std::string host_text(host);
    const std::string port_text(port);
    const int status = ::getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), port_text.c_str(), &hints, &list);
    if (status != 0) {
        return status;
    }
    auto entries = std::make_shared<std::vector<TAddrInfoEntry>>();
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const std::byte*>(entry->ai_addr);
        entries->push_back({entry->ai_family, entry->ai_socktype, entry->ai_protocol,
                            std::vector<std::byte>(bytes, bytes + entry->ai_addrlen)});
    }
    ::freeaddrinfo(list);
    ipv4_first(*entries);
    infos = std::move(entries);
    return 0;
}

TNameLookupRef start_name_lookup(std::string_view host, std::string_view port, TNameLookup::Completion completion) {
    auto lookup = std::make_shared<TNameLookup>(std::string(host), std::string(port), std::move(completion));
    resolver().start(lookup);
    return lookup;
}

void abandon_name_lookup(const TNameLookupRef& lookup) {
    if (lookup) {
        resolver().abandon(lookup);
    }
}

}  // namespace zorv
