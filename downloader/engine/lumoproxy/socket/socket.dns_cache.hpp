#pragma once

// Name resolution and the cache of its results.

#include <cstdint>
#include <optional>
#include <string_view>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

/// Resolves for a connection: any family, IPv4 entries first, the port a number. 0, or the resolver's code mapped
/// to the socket codes (11001 unknown name, 11002 try again...). A name waits for its lookup, which holds up no
/// other; a numeric address is answered at once.
[[nodiscard]] std::int32_t resolve_stream_addresses(std::string_view host, std::string_view port, TAddrInfoList& infos);

/// The answer for a numeric address or the empty host (this machine), which needs no name server; nothing for a name.
[[nodiscard]] std::optional<std::int32_t> resolve_without_lookup(std::string_view host, std::string_view port,
                                                                 TAddrInfoList& infos);

namespace socket_zorv {
/// The process-wide cache with `shared`, made by the first such call; else a cache of its own.
[[nodiscard]] iaddrinfo_cache_ref get_addrinfo_cache(bool shared);
}  // namespace socket_zorv

/// `cache` as one browser connection uses it: a lookup it adds stops waiting once `client` (the browser's
/// descriptor) hangs up. Without a cache, none.
[[nodiscard]] iaddrinfo_cache_ref cache_for_client(iaddrinfo_cache_ref cache, int client);

}  // namespace zorv
