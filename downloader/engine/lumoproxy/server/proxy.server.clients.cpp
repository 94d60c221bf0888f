// The client table, its storage limits, the bypass hosts and the reports of the server.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/ipc.objects.shared_memory.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"

namespace zorv {

namespace {

constexpr std::string_view cat_clients = "client_connections";

bool numeric_host(const std::string& host) {
    std::array<unsigned char, 16> address{};
    return ::inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

// Scheme, host and port as written, and the path once.
std::string request_address(const Thttp_request& request) {
    const std::string scheme = request.scheme.empty() ? (request.ssl ? "https://" : "http://") : request.scheme;
    const std::string hostport = request.hostport.empty() ? request.host : request.hostport;
    return scheme + hostport + (request.path.empty() ? "/" : request.path);
}

JsonArray headers_json(const THttpHeaders& headers) {
    JsonArray list;
    for (const THttpHeader& header : headers) {
        list.push_back(JsonObject{{"key", header.name}, {"value", header.value}});
    }
    return list;
}

}  // namespace

std::vector<iproxy_client_ref> Tproxy_server::snapshot() {
    const std::lock_guard lock(Fsync);
    std::vector<iproxy_client_ref> clients;
    clients.reserve(Flive.size());
    for (const auto& [uid, client] : Flive) {
        clients.push_back(client);
    }
    return clients;
}

void Tproxy_server::client_state_changed(const iproxy_client_ref& client, eclient_connection_state state,
                                         const Tchat_stream* stream, bool& bypass) {
    using enum eclient_connection_state;
    bypass = false;
    // The states in between tell nobody anything: a kept-alive connection passes them at every request.
    if (state != client_browser_connected && state != client_connect_received && state != client_headers_received &&
        state != client_done) {
        return;
    }
    iproxy_server_notif_ref observer;
    bool added = false;
    Thttp_request request;
    if (stream && stream->client_iob) {
        // A CONNECT stands in the buffer as its request until the buffer turns to the tunnel's first request.
        request = stream->client_iob->request();
        if (state == client_connect_received && !stream->client_iob->connect_request().host.empty()) {
            request = stream->client_iob->connect_request();
        }
    }
    {
        const std::lock_guard lock(Fsync);
        observer = Fnotif;
        if (state == client_connect_received && is_bypassed_host(request.host)) {
            bypass = true;
            Fcurrent_bypass_count.fetch_add(1);
            Ftotal_bypass_count.fetch_add(1);
        }
        if (state == client_headers_received && client && !Flive.contains(client->uid())) {
            Flive.emplace(client->uid(), client);
            added = true;
        }
    }
    // Keep-alive connections add exchanges without a new connection or an end: their requests count too, but the
    // table is walked at most once per period for them.
    const std::int64_t now = THRTimeStamp::GetTimeStamp();
    const std::int64_t period = static_cast<std::int64_t>(hr_frequency) / 10;
    std::int64_t last = Flast_limits_check.load();
    const bool due = state == client_headers_received && now - last >= period &&
                     Flast_limits_check.compare_exchange_strong(last, now);
    if (added || due || state == client_done) {
        const Tproxy_global_settings settings = Fconfig->stored();
        set_stored_traffic_limit(settings.stored_data_limit > 0 ? settings.stored_data_limit : -1);
        (void)apply_storage_limits(static_cast<std::uint32_t>(std::max(settings.stored_client_limit, 0)),
                                   settings.stored_data_limit);
    }
    if (!observer || !client) {
        return;
    }
    try {
        if (state == client_browser_connected) {
            observer->client_connection_changed(*this, *client, true);
        } else if (state == client_headers_received) {
            observer->client_request_received(*this, *client, request);
        } else if (state == client_done) {
            observer->client_connection_changed(*this, *client, false);
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): an observer's fault changes nothing here
    }
}

iproxy_client_ref Tproxy_server::find_client(std::uint32_t uid) {
    const std::lock_guard lock(Fsync);
    const auto found = Flive.find(uid);
    return found == Flive.end() ? nullptr : found->second;
}

std::shared_ptr<ThttpRequest_buffer> Tproxy_server::find_client_buffer(std::uint32_t uid, std::uint32_t stream_id,
                                                                       bool response) {
    const iproxy_client_ref client = find_client(uid);
    return client ? client->find_buffer(stream_id, response) : nullptr;
}

bool Tproxy_server::forget_client(std::uint32_t uid) {
    const std::lock_guard lock(Fsync);
    return Flive.erase(uid) > 0;
}

std::int32_t Tproxy_server::apply_storage_limits(std::uint32_t client_limit, std::int64_t data_limit) {
    if (data_limit <= 0 && client_limit == 0) {
        return 0;
    }
    const std::vector<iproxy_client_ref> clients = snapshot();
    std::int64_t total = 0;
    for (const iproxy_client_ref& client : clients) {
        total += static_cast<std::int64_t>(client->retained_size());
    }
    std::size_t remaining = clients.size();
    const std::size_t limit = client_limit == 0 ? remaining : client_limit;
    const std::int64_t bytes = data_limit < 1 ? total : data_limit;
    // Room is made before the limit is reached, and a good part at once, so that new traffic can still be kept.
    const std::int64_t room_made = data_limit > 0 && total > bytes - bytes / 10 ? bytes - bytes / 4 : bytes;
    std::int32_t removed = 0;
    // The table is ordered by uid, so the oldest connections go first.
    for (const iproxy_client_ref& client : clients) {
        if (remaining <= limit && total <= room_made) {
            break;
        }
        if (client->state() != eclient_connection_state::client_done) {
            continue;
        }
        if (forget_client(client->uid())) {
            ++removed;
        }
        total -= static_cast<std::int64_t>(client->retained_size());
        --remaining;
    }
    if (total > bytes) {
        // What is still running keeps its headers but no further body bytes until the total drops.
        for (const iproxy_client_ref& client : clients) {
            if (client->state() != eclient_connection_state::client_done) {
                client->stop_storing();
            }
        }
    }
    if (removed > 0) {
        AddLog(LK_VERBOSE, "STORAGE LIMIT: remove %d terminated connections from internal storage",
               make_format_args(removed), cat_clients);
    }
    return removed;
}

std::int32_t Tproxy_server::purge_before(std::int64_t timestamp) {
    std::int32_t removed = 0;
    if (timestamp < 0) {
        return 0;
    }
    for (const iproxy_client_ref& client : snapshot()) {
        if (client->state() == eclient_connection_state::client_done && client->gettimestamp() < timestamp &&
            forget_client(client->uid())) {
            ++removed;
        }
    }
    return removed;
}

std::int32_t Tproxy_server::purge_oldest(std::int32_t n) {
    std::vector<iproxy_client_ref> done;
    for (const iproxy_client_ref& client : snapshot()) {
        if (client->state() == eclient_connection_state::client_done) {
            done.push_back(client);
        }
    }
    std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a->uid() < b->uid(); });
    const std::size_t count = n < 0 ? done.size() : std::min<std::size_t>(done.size(), static_cast<std::size_t>(n));
    std::int32_t removed = 0;
    for (std::size_t index = 0; index < count; ++index) {
        removed += forget_client(done[index]->uid()) ? 1 : 0;
    }
    return removed;
}

