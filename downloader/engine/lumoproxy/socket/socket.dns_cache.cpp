#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.resolver.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"

namespace zorv {
namespace {

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// A lookup in progress and the connections that wait for it; `error` and `infos` are written before `done` is set
/// and only read after.
struct Flight {
    socket_fibers::TSignal done;
    std::int32_t error = 0;
    TAddrInfoList infos;
    std::size_t waiters = 0;  ///< under the cache's lock
    TNameLookupRef lookup;
};

// A cache that resolves outside its lock, so that one slow name never holds up the connections to other hosts, and
// only once for the connections that ask for a name while it is being resolved.
class TAddrInfoCache final : public iaddrinfo_cache, public std::enable_shared_from_this<TAddrInfoCache> {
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
        return or_add ? find_cache_for(host, port, infos, -1) : lookup_or_join(host, port, infos, false, nullptr);
    }

    std::int32_t find_cache_for(std::string_view host, std::string_view port, TAddrInfoList& infos,
                                int client) override {
        std::shared_ptr<Flight> flight;
        if (const std::int32_t found = lookup_or_join(host, port, infos, true, &flight); !flight) {
            return found;
        }
        // A browser that closes its end has left: POLLRDHUP, as more of its request may well be readable.
        const bool answered = flight->done.wait_unless(client, POLLRDHUP);
        {
            const std::scoped_lock lock(Fsync);
            --flight->waiters;
            if (!answered && flight->waiters == 0 && !flight->done.is_set()) {
                // The last connection that wanted it is gone: nobody would use the answer.
                if (const auto found = Fin_flight.find(key_of(host, port));
                    found != Fin_flight.end() && found->second == flight) {
                    Fin_flight.erase(found);
                }
                abandon_name_lookup(flight->lookup);
            }
        }
        if (!answered) {
            return static_cast<std::int32_t>(os_error::cancelled);
        }
        if (flight->error == 0) {
            infos = flight->infos;
        }
        return flight->error;
    }

    void Add(std::string_view host, std::string_view port, TAddrInfoList infos) override {
        const std::int64_t now = unix_seconds();
        const std::scoped_lock lock(Fsync);
        // A host that is not asked for again would keep its entry for good: each new entry sweeps the expired.
        std::erase_if(FDict, [&](const auto& entry) {
            return now - entry.second.timestamp > std::int64_t{Fcache_expiration_sec};
        });
        FDict.insert_or_assign(key_of(host, port),
                               TAddrInfoCacheRecord{std::string(host), std::string(port), std::move(infos), now});
    }

    void forget(std::string_view host, std::string_view port, const TAddrInfoList& stale) override {
        const std::scoped_lock lock(Fsync);
        if (const auto found = FDict.find(key_of(host, port)); found != FDict.end() && found->second.infos == stale) {
            FDict.erase(found);
        }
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

    static std::string key_of(std::string_view host, std::string_view port) {
        return std::string(host) + ":" + std::string(port);
    }

    /// A fresh entry's answer (0 with `infos`); else -1 without `or_add`; else, with `flight` set, the lookup that
    /// the caller now waits for, or the answer of a numeric address.
    std::int32_t lookup_or_join(std::string_view host, std::string_view port, TAddrInfoList& infos, bool or_add,
                                std::shared_ptr<Flight>* flight) {
        const std::string key = key_of(host, port);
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
            if (const auto running = Fin_flight.find(key); running != Fin_flight.end()) {
                *flight = running->second;
                ++(*flight)->waiters;
                return 0;
            }
        }
        TAddrInfoList numeric;
        if (const std::optional<std::int32_t> known = resolve_without_lookup(host, port, numeric)) {
            if (*known == 0) {
                Add(host, port, numeric);
                infos = std::move(numeric);
            }
            return *known;
        }
        auto fresh = std::make_shared<Flight>();
        fresh->waiters = 1;
        {
            const std::scoped_lock lock(Fsync);
            auto& slot = Fin_flight[key];
            if (slot) {
                // Another connection started it meanwhile.
                *flight = slot;
                ++(*flight)->waiters;
                return 0;
            }
            slot = fresh;
            fresh->lookup = start_name_lookup(
                host, port,
                [weak = weak_from_this(), key, landed = std::weak_ptr<Flight>(fresh), host = std::string(host),
                 port = std::string(port)](std::int32_t error, TAddrInfoList answer) {
                    const std::shared_ptr<Flight> done = landed.lock();
                    if (!done) {
                        return;
                    }
                    if (const auto cache = weak.lock()) {
                        cache->landed(key, done, host, port, error, answer);
                    }
                    done->error = error;
                    done->infos = std::move(answer);
                    done->done.set();
                });
        }
        *flight = std::move(fresh);
        return 0;
    }

