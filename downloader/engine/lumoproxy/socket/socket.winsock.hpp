#pragma once

// The process's socket set-up and the socket helpers that several units need.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::socket_core {

/// Prepares the process for many sockets: a peer that closes never kills it with SIGPIPE, and the soft limit of
/// descriptors is raised to the hard one. Once per process; later calls do nothing.
void load_winsock(std::string_view library_name = {});
/// Forgets the set-up; true when it had been made.
bool unload_winsock();
/// A symbol of the process's libraries; null for a missing optional one. Raises "Can't find address of "%s"" for
/// a missing mandatory one.
void* bind_function(std::string_view name, bool optional);

/// An interface address: the adapter's name, the numeric address and whether it is IPv6.
struct TIfaceWithIp {
    std::string intf;
    std::string addr;
    bool ipv6 = false;
};

/// The addresses of the wired interfaces that are up and running.
[[nodiscard]] std::vector<TIfaceWithIp> list_interface_addresses(bool ipv4, bool ipv6);
/// The system's text of a socket or resolver code; empty when it has none.
[[nodiscard]] std::string system_error_text(std::int32_t code);
/// 4, 6, or 0 for a text that is no numeric address.
[[nodiscard]] std::int32_t ip_text_family(std::string_view text);

/// A receive block: a length, the data pointer and the counts of a synchronous receive, before `len` data bytes.
struct TWsaBufBlock {
    std::uint32_t len = 0;
    std::byte* buf = nullptr;
    std::uint32_t received = 0;
    std::uint32_t flags = 0;
    std::uint32_t alloc_size = 0;
    std::uint32_t reserved = 0;
};
struct WsaBufBlockFree {
    void operator()(TWsaBufBlock* block) const noexcept;
};
using TWsaBufBlockPtr = std::unique_ptr<TWsaBufBlock, WsaBufBlockFree>;

/// Null when the memory can't be had.
[[nodiscard]] TWsaBufBlockPtr alloc_wsabuf_block(std::uint32_t len);

/// The IPv6 any (::) and loopback (::1) addresses.
extern const std::uint8_t in6addr_any[16];
extern const std::uint8_t in6addr_loopback[16];

}  // namespace zorv::socket_core
