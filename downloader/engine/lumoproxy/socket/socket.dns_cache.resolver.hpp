#pragma once

// Host names resolved without a thread of their own: every lookup of the process runs on one event thread, any
// number at once, so that a name server that is slow or dead for some names holds up only the lookups of those
// names. Names are resolved as the system resolves them for other programs: the hosts file first, then the name
// servers, search domains and options of the resolver file, IPv4 and IPv6 together. Where the system knows further
// sources of names (multicast names, the machine's own name...), a name that the name servers do not know is asked
// of the system's own lookup too, on the pool of blocking work.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv {

/// One lookup in progress, as its starter holds it.
class TNameLookup {
public:
    /// Called once, on a thread of the resolver's: 0 with the list, or the resolver's code mapped to the socket codes.
    using Completion = std::function<void(std::int32_t error, TAddrInfoList infos)>;

    TNameLookup(std::string host, std::string port, Completion completion)
        : host(std::move(host)), port(std::move(port)), completion(std::move(completion)) {}

    const std::string host;
    const std::string port;
    Completion completion;
    std::atomic<bool> abandoned = false;
};
using TNameLookupRef = std::shared_ptr<TNameLookup>;

/// Starts resolving `host` for stream connections to `port` (a number). The completion runs once, with the answer or
/// the failure, at the latest when the resolver's own time-out for the name has passed (the resolver file's
/// "timeout" times its "attempts" for each name server: 5 s and 2 by default), and for a name that only the system's
/// further sources may know, once the system's own lookup ended too — unless the lookup is abandoned first.
[[nodiscard]] TNameLookupRef start_name_lookup(std::string_view host, std::string_view port,
                                               TNameLookup::Completion completion);

/// From any thread: nobody waits for the lookup any more. Its completion is not called once this returned, unless it
/// runs already; the name server is no longer asked for it once every other lookup sent there ended too.
void abandon_name_lookup(const TNameLookupRef& lookup);

/// The resolver's own time-out as the resolver file and the variable RES_OPTIONS give it, in the text of that file:
/// the time-out of one attempt in seconds and the attempts for each server.
struct TResolverTimes {
    std::int32_t timeout_sec = 5;
    std::int32_t attempts = 2;
    std::int32_t servers = 1;
};
[[nodiscard]] TResolverTimes resolver_times(std::string_view resolver_file, std::string_view res_options);

/// The names that the system's own lookup may know beyond the hosts file and the name servers, by the sources that
/// the hosts line of a name service switch file names: multicast names (".local"), the machine's own names, or any.
struct TSystemNames {
    bool local = false;
    bool own = false;
    bool any = false;
};
[[nodiscard]] TSystemNames system_names(std::string_view nsswitch_text);
/// Whether `host` may be one of those names; `own_name` is the machine's.
[[nodiscard]] bool system_may_know(const TSystemNames& names, std::string_view host, std::string_view own_name);

/// The system's own lookup for a stream connection to the numeric `port`, with `flags` beside AI_NUMERICSERV: 0 with
/// the addresses, IPv4 first, or its code (EAI_).
[[nodiscard]] int system_stream_addresses(std::string_view host, std::string_view port, int flags,
                                          TAddrInfoList& infos);

}  // namespace zorv
