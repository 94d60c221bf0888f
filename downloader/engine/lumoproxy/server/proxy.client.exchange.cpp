// The server side of a browser connection: interception of a CONNECT, tunnels, the exchange with the server and the
// two-way relay.

#include <poll.h>

#include <cstdio>
#include <optional>

#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/platform/descriptor.hpp"
#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "libs/openssl/socket_openssl.hpp"

namespace zorv {
namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr std::string_view connect_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
/// A relay reads at most this much at once, so that a fast server and a slow browser hold little in between.
constexpr std::int32_t relay_read_limit = 256 * 1024;

/// The address the server connection is made for: a plain request for an https address goes over TLS too.
Thttp_request server_target(const Thttp_request& request) {
    Thttp_request target = request;
    target.ssl = request.ssl || equals_nocase(request.scheme, "https://");
    return target;
}

int native(const izorv_socket_ref& socket) {
    const auto* own = dynamic_cast<const Tzorv_socket*>(socket.get());
    return own != nullptr ? own->native_handle() : -1;
}

/// One read of a relay, into a string that the message buffer takes over. A TLS socket bounds its own reads by the
/// records it takes in.
std::int32_t relay_read(const izorv_socket_ref& socket, std::string& data) {
    return socket->recv_sync(data, socket->ssl() ? 0 : relay_read_limit, false);
}

/// Plain bytes that TLS already holds are waiting although the descriptor is quiet.
bool tls_holds_input(const izorv_socket_ref& socket) {
    issl_connector_ref cnx;
    return socket->have_ssl(cnx) && cnx && cnx->plain_pending();
}

/// The browser's side of the handshake: the bytes that came with the CONNECT are read first.
class EarlyBytesChannel final : public issl_raw_channel {
public:
    EarlyBytesChannel(Tzorv_socket& socket, std::string early) : socket_(socket), early_(std::move(early)) {}
    bool use_ssl(const std::shared_ptr<issl_connector>& connector) override { return socket_.use_ssl(connector); }
    bool send_raw(std::string_view bytes, std::uint32_t timeout_ms, std::string& error) override {
        return socket_.send_raw(bytes, timeout_ms, error);
    }
    std::optional<std::string> recv_raw(std::size_t max_size, std::uint32_t timeout_ms, std::string& error) override {
        if (early_.empty()) {
            return socket_.recv_raw(max_size, timeout_ms, error);
        }
        std::string part = early_.substr(0, max_size);
        early_.erase(0, part.size());
        return part;
    }
    [[nodiscard]] std::uint32_t data_timeout() const override { return socket_.data_timeout(); }
    [[nodiscard]] int descriptor() const override { return socket_.descriptor(); }

private:
    Tzorv_socket& socket_;
    std::string early_;
};

}  // namespace

