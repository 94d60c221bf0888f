#include "downloader/engine/lumoproxy/server/proxy.client.hpp"

#include <poll.h>

#include <limits>
#include <mutex>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"

namespace zorv {
namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

std::atomic<std::uint32_t> client_counter{0};

constexpr std::uint32_t read_size = 16384;
constexpr std::uint32_t no_limit = 4294967295U;
constexpr std::int64_t early_body_limit = 8 * 1024 * 1024;
constexpr std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

std::uint32_t proxy_client_count() noexcept {
    return client_counter.load();
}

Tproxy_client::Tproxy_client(Tproxy_client_services services) : Fservices(std::move(services)) {
    if (Fservices.settings) {
        FSettings = Fservices.settings->config();
        set_log_set(FSettings.log_set);
    }
    FSettings.data_timeout_ms = effective_data_timeout_ms(FSettings);
    FSettings.request_head_timeout_ms = effective_request_head_timeout_ms(FSettings);
    FSettings.response_head_timeout_ms = effective_response_head_timeout_ms(FSettings);
    FSettings.forwarded_connect_timeout_ms = effective_forwarded_connect_timeout_ms(FSettings);
    Fcsp.timestamps[0] = THRTimeStamp::GetTimeStamp();
}

Tproxy_client::~Tproxy_client() {
    for (const Tchat_stream& stream : Fstreams) {
        if (stream.client_iob) {
            stream.client_iob->clear();
        }
        if (stream.server_iob) {
            stream.server_iob->clear();
        }
    }
}

std::uint32_t Tproxy_client::uid() const {
    const ReadLock lock(Fmrew);
    return Fcsp.uid;
}

izorv_socket_ref Tproxy_client::client_socket() const {
    const ReadLock lock(Fmrew);
    return Fbrowser;
}

eclient_connection_state Tproxy_client::state() const {
    const ReadLock lock(Fmrew);
    return Fcsp.state;
}

Tproxy_client_state Tproxy_client::client_state() const {
    const ReadLock lock(Fmrew);
    return Fcsp;
}

namespace {

std::uint64_t stream_stored_size(const Tchat_stream& stream) {
    return (stream.client_iob ? stream.client_iob->stored_size() : 0) +
           (stream.server_iob ? stream.server_iob->stored_size() : 0);
}

}  // namespace

// Only the last exchange can still grow, so the table's limits cost one look per connection, not per exchange.
std::uint64_t Tproxy_client::stored_data_size() const {
    const ReadLock lock(Fmrew);
    return Fsettled_total + (Fstreams.empty() ? 0 : stream_stored_size(Fstreams.back()));
}

std::uint64_t Tproxy_client::retained_size() const {
    const std::uint64_t stored = stored_data_size();
    const ReadLock lock(Fmrew);
    return stored + chat_stream_overhead * Fstreams.size();
}

std::int64_t Tproxy_client::gettimestamp(eclient_connection_state state) const {
    const ReadLock lock(Fmrew);
    return Fcsp.timestamps[static_cast<std::size_t>(state)];
}

std::int64_t Tproxy_client::gettimestamp() const {
    const ReadLock lock(Fmrew);
    return Fcsp.timestamps[static_cast<std::size_t>(Fcsp.state)];
}

std::vector<Tchat_stream> Tproxy_client::chat_streams() const {
    const ReadLock lock(Fmrew);
    return {Fstreams.begin(), Fstreams.end()};
}

izorv_socket_ref Tproxy_client::server_socket() const {
    const ReadLock lock(Fmrew);
    return Fserver.socket;
}

int Tproxy_client::browser_descriptor() const {
    const izorv_socket_ref browser = client_socket();
    const std::uint64_t descriptor = browser ? browser->fd() : ~std::uint64_t{0};
    return descriptor > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(descriptor);
}

bool Tproxy_client::has_flag(ECSP_FLAG flag) const {
    const ReadLock lock(Fmrew);
    return Fcsp.flags.contains(flag);
}

void Tproxy_client::set_flag(ECSP_FLAG flag, bool on) {
    const WriteLock lock(Fmrew);
    if (on) {
        Fcsp.flags.insert(flag);
    } else {
        Fcsp.flags.erase(flag);
    }
}

void Tproxy_client::set_browser_socket(const izorv_socket_ref& asocket) {
    if (!asocket) {
        return;
    }
    const WriteLock lock(Fmrew);
    if (Fbrowser) {
        throw Exception("Browser socket is already set in Tproxy_client");
    }
    Fbrowser = asocket;
    Fbrowser->set_data_timeout(static_cast<std::uint32_t>(FSettings.data_timeout_ms));
    Fcsp.listen_addr_str = Fbrowser->host_and_port();
    Fcsp.uid = client_counter.fetch_add(1) + 1;
    Fcsp.keep_alive_timeout_ms = FSettings.client_keep_alive_ms;
    Fcsp.keep_alive_max = 100;
    Fcsp.socket_fd = Fbrowser->fd();
}

bool Tproxy_client::set_state(eclient_connection_state new_state, const Tchat_stream& stream) {
    {
        const WriteLock lock(Fmrew);
        if (Fcsp.state == new_state) {
            return false;
        }
        Fcsp.state = new_state;
        Fcsp.timestamps[static_cast<std::size_t>(new_state)] = THRTimeStamp::GetTimeStamp();
    }
    if (!Fservices.owner) {
        return false;
    }
    const bool bypass = Fservices.owner->client_state_changed(shared_from_this(), new_state, stream);
    if (bypass && new_state == eclient_connection_state::client_connect_received) {
        set_flag(ECSP_FLAG::CSP_FLAG_BYPASS, true);
        return true;
    }
    return false;
}

void Tproxy_client::release_server_connection() {
    // The client outlives its connection in the client table: an idle server connection must not stay open with it.
    Tproxy_reusable_connection server;
    bool reusable = false;
    {
        const WriteLock lock(Fmrew);
        server = Fserver;
        Fserver.clear();
        reusable = !Fcsp.flags.contains(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED) &&
                   !Fcsp.flags.contains(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE) &&
                   FSettings.feature_flags.contains(ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_SHARING);
    }
    if (!server.socket || !server.socket->is_valid()) {
        return;
    }
    if (!reusable || !Fservices.server_pool || !Fservices.server_pool->try_remember(server)) {
        server.socket->close(true);
    }
}

void Tproxy_client::close_browser() {
    const izorv_socket_ref browser = client_socket();
    if (browser && browser->is_valid()) {
        browser->close(true);
    }
}

bool Tproxy_client::serve_async(TBytes received_data) {
    return Ftasks.run("Proxy client",
                      [self = shared_from_this(), data = std::move(received_data)](const std::stop_token&) {
                          try {
                              self->serve_sync(data);
                          } catch (const Exception&) {
                          }
                      });
}

void Tproxy_client::serve_sync(const TBytes& received_data) {
    Tchat_stream stream;
    const auto done = [&] { set_state(eclient_connection_state::client_done, stream); };
    try {
        set_state(eclient_connection_state::client_browser_connected, stream);
        std::uint32_t n = 1;
        {
            const WriteLock lock(Fmrew);
            Fcsp.requests_received_total = 1;
        }
        stream.id = 1;
        stream.client_iob = create_request_buffer();
        std::string data(reinterpret_cast<const char*>(received_data.data()), received_data.size());
        for (;;) {
            if (!chat(stream, std::move(data))) {
                done();
                return;
            }
            data.clear();
            const izorv_socket_ref browser = client_socket();
            // Every local page ends the connection: nothing after it is read.
            if (!browser || !browser->is_valid() || has_flag(ECSP_FLAG::CSP_FLAG_CRUNCHED) ||
                !has_flag(ECSP_FLAG::CSP_FLAG_CLIENT_CONNECTION_KEEP_ALIVE) || !browser->still_alive()) {
                break;
            }
            set_state(eclient_connection_state::client_waiting_next_request, stream);
            const auto next_buffer = [&] {
                ++n;
                stream.id = n;
                stream.client_iob = create_request_buffer(stream.client_iob.get());
                stream.server_iob.reset();
                const WriteLock lock(Fmrew);
                Fcsp.requests_received_total = n;
            };
            if (stream.client_iob->pipelined_data_waiting()) {
                next_buffer();
                AddLog(LK_INFO, "Pipelined data is waiting on client socket. Serving request #%d", make_format_args(n));
                continue;
            }
            const std::int32_t ready = browser->wait_for_data(FSettings.client_keep_alive_ms);
            if (ready == 0 && browser->still_alive()) {
                if (log_wanted(LK_INFO, "browserside_request")) {
                    AddLog(LK_INFO, "REQUEST: Close [%s] after serving %d request(s) ",
                           make_format_args(browser->description(true), n), "browserside_request");
                }
                break;
            }
            TBytes fresh;
            const std::int32_t got = ready > 0 ? browser->recv_sync(fresh) : 0;
            if (got <= 0) {
                const char* why = "REQUEST: Close [%s] after serving %d request(s), was hanged on us.";
                if (browser->ssl() && browser->is_shutdown()) {
                    why = "REQUEST: Close [%s] after serving %d request(s), ssl cnx was shut down.";
                } else if (ready < 0 || got < 0) {
                    why = "REQUEST: Close [%s] after serving %d request(s), no longer workable.";
                }
                if (log_wanted(LK_INFO, "browserside_request")) {
                    AddLog(LK_INFO, why, make_format_args(browser->description(true), n), "browserside_request");
                }
                break;
            }
            AddLog(LK_INFO, "REQUEST #%d: Fresh data arrived in time", make_format_args(n), "browserside_request");
            next_buffer();
            data.assign(reinterpret_cast<const char*>(fresh.data()), static_cast<std::size_t>(got));
        }
        close_browser();
        release_server_connection();
    } catch (...) {
        done();
        throw;
    }
    done();
}

bool Tproxy_client::chat(Tchat_stream& stream, std::string received_data) {
    const izorv_socket_ref browser = client_socket();
    if (!browser) {
        return true;
    }
    browser->set_data_timeout(static_cast<std::uint32_t>(FSettings.data_timeout_ms));
    THRTimeOut head_deadline;
    timeout_start(head_deadline, static_cast<std::uint32_t>(FSettings.request_head_timeout_ms));
    // A pipelined request may already be whole in its new buffer.
    bool complete = stream.client_iob->in_content();
    for (;;) {
        if (!complete && !received_data.empty()) {
            complete = stream.client_iob->ingest_data(received_data);
        }
        const eRequestValidity validity = stream.client_iob->validity();
        if (validity == eRequestValidity::rv_invalid || validity == eRequestValidity::rv_unsupported) {
            // Whole or not, a request that could be read two ways never reaches a server.
            refuse_malformed(stream);
            return true;
        }
        if (complete) {
            break;
        }
        TBytes bytes;
        const std::int32_t got = within_head_deadline(browser, head_deadline) ? browser->recv_sync(bytes) : 0;
        if (got == 0 && browser->is_valid() && !browser->is_shutdown()) {
            ILogEventRef le;
            if (AddLog(le, LK_ERROR, "#%d (%s), incomplete headers received.",
                       make_format_args(stream.id, stream.client_iob->request().host), "browserside_request") &&
                le) {
                le->AddLogText("%d headers received in %.2f mS",
                               make_format_args(static_cast<std::int64_t>(stream.client_iob->headers().size()),
                                                (THRTimeStamp::GetTimeStamp() - stream.client_iob->creation_ts()) *
                                                    1000.0 / static_cast<double>(hr_frequency)));
                le->commit();
            }
            close_browser();
            return true;
        }
        if (got <= 0 && bytes.empty()) {
            AddLog(LK_INFO, browser->ssl() ? "#%d (%s), SSL shutdown received." : "#%d (%s), socket shutdown received.",
                   make_format_args(stream.id, stream.client_iob->request().host), "browserside_request");
            close_browser();
            return true;
        }
        received_data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    browser->set_data_timeout(static_cast<std::uint32_t>(FSettings.data_timeout_ms));
    const Thttp_request request = stream.client_iob->request();
    // Asked first wherever the arguments cost copies: most connections log nothing.
    if (log_wanted(LK_INFO, "browserside_request")) {
        log_with_headers(LK_INFO, "REQ #%d - %s %s%s, %d headers received",
                         make_format_args(stream.id, request.method, request.hostport, mask_url_userinfo(request.path),
                                          request.headers.size()),
                         "browserside_request", request.headers);
    }
    if (!analyse_client_request(stream)) {
        return true;
    }
    if (stream.client_iob->framing_error()) {
        refuse_malformed(stream);
        return true;
    }
    if (!browser->still_alive() && !browser->ssl()) {
        close_browser();
        return true;
    }
    if (stream.client_iob->need_ssl()) {
        if (browser->ssl()) {
            // A later request inside an intercepted connection.
            set_state(eclient_connection_state::client_headers_received, stream);
            if (!process_crunch(stream)) {
                chat_http(stream);
            }
            return true;
        }
        if (Fservices.owner && Fservices.owner->is_own_target(request.host, request.port, browser_descriptor())) {
            // Refused before the tunnel is answered: its requests would come back to the proxy endlessly.
            refuse_own_address(stream, nullptr);
            return true;
        }
        set_state(eclient_connection_state::client_connect_received, stream);
        if (has_flag(ECSP_FLAG::CSP_FLAG_BYPASS)) {
            return chat_bypass(stream);
        }
        chat_connect(stream);
        return true;
    }
    set_state(eclient_connection_state::client_headers_received, stream);
    if (process_crunch(stream)) {
        return true;
    }
    const std::string scheme = ascii_lower(request.scheme);
    if (scheme != "http://" && scheme != "https://") {
        stream.client_iob->cgi_message("Only http and https addresses are relayed");
        send_crunch(stream, ecrunch_reason::CRUNCH_UNSUPPORTED);
        close_browser();
        return true;
    }
    chat_http(stream);
    return true;
}

bool Tproxy_client::within_head_deadline(const izorv_socket_ref& browser, const THRTimeOut& deadline) const {
    const std::uint32_t left = timeout_remaining_ms(deadline);
    if (left == 0 || !browser) {
        return false;
    }
    browser->set_data_timeout(std::min(static_cast<std::uint32_t>(FSettings.data_timeout_ms), left));
    return true;
}

bool Tproxy_client::analyse_client_request(Tchat_stream& stream) {
    const Thttp_request request = stream.client_iob->request();
    {
        WriteLock lock(Fmrew);
        if (FSettings.feature_flags.contains(ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE)) {
            const bool keep = request.version == ehttp_version::HTTPVERS_1_1
                                  ? !header_has_value(request.headers, "Connection", "close", false)
                                  : header_has_value(request.headers, "Connection", "keep-alive", false);
            if (keep) {
                Fcsp.flags.insert(ECSP_FLAG::CSP_FLAG_CLIENT_CONNECTION_KEEP_ALIVE);
            } else {
                Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_CLIENT_CONNECTION_KEEP_ALIVE);
            }
            if (const auto value = find_header(request.headers, "Keep-Alive"); keep && value) {
                const TKeepAlive parsed = parse_keep_alive(*value);
                if (parsed.timeout) {
                    Fcsp.keep_alive_timeout_ms = *parsed.timeout * 1000;
                }
                if (parsed.max) {
                    Fcsp.keep_alive_max = *parsed.max;
                }
                if (parsed.bits() == 0) {
                    lock.unlock();
                    AddLog(LK_WARNING, "Can't decode Keep-Alive header");
                }
            }
        } else {
            Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_CLIENT_CONNECTION_KEEP_ALIVE);
        }
    }
    if (stream.client_iob->all_received()) {
        return true;
    }
    const izorv_socket_ref browser = client_socket();
    if (stream.client_iob->expects_continue() && !send(browser, true, std::string(continue_answer))) {
        close_browser();
        return false;
    }
    std::int64_t limit =
        stream.client_iob->content_length_known()
            ? std::min(stream.client_iob->content_length_expected() - stream.client_iob->content_length_received(),
                       early_body_limit)
            : 1048576;
    while (limit > 0 && !stream.client_iob->all_received() && !stream.client_iob->framing_error()) {
        std::string data;
        if (!receive(browser, true, data)) {
            close_browser();
            return false;
        }
        stream.client_iob->ingest_data(data);
        limit -= std::ssize(data);
    }
    return true;
}

