// One controller of the proxy: signed commands in, one signed reply for every valid header out.
//
// Nothing is executed for a peer that does not hold the user's key: a header with a bad signature is logged, drained
// and dropped (the eleventh in a row ends the connection as rogue), data with a bad signature is answered with
// `proxy_api_invalid_signature`, and a connection that sent no valid header within the data time-out is closed, so
// that nobody can hold the only controller slot without the key.

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <exception>
#include <functional>
#include <thread>

#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/path.utils.texts.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "libs/openssl/ssl.store.hpp"

namespace zorv {

namespace {

constexpr std::string_view cat_command = "api_command";
using enum eproxy_command_api_state;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class EInvalidData : public Exception {
public:
    using Exception::Exception;
};

JsonObject data_object(const std::string& data) {
    if (data.empty()) {
        return {};
    }
    auto object = parse_json_object(data);
    if (!object) {
        throw EInvalidData("The command's data is not a JSON object");
    }
    return std::move(*object);
}

class Tproxy_api_server final : public TInterfacedObjectWithProxyLog {
public:
    Tproxy_api_server(Tproxy_server& server, izorv_socket_ref socket) : Fserver(server), Fsocket(std::move(socket)) {
        const Tproxy_global_settings settings = server.config()->stored();
        Ftimeout_ms = static_cast<std::uint32_t>(effective_data_timeout_ms(settings));
        Fsocket->set_data_timeout(Ftimeout_ms);
        if (const ILogGroupRef group = server.log_group()) {
            ILogGroupRef mine;
            if (log_group_init(mine, "api_responder", group) && mine) {
                (void)mine->AddLogText("******** proxy api responder ********");
                (void)mine->commit();
            }
        }
        set_log_set(server.log_set());
        for (const std::string& host : settings.bypass_hosts) {
            add_bypass(host);
        }
    }

    eproxy_command_api_state command_loop();

private:
    struct Reply {
        tproxy_command_header header;
        std::string data;
        /// The handler's event, completed with the send result once the reply went out.
        ILogEventRef log;
        /// The line of that result: the send result in it as "sent" or "not sent", else as "yes" or "no".
        std::string_view sent_line = "reply result: %s";
        bool sent_as_yes = false;
    };
    using Handler = void (Tproxy_api_server::*)(Reply&, const std::string&);

    bool next_header(tproxy_command_header& header, std::int32_t& invalid, bool& valid_seen,
                     std::chrono::steady_clock::time_point started);
    bool send_reply(Reply& reply);
    void add_bypass(const std::string& host) {
        const auto place = std::lower_bound(Fproxy_bypass_dict.begin(), Fproxy_bypass_dict.end(), host);
        if (place == Fproxy_bypass_dict.end() || *place != host) {
            Fproxy_bypass_dict.insert(place, host);
        }
    }

    void handle_ping(Reply& reply, const std::string& data);
    void handle_shutdown(Reply& reply, const std::string& data);
    void handle_startstop(Reply& reply, const std::string& data);
    void handle_settings(Reply& reply, const std::string& data);
    void handle_get_clients_list(Reply& reply, const std::string& data);
    void handle_peek_client_data(Reply& reply, const std::string& data);
    void handle_purge_clients_list(Reply& reply, const std::string& data);
    void handle_runtime_state(Reply& reply, const std::string& data);
    void handle_find_client_infos(Reply& reply, const std::string& data);
    void handle_CA_install(Reply& reply, const std::string& data);
    void handle_unsupported(Reply& reply, const std::string& data);
    std::int32_t system_proxy_action(Reply& reply, const JsonObject& data, eproxy_state state);

