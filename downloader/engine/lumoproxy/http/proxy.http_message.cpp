#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"

#include <algorithm>
#include <array>

#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/text/utils.text.raw.hpp"

namespace zorv {

namespace {

constexpr std::array<std::string_view, 6> version_texts{"", "HTTP/1.0", "HTTP/1.1", "HTTP/2", "HTTP/3", ""};

constexpr std::array<std::string_view, 36> known_methods{"GET",
                                                         "HEAD",
                                                         "POST",
                                                         "PUT",
                                                         "DELETE",
                                                         "OPTIONS",
                                                         "TRACE",
                                                         "CONNECT",
                                                         "PROPFIND",
                                                         "PROPPATCH",
                                                         "MOVE",
                                                         "COPY",
                                                         "MKCOL",
                                                         "LOCK",
                                                         "UNLOCK",
                                                         "BCOPY",
                                                         "BMOVE",
                                                         "BDELETE",
                                                         "BPROPFIND",
                                                         "BPROPPATCH",
                                                         "SUBSCRIBE",
                                                         "UNSUBSCRIBE",
                                                         "NOTIFY",
                                                         "POLL",
                                                         "VERSION-CONTROL",
                                                         "REPORT",
                                                         "CHECKOUT",
                                                         "CHECKIN",
                                                         "UNCHECKOUT",
                                                         "MKWORKSPACE",
                                                         "UPDATE",
                                                         "LABEL",
                                                         "MERGE",
                                                         "BASELINE-CONTROL",
                                                         "MKACTIVITY",
                                                         "PATCH"};

constexpr std::array<std::string_view, 4> secret_headers{"Cookie", "Set-Cookie", "Authorization",
                                                         "Proxy-Authorization"};

bool is_scheme_char(char c) noexcept {
    return c == '+' || c == '-' || is_ascii_digit(c) || is_ascii_letter(c);
}

// A decimal number at the start of `text` that the end, a blank or a control byte follows.
std::optional<std::int64_t> leading_port(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) {
        ++digits;
    }
    if (digits == 0 || (digits < text.size() && static_cast<unsigned char>(text[digits]) > 32)) {
        return std::nullopt;
    }
    // Anything longer than this is out of range anyway, and must not wrap.
    return digits > 9 ? INT64_MAX : *parse_integer<std::int64_t>(text.substr(0, digits));
}

std::string_view trimmed(std::string_view s) noexcept {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) {
        s.remove_suffix(1);
    }
    return s;
}

std::string headers_text_with(const THttpHeaders& headers, bool masked) {
    std::string text;
    for (const THttpHeader& header : headers) {
        const std::string_view name = trimmed(header.name);
        const bool secret = masked && std::any_of(secret_headers.begin(), secret_headers.end(),
                                                  [&](std::string_view s) { return equals_nocase(s, name); });
        text.append(name).append(": ").append(secret ? std::string_view("***") : trimmed(header.value)).append("\r\n");
    }
    return text;
}

std::vector<std::string_view> message_lines(std::string_view text) {
    return split(text, "\r\n", EmptyPieces::drop);
}

}  // namespace

ehttp_version parse_http_version(std::string_view text) noexcept {
    for (std::size_t i = 1; i <= 4; ++i) {
        if (equals_nocase(text, version_texts[i])) {
            return static_cast<ehttp_version>(i);
        }
    }
    return ehttp_version::HTTPVERS_INVALID;
}

std::string_view http_version_text(ehttp_version version) noexcept {
    const auto index = static_cast<std::size_t>(version);
    return index < version_texts.size() ? version_texts[index] : std::string_view();
}

bool add_header_line(THttpHeaders& headers, std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string_view name = trimmed(line.substr(0, colon));
    if (name.empty()) {
        return false;
    }
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    headers.push_back({std::string(name), std::string(trimmed(value))});
    return true;
}

bool set_header(THttpHeaders& headers, std::string_view name, std::string_view value, bool replace) {
    if (name.empty()) {
        return false;
    }
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const THttpHeader& header) { return equals_nocase(header.name, name); });
    if (found == headers.end()) {
        headers.push_back({std::string(name), std::string(value)});
        return true;
    }
    if (replace) {
        found->value = value;
    }
    return replace;
}

