#include "core/net/network.http_client.hpp"

#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <charconv>
#include <mutex>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL frees its state when the process exits unless told otherwise, and that must be said before anything else
// uses it: a thread that still talks HTTPS while the program ends (a request of the radar, a flag being fetched) must
// not find it torn down under it.
[[maybe_unused]] const bool openssl_kept_to_the_end = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void initialise_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlList {
    curl_slist* list = nullptr;
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) {
            list = grown;
        } else {
            throw std::bad_alloc();
        }
    }
};

struct Target {
    std::string scheme;  // lower case
    std::string origin;  // scheme, host and port: what credentials are bound to
};

std::optional<Target> parse_target(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
        return std::nullopt;
    }
    Target target{ascii_lower(parsed->scheme()), {}};
    if (target.scheme != "http" && target.scheme != "https") {
        return std::nullopt;
    }
    const std::string_view port = parsed->port();
    target.origin = target.scheme + "://" + ascii_lower(parsed->encoded_host()) + ":" +
                    std::string(port.empty() ? (target.scheme == "https" ? "443" : "80") : port);
    return target;
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

std::int64_t parse_length(std::string_view text) {
    std::int64_t value = -1;
    text = trim(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

/// The state of one exchange (one hop of a redirect chain), seen by curl's callbacks.
struct Exchange {
    const HttpRequest& request;
    HttpResponse& response;
    bool redirect_pending = false;  // the answer under way is a redirect, to be followed or refused
    bool stopped_by_caller = false;
    std::int64_t reported = -1;
    Clock::time_point reported_at{};

    void start_answer(std::string_view status_line) {
        response.headers.clear();
        response.reason.clear();
        response.content_length = -1;
        redirect_pending = false;
        // "HTTP/1.1 200 OK" or "HTTP/2 200"
        const std::size_t space = status_line.find(' ');
        const std::string_view rest = space == std::string_view::npos ? "" : status_line.substr(space + 1);
        const std::string_view code = rest.substr(0, rest.find(' '));
        int status = 0;
        std::from_chars(code.data(), code.data() + code.size(), status);
        response.status = status;
        if (code.size() < rest.size()) {
            response.reason = std::string(trim(rest.substr(code.size())));
        }
    }

    /// False stops the transfer.
    bool end_of_headers() {
        if (response.status < 200) {
            return true;  // an informational answer; the real one follows
        }
        if (const auto length = response.header("Content-Length")) {
            response.content_length = parse_length(*length);
        }
        redirect_pending = is_followed_redirect(response.status) && response.header("Location");
        if (redirect_pending || !request.on_headers) {
            return true;
        }
        return keep_going(request.on_headers(response));
    }

    bool header_line(std::string_view line) {
        line = trim_line(line);
        if (line.starts_with("HTTP/")) {
            start_answer(line);
        } else if (line.empty()) {
            return end_of_headers();
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            response.headers.push_back(
                {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        }
        return true;
    }

    bool body(ByteView chunk) {
        if (redirect_pending || response.status < 200) {
            return true;
        }
        response.received += std::ssize(chunk);
        if (request.body_sink) {
            return keep_going(request.body_sink(chunk));
        }
        response.body.append(text_of(chunk));
        return true;
    }

    bool tick() {
        if (request.stop.stop_requested()) {
            stopped_by_caller = true;
            return false;
        }
        if (!request.progress || redirect_pending) {
            return true;
        }
        const auto now = Clock::now();
        if (response.received == reported && now - reported_at < std::chrono::seconds(1)) {
            return true;
        }
        reported = response.received;
        reported_at = now;
        return keep_going(request.progress(response.received, response.content_length));
    }

    bool keep_going(bool answer) {
        stopped_by_caller = stopped_by_caller || !answer;
        return answer;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    return exchange->header_line(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const ByteView chunk(reinterpret_cast<const std::byte*>(data), size * count);
    return exchange->body(chunk) ? size * count : 0;
}

int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
    return static_cast<Exchange*>(user)->tick() ? 0 : 1;
}

CURLcode add_trust_anchors(CURL* /*curl*/, void* ssl_context, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    const auto* file = static_cast<const std::string*>(user);
    return X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

long whole_seconds(std::chrono::milliseconds duration) {
    return static_cast<long>((duration.count() + 999) / 1000);
}

}  // namespace

std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const HttpHeader& header : headers) {
        if (equals_nocase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

struct HttpClient::Handle {
    CURL* curl = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};

    Handle() {
        initialise_curl();
        curl = curl_easy_init();
        if (curl == nullptr) {
            throw std::bad_alloc();
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { curl_easy_cleanup(curl); }

    /// One hop: sets every option afresh, so that nothing of an earlier request carries over but the connections.
    CURLcode exchange(const HttpRequest& request, const std::string& url, const std::string& method,
                      const std::vector<HttpHeader>& headers, const std::string& body, Exchange& state,
                      std::optional<Clock::time_point> deadline) {
        curl_easy_reset(curl);
        error[0] = 0;
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!request.proxy.empty()) {
            // The empty exception list overrides no_proxy, so loopback and private hosts go through it too.
            curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        }
        if (!request.ca_file.empty()) {
            // The extra anchor must not stay in a cached store or on a connection that a later request reuses.
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_trust_anchors);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &request.ca_file);
            curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        if (request.stall_timeout.count() > 0) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.stall_timeout));
        }
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
        }
        if (!request.user_agent.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
        }

        if (method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            if (method != "POST") {
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        }
        CurlList lines;
        lines.add("Expect:");  // no pause for "100 Continue" before a large body
        for (const HttpHeader& header : headers) {
            lines.add(header.name + (header.value.empty() ? ";" : ": " + header.value));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);

        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        return result;
    }

    [[nodiscard]] std::string message(CURLcode code) const {
        return error[0] != 0 ? std::string(trim_line(error.data())) : std::string(curl_easy_strerror(code));
    }
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
    HttpResponse response;
    const auto fail = [&response](std::string message) {
        response.outcome = HttpOutcome::failed;
        response.error = std::move(message);
        return std::move(response);
    };
    std::optional<Clock::time_point> deadline;
    if (request.total_timeout.count() > 0) {
        deadline = Clock::now() + request.total_timeout;
    }

    std::string url = request.url;
    std::string method = request.method.empty() ? std::string("GET") : request.method;
    std::string body = request.body;
    std::vector<HttpHeader> headers = request.headers;
    std::optional<Target> previous;
    for (int hop = 0;; ++hop) {
        const std::optional<Target> target = parse_target(url);
        if (!target) {
            return fail(previous ? "Redirect to an address that is not http or https refused: " + url
                                 : "Not an http or https address: " + url);
        }
        if (previous && previous->scheme == "https" && target->scheme == "http") {
            return fail("Redirect from https to http refused: " + url);
        }
        if (previous && previous->origin != target->origin) {
            // Credentials belong to the server that they were given for.
            std::erase_if(headers, [](const HttpHeader& header) {
                return equals_nocase(header.name, "Authorization") || equals_nocase(header.name, "Cookie");
            });
        }
        response.url = url;
        response.received = 0;
        response.body.clear();
        Exchange state{request, response};
        const CURLcode result = handle_->exchange(request, url, method, headers, body, state, deadline);
        if (state.stopped_by_caller && (result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_WRITE_ERROR)) {
            response.outcome = HttpOutcome::cancelled;
            response.error = "Cancelled";
            return response;
        }
        if (result != CURLE_OK) {
            return fail(handle_->message(result));
        }
        if (!state.redirect_pending) {
            if (response.content_length < 0) {
                curl_off_t length = -1;
                curl_easy_getinfo(handle_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                response.content_length = length;
            }
            response.outcome = HttpOutcome::complete;
            return response;
        }
        if (hop >= request.max_redirects) {
            return fail("Too many redirects");
        }
        char* next = nullptr;
        curl_easy_getinfo(handle_->curl, CURLINFO_REDIRECT_URL, &next);
        url = next != nullptr ? next : response.header("Location").value_or("");
        const bool to_get = response.status == 303
                                ? method != "HEAD"
                                : (response.status == 301 || response.status == 302) && method == "POST";
        if (to_get) {
            method = "GET";
            body.clear();
            std::erase_if(headers, [](const HttpHeader& header) { return equals_nocase(header.name, "Content-Type"); });
        }
        previous = target;
    }
}

HttpResponse http_perform(const HttpRequest& request) {
    HttpClient client;
    return client.perform(request);
}

}  // namespace zorv