    Tproxy_server& Fserver;
    izorv_socket_ref Fsocket;
    std::uint32_t Ftimeout_ms = 10000;
    eproxy_command_api_state Fexit_code = proxy_api_connected;
    std::vector<std::string> Fproxy_bypass_dict;
};

void success(tproxy_command_header& header) {
    header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success);
}

void result(tproxy_command_header& header, eproxy_api_result value) {
    header.op_result = static_cast<std::uint8_t>(value);
}

bool Tproxy_api_server::next_header(tproxy_command_header& header, std::int32_t& invalid, bool& valid_seen,
                                    std::chrono::steady_clock::time_point started) {
    for (;;) {
        std::int32_t wait = -1;
        if (!valid_seen) {
            const auto elapsed = elapsed_ms(started);
            wait = static_cast<std::int32_t>(std::max<std::int64_t>(0, Ftimeout_ms - elapsed));
        }
        const std::int32_t ready = Fsocket->wait_for_data(wait);
        if (ready < 0) {
            return false;
        }
        if (ready == 0 && !Fsocket->still_alive()) {
            AddLog(LK_ERROR, "Command socket disconnected", cat_command);
            Fexit_code = proxy_api_client_gone;
            return false;
        }
        if (ready == 0 && !valid_seen && elapsed_ms(started) >= Ftimeout_ms) {
            AddLog(LK_WARNING, "proxy command controller sent no valid command in time", cat_command);
            Fexit_code = proxy_api_error_rogue_client;
            return false;
        }
        if (ready == 0) {
            continue;
        }
        TBytes bytes;
        if (Fsocket->recv_sync(bytes, proxy_command_header_size, true) <
            static_cast<std::int32_t>(proxy_command_header_size)) {
            AddLog(LK_ERROR, "Command socket disconnected", cat_command);
            Fexit_code = proxy_api_client_gone;
            return false;
        }
        header = tproxy_command_header::from_bytes(
            std::span<const std::byte, proxy_command_header_size>(bytes.data(), proxy_command_header_size));
        if (header.check_signature(Fserver.api_key())) {
            invalid = 0;
            valid_seen = true;
            return true;
        }
        ILogEventRef le;
        AddLog(le, LK_WARNING, "invalid proxy command (signature mismatch).", cat_command);
        // The event is written once its last line is in, whichever way this header ends.
        const ScopeExit written([&] {
            if (le) {
                le->commit();
            }
        });
        const auto line = [&](std::string_view text) {
            if (le) {
                le->AddLogText(text);
            }
        };
        if (++invalid > 10) {
            line("Too many invalid proxy command encountered");
            Fexit_code = proxy_api_error_rogue_client;
            return false;
        }
        if (!Fsocket->still_alive()) {
            line("proxy command controller is gone");
            Fexit_code = proxy_api_client_gone;
            return false;
        }
        const std::int32_t drained = Fsocket->drain(1048576);
        if (drained < 0) {
            if (le) {
                le->AddLogText("resync: socket hung up on us after draining %d bytes", make_format_args(-drained));
            }
            Fexit_code = proxy_api_client_gone;
            return false;
        }
        if (le) {
            if (drained == 0) {
                le->AddLogText("resync: 0 bytes drained");
            } else {
                le->AddLogText("resync: drained %d bytes", make_format_args(drained));
            }
        }
    }
}

bool Tproxy_api_server::send_reply(Reply& reply) {
    reply.header.data_length = static_cast<std::uint32_t>(reply.data.size());
    reply.header.sign_data(Fserver.api_key(), bytes_of(reply.data));
    reply.header.sign(Fserver.api_key());
    const auto head = reply.header.to_bytes();
    std::string wire(reinterpret_cast<const char*>(head.data()), head.size());
    wire += reply.data;
    return Fsocket->send_sync(wire);
}

eproxy_command_api_state Tproxy_api_server::command_loop() {
    AddLog(LK_INFO, "Entering proxy API Server");
    Fexit_code = proxy_api_connected;
    std::int32_t invalid = 0;
    bool valid_seen = false;
    const auto started = std::chrono::steady_clock::now();
    static constexpr std::array<Handler, 10> handlers{
        &Tproxy_api_server::handle_ping,
        &Tproxy_api_server::handle_shutdown,
        &Tproxy_api_server::handle_startstop,
        &Tproxy_api_server::handle_settings,
        &Tproxy_api_server::handle_get_clients_list,
        &Tproxy_api_server::handle_peek_client_data,
        &Tproxy_api_server::handle_purge_clients_list,
        &Tproxy_api_server::handle_runtime_state,
        &Tproxy_api_server::handle_find_client_infos,
        &Tproxy_api_server::handle_CA_install,
    };
    while (Fexit_code == proxy_api_connected && !Fserver.shutdown_requested()) {
        tproxy_command_header header;
        if (!next_header(header, invalid, valid_seen, started)) {
            break;
        }
        if (header.data_length > max_proxy_command_data) {
            AddLog(LK_WARNING, "proxy command data too large (%d bytes): rogue controller",
                   make_format_args(static_cast<std::int64_t>(header.data_length)), cat_command);
            Fexit_code = proxy_api_error_rogue_client;
            break;
        }
        std::string data;
        if (header.data_length > 0) {
            TBytes bytes;
            if (Fsocket->recv_sync(bytes, static_cast<std::int32_t>(header.data_length), true) <
                static_cast<std::int32_t>(header.data_length)) {
                if (header.opcode == static_cast<std::uint8_t>(eproxy_command_op::proxy_command_purge_clients_list) &&
                    header.param1 == 4) {
                    AddLog(LK_ERROR, "purge mode list (4): failed to receive list of %d items (%d bytes)",
                           make_format_args(header.data_length / 4, header.data_length), cat_command);
                }
                Fexit_code = proxy_api_client_gone;
                break;
            }
            data.assign(reinterpret_cast<const char*>(bytes.data()), header.data_length);
        }
        Reply reply{header, {}};
        reply.header.data_length = 0;
        if (!header.check_data_signature(Fserver.api_key(), bytes_of(data))) {
            AddLog(LK_WARNING, "invalid proxy command data (signature mismatch).", cat_command);
            result(reply.header, eproxy_api_result::proxy_api_invalid_signature);
        } else {
            try {
                const Handler handler =
                    header.opcode < handlers.size() ? handlers[header.opcode] : &Tproxy_api_server::handle_unsupported;
                (this->*handler)(reply, data);
            } catch (const EInvalidData& error) {
                AddLog(LK_WARNING, "proxy command refused: %s", make_format_args(std::string(error.what())),
                       cat_command);
                reply = Reply{header, {}, std::move(reply.log)};
                result(reply.header, eproxy_api_result::proxy_api_invalid_data);
            } catch (const std::exception& error) {
                AddLog(LK_ERROR, "proxy command failed: %s", make_format_args(std::string(error.what())), cat_command);
                reply = Reply{header, {}, std::move(reply.log)};
                result(reply.header, eproxy_api_result::proxy_api_operation_failed);
            }
        }
        const bool sent = send_reply(reply);
        if (reply.log) {
            const std::string_view told = reply.sent_as_yes ? (sent ? "yes" : "no") : (sent ? "sent" : "not sent");
            reply.log->AddLogText(reply.sent_line, make_format_args(std::string(told)));
            reply.log->commit();
        }
        if (!sent) {
            Fexit_code = proxy_api_client_gone;
            break;
        }
        if (header.opcode == static_cast<std::uint8_t>(eproxy_command_op::proxy_command_shutdown) &&
            reply.header.op_result == static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success)) {
            break;
        }
    }
    AddLog(LK_INFO, "Leaving Proxy API responder. Exit code %d", make_format_args(static_cast<int>(Fexit_code)));
    return Fexit_code;
}