void Tproxy_client::chat_connect(Tchat_stream& stream) {
    const izorv_socket_ref browser = client_socket();
    const Thttp_request connect = stream.client_iob->request();
    std::string early;
    if (!stream.client_iob->prepare_ssl(&early)) {
        stream.client_iob->cgi_message("Unable to prepare ourselves to SSL");
        send_crunch(stream, ecrunch_reason::CRUNCH_INTERNAL_ERROR);
        close_browser();
        return;
    }
    auto tls = new_ssl_connection();
    tls->set_cipher_list(FSettings.cipher_list);
    tls->set_log_group(log_group());
    tls->set_log_set(FSettings.log_set);
    auto* own = dynamic_cast<Tzorv_socket*>(browser.get());
    const std::int64_t started = stream.client_iob->headers_ts();
    // Bytes that followed the CONNECT header are the start of the handshake.
    std::optional<EarlyBytesChannel> channel;
    if (own != nullptr) {
        channel.emplace(*own, std::move(early));
    }
    if (!channel || !tls->start_client_ssl_connection(connect.host, *channel,
                                                      static_cast<std::uint32_t>(FSettings.data_timeout_ms))) {
        AddLog(LK_INFO, "cnx to browser as %s FAILED in %.2f mS.",
               make_format_args(connect.host,
                                (THRTimeStamp::GetTimeStamp() - started) * 1000.0 / static_cast<double>(hr_frequency)),
               "browserside_ssl_handshake");
        close_browser();
        return;
    }
    AddLog(LK_INFO, "%s cnx to browser as %s SUCCESS in %.2f mS",
           make_format_args(tls->version(), connect.host,
                            (THRTimeStamp::GetTimeStamp() - started) * 1000.0 / static_cast<double>(hr_frequency)),
           "browserside_ssl_handshake");
    THRTimeOut head_deadline;
    timeout_start(head_deadline, static_cast<std::uint32_t>(FSettings.request_head_timeout_ms));
    while (stream.client_iob->in_header()) {
        std::string data;
        if (!within_head_deadline(browser, head_deadline) || !receive(browser, true, data)) {
            close_browser();
            return;
        }
        stream.client_iob->ingest_data(data);
        const eRequestValidity validity = stream.client_iob->validity();
        if (validity == eRequestValidity::rv_invalid || validity == eRequestValidity::rv_unsupported) {
            refuse_malformed(stream);
            return;
        }
    }
    browser->set_data_timeout(static_cast<std::uint32_t>(FSettings.data_timeout_ms));
    const Thttp_request inner = stream.client_iob->request();
    if (log_wanted(LK_INFO, "browserside_request_headers")) {
        log_with_headers(LK_INFO, "#%d - %s %s%s, %d headers received in %.2f mS",
                         make_format_args(stream.id, inner.method, inner.hostport, mask_url_userinfo(inner.path),
                                          inner.headers.size(),
                                          (stream.client_iob->headers_ts() - stream.client_iob->creation_ts()) *
                                              1000.0 / static_cast<double>(hr_frequency)),
                         "browserside_request_headers", inner.headers);
    }
    if (!analyse_client_request(stream)) {
        return;
    }
    if (stream.client_iob->framing_error()) {
        refuse_malformed(stream);
        return;
    }
    set_state(eclient_connection_state::client_headers_received, stream);
    if (!process_crunch(stream)) {
        chat_http(stream);
    }
}

bool Tproxy_client::chat_bypass(Tchat_stream& stream) {
    const Thttp_request connect = stream.client_iob->request();
    Tproxy_reusable_connection target;
    const izorv_socket_ref browser = client_socket();
    // A tunnel always connects afresh: a pooled connection may already carry TLS.
    const bool connected = target.forwarded_connect(cache_for_client(Fservices.addrinfo_cache, browser_descriptor()),
                                                    connect, tproxy_forward_spec{},
                                                    static_cast<std::uint32_t>(FSettings.forwarded_connect_timeout_ms));
    const auto failed = [&] {
        if (Fservices.owner) {
            Fservices.owner->bypass_ended();
        }
    };
    if (!connected || !target.socket || !target.socket->is_valid()) {
        const std::int32_t error = target.socket ? target.socket->last_error() : 0;
        const std::string reason = target.socket ? target.socket->last_error_text(true) : std::string();
        ILogEventRef le;
        if (AddLog(le, LK_ERROR, "connect to target %s FAILED", make_format_args(connect.host), "bypass") && le) {
            le->AddLogText("error: %s", make_format_args(reason));
            le->commit();
        }
        stream.client_iob->cgi_message(reason);
        send_crunch(stream,
                    error == 11001 ? ecrunch_reason::CRUNCH_NO_SUCH_DOMAIN : ecrunch_reason::CRUNCH_CONNECT_FAILED);
        close_browser();
        failed();
        return false;
    }
    if (refuse_own_address(stream, target.socket.get())) {
        failed();
        return false;
    }
    AddLog(LK_INFO, "connect to %s SUCCESS", make_format_args(connect.hostport_mandatory()), "bypass");
    stream.client_iob->host_ip(target.socket->host_ip());
    std::string early;
    stream.client_iob->take_pipelined_data(early, true);
    enter_bypass(stream);
    stream.server_iob = create_response_buffer(stream.server_iob.get());
    stream.server_iob->request_preset(stream.client_iob);
    add_stream(stream);
    if (!send(browser, true, std::string(connect_answer))) {
        target.socket->close(false);
        failed();
        return false;
    }
    {
        const WriteLock lock(Fmrew);
        Fbrowser.reset();
    }
    start_bypass_tunnel(Fservices.owner, target.socket, browser, std::move(early),
                        static_cast<std::uint32_t>(FSettings.forwarded_connect_timeout_ms));
    return false;
}