std::optional<std::string> find_header(const THttpHeaders& headers, std::string_view name) {
    for (const THttpHeader& header : headers) {
        if (equals_nocase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

bool header_has_value(const THttpHeaders& headers, std::string_view name, std::string_view value, bool exact) {
    if (value.empty()) {
        return false;
    }
    return std::any_of(headers.begin(), headers.end(), [&](const THttpHeader& header) {
        return equals_nocase(header.name, name) &&
               (exact ? equals_nocase(header.value, value) : contains_nocase(header.value, value));
    });
}

std::size_t remove_header(THttpHeaders& headers, std::string_view name) {
    return std::erase_if(headers, [&](const THttpHeader& header) { return equals_nocase(header.name, name); });
}

bool is_hop_by_hop_header(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 9> names{
        "Connection", "Proxy-Connection",   "Keep-Alive",         "TE", "Trailer", "Transfer-Encoding",
        "Upgrade",    "Proxy-Authenticate", "Proxy-Authorization"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view s) { return equals_nocase(s, name); });
}

std::vector<std::string> connection_listed_headers(const THttpHeaders& headers) {
    std::vector<std::string> names;
    for (const THttpHeader& header : headers) {
        if (!equals_nocase(header.name, "Connection") && !equals_nocase(header.name, "Proxy-Connection")) {
            continue;
        }
        for (const std::string_view piece : split(header.value, ",", EmptyPieces::drop)) {
            const std::string_view name = trim(piece);
            if (!name.empty() && !equals_nocase(name, "close") && !equals_nocase(name, "keep-alive")) {
                names.emplace_back(name);
            }
        }
    }
    return names;
}

std::size_t remove_hop_by_hop_headers(THttpHeaders& headers) {
    const std::vector<std::string> listed = connection_listed_headers(headers);
    return std::erase_if(headers, [&](const THttpHeader& header) {
        return is_hop_by_hop_header(header.name) ||
               std::any_of(listed.begin(), listed.end(),
                           [&](const std::string& s) { return equals_nocase(s, header.name); });
    });
}

std::string headers_text(const THttpHeaders& headers) {
    return headers_text_with(headers, false);
}

std::string headers_text_masked(const THttpHeaders& headers) {
    return headers_text_with(headers, true);
}

std::string mask_url_userinfo(std::string_view text) {
    std::string masked;
    std::size_t at = 0;
    for (;;) {
        const std::size_t scheme = text.find("://", at);
        if (scheme == std::string_view::npos) {
            break;
        }
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(text.find_first_of("/?# \r\n", start), text.size());
        const std::size_t user_end = text.substr(start, end - start).rfind('@');
        masked.append(text.substr(at, start - at));
        if (user_end != std::string_view::npos) {
            masked.append("***");
            at = start + user_end;
        } else {
            at = start;
        }
        masked.append(text.substr(at, end - at));
        at = end;
    }
    return masked.append(text.substr(at));
}

std::string path_without_query(std::string_view path) {
    return std::string(path.substr(0, path.find_first_of("?#")));
}

TKeepAlive parse_keep_alive(std::string_view text) {
    TKeepAlive result;
    for (const std::string_view piece : split(text, ",", EmptyPieces::drop)) {
        const std::string_view item = trimmed(piece);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        const std::string_view name = item.substr(0, equals);
        const std::optional<std::int32_t> number = raw_try_to_int(item.substr(equals + 1));
        if (!number) {
            continue;
        }
        if (equals_nocase(name, "timeout")) {
            result.timeout = number;
        } else if (equals_nocase(name, "max")) {
            result.max = number;
        }
    }
    return result;
}

std::string runtime_features_text(ERUNTIME_FEATURES features) {
    std::string text = "[";
    for (const auto& [member, name] : enum_members<ERUNTIME_FEATURE>) {
        if (features.contains(member)) {
            if (text.size() > 1) {
                text += ',';
            }
            text += name;
        }
    }
    return text + "]";
}

ERUNTIME_FEATURES parse_runtime_features(std::string_view text) {
    ERUNTIME_FEATURES features;
    const std::size_t open = text.find('[');
    const std::size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
    if (close == std::string_view::npos) {
        return features;
    }
    for (const std::string_view piece : split(text.substr(open + 1, close - open - 1), ",")) {
        for (const auto& [member, name] : enum_members<ERUNTIME_FEATURE>) {
            if (trimmed(piece) == name) {
                features.insert(member);
            }
        }
    }
    return features;
}

bool Thttp_request::known_method() const {
    const std::string upper = ascii_upper(method);
    return std::find(known_methods.begin(), known_methods.end(), upper) != known_methods.end();
}

bool Thttp_request::parse_request(std::string_view request_line) {
    timestamp = THRTimeStamp::GetTimeStamp();
    line = request_line;
    const std::vector<std::string_view> parts = split(request_line, " \r\n", EmptyPieces::drop);
    if (parts.size() != 3) {
        return false;
    }
    method = parts[0];
    ssl = ssl || starts_with_nocase(parts[0], "CONNECT");
    version = parse_http_version(parts[2]);
    return parse_url(parts[1], !ssl);
}

bool Thttp_request::parse_url(std::string_view target, bool require_scheme) {
    url = target;
    if (target.empty()) {
        return false;
    }
    if (target == "*") {
        path = "*";
        return true;
    }
    std::string_view rest = target;
    const std::size_t scan_limit = std::min<std::size_t>(32, target.size() >= 3 ? target.size() - 3 : 0);
    std::size_t scan = 0;
    while (scan < scan_limit && is_scheme_char(target[scan])) {
        ++scan;
    }
    if (target.substr(scan, 3) == "://") {
        scheme = target.substr(0, scan + 3);
        rest = target.substr(scan + 3);
        ssl = ssl || target.starts_with("https");
    } else if (require_scheme) {
        return false;
    } else if (target.starts_with('/')) {
        path = target;
        return true;
    }

    // Authority: user information ends at the first "@"; a ":" inside brackets belongs to an IPv6 address.
    std::size_t start = 0;
    std::optional<std::size_t> colon;
    bool user_done = false;
    bool in_brackets = false;
    std::size_t end = rest.size();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '#' || c == '/' || c == '?') {
            end = i;
            break;
        }
        if (c == '[' && i == start) {
            in_brackets = true;
        } else if (c == ']') {
            in_brackets = false;
        } else if (c == ':' && !colon && !in_brackets) {
            colon = i;
        } else if (c == '@' && !user_done) {
            user_done = true;
            const std::size_t user_end = colon.value_or(i);
            username = rest.substr(0, user_end);
            password = colon ? rest.substr(*colon + 1, i - *colon - 1) : std::string_view();
            start = i + 1;
            colon.reset();
        }
    }
    hostport = rest.substr(start, end - start);
    path = rest.substr(end);

    std::optional<std::int64_t> number;
    if (colon && *colon > start) {
        host = rest.substr(start, *colon - start);
        number = leading_port(rest.substr(*colon + 1, end - *colon - 1));
    } else {
        host = hostport;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (number) {
        if (*number > 65535) {
            return false;
        }
        port = static_cast<std::int32_t>(*number);
    } else {
        port = ssl ? 443 : 80;
    }
    return true;
}

std::string Thttp_request::build_request(bool ssl_connect, bool with_headers) const {
    std::string_view version_text = http_version_text(version);
    if (version_text.empty()) {
        version_text = "HTTP/1.1";
    }
    std::string text;
    if (ssl_connect) {
        text.append("CONNECT ").append(hostport).append(" ").append(version_text).append("\r\n");
        if (with_headers) {
            text.append("Host: ").append(hostport).append("\r\n\r\n");
        }
        return text;
    }
    text.append(trimmed(method))
        .append(" ")
        .append(path.empty() ? std::string_view("/") : std::string_view(path))
        .append(" ")
        .append(version_text)
        .append("\r\n");
    if (with_headers) {
        text.append(headers_text(headers)).append("\r\n");
    }
    return text;
}

std::string Thttp_request::get_original() const {
    return line + "\r\n" + headers_text(headers);
}

void Thttp_request::set_original(std::string_view text) {
    *this = {};
    const std::vector<std::string_view> lines = message_lines(text);
    if (lines.empty()) {
        return;
    }
    parse_request(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        add_header_line(headers, lines[i]);
    }
}

std::string Thttp_request::scheme_mandatory() const {
    if (scheme.empty()) {
        return port == 443 || ssl ? "https://" : "http://";
    }
    return scheme.find("://") != std::string::npos ? scheme : scheme + "://";
}

std::string Thttp_request::hostport_mandatory() const {
    return !hostport.empty() ? hostport : host + ":" + std::to_string(port);
}

JsonArray headers_to_json(const THttpHeaders& headers) {
    JsonArray array;
    array.reserve(headers.size());
    for (const THttpHeader& header : headers) {
        array.push_back(JsonObject{{"key", header.name}, {"value", header.value}});
    }
    return array;
}

THttpHeaders headers_from_json(const JsonValue& value) {
    THttpHeaders headers;
    for (const JsonValue& item : JsonView(value).array()) {
        const JsonView entry(item);
        headers.push_back({entry["key"].text(), entry["value"].text()});
    }
    return headers;
}

void Thttp_request::save_json(JsonObject& object) const {
    object["timestamp"] = timestamp;
    object["line"] = line;
    object["scheme"] = scheme;
    object["method"] = method;
    object["url"] = url;
    object["version"] = http_version_text(version);
    object["username"] = username;
    object["password"] = password;
    object["host"] = host;
    object["port"] = port;
    object["hostport"] = hostport;
    object["path"] = path;
    object["ssl"] = ssl;
    object["headers"] = headers_to_json(headers);
}

void Thttp_request::load_json(const JsonObject& object) {
    const JsonView view(object);
    timestamp = view["timestamp"].integer();
    line = view["line"].text();
    scheme = view["scheme"].text();
    method = view["method"].text();
    url = view["url"].text();
    version = parse_http_version(view["version"].text());
    username = view["username"].text();
    password = view["password"].text();
    host = view["host"].text();
    port = view["port"].int32();
    hostport = view["hostport"].text();
    path = view["path"].text();
    ssl = view["ssl"].boolean();
    const JsonValue* list = object.if_contains("headers");
    headers = list != nullptr ? headers_from_json(*list) : THttpHeaders();
}

bool thttp_response::parse_status_line() {
    const std::string_view status = trimmed(line);
    const std::size_t space = status.find(' ');
    version = parse_http_version(status.substr(0, space));
    code = 0;
    text.clear();
    if (version == ehttp_version::HTTPVERS_INVALID || space == std::string_view::npos) {
        return false;
    }
    const std::string_view after = status.substr(space + 1);
    const std::string_view digits = after.substr(0, 3);
    if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), is_ascii_digit) ||
        (after.size() > 3 && after[3] != ' ')) {
        return false;
    }
    code = *parse_integer<std::int32_t>(digits);
    text = after.size() > 4 ? after.substr(4) : std::string_view();
    return true;
}

std::string thttp_response::get_original() const {
    return line + "\r\n" + headers_text(headers);
}

void thttp_response::set_original(std::string_view original) {
    *this = {};
    const std::vector<std::string_view> lines = message_lines(original);
    if (lines.empty()) {
        return;
    }
    line = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        add_header_line(headers, lines[i]);
    }
}

void thttp_response::save_json(JsonObject& object) const {
    object["timestamp"] = timestamp;
    object["line"] = line;
    object["version"] = http_version_text(version);
    object["code"] = code;
    object["text"] = text;
    object["headers"] = headers_to_json(headers);
}

void thttp_response::load_json(const JsonObject& object) {
    const JsonView view(object);
    timestamp = view["timestamp"].integer();
    line = view["line"].text();
    version = parse_http_version(view["version"].text());
    code = view["code"].int32();
    text = view["text"].text();
    const JsonValue* list = object.if_contains("headers");
    headers = list != nullptr ? headers_from_json(*list) : THttpHeaders();
}

std::string tproxy_http_response::status_line() const {
    return std::string(http_version_text(version)) + " " + std::to_string(status_code) + " " + status_text;
}

}  // namespace zorv