bool Tproxy_client::process_crunch(Tchat_stream& stream) {
    if (!Fservices.cruncher || !Fservices.cruncher->is_crunched(stream.client_iob)) {
        return false;
    }
    // The body of a request for a local page is read but never kept.
    stream.client_iob->set_storage_limit(0);
    const izorv_socket_ref browser = client_socket();
    while (!stream.client_iob->all_received() && !stream.client_iob->framing_error()) {
        std::string data;
        if (!receive(browser, true, data)) {
            break;
        }
        stream.client_iob->ingest_data(data);
    }
    tproxy_http_response rsp;
    if (Fservices.cruncher->get_crunch(FSettings, stream.client_iob, rsp)) {
        send_crunch_response(rsp);
    } else {
        // Without an answer the browser must not wait for one.
        set_flag(ECSP_FLAG::CSP_FLAG_CRUNCHED, true);
    }
    close_browser();
    return true;
}

void Tproxy_client::refuse_malformed(const Tchat_stream& stream) {
    const Thttp_request request = stream.client_iob->request();
    std::string why;
    if (stream.client_iob->validity() == eRequestValidity::rv_unsupported) {
        why = format_text("The method \"%s\" is not supported.", request.method);
    } else if (stream.client_iob->framing_error()) {
        why = "What we have received seems invalid: a chunk size or the end of a chunk of the body is malformed.";
    } else {
        why =
            "What we have received seems invalid: the request line or a header field is malformed, a header field "
            "that must be single is doubled, or the framing of the body is given in ways that disagree or that the "
            "request's version of HTTP does not allow.";
    }
    AddLog(LK_INFO, "#%d (%s), request refused: %s", make_format_args(stream.id, request.host, why),
           "browserside_request");
    stream.client_iob->cgi_message(why);
    send_crunch(stream, ecrunch_reason::CRUNCH_UNSUPPORTED);
    close_browser();
}