bool Tproxy_client::connect_server(Tchat_stream& stream) {
    const Thttp_request target = server_target(stream.client_iob->request());
    const bool sharing = FSettings.feature_flags.contains(ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_SHARING);
    Tproxy_reusable_connection previous;
    {
        const WriteLock lock(Fmrew);
        previous = Fserver;
    }
    if (previous.socket) {
        const bool tainted = has_flag(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED) ||
                             has_flag(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
        if (!tainted && previous.socket->is_valid() && previous.socket->still_alive() && previous.match(target)) {
            if (log_wanted(LK_INFO, "reusable_server_connections")) {
                AddLog(LK_INFO, "Remember %s connected to %s. Requests served: %d.",
                       make_format_args(previous.socket->description(true), target.host, previous.requests_served),
                       "reusable_server_connections");
            }
        } else {
            if (!tainted && sharing && Fservices.server_pool && previous.socket->is_valid()) {
                Fservices.server_pool->try_remember(previous);
            } else {
                previous.socket->close(true);
            }
            const WriteLock lock(Fmrew);
            Fserver.clear();
            Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED);
            Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
        }
    }
    if (server_socket()) {
        return true;
    }
    Tproxy_reusable_connection fresh;
    bool found = sharing && Fservices.server_pool &&
                 Fservices.server_pool->find_reusable_connection(target, tproxy_forward_spec{}, fresh);
    if (found && fresh.socket) {
        // Checked as a fresh connection is: since it was pooled, its host's name may have come to lead to the proxy,
        // or the proxy may have come to listen on its address.
        if (Fservices.owner && Fservices.owner->is_own_target(target.host, target.port, browser_descriptor())) {
            fresh.socket->close(true);
            refuse_own_address(stream, nullptr);
            return false;
        }
        if (refuse_own_address(stream, fresh.socket.get())) {
            return false;
        }
    }
    if (!found) {
        // A browser that leaves while the name is looked up takes its connection with it.
        found = fresh.forwarded_connect(cache_for_client(Fservices.addrinfo_cache, browser_descriptor()), target,
                                        tproxy_forward_spec{},
                                        static_cast<std::uint32_t>(FSettings.forwarded_connect_timeout_ms));
        if (found && fresh.socket && fresh.socket->is_valid()) {
            if (refuse_own_address(stream, fresh.socket.get())) {
                return false;
            }
            if (log_wanted(LK_INFO, "serverside_request")) {
                AddLog(LK_INFO, "connect to server %s SUCCESS", make_format_args(target.hostport_mandatory()),
                       "serverside_request");
            }
        }
    }
    if (!found || !fresh.socket || !fresh.socket->is_valid()) {
        const std::int32_t error = fresh.socket ? fresh.socket->last_error() : 0;
        ILogEventRef le;
        if (AddLog(le, LK_ERROR, "connect to server %s FAILED", make_format_args(target.host), "serverside_request") &&
            le) {
            le->AddLogText("error " + (fresh.socket ? fresh.socket->last_error_text(true) : std::string()));
            le->commit();
        }
        stream.client_iob->cgi_message(fresh.socket ? fresh.socket->last_error_text(true) : std::string());
        send_crunch(stream,
                    error == 11001 ? ecrunch_reason::CRUNCH_NO_SUCH_DOMAIN : ecrunch_reason::CRUNCH_CONNECT_FAILED);
        close_browser();
        return false;
    }
    stream.client_iob->host_ip(fresh.socket->host_ip());
    if (fresh.keep_alive_ms == 0) {
        fresh.keep_alive_ms = static_cast<std::uint32_t>(FSettings.server_keep_alive_ms);
    }
    {
        const WriteLock lock(Fmrew);
        Fserver = fresh;
    }
    return fresh.socket->ssl() || !target.ssl || start_server_tls(stream);
}

