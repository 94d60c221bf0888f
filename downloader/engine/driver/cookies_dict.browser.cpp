#include "downloader/engine/driver/cookies_dict.browser.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.hpp"
#include "core/base/json.hpp"
#include "core/net/network.JSONrequest.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

constexpr auto exchange_timeout = std::chrono::seconds(15);
constexpr std::uint32_t close_wait_ms = 10000;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

/// Whether a TCP socket of the calling user listens on that loopback port (IPv4 or IPv6).
bool own_listener(std::uint16_t port) {
    const std::string hex_port = fmt::format(":{:04X}", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            long uid = -1;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
            if (state == "0A" && local.size() > hex_port.size() &&
                local.compare(local.size() - hex_port.size(), hex_port.size(), hex_port) == 0 &&
                uid == static_cast<long>(getuid())) {
                return true;
            }
        }
    }
    return false;
}

/// The browser's WebSocket address from its version answer, when its port answers and is ours.
std::optional<std::string> debugger_url(const Tydl_browser_item& item) {
    if (item.remote_debug_port <= 0 || item.remote_debug_port > 65535 ||
        !own_listener(static_cast<std::uint16_t>(item.remote_debug_port))) {
        return std::nullopt;
    }
    std::string url = item.remote_debug_url;
    if (const auto at = url.find("%d"); at != std::string::npos) {
        url.replace(at, 2, std::to_string(item.remote_debug_port));
    }
    auto request = create_json_request(url, "get");
    request->set_ReadWriteTimeout(5000);
    if (!request->execute()) {
        return std::nullopt;
    }
    const std::string ws = JsonView(request->JSONObject())["webSocketDebuggerUrl"].text();
    if (ws.rfind("ws://", 0) != 0) {
        return std::nullopt;
    }
    return ws;
}

std::string option_value(const std::vector<std::string>& args, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (const std::string& arg : args) {
        if (arg.rfind(prefix, 0) == 0) {
            return arg.substr(prefix.size());
        }
    }
    return {};
}

std::string canonical_or_same(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

/// The top process of a browser that runs on `profile` ("" for the browser's own default profile).
std::uint32_t running_browser(const std::string& executable, const std::string& profile) {
    const std::string real = canonical_or_same(executable);
    const std::string name = std::filesystem::path(executable).filename().string();
    for (const TprocessInfo& entry : own_user_processes()) {
        if (entry.ExecutablePath != real && process_entry_name(entry) != name) {
            continue;
        }
        if (!option_value(entry.Arguments, "--type").empty()) {
            continue;  // a renderer or another child of the main process
        }
        if (canonical_or_same(option_value(entry.Arguments, "--user-data-dir")) != canonical_or_same(profile)) {
            continue;
        }
        return entry.ProcessId;
    }
    return 0;
}

bool wait_gone(std::uint32_t pid, std::uint32_t wait_ms) {
    for (std::uint32_t waited = 0; process_exists(pid); waited += 100) {
        if (waited >= wait_ms) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
}

/// One DevTools connection to the browser's WebSocket: commands and their answers, with a bound on each exchange.
class TDevToolsConnection {
public:
    explicit TDevToolsConnection(const std::string& url) : ws_(io_) {
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed) {
            throw std::runtime_error("bad debugger address");
        }
        const std::string host(parsed->host());
        const std::string port = parsed->has_port() ? std::string(parsed->port()) : std::string("80");
        std::string target(parsed->encoded_path());
        tcp::resolver resolver(io_);
        auto endpoints = resolver.resolve(host, port);
        beast::get_lowest_layer(ws_).expires_after(exchange_timeout);
        run([&](auto done) { beast::get_lowest_layer(ws_).async_connect(endpoints, done); });
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = exchange_timeout;
        timeouts.idle_timeout = exchange_timeout;
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(64 * 1024 * 1024);
        run([&](auto done) { ws_.async_handshake(host + ":" + port, target.empty() ? "/" : target, done); });
    }

    /// Sends the command and answers its "result" object; raises on an error answer or a broken connection.
    JsonObject call(std::string_view method) {
        const std::int64_t id = ++last_id_;
        const std::string command = fmt::format(R"({{"id":{},"method":"{}"}})", id, method);
        run([&](auto done) { ws_.async_write(asio::buffer(command), done); });
        for (;;) {
            beast::flat_buffer buffer;
            run([&](auto done) { ws_.async_read(buffer, done); });
            auto answer = parse_json_object(beast::buffers_to_string(buffer.data()));
            if (!answer) {
                continue;
            }
            JsonView view(*answer);
            if (view["id"].integer(-1) != id) {
                continue;  // an event
            }
            if (view["error"].exists()) {
                throw std::runtime_error(view["error"]["message"].text("DevTools error"));
            }
            return view["result"].object();
        }
    }

    /// Sends a command without waiting for its answer (the browser may go before it answers).
    void send(std::string_view method) {
        const std::string command = fmt::format(R"({{"id":{},"method":"{}"}})", ++last_id_, method);
        run([&](auto done) { ws_.async_write(asio::buffer(command), done); });
    }

private:
    template <class Start>
    void run(Start start) {
        beast::error_code result = asio::error::would_block;
        start([&](beast::error_code ec, auto&&...) { result = ec; });
        // One handler at a time: the connection's idle timer keeps the context busy between exchanges.
        io_.restart();
        while (result == asio::error::would_block && io_.run_one() > 0) {
        }
        if (result) {
            throw beast::system_error(result);
        }
    }

    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    std::int64_t last_id_ = 0;
};

std::vector<TBrowserCookie> cookies_of(const JsonObject& result) {
    std::vector<TBrowserCookie> out;
    for (const JsonValue& value : JsonView(result)["cookies"].array()) {
        JsonView c(value);
        TBrowserCookie cookie;
        cookie.name = c["name"].text();
        cookie.value = c["value"].text();
        cookie.domain = c["domain"].text();
        cookie.path = c["path"].text("/");
        const double expires = c["expires"].number(-1);
        cookie.expires = c["session"].boolean() || expires <= 0 ? 0 : static_cast<std::int64_t>(expires);
        cookie.secure = c["secure"].boolean();
        cookie.http_only = c["httpOnly"].boolean();
        if (!cookie.name.empty() && !cookie.domain.empty()) {
            out.push_back(std::move(cookie));
        }
    }
    return out;
}

TBrowserCookieResult failure(std::string text) {
    TBrowserCookieResult out;
    out.error = std::move(text);
    return out;
}

/// The browser started with its debugging port; empty when it could not be started.
std::shared_ptr<IRunApp> start_browser(const Tydl_browser_item& item, const std::string& executable,
                                       const std::string& profile, const TBrowserCookieRequest& request) {
    std::vector<std::string> args{executable, fmt::format("--remote-debugging-port={}", item.remote_debug_port)};
    if (!profile.empty()) {
        std::filesystem::create_directories(profile);
        args.push_back("--user-data-dir=" + profile);
    }
    args.insert(args.end(), request.extra_args.begin(), request.extra_args.end());
    auto app = new_run_app_argv(args);
    app->set_record_stdout(false);
    app->set_record_stderr(true);
    if (!app->run(true)) {
        return nullptr;
    }
    return app;
}

}  // namespace