std::int32_t Tproxy_server::purge_client_list(std::span<const std::uint32_t> uids) {
    const std::lock_guard lock(Fsync);
    std::int32_t removed = 0;
    for (const std::uint32_t uid : uids) {
        if (Flive.empty()) {
            break;
        }
        removed += Flive.erase(uid) > 0 ? 1 : 0;
    }
    return removed;
}

std::vector<std::string> make_bypass_list(const std::vector<std::string>& hosts) {
    std::vector<std::string> list;
    for (const std::string& host : hosts) {
        std::string pattern = unicode_lower(host);
        const auto place = std::lower_bound(list.begin(), list.end(), pattern);
        if (place == list.end() || *place != pattern) {
            list.insert(place, std::move(pattern));
        }
    }
    return list;
}

bool host_in_bypass_list(const std::vector<std::string>& list, std::string_view host) {
    std::string pattern = ascii_lower(host);
    if (numeric_host(pattern)) {
        return true;
    }
    while (!pattern.empty()) {
        if (std::binary_search(list.begin(), list.end(), pattern)) {
            return true;
        }
        pattern = parent_domain_pattern(pattern);
    }
    return false;
}

void Tproxy_server::load_bypass_hosts() {
    std::vector<std::string> list = make_bypass_list(Fconfig->get(&Tproxy_global_settings::bypass_hosts));
    const std::lock_guard lock(Fsync);
    Fbypass_dict = std::move(list);
}

bool Tproxy_server::is_bypassed_host(std::string_view host) {
    const std::lock_guard lock(Fsync);
    return host_in_bypass_list(Fbypass_dict, host);
}

void Tproxy_server::bypass_ended() {
    Fcurrent_bypass_count.fetch_sub(1);
}

namespace {

std::vector<izorv_socket_ref> own_listeners(const izorv_worker_pool_ref& workers, const izorv_socket_ref& command) {
    std::vector<izorv_socket_ref> listeners = workers ? workers->listen_list() : std::vector<izorv_socket_ref>{};
    listeners.push_back(command);
    std::erase(listeners, nullptr);
    return listeners;
}

}  // namespace

