#include "downloader/engine/lumoproxy/server/proxy.cgi.hpp"

#include <array>
#include <ctime>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.html.hpp"
#include "libs/openssl/socket_openssl.hpp"

namespace zorv {
namespace {

constexpr std::string_view fixed_date = "Tue, 08 May 1945 21:16:00 GMT";
constexpr int max_include_depth = 8;
constexpr std::size_t image_limit = 32768;
constexpr std::size_t jazz_limit = 4 * 1024 * 1024;

struct CrunchRow {
    ecrunch_reason reason;
    std::int32_t status;
    std::string_view text;
    bool is_static;
    bool template_name;
    std::string_view content;
};

constexpr std::string_view internal_error_page =
    "<html>\n<head>\n <title>500 Internal Zorv Proxy Error</title>\n"
    " <link rel=\"shortcut icon\" href=\"@default-cgi@error-favicon.ico\" type=\"image/x-icon\">\n</head>\n<body>\n"
    "<h1>500 Internal Zorv Proxy Error</h1>\n"
    "<p>Zorv Proxy encountered an error while processing your request:</p>\n"
    "<p><b>Unexpected internal error: %d</b></p>\n"
    "<p>Please <a href=\\\"@support@\\\">file a bug report</a>.</p>\n</body>\n</html>\n";

constexpr std::array crunch_rows{
    CrunchRow{ecrunch_reason::CRUNCH_INTERNAL_ERROR, 500, "Internal Zorv Proxy Error", true, false,
              internal_error_page},
    CrunchRow{ecrunch_reason::CRUNCH_CGI_CALL, 200, "OK", false, true, ""},
    CrunchRow{ecrunch_reason::CRUNCH_UNSUPPORTED, 501, "Not implemented", true, false,
              "Zorv proxy detected an unsupported Expect header value."},
    CrunchRow{ecrunch_reason::CRUNCH_BLOCKED, 403, "Request blocked by Zorv Proxy", false, true, "blocked"},
    CrunchRow{ecrunch_reason::CRUNCH_UNTRUSTED, 403, "Request blocked by Zorv Proxy", false, true, "untrusted"},
    CrunchRow{ecrunch_reason::CRUNCH_REDIRECTED, 302, "Local redirect from Zorv Proxy", false, false, ""},
    CrunchRow{ecrunch_reason::CRUNCH_NO_SUCH_DOMAIN, 404, "No such domain", false, true, "no-such-domain"},
    CrunchRow{ecrunch_reason::CRUNCH_FORWARDING_FAILED, 503, "Forwarding failure", false, true, "forwarding-failed"},
    CrunchRow{ecrunch_reason::CRUNCH_CONNECT_FAILED, 503, "Service Unavailable", false, true, "connect-failed"},
    CrunchRow{ecrunch_reason::CRUNCH_FORWARD_FAILED, 504, "Gateway Time-out", false, false, "forward-failed"},
    CrunchRow{ecrunch_reason::CRUNCH_CONNECTION_LOST, 502, "Connection lost", false, false, "connection-timeout"},
    CrunchRow{ecrunch_reason::CRUNCH_NO_DATA, 502, "No data received from server or forwarder", false, false,
              "no-server-data"},
};

std::string folder_of(std::string_view conf_dir, std::string_view sub) {
    std::string folder(conf_dir);
    if (!folder.empty() && !folder.ends_with('/')) {
        folder += '/';
    }
    return folder.append(sub).append("/");
}

/// A plain file name: no folder part, no hidden or parent name, no control character.
bool plain_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

/// The file from the configuration's folder, else from the installation's.
std::optional<std::string> read_data_file(const Tproxy_global_settings& settings, std::string_view installation,
                                          std::string_view sub, std::string_view name, std::size_t limit) {
    for (const std::string& folder : {folder_of(settings.conf_dir, sub), folder_of(installation, sub)}) {
        if (folder.size() == sub.size() + 1) {
            continue;
        }
        std::optional<std::string> content = read_file(folder + std::string(name));
        if (content) {
            if (content->size() > limit) {
                return std::nullopt;
            }
            return content;
        }
    }
    return std::nullopt;
}

const CrunchRow* row_of(ecrunch_reason reason) {
    for (const CrunchRow& row : crunch_rows) {
        if (row.reason == reason) {
            return &row;
        }
    }
    return nullptr;
}

bool condition_true(const Tproxy_global_settings& settings, std::string_view name) {
    if (!name.starts_with("unstable")) {
        return false;
    }
    const std::string status = ascii_lower(settings.code_status);
    return contains(status, "debug") || contains(status, "alpha") || contains(status, "beta");
}

std::string request_field(const irequest_buffer& request, std::string_view field) {
    if (!request) {
        return {};
    }
    JsonObject object;
    request->request().save_json(object);
    const JsonValue* value = object.if_contains(field);
    if (value == nullptr) {
        return {};
    }
    if (value->is_string()) {
        return html_encode_raw(std::string(value->as_string()));
    }
    if (value->is_int64()) {
        return std::to_string(value->as_int64());
    }
    if (value->is_bool()) {
        return value->as_bool() ? "true" : "false";
    }
    return {};
}

std::string template_variable(const Tproxy_global_settings& settings, const irequest_buffer& request,
                              std::string_view name) {
    const Thttp_request rec = request ? request->request() : Thttp_request();
    if (name.starts_with("request.")) {
        return request_field(request, name.substr(8));
    }
    const auto first_slot = [&]() -> const TListenSlot* {
        return settings.listen_list.empty() ? nullptr : &settings.listen_list.front();
    };
    using Value = std::function<std::string()>;
    const std::array<std::pair<std::string_view, Value>, 17> table{{
        {"host", [&] { return html_encode_raw(rec.host); }},
        {"hostport", [&] { return html_encode_raw(rec.hostport_mandatory()); }},
        {"path", [&] { return html_encode_raw(rec.path); }},
        {"protocol", [&] { return rec.scheme_mandatory(); }},
        {"host-ip", [&] { return request ? request->host_ip() : std::string(); }},
        {"my-ip-address", [&] { return first_slot() ? first_slot()->addr : std::string(); }},
        {"my-port", [&] { return first_slot() ? std::to_string(first_slot()->port) : std::string(); }},
        {"my-hostname", [&] { return html_encode_raw(settings.cgi_hostname); }},
        {"contact-address", [&] { return html_encode_raw(settings.product_contact); }},
        {"default-cgi", [&] { return html_encode_raw(settings.cgi_default); }},
        {"menu", [] { return std::string(); }},
        {"version", [&] { return settings.version; }},
        {"code-status", [&] { return settings.code_status; }},
        {"homepage", [&] { return settings.product_home; }},
        // The proxy knows no referrer and keeps no list of trusted ones: a page that names them shows nothing there.
        {"referrer", [] { return std::string(); }},
        // The message can quote what a peer sent: it is escaped like every other outside text.
        {"cgi_message", [&] { return request ? html_encode_raw(request->cgi_message()) : std::string(); }},
        {"trusted-referrers", [] { return std::string(); }},
    }};
    for (const auto& [key, value] : table) {
        if (key == name) {
            return value();
        }
    }
    return {};
}

struct Expander {
    const Tproxy_global_settings& settings;
    const irequest_buffer& request;
    std::string_view installation;
    int depth = 0;