void Tproxy_api_server::handle_ping(Reply& reply, const std::string& /*data*/) {
    ILogEventRef le;
    AddLog(le, LK_INFO, "proxy_command_ping received", cat_command);
    auto& h = reply.header;
    h.param1 = static_cast<std::uint32_t>(Fserver.proxy_state());
    const izorv_worker_pool_ref pool = Fserver.workers();
    h.param2 = pool ? static_cast<std::uint32_t>(pool->running_count()) : 0;
    h.param3 = pool ? static_cast<std::uint32_t>(pool->chatting_count()) : 0;
    h.param4 = static_cast<std::uint32_t>(Fserver.https_state());
    h.param5 = Fserver.system_proxy() ? static_cast<std::uint32_t>(Fserver.system_proxy()->state()) : 0;
    h.param6 = static_cast<std::uint32_t>(Fserver.get_client_stats().total_started_connection);
    success(h);
    if (le) {
        le->AddLogText("proxy state: %s", make_format_args(std::string(proxy_state_text(h.param1))));
        le->AddLogText("number of waiting cnx: %d", make_format_args(h.param2));
        le->AddLogText("number of chatting cnx: %d", make_format_args(h.param3));
        le->AddLogText("https state: %d", make_format_args(h.param4));
        le->AddLogText("system proxy state: %s",
                       make_format_args(std::string(enum_name(static_cast<esystem_proxy_state>(h.param5)))));
        le->AddLogText("total number of started connections: %d", make_format_args(h.param6));
    }
    reply.log = le;
}