bool Tproxy_client::refuse_own_address(Tchat_stream& stream, izorv_socket* server) {
    if (server != nullptr && (!Fservices.owner || !Fservices.owner->is_own_listener(*server))) {
        return false;
    }
    // A request for the proxy's own address would come back to it, again and again.
    const Thttp_request request = stream.client_iob->request();
    AddLog(LK_WARNING, "Request for the proxy's own address %s refused", make_format_args(request.hostport_mandatory()),
           "serverside_request");
    if (server != nullptr) {
        server->close(true);
    }
    stream.client_iob->cgi_message("It is addressed to the proxy itself, and would come back to it endlessly.");
    send_crunch(stream, ecrunch_reason::CRUNCH_BLOCKED);
    close_browser();
    return true;
}

bool Tproxy_client::start_server_tls(Tchat_stream& stream) {
    const Thttp_request request = stream.client_iob->request();
    const izorv_socket_ref server = server_socket();
    auto tls = new_ssl_connection();
    tls->set_log_group(log_group());
    tls->set_log_set(FSettings.log_set);
    tls->set_trusted_cas_file(FSettings.trusted_cas_file);
    tls->set_ignore_verify(FSettings.ignore_certificate_verification);
    tls->set_cipher_list(FSettings.cipher_list);
    auto* own = dynamic_cast<Tzorv_socket*>(server.get());
    if (own == nullptr ||
        !tls->start_server_ssl_connection(request.host, *own, static_cast<std::uint32_t>(FSettings.data_timeout_ms))) {
        ILogEventRef le;
        if (AddLog(le, LK_ERROR, "connect to server %s FAILED", make_format_args(request.host),
                   "serverside_ssl_handshake") &&
            le) {
            le->AddLogText("error " + tls->error_text());
            le->commit();
        }
        taint_server_connection("SSL error");
        tproxy_http_response rsp;
        if (Fservices.cruncher) {
            Fservices.cruncher->get_certificate_error_crunch(FSettings, stream.client_iob, *tls, rsp);
        }
        send_crunch_response(rsp);
        close_browser();
        server->close(true);
        return false;
    }
    ILogEventRef le;
    if (log_wanted(LK_INFO, "serverside_ssl_handshake") &&
        AddLog(le, LK_INFO, "%s connect to server %s SUCCESS in %.2f mS.",
               make_format_args(tls->version(), request.hostport_mandatory(),
                                tls->handshake_duration().Ticks * 1000.0 / static_cast<double>(hr_frequency)),
               "serverside_ssl_handshake") &&
        le) {
        le->AddLogText("verification result: %d (%s)",
                       make_format_args(tls->verification_result(), tls->verification_text()));
        le->commit();
    }
    const WriteLock lock(Fmrew);
    Fserver.ssl = true;
    return true;
}

