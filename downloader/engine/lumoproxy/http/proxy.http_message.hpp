#pragma once

// The value records that every part of the proxy passes around: parsed requests and responses, the proxy's own
// answers, header lists and the enumerations of connection and message states. Byte strings are the bytes as they
// came off the wire; name comparisons are ASCII case-insensitive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"
#include "core/base/json.hpp"

namespace zorv {

ZORV_ENUM(ehttp_version, std::uint8_t, "proxy.base", HTTPVERS_0_9, HTTPVERS_1_0, HTTPVERS_1_1, HTTPVERS_2_0,
          HTTPVERS_3_0, HTTPVERS_INVALID);
ZORV_ENUM(eRequestValidity, std::uint8_t, "proxy.base", rv_unknown, rv_valid, rv_unsupported, rv_invalid);
ZORV_ENUM(eTransferEncoding_state, std::uint8_t, "proxy.base", te_unknown, te_no_body, te_body, te_body_chunked,
          te_body_finished);
ZORV_ENUM(ebroadcast_state, std::uint8_t, "proxy.base", bs_header, bs_content, bs_finished);
ZORV_ENUM(ecrunch_reason, std::uint8_t, "proxy.base", CRUNCH_REASON_UNKNOWN, CRUNCH_OUT_OF_MEMORY,
          CRUNCH_INTERNAL_ERROR, CRUNCH_CGI_CALL, CRUNCH_UNSUPPORTED, CRUNCH_BLOCKED, CRUNCH_UNTRUSTED,
          CRUNCH_REDIRECTED, CRUNCH_NO_SUCH_DOMAIN, CRUNCH_FORWARDING_FAILED, CRUNCH_CONNECT_FAILED,
          CRUNCH_FORWARD_FAILED, CRUNCH_CONNECTION_LOST, CRUNCH_NO_DATA, CRUNCH_CERTIFICATE_ERROR);
ZORV_ENUM(ECSP_FLAG, std::uint8_t, "proxy.base", CSP_FLAG_X_FORWARDED_FOR_APPENDED, CSP_FLAG_SERVER_CONNECTION_CLOSE,
          CSP_FLAG_SERVER_SOCKET_TAINTED, CSP_FLAG_CLIENT_CONNECTION_KEEP_ALIVE,
          CSP_FLAG_SERVER_PROXY_CONNECTION_HEADER_SET, CSP_FLAG_UNSUPPORTED_CLIENT_EXPECTATION, CSP_FLAG_CRUNCHED,
          CSP_FLAG_BYPASS);
using ECSP_FLAGS = EnumSet<ECSP_FLAG>;
ZORV_ENUM(ERUNTIME_FEATURE, std::uint8_t, "proxy.base", RUNTIME_FEATURE_CGI_CRUNCHING,
          RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE, RUNTIME_FEATURE_SERVER_CONNECTION_SHARING,
          RUNTIME_FEATURE_TOLERATE_PIPELINING, RUNTIME_FEATURE_FORWARD_PROXY_AUTHENTICATION_HEADERS,
          RUNTIME_FEATURE_HTTPS_INSPECTION);
/// Bit n stands for the member of value n, as stored in the configuration.
using ERUNTIME_FEATURES = EnumSet<ERUNTIME_FEATURE>;

struct THttpHeader {
    std::string name;
    std::string value;
    friend bool operator==(const THttpHeader&, const THttpHeader&) = default;
};
/// Header fields in the order received; duplicates are kept.
using THttpHeaders = std::vector<THttpHeader>;

/// "HTTP/1.0", "HTTP/1.1", "HTTP/2" or "HTTP/3" in any case, else `HTTPVERS_INVALID` (never `HTTPVERS_0_9`).
[[nodiscard]] ehttp_version parse_http_version(std::string_view text) noexcept;
/// Empty for `HTTPVERS_0_9` and `HTTPVERS_INVALID`.
[[nodiscard]] std::string_view http_version_text(ehttp_version version) noexcept;

/// Splits at the first ":" (none: the whole line is the name) and trims both halves; appends the pair unless the
/// name is empty.
bool add_header_line(THttpHeaders& headers, std::string_view line);
/// With a pair of that name present, replaces the first one's value when `replace` and gives `replace`; otherwise
/// appends and gives true. An empty name gives false.
bool set_header(THttpHeaders& headers, std::string_view name, std::string_view value, bool replace);
/// The value of the first pair with that name.
[[nodiscard]] std::optional<std::string> find_header(const THttpHeaders& headers, std::string_view name);
/// Whether a pair with that name has the value (`exact`) or holds it anywhere, ignoring case; never for an empty one.
[[nodiscard]] bool header_has_value(const THttpHeaders& headers, std::string_view name, std::string_view value,
                                    bool exact);
/// Removes every pair with that name; gives how many went.
std::size_t remove_header(THttpHeaders& headers, std::string_view name);
/// Whether a header belongs to one connection only (RFC 9110 7.6.1): one of the fixed hop-by-hop names
/// (Connection, Proxy-Connection, Keep-Alive, TE, Trailer, Transfer-Encoding, Upgrade, Proxy-Authenticate,
/// Proxy-Authorization), ignoring case. Names that a Connection header lists are not known here: see below.
[[nodiscard]] bool is_hop_by_hop_header(std::string_view name) noexcept;
/// The names that the Connection and Proxy-Connection headers list, trimmed, without "close" and "keep-alive".
[[nodiscard]] std::vector<std::string> connection_listed_headers(const THttpHeaders& headers);
/// Removes the hop-by-hop headers and every header that a Connection header names; gives how many went.
std::size_t remove_hop_by_hop_headers(THttpHeaders& headers);
/// "name: value" CR LF for each pair, both trimmed.
[[nodiscard]] std::string headers_text(const THttpHeaders& headers);
/// The same for a log: the values of Cookie, Set-Cookie, Authorization and Proxy-Authorization become "***".
[[nodiscard]] std::string headers_text_masked(const THttpHeaders& headers);

/// The text for a log: user information in an address becomes "***@".
[[nodiscard]] std::string mask_url_userinfo(std::string_view text);

/// The path up to its first "?" or "#".
[[nodiscard]] std::string path_without_query(std::string_view path);

struct TKeepAlive {
    std::optional<std::int32_t> timeout;  ///< seconds
    std::optional<std::int32_t> max;
    /// Bit 0: a timeout was found; bit 1: a max.
    [[nodiscard]] unsigned bits() const noexcept { return (timeout ? 1U : 0U) | (max ? 2U : 0U); }
};
/// Reads a Keep-Alive header value: "timeout=N" and "max=N" in any order.
[[nodiscard]] TKeepAlive parse_keep_alive(std::string_view text);

/// "[" + member names in value order, comma-separated + "]".
[[nodiscard]] std::string runtime_features_text(ERUNTIME_FEATURES features);
/// The known names between "[" and a later "]"; others are ignored.
[[nodiscard]] ERUNTIME_FEATURES parse_runtime_features(std::string_view text);

/// A parsed request. `port` is 443 or 80 when the target names none.
struct Thttp_request {
    std::int64_t timestamp = 0;  ///< monotonic ticks of the moment the line was parsed
    std::string line;
    std::string method;
    std::string scheme;  ///< with "://"; empty when the target has none
    std::string url;     ///< the target as received
    ehttp_version version = ehttp_version::HTTPVERS_0_9;
    std::string username;
    std::string password;
    std::string host;
    std::int32_t port = 0;
    std::string hostport;  ///< the authority without user information, as written
    std::string path;      ///< path, query and fragment; "*" for the asterisk form
    std::string params;    ///< not filled by parsing
    bool ssl = false;      ///< preset by the caller for an intercepted connection
    THttpHeaders headers;