void Tproxy_api_server::handle_shutdown(Reply& reply, const std::string& /*data*/) {
    (void)AddLog(reply.log, LK_INFO, "proxy_command_shutdown received. passer shutdown code: %d",
                 make_format_args(reply.header.param1), cat_command);
    Fexit_code = static_cast<eproxy_command_api_state>(reply.header.param1 & 0xFF);
    if (Fexit_code == proxy_api_connected) {
        // "Connected" would keep the loop going; a controller that says it is leaving leaves.
        Fexit_code = proxy_api_client_gone;
    }
    success(reply.header);
}

std::int32_t Tproxy_api_server::system_proxy_action(Reply& reply, const JsonObject& data, eproxy_state state) {
    const ISystemProxyConfiguratorRef configurator = Fserver.system_proxy();
    if (!configurator || !Fserver.single_instance()) {
        return 0;
    }
    const auto written = [&](bool ok) { return ok ? static_cast<std::int32_t>(configurator->state()) : 0; };
    TSystemProxySettings settings;
    using enum esystem_proxy_value;
    switch (reply.header.param2 & 0xFF) {
        case 0:
            return static_cast<std::int32_t>(configurator->state());
        case 1:
            settings.value_set = {pv_state};
            settings.state_flags = proxy_type_direct;
            return written(configurator->apply_new_settings(settings));
        case 2: {
            if (state != eproxy_state::proxy_starting && state != eproxy_state::proxy_running) {
                AddLog(LK_INFO, "system proxy command: [enable proxy] ignored. We are not listening", cat_command);
                return static_cast<std::int32_t>(configurator->state());
            }
            const JsonView view(data);
            if (view["reset_bypass"].boolean()) {
                Fproxy_bypass_dict.clear();
            }
            for (const std::string& host : view["proxy_bypass"].texts()) {
                add_bypass(host);
            }
            settings.value_set = {pv_server, pv_bypass, pv_state};
            settings.state_flags = proxy_type_direct | proxy_type_proxy;
            settings.proxy_bypass = Fproxy_bypass_dict;
            const auto slots = Fserver.config()->get(&Tproxy_global_settings::listen_list);
            const std::int32_t port = slots.empty() ? 0 : slots.front().port;
            if (Fserver.https_state() == ehttps_support_state::https_support_enabled) {
                settings.preset_for_http_https(port, "localhost");
            } else {
                settings.preset_for_http_only(port, "localhost");
            }
            return written(configurator->apply_new_settings(settings));
        }
        case 3:
            settings.value_set = {pv_state};
            settings.state_flags = proxy_type_direct | proxy_type_auto_proxy_url;
            if (!data.empty()) {
                settings.value_set.insert(pv_autoconfig_url);
                settings.autoconfig_url = JsonView(data)["autoconfig_url"].text();
            }
            return written(configurator->apply_new_settings(settings));
        case 4:
            settings.value_set = {pv_state};
            settings.state_flags = proxy_type_direct | proxy_type_auto_detect;
            return written(configurator->apply_new_settings(settings));
        case 5:
            return written(configurator->apply_initial_settings());
        default:
            return static_cast<std::int32_t>(configurator->state());
    }
}