void Tproxy_client::send_crunch(const Tchat_stream& stream, ecrunch_reason reason) {
    tproxy_http_response rsp;
    if (Fservices.cruncher) {
        Fservices.cruncher->build_crunch_response(rsp, FSettings, stream.client_iob, reason);
    }
    send_crunch_response(rsp);
}

void Tproxy_client::send_crunch_response(const tproxy_http_response& rsp) {
    set_flag(ECSP_FLAG::CSP_FLAG_CRUNCHED, true);
    const izorv_socket_ref browser = client_socket();
    if (!browser || !browser->is_valid() || !browser->still_alive() || rsp.status_code == 0) {
        return;
    }
    browser->send_sync(rsp.status_line() + "\r\n" + headers_text(rsp.headers) + "\r\n" + rsp.content);
}

bool Tproxy_client::wait_io(const isocket_io_ref& io, bool browser_side) {
    if (!io) {
        return false;
    }
    const bool ok = browser_side && io->is_send() ? io->wait_result(no_limit) : io->wait_result();
    if (ok && !(io->is_recv() && io->size() == 0)) {
        return true;
    }
    const izorv_socket_ref socket = io->socket();
    const std::string host = socket ? socket->host() : std::string();
    if (io->error_code() == 258) {
        AddLog(LK_ERROR, "%s socket %s op cnx %s [%s] timed out (%.2f sec.)",
               make_format_args(std::string(browser_side ? "BROWSER" : "SERVER"),
                                std::string(io->is_send() ? "send" : "recv"),
                                std::string(io->connection_lost() ? "lost" : "alive"), host,
                                socket ? socket->data_timeout() / 1000.0 : 0.0),
               "data_io");
    } else {
        AddLog(LK_ERROR, "%s socket %s op cnx %s [%s]. Error %s",
               make_format_args(std::string(browser_side ? "BROWSER" : "SERVER"),
                                std::string(io->is_send() ? "send" : "recv"),
                                std::string(io->connection_lost() ? "lost" : "alive"), host, io->error_message(true)),
               "data_io");
    }
    return false;
}