    std::string include(std::string_view name) const {
        if (depth >= max_include_depth || !plain_name(name)) {
            return {};
        }
        const std::optional<std::string> text =
            read_data_file(settings, installation, "templates", name, static_cast<std::size_t>(1) << 20);
        if (!text) {
            return {};
        }
        Expander inner{settings, request, installation, depth + 1};
        return inner.expand(*text);
    }

    std::string expand(std::string_view text) const {
        std::string out;
        bool skipping = false;
        std::size_t position = 0;
        while (position < text.size()) {
            std::size_t end = text.find_first_of("\r\n", position);
            end = end == std::string_view::npos ? text.size() : text.find_first_not_of("\r\n", end);
            end = end == std::string_view::npos ? text.size() : end;
            const std::string_view line = text.substr(position, end - position);
            position = end;
            const std::string_view bare = trim_right(line.substr(0, line.find_first_of("\r\n")));
            if (line.starts_with('#')) {
                if (bare.starts_with("#endif")) {
                    skipping = false;
                } else if (!skipping && bare.starts_with("#include ")) {
                    out += include(trim(bare.substr(9)));
                } else if (!skipping && bare.starts_with("#if ")) {
                    skipping = !condition_true(settings, trim(bare.substr(4)));
                }
                continue;
            }
            if (!skipping) {
                out += markers(line);
            }
        }
        return out;
    }

