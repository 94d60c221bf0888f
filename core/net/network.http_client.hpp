#pragma once

// The program's one HTTP client, over libcurl.
//
// Only http and https are spoken, on redirects too, and a chain that reached https never continues over http. Server
// certificates are verified (chain and host name) against the system's trust store, and against one extra trust
// anchor when a request names it; TLS below 1.2 is refused. Bodies of redirects and of informational answers never
// reach the caller. A request runs on the calling thread: it blocks until it ends, fails, or is cancelled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/exception.hpp"

namespace zorv {

/// A request that could not be made or did not end well: a bad address, a refused scheme or certificate, a connection
/// or time-out error. The message is in plain words.
ZORV_EXCEPTION(EHttpError, Exception);

struct HttpHeader {
    std::string name;
    std::string value;
};

/// The value of the first header `name` (letter case ignored).
[[nodiscard]] std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
    /// "GET", "HEAD", "POST" or any other token; letter case is kept as given.
    std::string method = "GET";
    std::string url;
    /// Sent as given, after the client's own; a header named here replaces the client's of that name.
    std::vector<HttpHeader> headers;
    /// Nothing sends libcurl's default.
    std::string user_agent;
    /// Sent for any method but GET and HEAD, with a Content-Length.
    std::string body;

    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    /// The transfer fails when no byte arrives for this long (rounded up to whole seconds). 0 waits without end.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
    /// The whole exchange may last this long; 0 means no limit.
    std::chrono::milliseconds total_timeout{0};
    int max_redirects = 10;
    /// A PEM file of certificates trusted beside the system's, for a private server; empty for none.
    std::string ca_file;
    /// An HTTP proxy ("http://127.0.0.1:8120") that carries the request to every host, whatever the environment's
    /// proxy variables and their exceptions say; empty leaves the choice to those variables.
    std::string proxy;

    /// A stop ends the transfer within about a second, also while the server stays silent.
    std::stop_token stop;
    /// Receives the body of the final answer as it arrives; false stops the transfer. Without it the client keeps the
    /// body in `HttpResponse::body`.
    std::function<bool(ByteView chunk)> body_sink;
    /// Called when the final answer's headers are in, before any of its body; false stops the transfer.
    std::function<bool(const struct HttpResponse& response)> on_headers;
    /// Called with the body bytes received so far and the announced length (-1 when unknown), about once a second and
    /// whenever data arrives; false stops the transfer.
    std::function<bool(std::int64_t received, std::int64_t total)> progress;
};

enum class HttpOutcome : std::uint8_t {
    complete,   ///< an answer arrived whole, whatever its status
    cancelled,  ///< `stop`, or a callback answered false
    failed,     ///< see `HttpResponse::error`
};

struct HttpResponse {
    HttpOutcome outcome = HttpOutcome::failed;
    /// The message of a failure; empty otherwise.
    std::string error;
    /// The final answer's status, 0 when none arrived, and its reason phrase (empty over HTTP/2).
    int status = 0;
    std::string reason;
    /// The final answer's headers in the order received.
    std::vector<HttpHeader> headers;
    /// The address that gave the final answer.
    std::string url;
    /// Announced by the final answer; -1 when it announced none.
    std::int64_t content_length = -1;
    /// Body bytes of the final answer that reached the caller.
    std::int64_t received = 0;
    /// The body, when the request had no `body_sink`.
    std::string body;

    [[nodiscard]] bool complete() const noexcept { return outcome == HttpOutcome::complete; }
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

/// One connection cache: requests made through one client reuse its connections. A client belongs to one thread at a
/// time; make one per thread.
class HttpClient {
public:
    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    /// Never raises for what the network does: the outcome tells. Raises only when memory runs out.
    [[nodiscard]] HttpResponse perform(const HttpRequest& request);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

/// A request through a client of its own.
[[nodiscard]] HttpResponse http_perform(const HttpRequest& request);

}  // namespace zorv