    void landed(const std::string& key, const std::shared_ptr<Flight>& flight, std::string_view host,
                std::string_view port, std::int32_t error, const TAddrInfoList& answer) {
        {
            const std::scoped_lock lock(Fsync);
            if (const auto found = Fin_flight.find(key); found != Fin_flight.end() && found->second == flight) {
                Fin_flight.erase(found);
            }
        }
        if (error == 0) {
            Add(host, port, answer);
        }
    }

    mutable std::mutex Fsync;
    std::map<std::string, TAddrInfoCacheRecord, std::less<>> FDict;
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> Fin_flight;
    std::uint32_t Fcache_expiration_sec = 7200;
};

class TClientCache final : public iaddrinfo_cache {
public:
    TClientCache(iaddrinfo_cache_ref cache, int client) : Fcache(std::move(cache)), Fclient(client) {}

    [[nodiscard]] std::uint32_t cache_expiration_sec() const override { return Fcache->cache_expiration_sec(); }
    void set_cache_expiration_sec(std::uint32_t seconds) override { Fcache->set_cache_expiration_sec(seconds); }
    std::int32_t find_cache(std::string_view host, std::string_view port, TAddrInfoList& infos, bool or_add) override {
        return or_add ? Fcache->find_cache_for(host, port, infos, Fclient)
                      : Fcache->find_cache(host, port, infos, false);
    }
    std::int32_t find_cache_for(std::string_view host, std::string_view port, TAddrInfoList& infos,
                                int client) override {
        return Fcache->find_cache_for(host, port, infos, client);
    }
    [[nodiscard]] std::size_t size() const override { return Fcache->size(); }
    void Add(std::string_view host, std::string_view port, TAddrInfoList infos) override {
        Fcache->Add(host, port, std::move(infos));
    }
    void forget(std::string_view host, std::string_view port, const TAddrInfoList& stale) override {
        Fcache->forget(host, port, stale);
    }
    void clear() override { Fcache->clear(); }

private:
    iaddrinfo_cache_ref Fcache;
    int Fclient;
};

}  // namespace

iaddrinfo_cache_ref cache_for_client(iaddrinfo_cache_ref cache, int client) {
    return cache ? std::make_shared<TClientCache>(std::move(cache), client) : nullptr;
}

std::optional<std::int32_t> resolve_without_lookup(std::string_view host, std::string_view port, TAddrInfoList& infos) {
    // A numeric address, or none (this machine), needs no name server.
    const int status = system_stream_addresses(host, port, host.empty() ? 0 : AI_NUMERICHOST, infos);
    if (status == EAI_NONAME && !host.empty()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(socket_error_from_resolver(status));
}

std::int32_t resolve_stream_addresses(std::string_view host, std::string_view port, TAddrInfoList& infos) {
    if (const std::optional<std::int32_t> known = resolve_without_lookup(host, port, infos)) {
        return *known;
    }
    Flight flight;
    const TNameLookupRef lookup = start_name_lookup(host, port, [&flight](std::int32_t error, TAddrInfoList answer) {
        flight.error = error;
        flight.infos = std::move(answer);
        flight.done.set();
    });
    flight.done.wait();
    if (flight.error == 0) {
        infos = flight.infos;
    }
    return flight.error;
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