void Tproxy_client::chat_http(Tchat_stream& stream) {
    if (!connect_server(stream)) {
        return;
    }
    const izorv_socket_ref browser = client_socket();
    const izorv_socket_ref server = server_socket();
    stream.server_iob = create_response_buffer(stream.server_iob.get());
    stream.server_iob->request_preset(stream.client_iob);
    add_stream(stream);
    set_state(eclient_connection_state::client_server_connected, stream);
    const auto lost = [&](std::string_view why) {
        taint_server_connection(why);
        close_browser();
    };
    const auto failed = [&](std::string_view why, std::string_view taint) {
        stream.client_iob->cgi_message(std::string(why));
        send_crunch(stream, ecrunch_reason::CRUNCH_CONNECT_FAILED);
        lost(taint);
    };
    constexpr std::string_view not_sent = "The request could not be sent to the server.";
    std::string bytes;
    stream.client_iob->broadcast_data(bytes, false);
    if (!send(server, false, bytes)) {
        failed(not_sent, "request not sent");
        return;
    }
    // The rest of the request body goes out before the answer is awaited: most servers read it all first.
    while (!stream.client_iob->all_received() && !stream.client_iob->framing_error()) {
        std::string data;
        if (!receive(browser, true, data)) {
            close_browser();
            taint_server_connection("client connection lost");
            return;
        }
        stream.client_iob->ingest_data(data);
        if (stream.client_iob->broadcast_data(bytes, false) && !bytes.empty() && !send(server, false, bytes)) {
            failed(not_sent, "request not sent");
            return;
        }
    }
    if (stream.client_iob->framing_error()) {
        // The server would wait for the rest of a body that can't come: the browser hears of it now.
        refuse_malformed(stream);
        lost("malformed request body");
        return;
    }
    bool header_done = false;
    std::size_t last_size = 0;
    std::uint32_t last_tx = 0;
    // The whole head must follow its first byte within its time, however it trickles in; before that byte the
    // server has the socket's data time-out to think. Interim heads give it no more time than that: the final head
    // must be complete within the two together, counted from the first interim head.
    const std::uint32_t server_timeout = server->data_timeout();
    const auto head_limit = static_cast<std::uint32_t>(FSettings.response_head_timeout_ms);
    const auto final_limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{server_timeout} + head_limit, infinite_timeout_ms - 1));
    std::optional<THRTimeOut> head_deadline;
    std::optional<THRTimeOut> final_deadline;
    const auto head_late = [&] { return head_deadline && timeout_remaining_ms(*head_deadline) == 0; };
    const auto final_late = [&] { return final_deadline && timeout_remaining_ms(*final_deadline) == 0; };
    std::uint32_t wait = server_timeout;
    while (!header_done) {
        // Every wait ends by the deadlines that run, also after an interim head started the next head's afresh.
        std::uint32_t bound = server_timeout;
        if (head_deadline) {
            bound = std::min(bound, std::max(timeout_remaining_ms(*head_deadline), 1U));
        }
        if (final_deadline) {
            bound = std::min(bound, std::max(timeout_remaining_ms(*final_deadline), 1U));
        }
        if (bound != wait) {
            wait = bound;
            server->set_data_timeout(wait);
        }
        std::string data;
        if (head_late() || final_late() || !receive(server, false, data, &last_tx)) {
            const bool timed_out = server->last_error() == static_cast<std::int32_t>(os_error::wait_timeout);
            server->set_data_timeout(server_timeout);
            const bool tls_down = server->ssl() && server->is_shutdown() && !timed_out;
            if (tls_down) {
                lost("SSL down");
            } else if (head_late()) {
                AddLog(LK_WARNING, "response head of %s not complete within %d ms",
                       make_format_args(stream.client_iob->request().hostport_mandatory(), head_limit),
                       "serverside_request");
                failed(format_text("The server did not send its whole response head within %d ms.", head_limit),
                       "response head too slow");
            } else if (final_late()) {
                AddLog(LK_WARNING, "no final response head of %s within %d ms, only interim ones",
                       make_format_args(stream.client_iob->request().hostport_mandatory(), final_limit),
                       "serverside_request");
                failed(
                    format_text("The server sent interim response heads but no final one within %d ms.", final_limit),
                    "interim response heads without end");
            } else if (timed_out) {
                failed(format_text("The server sent no response within %d ms.", server_timeout),
                       "Server hung up on us");
            } else {
                failed("The server closed the connection before its response head was complete.",
                       "Server hung up on us");
            }
            return;
        }
        if (!head_deadline) {
            head_deadline.emplace();
            timeout_start(*head_deadline, head_limit);
        }
        last_size = data.size();
        header_done = stream.server_iob->ingest_data(data);
        const eRequestValidity validity = stream.server_iob->validity();
        if (validity == eRequestValidity::rv_invalid || validity == eRequestValidity::rv_unsupported) {
            server->set_data_timeout(server_timeout);
            failed("The server's response head is malformed.", "invalid response");
            return;
        }
        if (stream.server_iob->interim_heads() > ThttpResponse_buffer::max_interim_heads) {
            // However fast they come, no answer needs more: the rest of them would be relayed until the time-out.
            server->set_data_timeout(server_timeout);
            AddLog(LK_WARNING, "more than %d interim response heads from %s",
                   make_format_args(static_cast<std::int64_t>(ThttpResponse_buffer::max_interim_heads),
                                    stream.client_iob->request().hostport_mandatory()),
                   "serverside_request");
            failed(format_text("The server sent more than %d interim response heads.",
                               static_cast<std::int64_t>(ThttpResponse_buffer::max_interim_heads)),
                   "too many interim response heads");
            return;
        }
        // Interim answers (103, or 100 to a request that asked for it) reach the browser at once.
        std::string interim;
        if (!header_done && stream.server_iob->broadcast_data(interim, true) && !send(browser, true, interim)) {
            server->set_data_timeout(server_timeout);
            lost("Client connection lost");
            return;
        }
        if (!interim.empty()) {
            // The next head's time starts with its own first byte.
            head_deadline.reset();
            if (!final_deadline) {
                final_deadline.emplace();
                timeout_start(*final_deadline, final_limit);
            }
        }
    }
    server->set_data_timeout(server_timeout);
    const thttp_response response = stream.server_iob->response();
    // The intercepted exchange has its own spelling of the line.
    log_with_headers(
        LK_INFO,
        server->ssl() ? "Response headers size %d (tx %d), clr %d" : "response headers size %d (tx %d), clr %d",
        make_format_args(static_cast<std::int64_t>(last_size), static_cast<std::int64_t>(last_tx),
                         stream.server_iob->content_length_received()),
        "serverside_request_headers", response.headers);
    std::optional<std::string> undecoded_keep_alive;
    {
        const WriteLock lock(Fmrew);
        const auto connection = find_header(response.headers, "Connection");
        if (!connection) {
            if (response.version == ehttp_version::HTTPVERS_1_1) {
                Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
            } else {
                Fcsp.flags.insert(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
            }
        } else if (equals_nocase(trim(*connection), "keep-alive")) {
            Fcsp.flags.erase(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
            const auto keep_alive = find_header(response.headers, "Keep-Alive");
            const TKeepAlive parsed = keep_alive ? parse_keep_alive(*keep_alive) : TKeepAlive{};
            if (keep_alive && parsed.bits() == 0) {
                undecoded_keep_alive = std::string(*keep_alive);
            }
            Fserver.keep_alive_ms = parsed.timeout ? static_cast<std::uint32_t>(*parsed.timeout) * 1000
                                                   : static_cast<std::uint32_t>(FSettings.server_keep_alive_ms);
            Fserver.requests_max = parsed.max ? static_cast<std::uint32_t>(*parsed.max)
                                              : static_cast<std::uint32_t>(FSettings.server_keep_alive_max_requests);
        } else {
            Fcsp.flags.insert(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE);
        }
    }
    if (undecoded_keep_alive) {
        ILogEventRef le;
        if (AddLog(le, LK_WARNING, "Can't decode Keep-Alive header", "serverside_request_headers") && le) {
            le->AddLogText("value: %s", make_format_args(*undecoded_keep_alive));
            le->commit();
        }
    }
    stream.server_iob->broadcast_data(bytes, false);
    if (!bytes.empty() && !send(browser, true, bytes)) {
        taint_server_connection("Client connection lost");
        close_browser();
        finish_exchange(stream);
        return;
    }
    if (!stream.server_iob->all_broadcasted() || !stream.client_iob->all_broadcasted()) {
        handle_established_nbsocket(stream);
    }
    finish_exchange(stream);
}

void Tproxy_client::finish_exchange(Tchat_stream& stream) {
    const bool framing =
        stream.client_iob->framing_error() || (stream.server_iob && stream.server_iob->framing_error());
    const bool complete = stream.server_iob && stream.server_iob->all_received() &&
                          stream.server_iob->all_broadcasted() && stream.client_iob->all_broadcasted();
    if (stream.server_iob && stream.server_iob->surplus_data()) {
        // Bytes past the answer must never answer the next request.
        taint_server_connection("surplus response data");
    }
    if (!complete || framing) {
        // A body that ended by close, was cut short or timed out: the browser gets what came, and then the end.
        taint_server_connection("exchange not complete");
        close_browser();
    }
    const bool sharing = FSettings.feature_flags.contains(ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_SHARING);
    Tproxy_reusable_connection offer;
    bool close = false;
    {
        const WriteLock lock(Fmrew);
        if (!Fserver.socket) {
            return;
        }
        Fserver.requests_served += 1;
        Fserver.last_io_time = THRTimeStamp::GetTimeStamp();
        close = Fcsp.flags.contains(ECSP_FLAG::CSP_FLAG_SERVER_CONNECTION_CLOSE) ||
                Fcsp.flags.contains(ECSP_FLAG::CSP_FLAG_SERVER_SOCKET_TAINTED);
        offer = Fserver;
    }
    if (close) {
        offer.socket->close(true);
        return;
    }
    if (sharing && Fservices.server_pool && Fservices.server_pool->try_remember(offer)) {
        const WriteLock lock(Fmrew);
        Fserver.clear();
    }
}

void Tproxy_client::handle_established_nbsocket(Tchat_stream& stream) {
    const izorv_socket_ref browser = client_socket();
    const izorv_socket_ref server = server_socket();
    if (!browser || !server) {
        return;
    }
    set_state(eclient_connection_state::client_exchanging_data, stream);
    const int timeout = FSettings.data_timeout_ms;
    isocket_io_ref to_server;
    isocket_io_ref to_browser;
    std::size_t to_server_size = 0;
    std::size_t to_browser_size = 0;
    bool browser_end = false;
    bool server_end = false;
    const auto open = [](const isocket_io_ref& io) { return io && io->is_pending(); };
    const auto settle = [&](isocket_io_ref& io) {
        // Moves an open send on; false when it failed.
        if (!io) {
            return true;
        }
        if (io->is_pending()) {
            io->wait_result(0);
        }
        if (io->is_pending()) {
            return true;
        }
        const bool ok = io->success();
        io.reset();
        return ok;
    };
    while (!browser_end && !server_end) {
        if (stream.server_iob->all_broadcasted() && stream.client_iob->all_broadcasted() && !open(to_browser) &&
            !open(to_server)) {
            break;
        }
        // A side whose bytes are still on their way out is not read until they are gone.
        const bool read_browser = !open(to_server) && !stream.client_iob->all_received();
        const bool read_server = !open(to_browser);
        std::array<pollfd, 2> entries{};
        entries[0].fd = native(browser);
        entries[0].events = static_cast<short>((read_browser ? POLLIN : 0) | (open(to_browser) ? POLLOUT : 0));
        entries[1].fd = native(server);
        entries[1].events = static_cast<short>((read_server ? POLLIN : 0) | (open(to_server) ? POLLOUT : 0));
        const bool browser_held = read_browser && tls_holds_input(browser);
        const bool server_held = read_server && tls_holds_input(server);
        const int ready = (browser_held || server_held)
                              ? 1
                              : socket_fibers::wait_descriptors(entries, std::chrono::milliseconds(timeout));
        if (ready == 0) {
            ILogEventRef le;
            if (AddLog(le, LK_WARNING, "timeout on req. %s.\r\nresp. %s",
                       make_format_args(stream.client_iob->request_line(), stream.server_iob->response().line),
                       "data_io") &&
                le) {
                le->AddLogText("server side broadcast %s", make_format_args(stream.server_iob->bcast_log()));
                le->AddLogText("client side broadcast %s", make_format_args(stream.client_iob->bcast_log()));
                le->commit();
            }
            taint_server_connection("No socket activity during time out");
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            browser_end = server_end = true;
            break;
        }
        const auto unusable = [&](bool browser_side) {
            AddLog(LK_ERROR, browser_side ? "send %d bytes to client failed." : "Send %d bytes to server failed.",
                   make_format_args(static_cast<std::int64_t>(browser_side ? to_browser_size : to_server_size)),
                   "data_io");
            taint_server_connection(browser_side
                                        ? "The client socket " + browser->description(true) + " has become unusable"
                                        : "The server socket " + server->description(true) + " has become unusable");
        };
        if ((entries[0].revents & POLLOUT) != 0 && !settle(to_browser)) {
            unusable(true);
            browser_end = true;
        }
        if ((entries[1].revents & POLLOUT) != 0 && !settle(to_server)) {
            unusable(false);
            server_end = true;
        }
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if ((entries[index].revents & POLLNVAL) != 0) {
                const std::string text = format_text(
                    "poll: Invalid fd #%d encountered: %d - server ident %d, browser ident %d, events %.8x, revents %d",
                    static_cast<std::int64_t>(index), entries[index].fd, native(server), native(browser),
                    static_cast<std::int64_t>(entries[index].events),
                    static_cast<std::int64_t>(entries[index].revents));
                AddLog(LK_ERROR, text);
                std::fprintf(stderr, "%s\n", text.c_str());
                (index == 0 ? browser_end : server_end) = true;
            }
        }
        const short readable = POLLIN | POLLHUP | POLLERR;
        if (!browser_end && read_browser && (browser_held || (entries[0].revents & readable) != 0)) {
            std::string data;
            const std::int32_t got = relay_read(browser, data);
            if (!data.empty()) {
                AddLog(LK_DEBUG, "data from client %d (tx %d), clr %d",
                       make_format_args(static_cast<std::int64_t>(data.size()), static_cast<std::int64_t>(data.size()),
                                        stream.client_iob->content_length_received()),
                       "data_io");
                stream.client_iob->ingest_owned(std::move(data));
                std::string out;
                if (stream.client_iob->broadcast_data(out, true) && !out.empty()) {
                    to_server_size = out.size();
                    to_server = server->send_async(std::move(out));
                    if (!to_server || !settle(to_server)) {
                        unusable(false);
                        server_end = true;
                    }
                }
            }
            if (got <= 0) {
                browser_end = true;
            }
        }
        if (!server_end && read_server && (server_held || (entries[1].revents & readable) != 0)) {
            std::string data;
            const std::int32_t got = relay_read(server, data);
            if (!data.empty()) {
                AddLog(LK_DEBUG, "data from server %d (tx %d), clr %d",
                       make_format_args(static_cast<std::int64_t>(data.size()), static_cast<std::int64_t>(data.size()),
                                        stream.server_iob->content_length_received()),
                       "data_io");
                stream.server_iob->ingest_owned(std::move(data));
                std::string out;
                if (stream.server_iob->broadcast_data(out, false) && !out.empty()) {
                    to_browser_size = out.size();
                    to_browser = browser->send_async(std::move(out));
                    if (!to_browser || !settle(to_browser)) {
                        unusable(true);
                        browser_end = true;
                    }
                }
            }
            if (got <= 0) {
                server_end = true;
            }
        }
        if (stream.client_iob->framing_error() || stream.server_iob->framing_error()) {
            break;
        }
    }
    // What is still on its way to the browser goes out before the connection is judged.
    if (to_browser && to_browser->is_pending() && !wait_io(to_browser, true)) {
        browser_end = true;
    }
    if (to_server && to_server->is_pending() && !wait_io(to_server, false)) {
        server_end = true;
    }
    if (server_end) {
        taint_server_connection("Server connection gone");
    }
    if (browser_end) {
        taint_server_connection("Client connection lost");
    }
}

}  // namespace zorv