void Tproxy_api_server::handle_startstop(Reply& reply, const std::string& text) {
    ILogEventRef le;
    AddLog(le, LK_INFO, "proxy_command_startstop received", cat_command);
    auto& h = reply.header;
    if (h.param1 > 2) {
        result(h, eproxy_api_result::proxy_api_invalid_parameter);
        return;
    }
    const JsonObject data = data_object(text);
    const JsonView view(data);
    const auto line = [&](std::string_view format, FormatArgs args) {
        if (le) {
            le->AddLogText(format, args);
        }
    };
    if (h.param4 != 0) {
        h.param4 = static_cast<std::uint32_t>(Fserver.start_https_support(view["pk_password"].text(), true));
        line("HTTPS startup issued, result: %s", make_format_args(std::to_string(h.param4)));
    } else {
        h.param4 = static_cast<std::uint32_t>(Fserver.https_state());
    }
    eproxy_state state = Fserver.proxy_state();
    if (h.param1 == 1) {
        state = Fserver.proxy_start();
        line("proxy start issued, result: %s",
             make_format_args(std::string(proxy_state_text(static_cast<std::uint8_t>(state)))));
    } else if (h.param1 == 0) {
        const std::int64_t timeout = view["stop_timeout"].integer(-1);
        const std::uint32_t wait =
            timeout < 0 || timeout > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(timeout);
        state = Fserver.proxy_stop(wait);
        line("proxy stop issued with %d timeout, result: %s",
             make_format_args(wait, std::string(proxy_state_text(static_cast<std::uint8_t>(state)))));
    } else {
        line("proxy state info issued, result: %s",
             make_format_args(std::string(proxy_state_text(static_cast<std::uint8_t>(state)))));
    }
    h.param1 = static_cast<std::uint32_t>(state);
    const izorv_worker_pool_ref pool = Fserver.workers();
    h.param3 = pool ? static_cast<std::uint32_t>(pool->running_count()) : 0;
    static constexpr std::array<std::string_view, 6> actions{"[do nothing]",           "[disable proxy]",
                                                             "[enable proxy]",         "[enable autoconfig]",
                                                             "[enable autodetection]", "[restore to initial settings]"};
    const std::uint32_t asked = h.param2 & 0xFF;
    h.param2 = static_cast<std::uint32_t>(system_proxy_action(reply, data, state));
    // The restore of the settings found at the start tells nothing; a value beyond it names that restore.
    if (le && asked != 5) {
        le->AddLogText("system proxy command: %s. Res: %s",
                       make_format_args(std::string(actions[std::min<std::uint32_t>(asked, 5)]),
                                        std::string(enum_name(static_cast<esystem_proxy_state>(h.param2)))));
    }
    if (asked == 3 && !data.empty()) {
        line("autoconfig url: %s", make_format_args(JsonView(data)["autoconfig_url"].text()));
    }
    (void)Fserver.shared_update();
    success(h);
    if (le) {
        le->AddLogText("proxy state: %s", make_format_args(std::string(proxy_state_text(h.param1))));
        le->AddLogText("https state: %d", make_format_args(h.param4));
        le->AddLogText("replied with %d bytes of data", make_format_args(static_cast<std::int64_t>(reply.data.size())));
    }
    reply.log = le;
}

void Tproxy_api_server::handle_settings(Reply& reply, const std::string& text) {
    ILogEventRef le;
    (void)AddLog(le, LK_INFO, "proxy_command_settings received.", cat_command);
    auto& h = reply.header;
    std::string read;
    if ((h.param1 & 1U) != 0) {
        if (le) {
            le->AddLogText("Read config requested");
        }
        read = Fserver.config()->save_config();
    }
    bool written = true;
    if ((h.param1 & 2U) != 0) {
        if (le) {
            le->AddLogText("Write config requested");
        }
        if (!parse_json_object(text)) {
            throw EInvalidData("The configuration is not a JSON object");
        }
        written = Fserver.config()->load_config(text);
        if (written) {
            Fserver.load_bypass_hosts();
        }
    }
    h.param1 = written ? 1 : 0;
    reply.data = std::move(read);
    success(h);
    reply.log = le;
    reply.sent_line = "Success: %s";
    reply.sent_as_yes = true;
}

