#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"

namespace zorv {
namespace {

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A cache that resolves outside its lock, so that one slow name never holds up the connections to other hosts, and
// only once for the connections that ask for a name while it is being resolved.
class TAddrInfoCache final : public iaddrinfo_cache {
public:
    [[nodiscard]] std::uint32_t cache_expiration_sec() const override {
        const std::scoped_lock lock(Fsync);
        return Fcache_expiration_sec;
    }
    void set_cache_expiration_sec(std::uint32_t seconds) override {
        const std::scoped_lock lock(Fsync);
        Fcache_expiration_sec = seconds;
    }

    std::int32_t find_cache(std::string_view host, std::string_view port, TAddrInfoList& infos, bool or_add) override {
        const std::string key = std::string(host) + ":" + std::string(port);
        std::shared_ptr<Lookup> lookup;
        bool asking = false;
        {
            const std::scoped_lock lock(Fsync);
            if (const auto found = FDict.find(key); found != FDict.end()) {
                // A stamp in the future (the clock went back) counts as fresh.
                if (unix_seconds() - found->second.timestamp <= std::int64_t{Fcache_expiration_sec}) {
                    infos = found->second.infos;
                    return 0;
                }
                FDict.erase(found);
            }
            if (!or_add) {
                return -1;
            }
            // A page asks for the same name on many connections at once: they wait for one answer.
            auto& flight = Fin_flight[key];
            if (!flight) {
                flight = std::make_shared<Lookup>();
                asking = true;
            }
            lookup = flight;
        }
        if (asking) {
            lookup->error = resolve_stream_addresses(host, port, lookup->infos);
            {
                const std::scoped_lock lock(Fsync);
                Fin_flight.erase(key);
            }
            if (lookup->error == 0) {
                Add(host, port, lookup->infos);
            }
            lookup->done.set();
        } else {
            lookup->done.wait();
        }
        if (lookup->error == 0) {
            infos = lookup->infos;
        }
        return lookup->error;
    }

    void Add(std::string_view host, std::string_view port, TAddrInfoList infos) override {
        const std::int64_t now = unix_seconds();
        const std::scoped_lock lock(Fsync);
        // A host that is not asked for again would keep its entry for good: each new entry sweeps the expired.
        std::erase_if(FDict, [&](const auto& entry) {
            return now - entry.second.timestamp > std::int64_t{Fcache_expiration_sec};
        });
        FDict.insert_or_assign(std::string(host) + ":" + std::string(port),
                               TAddrInfoCacheRecord{std::string(host), std::string(port), std::move(infos), now});
    }

    [[nodiscard]] std::size_t size() const override {
        const std::scoped_lock lock(Fsync);
        return FDict.size();
    }

    void clear() override {
        const std::scoped_lock lock(Fsync);
        FDict.clear();
    }

private:
    struct TAddrInfoCacheRecord {
        std::string host;
        std::string port;
        TAddrInfoList infos;
        std::int64_t timestamp = 0;
    };

    /// A resolution in progress; its fields are written before `done` is set and only read after.
    struct Lookup {
        socket_fibers::TSignal done;
        std::int32_t error = 0;
        TAddrInfoList infos;
    };

    mutable std::mutex Fsync;
    std::map<std::string, TAddrInfoCacheRecord, std::less<>> FDict;
    std::map<std::string, std::shared_ptr<Lookup>, std::less<>> Fin_flight;
    std::uint32_t Fcache_expiration_sec = 7200;
};

}  // namespace

std::int32_t resolve_stream_addresses(std::string_view host, std::string_view port, TAddrInfoList& infos) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string host_text(host);
    const std::string port_text(port);
    const auto resolve = [&] {
        return ::getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), port_text.c_str(), &hints, &list);
    };
    // A numeric address needs no name server: it never waits behind the names in the pool's queue.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    int status = resolve();
    if (status == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        // A slow name server holds up this connection alone, not the others of its worker; a storm of names to
        // resolve waits for the few threads of the pool.
        socket_fibers::run_blocking([&] { status = resolve(); });
    }
    if (status != 0) {
        return static_cast<std::int32_t>(socket_error_from_resolver(status));
    }
    auto entries = std::make_shared<std::vector<TAddrInfoEntry>>();
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const std::byte*>(entry->ai_addr);
        entries->push_back({entry->ai_family, entry->ai_socktype, entry->ai_protocol,
                            std::vector<std::byte>(bytes, bytes + entry->ai_addrlen)});
    }
    ::freeaddrinfo(list);
    // The iterator form: clang's ranges reject the subrange that the range form answers.
    std::stable_partition(entries->begin(), entries->end(),
                          [](const TAddrInfoEntry& entry) { return entry.family == AF_INET; });
    infos = std::move(entries);
    return 0;
}

namespace socket_zorv {

iaddrinfo_cache_ref get_addrinfo_cache(bool shared) {
    if (!shared) {
        return std::make_shared<TAddrInfoCache>();
    }
    static const iaddrinfo_cache_ref process_cache = std::make_shared<TAddrInfoCache>();
    return process_cache;
}

}  // namespace socket_zorv
}  // namespace zorv
