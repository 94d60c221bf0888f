#pragma once

// Name resolution and the cache of its results.

#include <cstdint>
#include <string_view>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

/// Resolves for a connection: any family, IPv4 entries first, the port a number. 0, or the resolver's code mapped
/// to the socket codes (11001 unknown name, 11002 try again...).
[[nodiscard]] std::int32_t resolve_stream_addresses(std::string_view host, std::string_view port, TAddrInfoList& infos);

namespace socket_zorv {
/// The process-wide cache with `shared`, made by the first such call; else a cache of its own.
[[nodiscard]] iaddrinfo_cache_ref get_addrinfo_cache(bool shared);
}  // namespace socket_zorv

}  // namespace zorv