void Tproxy_api_server::handle_get_clients_list(Reply& reply, const std::string& /*data*/) {
    ILogEventRef le;
    (void)AddLog(le, LK_INFO, "proxy_command_get_client_list received", cat_command);
    const auto line = [&](std::string_view format, FormatArgs args) {
        if (le) {
            le->AddLogText(format, args);
        }
    };
    auto& h = reply.header;
    using enum eclient_connection_state;
    std::uint16_t filter = 0;
    switch (h.param1) {
        case 0:
            filter = 1U << static_cast<unsigned>(client_done);
            line("Finished cnx - [client_done]", {});
            break;
        case 1:
            filter = (1U << static_cast<unsigned>(client_server_connected)) |
                     (1U << static_cast<unsigned>(client_exchanging_data)) |
                     (1U << static_cast<unsigned>(client_waiting_next_request)) |
                     (1U << static_cast<unsigned>(client_done));
            line(
                "Valid cnx - [client_server_connected, client_exchanging_data, client_waiting_next_request,"
                "client_done]",
                {});
            break;
        case 2:
            filter = static_cast<std::uint16_t>(h.param2 & 0xFFFF);
            line("User cnx filter - %s", make_format_args(std::to_string(filter)));
            break;
        default:
            line("all cnx", {});
            break;
    }
    line("headers: %s, data: %s", make_format_args(std::string((h.param3 & 1U) != 0 ? "yes" : "no"),
                                                   std::string((h.param3 & 2U) != 0 ? "yes" : "no")));
    JsonObject root;
    tclient_connection_stats stats;
    const std::int32_t listed =
        Fserver.clients_list_json(filter, root, stats, (h.param3 & 1U) != 0, (h.param3 & 2U) != 0);
    reply.data = write_json(root, {.ascii = true});
    h.param1 = static_cast<std::uint32_t>(listed);
    h.param2 = static_cast<std::uint32_t>(stats.chatting_count);
    success(h);
    reply.log = le;
    reply.sent_line = "success: %s";
}

void Tproxy_api_server::handle_peek_client_data(Reply& reply, const std::string& /*data*/) {
    auto& h = reply.header;
    const bool response = h.param3 != 0;
    ILogEventRef le;
    if (AddLog(le, LK_INFO, "Peek client data received", cat_command) && le) {
        le->AddLogText("uid: %d", make_format_args(h.param1));
        le->AddLogText("stream #: %d", make_format_args(h.param2));
        le->AddLogText("source: %s",
                       make_format_args(std::string(response ? "response from server" : "request from browser")));
        le->AddLogText("offset: %d", make_format_args(h.param4));
        le->AddLogText("size: %d", make_format_args(h.param5));
        le->AddLogText("decompress: %s", make_format_args(std::string((h.param6 & 1U) != 0 ? "yes" : "no")));
        le->AddLogText("footer: %s", make_format_args(std::string((h.param6 & 2U) != 0 ? "yes" : "no")));
        le->commit();
    }
    result(h, eproxy_api_result::proxy_api_resource_not_found);
    const auto buffer = Fserver.find_client_buffer(h.param1, h.param2, response);
    if (!buffer) {
        if (Fserver.find_client(h.param1)) {
            AddLog(LK_WARNING, "Client found, but Buffer id %d (%s) not found.",
                   make_format_args(h.param2, std::string(response ? "response" : "request")), cat_command);
        } else {
            AddLog(LK_WARNING, "Client Uid not found.", cat_command);
        }
        return;
    }
    h.param2 = buffer->index();
    Tpeek_data_chunk_footer footer;
    footer.data_offset = h.param4;
    footer.data_size = h.param5;
    footer.decompress = (h.param6 & 1U) != 0;
    std::string bytes;
    const std::int64_t count = buffer->peek_data(footer, bytes);
    const std::size_t read = bytes.size();
    const std::size_t returned = std::min<std::size_t>(read, h.param5);
    bytes.resize(returned);
    h.param5 = static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
    if (AddLog(le, LK_VERBOSE, "Client buffer found", cat_command) && le) {
        le->AddLogText("read size: %d", make_format_args(static_cast<std::int64_t>(read)));
        le->AddLogText("available size: %d", make_format_args(count));
        le->AddLogText("returned length: %d", make_format_args(static_cast<std::int64_t>(returned)));
        le->AddLogText("compression format: %s",
                       make_format_args(std::string(footer.comp_format.data(), footer.comp_format.size())));
        le->AddLogText("partial: %s", make_format_args(std::string(footer.partial ? "yes" : "no")));
        le->commit();
    }
    if ((h.param6 & 2U) != 0) {
        AddLog(LK_INFO, "decompression informations included", cat_command);
        bytes += footer.to_bytes();
    }
    AddLog(LK_INFO, "resource found, sending %d byte(s) of data",
           make_format_args(static_cast<std::int64_t>(bytes.size())), cat_command);
    reply.data = std::move(bytes);
    success(h);
}