bool Tproxy_client::receive(const izorv_socket_ref& socket, bool browser_side, std::string& data,
                            std::uint32_t* transferred) {
    if (!socket) {
        return false;
    }
    const isocket_io_ref io = socket->recv_async(read_size);
    if (!wait_io(io, browser_side)) {
        return false;
    }
    data = io->as_string();
    if (transferred != nullptr) {
        *transferred = io->tx_size();
    }
    return !data.empty();
}

bool Tproxy_client::send(const izorv_socket_ref& socket, bool browser_side, const std::string& data) {
    return socket && wait_io(socket->send_async(data), browser_side);
}

void Tproxy_client::taint_server_connection(std::string_view text) {
    const izorv_socket_ref server = server_socket();
    if (!server || has_flag(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED)) {
        return;
    }
    ILogEventRef le;
    if (log_wanted(LK_INFO, "serverside_request") &&
        AddLog(le, LK_INFO, "Closing server connection %s", make_format_args(server->description(true)),
               "serverside_request") &&
        le) {
        if (!text.empty()) {
            le->AddLogText(text);
        }
        le->commit();
    }
    set_flag(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED, true);
}

void Tproxy_client::log_with_headers(Tlog_kind kind, std::string_view format, FormatArgs args,
                                     std::string_view category, const THttpHeaders& headers) {
    ILogEventRef le;
    if (!AddLog(le, kind, format, args, category) || !le) {
        return;
    }
    // The text outlives the loop: the lines are views into it.
    const std::string text = headers_text_masked(headers);
    for (const std::string_view line : split_lines(text)) {
        if (!line.empty()) {
            le->AddLogText(line);
        }
    }
    le->commit();
}