    std::string markers(std::string_view line) const {
        std::string out;
        std::size_t position = 0;
        while (position < line.size()) {
            const std::size_t at = line.find('@', position);
            if (at == std::string_view::npos) {
                out.append(line.substr(position));
                break;
            }
            out.append(line.substr(position, at - position));
            const std::string_view rest = line.substr(at + 1);
            if (rest.starts_with('@')) {
                out += '@';
                position = at + 2;
                continue;
            }
            if (starts_with_nocase(rest, "if-")) {
                position = at + 1 + condition_block(rest, out);
                continue;
            }
            const std::size_t close = rest.find('@');
            if (close == std::string_view::npos) {
                out.append(line.substr(at));
                break;
            }
            const std::string_view name = trim(rest.substr(0, close));
            if (name.find(' ') != std::string_view::npos) {
                // Not a placeholder: the text stays and its closing "@" may open the next one.
                out += '@';
                out.append(rest.substr(0, close));
                position = at + 1 + close;
                continue;
            }
            out += template_variable(settings, request, name);
            position = at + 1 + close + 1;
        }
        return out;
    }

    /// `rest` begins with "if-"; appends the block's result and answers the length consumed after the marker.
    std::size_t condition_block(std::string_view rest, std::string& out) const {
        std::size_t run = 3;
        while (run < rest.size() &&
               (is_ascii_letter(rest[run]) || is_ascii_digit(rest[run]) || rest[run] == '-' || rest[run] == '_')) {
            ++run;
        }
        const std::string_view word = rest.substr(3, run - 3);
        const std::size_t dash = word.rfind('-');
        const std::string_view name = dash == std::string_view::npos ? std::string_view() : word.substr(0, dash);
        const std::string verb = dash == std::string_view::npos ? std::string() : ascii_lower(word.substr(dash + 1));
        if (name.empty()) {
            throw Exception("Incorrectly formed condition : @if-<varname>-<verb>");
        }
        const bool value = condition_true(settings, name);
        if (verb == "then") {
            std::size_t start = run;
            if (start < rest.size() && rest[start] == '@') {
                ++start;
            }
            const std::string end_marker = "@endif-" + std::string(name) + "@";
            const std::size_t end = rest.find(end_marker, start);
            if (end == std::string_view::npos) {
                throw Exception("unfinished condition: @if-<varname>-then@ ... @endif-<varname>@ ");
            }
            const std::string_view block = rest.substr(start, end - start);
            const std::string else_marker = "@else-not-" + std::string(name) + "@";
            const std::size_t split_at = block.find(else_marker);
            const std::string_view yes = block.substr(0, split_at);
            const std::string_view no =
                split_at == std::string_view::npos ? std::string_view() : block.substr(split_at + else_marker.size());
            out.append(value ? yes : no);
            return end + end_marker.size();
        }
        if (verb == "start") {
            const std::string end_marker = "if-" + std::string(name) + "-end@";
            const std::size_t end = rest.find(end_marker, run);
            if (end == std::string_view::npos) {
                throw Exception("unfinished conditional block: @if-<varname>-start ... <varname>-end@ ");
            }
            if (value) {
                out += expand(rest.substr(run, end - run));
            }
            return end + end_marker.size();
        }
        throw Exception("Unsupported condition. supported : @if-<varname>-start or @if-<varname>-then");
    }
};

bool image_response(const Tproxy_global_settings& settings, const irequest_buffer& request,
                    tproxy_http_response& response, std::optional<std::string> bytes, std::string_view name) {
    response = {};
    response.is_static = true;
    response.version = ehttp_version::HTTPVERS_1_1;
    if (bytes) {
        response.crunch_reason = ecrunch_reason::CRUNCH_CGI_CALL;
        response.status_code = 200;
        response.status_text = "OK";
        response.headers.push_back({"Content-Type", "image/png"});
        response.content = std::move(*bytes);
    } else {
        response.crunch_reason = ecrunch_reason::CRUNCH_INTERNAL_ERROR;
        response.status_code = 404;
        response.status_text = "Resource not found";
        response.content = "Resource \"" + std::string(name) + "\" not found.";
    }
    finalize_crunch_response(settings, request, response);
    return true;
}

/// The two cached images share one lock; a failed load is tried again next time.
std::optional<std::string> cached_image(const Tproxy_global_settings& settings, std::string_view installation,
                                        std::string_view file) {
    static std::mutex lock;
    // Never destroyed: the pool's workers may still serve a page while the process's statics go.
    static auto& cache = *new std::map<std::string, std::string, std::less<>>;
    const std::lock_guard guard(lock);
    const std::string key = settings.conf_dir + "\n" + std::string(file);
    if (const auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    std::optional<std::string> bytes = read_data_file(settings, installation, "res", file, image_limit);
    if (bytes) {
        cache.emplace(key, *bytes);
    }
    return bytes;
}

}  // namespace

std::string proxy_installation_folder() {
    const std::string executable = known_folder_path(Tknown_folder::KF_EXECUTABLE);
    return executable.empty() ? std::string() : executable + "../share/zorv/proxy/";
}

TCruncher::TCruncher(std::string installation_folder) : Finstallation_folder(std::move(installation_folder)) {}

bool TCruncher::add_filter(std::string_view aPath, TCrunchCallback cb, std::string_view aDomain, bool path_is_regex,
                           bool or_set_value) {
    if (!cb) {
        return false;
    }
    const std::string domain = ascii_lower(aDomain.empty() ? local_page_host : aDomain);
    const std::string path = aPath.starts_with('/') ? std::string(aPath) : "/" + std::string(aPath);
    const std::string key = domain + path;
    const std::lock_guard lock(Fsync);
    if (const auto found = Fdict.find(key); found != Fdict.end()) {
        if (or_set_value) {
            found->second.callback = std::move(cb);
        }
        return false;
    }
    TCrunchFilterEntry entry{domain, path, path_is_regex, std::nullopt, std::move(cb)};
    if (path_is_regex) {
        entry.RegEx = Regex::compile(aPath, RegexOptions{RegexOption::ignore_case, RegexOption::not_empty});
        if (!entry.RegEx) {
            return false;
        }
    }
    Fdict.emplace(key, std::move(entry));
    return true;
}

bool TCruncher::is_crunched(const irequest_buffer& request) const {
    if (!request) {
        return false;
    }
    const Thttp_request rec = request->request();
    if (rec.host.empty()) {
        return false;
    }
    const std::string host = ascii_lower(rec.host);
    const std::lock_guard lock(Fsync);
    if (Fdict.contains(host + rec.path)) {
        return true;
    }
    const std::string path = path_without_query(rec.path);
    for (const auto& [key, entry] : Fdict) {
        if (entry.is_regex && entry.domain == host && entry.RegEx && entry.RegEx->is_match(path)) {
            return true;
        }
    }
    return false;
}

bool TCruncher::get_crunch(const Tproxy_global_settings& settings, const irequest_buffer& request,
                           tproxy_http_response& response) const {
    if (!request) {
        return false;
    }
    const Thttp_request rec = request->request();
    const std::string host = ascii_lower(rec.host);
    const std::lock_guard lock(Fsync);
    if (const auto found = Fdict.find(host + rec.path); found != Fdict.end()) {
        return found->second.callback(rec.path, false, settings, request, response);
    }
    for (const auto& [key, entry] : Fdict) {
        if (entry.is_regex && entry.domain == host && entry.RegEx && entry.RegEx->is_match(rec.path)) {
            return entry.callback(rec.path, true, settings, request, response);
        }
    }
    return false;
}

bool TCruncher::get_certificate_error_crunch(const Tproxy_global_settings& settings, const irequest_buffer& request,
                                             issl_connector& connector, tproxy_http_response& response) const {
    response = {};
    response.crunch_reason = ecrunch_reason::CRUNCH_CERTIFICATE_ERROR;
    response.status_code = 403;
    response.status_text = "Certificate validation failed";
    response.version = request ? request->http_version() : ehttp_version::HTTPVERS_1_1;
    // The reason comes from the server's certificate and the certificates are the server's: both are escaped.
    response.content =
        "<!DOCTYPE html>\n"
        "<html><head><title>Server certificate verification failed</title></head>\n"
        "<body><h1>Server certificate verification failed</h1>\n"
        "<p><a href=\"" +
        html_encode_raw(settings.product_home) +
        "\">Zorv Downloader Proxy</a> was unable to securely connect to the destination server.</p>\n"
        "<p>Reason: " +
        html_encode_raw(connector.error_text()) + "</p><p>Certificate: " + connector.log_received_certificates(true) +
        "</p></body></html>\n";
    finalize_crunch_response(settings, request, response);
    return true;
}

void TCruncher::build_crunch_response(tproxy_http_response& response, const Tproxy_global_settings& settings,
                                      const irequest_buffer& request, ecrunch_reason reason) const {
    response = {};
    const CrunchRow* row = row_of(reason);
    if (row == nullptr) {
        return;
    }
    response.crunch_reason = row->reason;
    response.status_code = row->status;
    response.status_text = row->text;
    response.is_static = row->is_static;
    response.content_is_template_name = row->template_name;
    response.version = ehttp_version::HTTPVERS_0_9;
    if (row->template_name) {
        response.content = include_template(settings, request, row->content, Finstallation_folder);
    } else {
        // A refusal says what was refused; the Expect text stays for an expectation the proxy can't meet.
        const bool told = reason == ecrunch_reason::CRUNCH_UNSUPPORTED && request && !request->cgi_message().empty();
        const std::string page =
            replace_all(told ? std::string_view("Zorv proxy refused this request. @cgi_message@") : row->content,
                        "@support@", html_encode_raw(settings.product_support));
        response.content = expand_template(settings, request, page, Finstallation_folder);
    }
    finalize_crunch_response(settings, request, response);
}

icruncher new_cruncher(const Tproxy_global_settings& /*settings*/, std::string installation_folder) {
    auto cruncher = std::make_shared<TCruncher>(std::move(installation_folder));
    const std::string installation = cruncher->installation_folder();
    const auto image = [installation](const std::string& file, const std::string& name) {
        return [installation, file, name](const std::string&, bool, const Tproxy_global_settings& settings,
                                          const irequest_buffer& request, tproxy_http_response& response) {
            return image_response(settings, request, response, cached_image(settings, installation, file), name);
        };
    };
    cruncher->add_filter("favicon.ico", image("favicon.png", "favicon.ico"), {}, false, true);
    cruncher->add_filter("zorv_logo.png", image("zorv_logo.png", "zorv_logo.png"), {}, false, true);
    cruncher->add_filter(
        "jazz",
        [installation](const std::string&, bool, const Tproxy_global_settings& settings, const irequest_buffer& request,
                       tproxy_http_response& response) {
            const std::string own = folder_of(settings.conf_dir, "res") + "jazz.png";
            const std::string shipped = folder_of(installation, "res") + "jazz.png";
            if (!path_exists(own) && !path_exists(shipped)) {
                return false;
            }
            return image_response(settings, request, response,
                                  read_data_file(settings, installation, "res", "jazz.png", jazz_limit), "jazz");
        },
        {}, false, true);
    cruncher->add_filter(
        "ocsp",
        [](const std::string&, bool, const Tproxy_global_settings&, const irequest_buffer&, tproxy_http_response&) {
            return false;
        },
        {}, false, true);
    return cruncher;
}

void finalize_crunch_response(const Tproxy_global_settings& settings, const irequest_buffer& request,
                              tproxy_http_response& response) {
    if (response.crunch_reason == ecrunch_reason::CRUNCH_OUT_OF_MEMORY && !response.headers.empty()) {
        return;
    }
    const auto put = [&](std::string_view name, std::string_view value) {
        set_header(response.headers, name, value, false);
    };
    if (!settings.cors_allowed_origin.empty()) {
        put("Access-Control-Allow-Origin", settings.cors_allowed_origin);
        put("Access-Control-Allow-Methods", "GET,POST");
        put("Access-Control-Allow-Headers", "X-Requested-With");
        put("Access-Control-Max-Age", "86400");
    }
    const std::int32_t status = response.status_code;
    if (status <= 0) {
        response.status_code = 200;
        response.status_text = "OK";
    }
    const ehttp_version version = request ? request->http_version() : ehttp_version::HTTPVERS_1_1;
    // A request without a valid version is answered as HTTP/1.1.
    response.version = http_version_text(version).empty() ? ehttp_version::HTTPVERS_1_1 : version;
    if (response.content_length == 0) {
        response.content_length = static_cast<std::int64_t>(response.content.size());
    }
    put("Content-Length", std::to_string(response.content_length));
    if (request && equals_nocase(request->request().method, "HEAD")) {
        response.content_length = 0;
        response.content.clear();
    }
    if (status != 302) {
        put("Content-Type", "text/html");
    }
    const std::string now = http_date(0);
    if (response.is_static) {
        put("Date", now);
        put("Last-Modified", fixed_date);
        put("Expires", http_date(0.006944444444444445));
    } else if (status == 302) {
        put("Date", now);
    } else {
        put("Cache-Control", "no-cache");
        put("Date", now);
        const bool failure = status == 403 || status == 404 || status == 502 || status == 503 || status == 504;
        put("Last-Modified", failure ? std::string(fixed_date) : now);
        put("Expires", "Sat, 17 Jun 2000 12:00:00 GMT");
        put("Pragma", "no-cache");
    }
    put("Connection", "close");
}

std::string expand_template(const Tproxy_global_settings& settings, const irequest_buffer& request,
                            std::string_view text, std::string_view installation_folder) {
    const Expander expander{settings, request, installation_folder};
    return expander.expand(text);
}

std::string include_template(const Tproxy_global_settings& settings, const irequest_buffer& request,
                             std::string_view name, std::string_view installation_folder) {
    const Expander expander{settings, request, installation_folder};
    return expander.include(name);
}

std::string http_date(double offset_days) {
    static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(offset_days * 86400.0);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    char day[4];
    std::snprintf(day, sizeof day, "%02d", utc.tm_mday);
    return std::string(days[static_cast<std::size_t>(utc.tm_wday)]) + ", " + day + " " +
           std::string(months[static_cast<std::size_t>(utc.tm_mon)]) + " " + std::to_string(utc.tm_year + 1900) + " " +
           clock + " GMT";
}

}  // namespace zorv