void Tproxy_api_server::handle_purge_clients_list(Reply& reply, const std::string& data) {
    ILogEventRef le;
    (void)AddLog(le, LK_INFO, "proxy_command_purge_clients_list received", cat_command);
    const auto line = [&](std::string_view format, FormatArgs args) {
        if (le) {
            le->AddLogText(format, args);
        }
    };
    auto& h = reply.header;
    bool supported = true;
    switch (h.param1) {
        case 0:
            h.param4 = 0;
            line("purge mode: None, just return stats", {});
            break;
        case 1:
            h.param4 = static_cast<std::uint32_t>(Fserver.purge_oldest(static_cast<std::int32_t>(h.param2)));
            line("purge mode: Oldest n=%d, purged %d", make_format_args(static_cast<std::int32_t>(h.param2), h.param4));
            break;
        case 2: {
            const auto limit = static_cast<std::int64_t>(h.param64(3));
            h.param4 = static_cast<std::uint32_t>(Fserver.apply_storage_limits(h.param2, limit));
            line("purge mode: max client (%d) and size (%d), purged %d", make_format_args(h.param2, limit, h.param4));
            break;
        }
        case 3: {
            const auto before = static_cast<std::int64_t>(h.param64(2));
            h.param4 = static_cast<std::uint32_t>(Fserver.purge_before(before));
            line("purge mode: before timestamp (%d), purged %d", make_format_args(before, h.param4));
            break;
        }
        case 4: {
            std::vector<std::uint32_t> uids(data.size() / 4);
            for (std::size_t index = 0; index < uids.size(); ++index) {
                const auto* at = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
                uids[index] = at[0] | (at[1] << 8U) | (at[2] << 16U) | (static_cast<std::uint32_t>(at[3]) << 24U);
            }
            h.param4 = static_cast<std::uint32_t>(Fserver.purge_client_list(uids));
            line("purge mode: list (%d items), purged %d",
                 make_format_args(static_cast<std::int64_t>(uids.size()), h.param4));
            break;
        }
        default:
            AddLog(LK_ERROR, "purge mode: unsupported", cat_command);
            supported = false;
            break;
    }
    const tclient_connection_stats stats = Fserver.get_client_stats();
    h.param1 = static_cast<std::uint32_t>(stats.total_started_connection);
    h.param2 = static_cast<std::uint32_t>(stats.chatting_count);
    h.param3 = static_cast<std::uint32_t>(stats.total_allocated_size & 0xFFFFFFFFU);
    h.param5 = static_cast<std::uint32_t>(stats.nb_finished());
    h.param6 = static_cast<std::uint32_t>(stats.nb_clients);
    result(h, supported ? eproxy_api_result::proxy_api_success : eproxy_api_result::proxy_api_unsupported);
    if (le) {
        le->AddLogText("Total started connection: %d", make_format_args(h.param1));
        le->AddLogText("number of remaining valid stored connection after purge: %d", make_format_args(h.param2));
        le->AddLogText("stored data size after purge: %s",
                       make_format_args(std::to_string(stats.total_allocated_size)));
        le->AddLogText("Number of terminated connection remaining after purge: %d", make_format_args(h.param5));
        le->AddLogText("total number of connection in the dictionnary: %d", make_format_args(h.param6));
    }
    reply.log = le;
    reply.sent_line = "success: %s";
}