bool Tproxy_server::is_own_listener(const izorv_socket& connected) {
    const auto* own = dynamic_cast<const Tzorv_socket*>(&connected);
    if (own == nullptr) {
        return false;
    }
    const std::vector<izorv_socket_ref> listeners = own_listeners(workers(), command_listener());
    return std::any_of(listeners.begin(), listeners.end(),
                       [&](const izorv_socket_ref& listener) { return own->leads_to(*listener); });
}

bool Tproxy_server::is_own_target(std::string_view host, std::int32_t port, int client) {
    TAddrInfoList addresses;
    if (!Faddrinfo_cache || Faddrinfo_cache->find_cache_for(host, std::to_string(port), addresses, client) != 0 ||
        !addresses) {
        return false;
    }
    const std::vector<izorv_socket_ref> listeners = own_listeners(workers(), command_listener());
    return std::any_of(addresses->begin(), addresses->end(), [&](const TAddrInfoEntry& entry) {
        return std::any_of(listeners.begin(), listeners.end(), [&](const izorv_socket_ref& listener) {
            return address_reaches_listener(reinterpret_cast<const sockaddr*>(entry.address.data()), *listener);
        });
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Reports

tclient_connection_stats Tproxy_server::get_client_stats() {
    tclient_connection_stats stats;
    const std::vector<iproxy_client_ref> clients = snapshot();
    if (const izorv_worker_pool_ref pool = workers()) {
        stats.thread_count = pool->thread_count();
        stats.running_count = pool->running_count();
        stats.chatting_count = pool->chatting_count();
        stats.waiting_count = pool->waiting_count();
    }
    stats.total_started_connection = Ftotal_started_connection.load();
    stats.current_bypass_count = Fcurrent_bypass_count.load();
    stats.total_bypass_count = Ftotal_bypass_count.load();
    stats.nb_clients = static_cast<std::int32_t>(clients.size());
    for (const iproxy_client_ref& client : clients) {
        const auto state = static_cast<std::size_t>(client->state());
        if (state < stats.nb.size()) {
            ++stats.nb[state];
        }
        stats.total_allocated_size += client->stored_data_size();
    }
    return stats;
}

std::int32_t Tproxy_server::clients_list_json(std::uint16_t filter, JsonObject& root, tclient_connection_stats& stats,
                                              bool with_headers, bool with_data) {
    const std::vector<iproxy_client_ref> clients = snapshot();
    stats = get_client_stats();
    stats.nb = {};
    stats.total_allocated_size = 0;
    stats.nb_clients = static_cast<std::int32_t>(clients.size());
    JsonArray list;
    std::int32_t listed = 0;
    for (const iproxy_client_ref& client : clients) {
        const auto state = static_cast<std::uint32_t>(client->state());
        if (state < stats.nb.size()) {
            ++stats.nb[state];
        }
        stats.total_allocated_size += client->stored_data_size();
        if (filter != 0 && (state > 15 || (filter & (1U << state)) == 0)) {
            continue;
        }
        JsonObject object;
        client->save_so(object, with_headers, with_data);
        list.push_back(std::move(object));
        ++listed;
    }
    root["clients"] = std::move(list);
    root["thread_count"] = stats.thread_count;
    root["running_count"] = stats.running_count;
    root["chatting_count"] = stats.chatting_count;
    root["waiting_count"] = stats.waiting_count;
    root["total_started_connection"] = stats.total_started_connection;
    root["current_bypass_count"] = stats.current_bypass_count;
    root["total_bypass_count"] = stats.total_bypass_count;
    root["nb_clients"] = stats.nb_clients;
    for (std::size_t state = 0; state < stats.nb.size(); ++state) {
        root[std::string(enum_name(static_cast<eclient_connection_state>(state)))] = stats.nb[state];
    }
    return listed;
}

std::string Tproxy_server::clients_infos_json(const JsonArray& search, bool regex, bool with_query,
                                              std::uint32_t header_flags) {
    const std::vector<iproxy_client_ref> clients = snapshot();
    JsonArray found;
    for (const JsonValue& item : search) {
        const std::string text = JsonView(item).text();
        std::optional<Regex> expression;
        if (regex) {
            expression = Regex::compile(text, {RegexOption::not_empty});
            if (!expression) {
                throw Exception("Invalid search expression");
            }
        }
        for (const iproxy_client_ref& client : clients) {
            for (const Tchat_stream& stream : client->chat_streams()) {
                if (!stream.client_iob) {
                    continue;
                }
                const std::string address = request_address(stream.client_iob->request());
                const std::string compared = with_query ? address : address.substr(0, address.find('?'));
                if (!(expression ? expression->search(compared).has_value() : compared == text)) {
                    continue;
                }
                JsonObject entry{
                    {"search_url", text},
                    {"found_url", address},
                    {"request_all_received", stream.client_iob->all_received()},
                    {"request_all_broadcasted", stream.client_iob->all_broadcasted()},
                    {"response_all_received", stream.server_iob && stream.server_iob->all_received()},
                    {"response_all_broadcasted", stream.server_iob && stream.server_iob->all_broadcasted()}};
                if ((header_flags & 1U) != 0) {
                    entry["request_headers"] = headers_json(stream.client_iob->headers());
                }
                if ((header_flags & 2U) != 0 && stream.server_iob) {
                    entry["response_headers"] = headers_json(stream.server_iob->headers());
                }
                found.push_back(std::move(entry));
            }
        }
    }
    return write_json(JsonObject{{"found_list", std::move(found)}}, {.ascii = true});
}

JsonObject Tproxy_server::runtime_state() {
    JsonObject root;
    const std::lock_guard lock(Fsync);
    std::array<char, 4096> exe{};
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    root["binary_path"] = std::string(exe.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    root["binary_pid"] = static_cast<std::int64_t>(::getpid());
    if (Fcommand_listener) {
        root["api_ip"] = Fcommand_address;
        root["api_port"] = std::to_string(Fcommand_port);
    }
    root["api_state"] = static_cast<int>(Fapi_state);
    root["proxy_state"] = static_cast<int>(Fproxy_state);
    root["https_state"] = static_cast<int>(Fhttps_state);
    root["system_proxy_state"] = Fsystem_proxy ? static_cast<int>(Fsystem_proxy->state()) : 0;
    JsonObject worker;
    JsonArray listening;
    if (FWorkers) {
        worker["threads"] = FWorkers->thread_count();
        worker["running"] = FWorkers->running_count();
        worker["waiting"] = FWorkers->waiting_count();
        worker["chatting"] = FWorkers->chatting_count();
        for (const izorv_socket_ref& socket : FWorkers->listen_list()) {
            listening.push_back(JsonValue(socket->host() + ":" + socket->port()));
        }
    }
    worker["listening"] = std::move(listening);
    root["worker"] = std::move(worker);
    root["total_started_connection"] = Ftotal_started_connection.load();
    root["current_bypass_count"] = Fcurrent_bypass_count.load();
    root["total_bypass_count"] = Ftotal_bypass_count.load();
    std::vector<std::string> files;
    if (get_used_log_files(files) && !files.empty()) {
        root["log_files"] = to_json_array(files);
        root["log_set"] = to_json_array(Flog_set);
    }
    JsonArray interfaces;
    for (const socket_core::TIfaceWithIp& entry : socket_core::list_interface_addresses(true, true)) {
        interfaces.push_back(JsonObject{{"intf", entry.intf}, {"addr", entry.addr}, {"ipv6", entry.ipv6}});
    }
    if (!interfaces.empty()) {
        root["network_interfaces"] = std::move(interfaces);
    }
    const Tproxy_global_settings settings = Fconfig->config();
    root["https_support"] = FcertFactory != nullptr;
    root["ca_folder"] = FcertFactory ? FcertFactory->ca_folder() : settings.fq_ca_directory();
    root["cache_folder"] = FcertFactory ? FcertFactory->cache_folder() : settings.fq_cert_cache();
    root["trusted_cas_file"] = FcertFactory ? FcertFactory->trusted_cas_file() : std::string();
    root["trusted_cas_directory"] =
        FcertFactory ? FcertFactory->trusted_cas_directory() : settings.fq_trusted_cas_directory();
    JsonObject configuration;
    Fconfig->save_json_config(configuration);
    // The state is readable by every program of the user: no secret goes into it.
    configuration["ca_password"] = "";
    if (auto* rules = configuration.if_contains("forward_infos"); rules && rules->is_array()) {
        for (JsonValue& rule : rules->as_array()) {
            if (auto* object = rule.if_object(); object && object->contains("auth_password")) {
                (*object)["auth_password"] = "";
            }
        }
    }
    for (auto& member : configuration) {
        root[member.key()] = std::move(member.value());
    }
    return root;
}

bool Tproxy_server::shared_update() {
    const std::lock_guard lock(Fsync);
    if (!Fshared_mem) {
        return false;
    }
    const std::string text = write_json(runtime_state(), {.ascii = true});
    // A controller that reads the block holds its lock for a moment: the write waits for it rather than giving the
    // block up, which would end the API before anyone could connect.
    if (Fshared_mem->write_data(bytes_of(text), infinite_timeout_ms)) {
        return true;
    }
    AddLog(LK_ERROR, "Unable to update proxy's shared memory object. Can't continue.", "proxy_api");
    Fshared_mem.reset();
    return false;
}

}  // namespace zorv