std::vector<TBrowserCookie> cookies_for_host(const std::vector<TBrowserCookie>& cookies, std::string_view host) {
    const std::string h = lower(host);
    std::vector<TBrowserCookie> out;
    for (const TBrowserCookie& cookie : cookies) {
        const std::string domain = lower(cookie.domain);
        const bool wide = !domain.empty() && domain.front() == '.';
        const std::string bare = wide ? domain.substr(1) : domain;
        const bool match = h == bare || (wide && h.size() > bare.size() + 1 && h.ends_with("." + bare));
        if (match) {
            out.push_back(cookie);
        }
    }
    return out;
}

std::string netscape_cookie_text(const std::vector<TBrowserCookie>& cookies) {
    std::string out = "# Netscape HTTP Cookie File\n";
    for (const TBrowserCookie& c : cookies) {
        const bool wide = !c.domain.empty() && c.domain.front() == '.';
        // A session cookie has an empty expiry, as Python's own cookie files write it.
        out += fmt::format("{}{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.http_only ? "#HttpOnly_" : "", c.domain,
                           wide ? "TRUE" : "FALSE", c.path.empty() ? "/" : c.path, c.secure ? "TRUE" : "FALSE",
                           c.expires > 0 ? std::to_string(c.expires) : std::string(), c.name, c.value);
    }
    return out;
}

TBrowserCookieResult read_browser_cookies(const Tydl_browser_item& item, const TBrowserCookieRequest& request) {
    if (!item.use_remote) {
        return failure(translate("This browser can't hand over its cookies."));
    }
    const std::string host = url_host(request.request_url);
    if (host.empty()) {
        return failure(translate("The address has no host to read cookies for."));
    }
    std::string executable;
    for (const std::string& candidate : item.browser_path_list) {
        const std::string path = expand_path_variables(candidate, false);
        if (access(path.c_str(), X_OK) == 0) {
            executable = path;
            break;
        }
    }
    const std::string profile = item.user_data_dir.empty() ? std::string() : expand_path_variables(item.user_data_dir);

    TBrowserCookieResult out;
    std::shared_ptr<IRunApp> started;
    std::optional<std::string> ws = debugger_url(item);
    if (!ws) {
        if (executable.empty()) {
            return failure(translate("The browser was not found."));
        }
        if (const std::uint32_t pid = running_browser(executable, profile); pid != 0) {
            if (!request.confirm_close || !request.confirm_close(item)) {
                return failure(translate("Close the browser, then try again."));
            }
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!wait_gone(pid, close_wait_ms)) {
                return failure(translate("The browser did not close."));
            }
        }
        started = start_browser(item, executable, profile, request);
        if (!started) {
            return failure(translate("The browser could not be started."));
        }
        out.browser_started = true;
        for (std::uint32_t waited = 0; !ws && waited < request.start_wait_ms && !started->is_finished();
             waited += 200) {
            std::this_thread::sleep_for(milliseconds(200));
            ws = debugger_url(item);
        }
        if (!ws) {
            started->kill(1);
            const auto lines = started->stderr_rec_utf8();
            return failure(translate("The browser did not open its debugging port.") +
                           (lines.empty() ? std::string() : " " + lines.back()));
        }
    }

    try {
        TDevToolsConnection devtools(*ws);
        const auto cookies = cookies_for_host(cookies_of(devtools.call("Storage.getCookies")), host);
        if (replace_file(request.cookie_file, bytes_of(netscape_cookie_text(cookies)), 0600) != os_error::success) {
            out.error = translate("The cookie file could not be written.");
        } else {
            out.ok = true;
            out.cookie_count = cookies.size();
        }
        devtools.send("Browser.close");
    } catch (const std::exception& e) {
        out.ok = false;
        out.error = fmt::format("{} {}", translate("The browser's cookies could not be read."), e.what());
    }
    if (started && started->WaitFor(close_wait_ms) != EWaitResult::wr_signaled) {
        started->kill(1);
    }
    return out;
}

std::string url_host(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    return parsed ? lower(parsed->host()) : std::string();
}

}  // namespace zorv