void Tproxy_api_server::handle_runtime_state(Reply& reply, const std::string& /*data*/) {
    AddLog(LK_INFO, "proxy_command_runtime_state received", cat_command);
    reply.data = write_json(Fserver.runtime_state(), {.ascii = true});
    auto& h = reply.header;
    h.param1 = 1;
    h.param2 = h.param3 = h.param4 = h.param5 = h.param6 = 0;
    success(h);
    (void)AddLog(reply.log, LK_INFO, "replied with %d bytes of data",
                 make_format_args(static_cast<std::int64_t>(reply.data.size())), cat_command);
}

void Tproxy_api_server::handle_find_client_infos(Reply& reply, const std::string& data) {
    (void)AddLog(reply.log, LK_INFO, "find client info command received", cat_command);
    reply.sent_line = "success: %s";
    auto& h = reply.header;
    const auto value = parse_json(data);
    if (!value || !value->is_array()) {
        throw EInvalidData("The search texts are not a JSON array");
    }
    bool invalid_expression = false;
    try {
        reply.data = Fserver.clients_infos_json(value->as_array(), h.param1 != 0, h.param2 != 0, h.param3);
    } catch (const Exception&) {
        invalid_expression = true;
    }
    if (invalid_expression) {
        throw EInvalidData("A search expression is not valid");
    }
    result(h,
           reply.data.empty() ? eproxy_api_result::proxy_api_invalid_parameter : eproxy_api_result::proxy_api_success);
}

void Tproxy_api_server::handle_CA_install(Reply& reply, const std::string& data) {
    (void)data_object(data);
    auto& h = reply.header;
    if (h.param1 == 1) {
        result(h, eproxy_api_result::proxy_api_unsupported);
        return;
    }
    if (h.param1 == 2) {
        const std::string file =
            path_combine(Fserver.config()->config().fq_ca_directory(), "Zorv_Downloader_Proxy.crt");
        (void)ssl::store::untrust_for_user(file);
        if (ssl::store::is_certificate_installed(file, ssl::store::store_kind::ROOT)) {
            (void)ssl::store::remove_certificate(file, "ROOT");
        }
    }
    h.param1 = static_cast<std::uint32_t>(Fserver.https_state());
    success(h);
}

void Tproxy_api_server::handle_unsupported(Reply& reply, const std::string& /*data*/) {
    ILogEventRef le;
    const auto& h = reply.header;
    if (AddLog(le, LK_WARNING, "proxy command unsupported received", cat_command) && le) {
        le->AddLogText("command opcode: %d, data length %d", make_format_args(h.opcode, h.data_length));
        le->AddLogText("param1: %d", make_format_args(h.param1));
        le->AddLogText("param2: %d", make_format_args(h.param2));
        le->AddLogText("param3: %d", make_format_args(h.param3));
        le->AddLogText("param4: %d", make_format_args(h.param4));
        le->AddLogText("param5: %d", make_format_args(h.param5));
        le->AddLogText("param6: %d", make_format_args(h.param6));
    }
    reply.log = le;
    result(reply.header, eproxy_api_result::proxy_api_unsupported);
}

}  // namespace

eproxy_command_api_state serve_proxy_api(Tproxy_server& server, const izorv_socket_ref& socket) {
    // A thread of its own, named for debuggers: a name given to the calling thread, the program's main one, would
    // become the name of the whole process that ps, top and pgrep show.
    eproxy_command_api_state state = proxy_api_error_exception_raised;
    std::exception_ptr raised;
    std::jthread([&] {
        set_thread_name("Api Server");
        try {
            Tproxy_api_server responder(server, socket);
            state = responder.command_loop();
        } catch (...) {
            raised = std::current_exception();
        }
    }).join();
    if (raised) {
        std::rethrow_exception(raised);
    }
    return state;
}

}  // namespace zorv