    [[nodiscard]] bool known_method() const;
    /// Parses "METHOD target VERSION"; a target without a scheme is accepted only when `ssl` is set (an intercepted
    /// connection) or for CONNECT.
    bool parse_request(std::string_view request_line);
    /// Fills the address fields from a target; false for an empty target, a missing scheme where one is required,
    /// or a port outside 0 to 65535. A bracketed IPv6 host stands in `host` without its brackets.
    bool parse_url(std::string_view target, bool require_scheme);
    /// The request line (CONNECT form with `ssl_connect`), with the headers and a blank line when `with_headers`.
    /// An empty path is sent as "/".
    [[nodiscard]] std::string build_request(bool ssl_connect, bool with_headers) const;
    [[nodiscard]] std::string get_original() const;
    void set_original(std::string_view text);
    [[nodiscard]] std::string scheme_mandatory() const;
    [[nodiscard]] std::string hostport_mandatory() const;
    /// Writes the keys "timestamp", "line", "scheme", "method", "url", "version", "username", "password", "host",
    /// "port", "hostport", "path", "ssl" and "headers" (objects of "key" and "value").
    void save_json(JsonObject& object) const;
    void load_json(const JsonObject& object);
};

struct thttp_response {
    std::int64_t timestamp = 0;
    std::string line;
    ehttp_version version = ehttp_version::HTTPVERS_0_9;
    std::int32_t code = 0;
    std::string text;
    THttpHeaders headers;

    /// Fills `version`, `code` and `text` from `line`. "HTTP/1.1 200" without a reason is code 200. False unless
    /// the version is known and the code has three digits.
    bool parse_status_line();
    [[nodiscard]] std::string get_original() const;
    void set_original(std::string_view text);
    void save_json(JsonObject& object) const;
    void load_json(const JsonObject& object);
};

/// A response that the proxy makes itself.
struct tproxy_http_response {
    ecrunch_reason crunch_reason = ecrunch_reason::CRUNCH_REASON_UNKNOWN;
    bool is_static = false;
    bool content_is_template_name = false;
    ehttp_version version = ehttp_version::HTTPVERS_1_1;
    std::int32_t status_code = 0;
    std::string status_text;
    THttpHeaders headers;
    std::int64_t content_length = 0;
    std::string content;

    /// Version, code and text, without a line end.
    [[nodiscard]] std::string status_line() const;
};

/// `headers` as a JSON array of {"key", "value"} objects, and back.
[[nodiscard]] JsonArray headers_to_json(const THttpHeaders& headers);
[[nodiscard]] THttpHeaders headers_from_json(const JsonValue& value);

}  // namespace zorv