void Tproxy_client::add_stream(const Tchat_stream& stream) {
    std::vector<Tchat_stream> dropped;
    bool keep_nothing = false;
    {
        const WriteLock lock(Fmrew);
        keep_nothing = Fstop_storing;
        if (!Fstreams.empty()) {
            Fsettled_sizes.push_back(stream_stored_size(Fstreams.back()));
            Fsettled_total += Fsettled_sizes.back();
        }
        // Past the storage limits a connection that goes on keeps only its exchange in progress.
        const std::size_t keep = keep_nothing ? 0 : max_chat_streams - 1;
        while (Fstreams.size() > keep) {
            dropped.push_back(std::move(Fstreams.front()));
            Fstreams.pop_front();
            Fsettled_total -= Fsettled_sizes.front();
            Fsettled_sizes.pop_front();
        }
        Fstreams.push_back(stream);
    }
    if (keep_nothing) {
        stream.client_iob->set_storage_limit(0);
        if (stream.server_iob) {
            stream.server_iob->set_storage_limit(0);
        }
    }
    // The buffers of a dropped exchange go at once, whoever still holds them.
    for (const Tchat_stream& old : dropped) {
        if (old.client_iob) {
            old.client_iob->clear();
        }
        if (old.server_iob) {
            old.server_iob->clear();
        }
    }
}

