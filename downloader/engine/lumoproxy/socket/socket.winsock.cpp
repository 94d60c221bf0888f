#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/platform/os_error.hpp"

namespace zorv::socket_core {
namespace {

std::atomic<bool> loaded = false;

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Wired means an Ethernet link type that the kernel does not list as wireless.
bool is_wired_ethernet(const char* name) {
    const std::string base = std::string("/sys/class/net/") + name;
    if (read_first_line(base + "/type") != std::to_string(ARPHRD_ETHER)) {
        return false;
    }
    std::error_code error;
    return !std::filesystem::exists(base + "/wireless", error) && !std::filesystem::exists(base + "/phy80211", error);
}

}  // namespace

const std::uint8_t in6addr_any[16] = {};
const std::uint8_t in6addr_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void load_winsock(std::string_view /*library_name*/) {
    if (loaded.exchange(true)) {
        return;
    }
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
    }
}

bool unload_winsock() {
    return loaded.exchange(false);
}

void* bind_function(std::string_view name, bool optional) {
    const std::string symbol(name);
    void* address = ::dlsym(RTLD_DEFAULT, symbol.c_str());
    if (address == nullptr && !optional) {
        throw Exception(format_text("Can't find address of \"%s\"", symbol));
    }
    return address;
}

std::vector<TIfaceWithIp> list_interface_addresses(bool ipv4, bool ipv6) {
    std::vector<TIfaceWithIp> result;
    if (!ipv4 && !ipv6) {
        return result;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (!((family == AF_INET && ipv4) || (family == AF_INET6 && ipv6)) || !is_wired_ethernet(entry->ifa_name)) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            result.push_back({entry->ifa_name, host, family == AF_INET6});
        }
    }
    ::freeifaddrs(list);
    return result;
}

std::string system_error_text(std::int32_t code) {
    return os_error_message(static_cast<OsError>(code));
}

std::int32_t ip_text_family(std::string_view text) {
    const std::string address(text);
    std::byte buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, address.c_str(), buffer) == 1) {
        return 4;
    }
    if (::inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
        return 6;
    }
    return 0;
}

void WsaBufBlockFree::operator()(TWsaBufBlock* block) const noexcept {
    std::free(block);
}

TWsaBufBlockPtr alloc_wsabuf_block(std::uint32_t len) {
    static_assert(sizeof(TWsaBufBlock) == 32);
    const std::size_t size = std::size_t{len} + 48;
    void* memory = std::calloc(1, size);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* block = new (memory) TWsaBufBlock{};
    block->len = len;
    block->buf = static_cast<std::byte*>(memory) + sizeof(TWsaBufBlock);
    block->alloc_size = static_cast<std::uint32_t>(size);
    return TWsaBufBlockPtr(block);
}

}  // namespace zorv::socket_core
