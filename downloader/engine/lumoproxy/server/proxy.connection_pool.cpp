#include "downloader/engine/lumoproxy/server/proxy.connection_pool.hpp"

#include <algorithm>
#include <chrono>

#include "core/base/task_group.hpp"
#include "core/base/utils.highres_time.hpp"

namespace zorv {
namespace {

constexpr std::string_view category = "re-use";

std::int64_t ms_since(std::int64_t stamp) {
    return (THRTimeStamp::GetTimeStamp() - stamp) * 1000 / hr_frequency;
}

}  // namespace

Tconnection_pool::~Tconnection_pool() {
    terminate();
}

void Tconnection_pool::init(std::int32_t max_reusable_connection) {
    const std::lock_guard lock(Flist_sync);
    Fmax_size = max_reusable_connection;
    if (!Fthread.joinable()) {
        Fthread = std::jthread([this](const std::stop_token& stop) { cleanup_loop(stop); });
    }
}

void Tconnection_pool::terminate() {
    std::jthread thread;
    {
        const std::lock_guard lock(Flist_sync);
        if (!Fthread.joinable()) {
            Flist.clear();
            return;
        }
        thread = std::move(Fthread);
        thread.request_stop();
    }
    FWake.notify_all();
    thread.join();
}

bool Tconnection_pool::running() const {
    const std::lock_guard lock(Flist_sync);
    return Fthread.joinable();
}

std::size_t Tconnection_pool::size() const {
    const std::lock_guard lock(Flist_sync);
    return Flist.size();
}

void Tconnection_pool::cleanup_loop(const std::stop_token& stop) {
    set_thread_name("reusable cnx cleanup thread");
    std::unique_lock lock(Flist_sync);
    while (!stop.stop_requested()) {
        if (!FWake.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; })) {
            lock.unlock();
            close_unusable_connections();
            lock.lock();
        }
    }
}

std::int32_t Tconnection_pool::close_unusable_connections() {
    std::vector<Tproxy_reusable_connection> expired;
    {
        const std::lock_guard lock(Flist_sync);
        for (auto entry = Flist.begin(); entry != Flist.end();) {
            if (ms_since(entry->park_time) > entry->keep_alive_ms) {
                expired.push_back(std::move(*entry));
                entry = Flist.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    for (const Tproxy_reusable_connection& connection : expired) {
        AddLog(LK_INFO, "RE-USE: close %s Timed-out (%d mS), #%d req served.",
               make_format_args(connection.socket->description(true), ms_since(connection.park_time),
                                connection.requests_served),
               category);
        connection.socket->close(true);
    }
    return static_cast<std::int32_t>(expired.size());
}

bool Tconnection_pool::find_reusable_connection(const Thttp_request& http, const tproxy_forward_spec& fwd,
                                                Tproxy_reusable_connection& cnx) {
    Tproxy_reusable_connection wanted;
    wanted.save(http, fwd);
    const std::string key = wanted.build_id();
    for (;;) {
        Tproxy_reusable_connection candidate;
        {
            const std::lock_guard lock(Flist_sync);
            const auto found = std::find_if(Flist.begin(), Flist.end(),
                                            [&](const Tproxy_reusable_connection& c) { return c.build_id() == key; });
            if (found == Flist.end()) {
                return false;
            }
            candidate = std::move(*found);
            Flist.erase(found);
        }
        if (candidate.socket->still_alive()) {
            if (log_wanted(LK_INFO, category)) {
                AddLog(LK_INFO, "RE-USE: found workable %s, live since %d mS. #%d served",
                       make_format_args(candidate.socket->description(true), ms_since(candidate.park_time),
                                        candidate.requests_served),
                       category);
            }
            cnx = std::move(candidate);
            return true;
        }
        AddLog(LK_WARNING, "RE-USE: removing unworkable %s, live since %d mS. #%d served",
               make_format_args(candidate.socket->description(true), ms_since(candidate.park_time),
                                candidate.requests_served),
               category);
        candidate.socket->close(true);
    }
}

bool Tconnection_pool::try_remember(const Tproxy_reusable_connection& connection) {
    if (!connection.socket || !connection.socket->is_valid()) {
        return false;
    }
    const bool alive = connection.socket->still_alive();
    const std::int64_t idle = ms_since(connection.last_io_time);
    std::size_t live = 0;
    {
        const std::lock_guard lock(Flist_sync);
        const std::uint64_t fd = connection.socket->fd();
        if (std::any_of(Flist.begin(), Flist.end(),
                        [&](const Tproxy_reusable_connection& c) { return c.socket->fd() == fd; })) {
            return true;
        }
        const bool reusable = idle < connection.keep_alive_ms &&
                              (connection.requests_max == 0 || connection.requests_served < connection.requests_max) &&
                              alive && (Fmax_size <= 0 || std::ssize(Flist) < Fmax_size);
        if (reusable && !Fthread.joinable()) {
            return false;
        }
        if (reusable) {
            Tproxy_reusable_connection& entry = Flist.emplace_back(connection);
            entry.park_time = THRTimeStamp::GetTimeStamp();
            live = Flist.size();
        }
    }
    // Asked first: a description costs copies, and most runs log nothing of the pool.
    const bool wanted = log_wanted(LK_INFO, category);
    if (live > 0) {
        if (wanted) {
            AddLog(LK_INFO, "RE-USE: Add %s as reusable, %d live",
                   make_format_args(connection.socket->description(true), live), category);
        }
        return true;
    }
    if (wanted) {
        AddLog(
            LK_INFO, "RE-USE: close %s after %d/%d req. time: %d/%d mS, reusable %s",
            make_format_args(connection.socket->description(true), connection.requests_served, connection.requests_max,
                             idle, connection.keep_alive_ms, std::string(alive ? "True" : "False")),
            category);
    }
    connection.socket->close(true);
    return false;
}

bool Tconnection_pool::forget_connection(const Tproxy_reusable_connection& connection) {
    if (!connection.socket || !connection.socket->is_valid()) {
        return false;
    }
    std::size_t live = 0;
    {
        const std::lock_guard lock(Flist_sync);
        const std::uint64_t fd = connection.socket->fd();
        const auto found = std::find_if(Flist.begin(), Flist.end(),
                                        [&](const Tproxy_reusable_connection& c) { return c.socket->fd() == fd; });
        if (found == Flist.end()) {
            return false;
        }
        Flist.erase(found);
        live = Flist.size();
    }
    AddLog(LK_INFO, "RE-USE: Removing %s from reusable, %d live",
           make_format_args(connection.socket->description(true), live), category);
    return true;
}

iconnection_pool get_connection_pool(bool shared) {
    if (!shared) {
        return std::make_shared<Tconnection_pool>();
    }
    static const iconnection_pool pool = std::make_shared<Tconnection_pool>();
    return pool;
}

}  // namespace zorv