void Tproxy_client::save_so(JsonObject& dst, bool include_headers, bool include_data) const {
    const ReadLock lock(Fmrew);
    dst["uid"] = Fcsp.uid;
    dst["socket_fd"] = Fcsp.socket_fd;
    dst["state"] = static_cast<std::int64_t>(Fcsp.state);
    dst["requests_received_total"] = Fcsp.requests_received_total;
    dst["listen_addr_str"] = Fcsp.listen_addr_str;
    dst["keep_alive_timeout_ms"] = Fcsp.keep_alive_timeout_ms;
    dst["keep_alive_max"] = Fcsp.keep_alive_max;
    JsonArray streams;
    for (const Tchat_stream& stream : Fstreams) {
        JsonObject entry;
        entry["id"] = stream.id;
        if (stream.client_iob) {
            JsonObject client;
            stream.client_iob->save_so(client, include_headers, include_data);
            entry["client"] = std::move(client);
        }
        if (stream.server_iob) {
            JsonObject server;
            stream.server_iob->save_so(server, include_headers, include_data);
            entry["server"] = std::move(server);
        }
        streams.push_back(std::move(entry));
    }
    dst["streams"] = std::move(streams);
}

std::string Tproxy_client::save_json() const {
    JsonObject object;
    save_so(object, true, false);
    return write_json(JsonValue(std::move(object)));
}

bool Tproxy_client::find_buffer(std::uint32_t stream_id, bool response, irequest_buffer& buffer) const {
    const ReadLock lock(Fmrew);
    for (const Tchat_stream& stream : Fstreams) {
        if (stream_id == 4294967295U || stream.id == stream_id) {
            buffer = response ? irequest_buffer(stream.server_iob) : stream.client_iob;
            return true;
        }
    }
    buffer.reset();
    return false;
}

std::shared_ptr<ThttpRequest_buffer> Tproxy_client::find_buffer(std::uint32_t stream_id, bool response) const {
    irequest_buffer buffer;
    find_buffer(stream_id, response, buffer);
    return buffer;
}

void Tproxy_client::stop_storing() {
    std::vector<Tchat_stream> streams;
    {
        const WriteLock lock(Fmrew);
        Fstop_storing = true;
        streams.assign(Fstreams.begin(), Fstreams.end());
    }
    for (const Tchat_stream& stream : streams) {
        for (const irequest_buffer& buffer : {stream.client_iob, irequest_buffer(stream.server_iob)}) {
            if (buffer) {
                buffer->set_storage_limit(0);
            }
        }
    }
}

void Tproxy_client::enter_bypass(const Tchat_stream& stream) {
    if (stream.client_iob) {
        stream.client_iob->enter_passthrough();
    }
}

namespace {

/// Reports a connection's states to the program's server, which keeps the client table and decides bypasses.
class TServerOwner final : public iproxy_client_owner {
public:
    explicit TServerOwner(std::shared_ptr<Tproxy_server> server) : server_(std::move(server)) {}
    bool client_state_changed(const Tproxy_client_ref& client, eclient_connection_state state,
                              const Tchat_stream& stream) override {
        bool bypass = false;
        server_->client_state_changed(client, state, &stream, bypass);
        return bypass;
    }
    void bypass_ended() override { server_->bypass_ended(); }
    [[nodiscard]] bool is_own_listener(const izorv_socket& connected) const override {
        return server_->is_own_listener(connected);
    }
    [[nodiscard]] bool is_own_target(std::string_view host, std::int32_t port, int client) const override {
        return server_->is_own_target(host, port, client);
    }
    [[nodiscard]] const void* tunnel_group() const override { return server_.get(); }

private:
    std::shared_ptr<Tproxy_server> server_;
};

}  // namespace

proxy_client_factory new_proxy_client_factory(const std::string& installation_folder) {
    struct Shared {
        std::mutex sync;
        icruncher cruncher;
        iconnection_pool pool;
    };
    auto shared = std::make_shared<Shared>();
    return [shared, installation_folder](const std::shared_ptr<Tproxy_server>& server,
                                         const izorv_socket_ref& socket) -> iproxy_client_ref {
        Tproxy_client_services services;
        services.settings = server->config();
        const Tproxy_global_settings settings = services.settings->config();
        {
            const std::lock_guard lock(shared->sync);
            if (!shared->cruncher) {
                shared->cruncher = new_cruncher(settings, installation_folder);
                shared->pool = get_connection_pool(true);
                ILogGroupRef group;
                if (shared->pool->log_group_init(group, server->log_group()) && group) {
                    (void)group->AddLogText("Reusable server connections");
                    (void)group->commit();
                }
                shared->pool->set_log_set(settings.log_set);
                shared->pool->init(settings.max_reusable_connections);
            }
            services.cruncher = shared->cruncher;
            services.server_pool = shared->pool;
        }
        services.addrinfo_cache = server->addrinfo_cache();
        services.owner = std::make_shared<TServerOwner>(server);
        auto client = std::make_shared<Tproxy_client>(std::move(services));
        // A connection logs where the server does, and so do the TLS connections it makes.
        client->set_log_group(server->log_group());
        client->set_browser_socket(socket);
        return client;
    };
}

}  // namespace zorv
