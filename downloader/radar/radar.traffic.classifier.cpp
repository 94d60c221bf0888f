#include <algorithm>
#include <limits>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.interfaces.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/radar/radar.traffic.internal.hpp"

namespace zorv {

namespace {

constexpr std::int64_t one_megabyte = 1048576;
// A HEAD answer above this size is not fetched again.
constexpr std::int64_t re_request_limit = std::int64_t{1} << 30;
constexpr std::int64_t page_threshold = 256;

using HeaderMap = std::map<std::string, std::string, std::less<>>;

// The lines of a stored header block without the first (request or status line), and without empty ones.
std::vector<std::string_view> header_lines(std::string_view block) {
    std::vector<std::string_view> lines = split(block, "\r\n", EmptyPieces::drop);
    if (!lines.empty()) {
        lines.erase(lines.begin());
    }
    return lines;
}

void read_headers(std::string_view block, HeaderMap& headers, bool lower) {
    for (std::string_view line : header_lines(block)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon <= 2) {
            continue;
        }
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (lower) {
            name = ascii_lower(name);
            value = ascii_lower(value);
        }
        headers[std::move(name)] = std::move(value);
    }
}

std::string field(std::string_view line, std::size_t index) {
    const std::vector<std::string_view> fields = split(line, " ", EmptyPieces::drop);
    return index < fields.size() ? std::string(fields[index]) : std::string();
}

std::string first_line(std::string_view block) {
    const std::vector<std::string_view> lines = split(block, "\r\n", EmptyPieces::drop);
    return lines.empty() ? std::string() : std::string(lines.front());
}

std::optional<std::string_view> header_of(const HeaderMap& headers, std::string_view name) {
    const auto found = headers.find(name);
    return found != headers.end() ? std::optional<std::string_view>(found->second) : std::nullopt;
}

}  // namespace

struct TRadarTraffic::Reading {
    std::int64_t threshold = 50 * one_megabyte;
    bool heuristic = false;
    std::optional<std::vector<std::string>> ads;
    std::optional<std::vector<std::string>> headers_removed;
    std::optional<std::vector<std::string>> mime_excluded;
    std::optional<std::vector<std::string>> files_excluded;

    /// Whether the file that `address` (without its query) names has one of the excluded extensions ("ts", ".ts"
    /// and "TS" alike). A host's name is no file name.
    [[nodiscard]] bool excluded_file(std::string_view address) const {
        const std::size_t scheme = address.find("://");
        const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
        const std::size_t slash = address.rfind('/');
        if (slash == std::string_view::npos || slash < host) {
            return false;
        }
        const std::string_view name = address.substr(slash + 1);
        const std::size_t dot = name.rfind('.');
        if (!files_excluded || dot == std::string_view::npos) {
            return false;
        }
        const std::string_view extension = name.substr(dot + 1);
        return std::any_of(files_excluded->begin(), files_excluded->end(), [extension](const std::string& entry) {
            std::string_view wanted = trim(entry);
            wanted.remove_prefix(std::min(wanted.find_first_not_of("*."), wanted.size()));
            return !wanted.empty() && equals_nocase(wanted, extension);
        });
    }
};

TStreamRequest rebuild_stream_request(const JsonObject& stream) {
    const JsonView client = JsonView(stream)["client"];
    const std::string request = client["request"].text();
    TStreamRequest rebuilt;
    read_headers(request, rebuilt.request_headers, false);
    read_headers(JsonView(stream)["server"]["response"].text(), rebuilt.response_headers, true);

    const std::string target = field(first_line(request), 1);
    const std::string connect = client["connect"].text();
    if (connect.empty()) {
        rebuilt.url = target;
        return rebuilt;
    }
    std::string host = field(first_line(connect), 1);
    rebuilt.connect_host = host.substr(0, host.find(':'));
    std::int64_t port = client["port"].integer();
    if (port == 0) {
        port = client["connect_port"].integer();
    }
    const bool tls = client["have_connect"].boolean();
    const std::int64_t standard = tls ? 443 : 80;
    rebuilt.url = (tls ? "https://" : "http://") + rebuilt.connect_host +
                  (port == standard || port == 0 ? std::string() : ":" + std::to_string(port)) + target;
    return rebuilt;
}

bool accept_by_size(std::string_view content_range, std::int64_t content_length, std::int64_t threshold) {
    if (content_range.empty()) {
        return content_length > threshold;
    }
    static const Regex range(R"(bytes (\d*)\-(\d*)\/(\d*))",
                             RegexOptions{RegexOption::ignore_case, RegexOption::bytes});
    const auto match = range.search(content_range);
    if (!match) {
        return false;
    }
    // Both ends are needed: "bytes -/100" names no part of the file.
    const auto first = parse_integer<std::int64_t>(match->group(1));
    const auto last = parse_integer<std::int64_t>(match->group(2));
    const auto total = parse_integer<std::int64_t>(match->group(3));
    if (!first || !last || !total || *first < 0 || *last < 0 ||
        *first > std::numeric_limits<std::int64_t>::max() - *last - 1) {
        return false;
    }
    return (*total == *first + *last + 1 || *total == *last + 1) && *total > threshold;
}

TRadarTraffic::TRadarTraffic(TRadarTrafficServices services) : Fservices(std::move(services)) {}

IRadarTrafficClassifierRef new_radar_traffic(const std::weak_ptr<IUrlDigger>& digger, const IAppSettingsRef& settings,
                                             const std::shared_ptr<IDownloadRepository>& repository,
                                             IRadarRequesterRef requester, Regex address_expression,
                                             std::shared_ptr<ILogGroup> log) {
    const std::weak_ptr<IDownloadRepository> weak = repository;
    return std::make_shared<TRadarTraffic>(TRadarTrafficServices{
        settings, create_site_rules(digger, settings),
        [weak](std::string_view url) {
            const auto held = weak.lock();
            return held != nullptr && held->probeUrlForExtractor(url);
        },
        [weak](std::string_view url) {
            const auto held = weak.lock();
            return held != nullptr && held->url_is_blacklisted(url, false);
        },
        std::move(requester), std::move(address_expression), std::move(log), nullptr, engine_page_reader(weak)});
}

void TRadarTraffic::update_from_settings() {
    if (!Fservices.site_rules.empty()) {
        if (auto fragments = std::dynamic_pointer_cast<TFragmentsSpecifics>(Fservices.site_rules.front())) {
            fragments->updateFromSettings();
        }
    }
}

bool TRadarTraffic::first_sight(std::uint32_t uid, std::uint32_t stream_id) {
    const std::lock_guard lock(Fseen_lock);
    return Fseen[uid].insert(stream_id).second;
}

void TRadarTraffic::forget_clients_except(const std::set<std::uint32_t>& listed) {
    const std::lock_guard lock(Fseen_lock);
    std::erase_if(Fseen, [&](const auto& entry) { return !listed.contains(entry.first); });
}

TRadarFindings TRadarTraffic::classify_traffic(const tproxy_command_header& reply, ByteView data) {
    TRadarFindings findings;
    if (reply.op_result != static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success)) {
        return findings;
    }
    Reading reading;
    if (Fservices.settings != nullptr) {
        reading.threshold =
            Fservices.settings->setting_integer_value("radar_minimum_size_mb", 50, 10'000) * one_megabyte;
        reading.heuristic = Fservices.settings->setting_boolean_value("radar_heuristic", false, 10'000);
    }
    reading.ads = radar_list_setting(Fservices.settings, "ads_blacklist");
    reading.headers_removed = radar_list_setting(Fservices.settings, "radar_headers_removed");
    reading.mime_excluded = radar_list_setting(Fservices.settings, "radar_mime_types_excluded");
    reading.files_excluded = radar_list_setting(Fservices.settings, "radar_files_excluded");

    const std::optional<JsonValue> document = parse_json(text_of(data));
    if (!document) {
        return findings;
    }
    std::set<std::uint32_t> listed;
    for (const JsonValue& client_value : JsonView(*document)["clients"].array()) {
        const JsonView client(client_value);
        const auto uid = static_cast<std::uint32_t>(client["uid"].integer());
        listed.insert(uid);
        bool all_headers_in = true;
        for (const JsonValue& stream_value : client["streams"].array()) {
            const JsonView stream(stream_value);
            // A stream is read once its response headers are complete, and never again.
            if (!stream["server"]["in_content"].boolean()) {
                all_headers_in = false;
                continue;
            }
            if (stream.is_object() && first_sight(uid, static_cast<std::uint32_t>(stream["id"].integer()))) {
                classify_stream(stream.object(), uid, reading, findings);
            }
        }
        // A connection that still works may start a further exchange; only a finished one is purged.
        const bool finished =
            client["state"].integer() == static_cast<std::int64_t>(eclient_connection_state::client_done);
        if (all_headers_in && finished) {
            findings.purge.push_back(uid);
        }
    }
    forget_clients_except(listed);
    release_playlists();
    release_media(findings);
    release_pages(findings);
    return findings;
}

void TRadarTraffic::classify_stream(const JsonObject& stream, std::uint32_t uid, Reading& reading,
                                    TRadarFindings& findings) {
    const JsonView view(stream);
    const auto stream_id = static_cast<std::uint32_t>(view["id"].integer());
    const irequest_buffer req = create_request_buffer();
    if (view["client"].is_object()) {
        req->load_so(view["client"].object());
    }
    TStreamRequest rebuilt = rebuild_stream_request(stream);
    const std::string& url = rebuilt.url;
    HeaderMap& request_headers = rebuilt.request_headers;
    HeaderMap& response_headers = rebuilt.response_headers;
    if (response_headers.empty()) {
        return;
    }
    if (reading.ads && address_matches_any(url, *reading.ads)) {
        return;
    }
    const std::string request_text = view["client"]["request"].text();
    const std::string response_text = view["server"]["response"].text();
    const bool is_head = request_text.starts_with("HEAD");
    if (response_text.size() < 10) {
        return;
    }
    const char status = response_text[9];
    if ((status == '4' && !is_head) || status == '5') {
        return;
    }
    // A redirection is no medium and no page: its target is, when the browser fetches it.
    if (status == '3') {
        return;
    }
    const std::string path = address_without_query(url);

    if (request_headers.contains("Accept-Encoding")) {
        request_headers["Accept-Encoding"] = "gzip, deflate";
    }
    request_headers.erase("Host");
    request_headers.erase("Content-Length");
    if (reading.headers_removed) {
        for (const std::string& name : *reading.headers_removed) {
            request_headers.erase(name);
        }
    }
    // The engine must fetch the whole file, whatever part the player asked for; and what belonged to the browser's
    // connection to the proxy (RFC 9110 7.6.1) is no header of the engine's requests.
    const std::vector<std::string> listed = connection_listed_headers(req->headers());
    std::erase_if(request_headers, [&](const auto& header) {
        const std::string& name = header.first;
        return is_range_header(name) || is_hop_by_hop_header(name) ||
               std::any_of(listed.begin(), listed.end(),
                           [&](const std::string& one) { return equals_nocase(one, name); });
    });

    const std::string content_type(header_of(response_headers, "content-type").value_or(""));
    bool skip = content_type.empty() && !is_head;
    for (const ISiteSpecificsRef& rule : Fservices.site_rules) {
        if (rule == nullptr || !rule->getRegExp().is_match(url)) {
            continue;
        }
        if (!rule->isValidURL(*req)) {
            skip = true;
        }
        const std::string page = rule->DigNavigationRequest(*req, uid, stream_id);
        if (!page.empty()) {
            dig_page(page, findings);
        }
        break;
    }
    if (skip) {
        return;
    }
    if (reading.mime_excluded &&
        std::any_of(reading.mime_excluded->begin(), reading.mime_excluded->end(),
                    [&](const std::string& entry) { return !entry.empty() && contains(content_type, entry); })) {
        return;
    }
    const TRadarHeaders headers(request_headers.begin(), request_headers.end());
    const std::optional<std::string_view> length_text = header_of(response_headers, "content-length");
    const std::int64_t length = length_text ? parse_integer<std::int64_t>(*length_text).value_or(0) : 0;
    const std::string range(header_of(response_headers, "content-range").value_or(""));

    // Files of the excluded extensions are never found; pages and manifests are told by their types below.
    const bool excluded_file = reading.excluded_file(path);
    if (is_head) {
        if (excluded_file) {
            return;
        }
        if (!length_text) {
            add_item(findings, url, "live?", headers);
        } else if (!contains(content_type, "html") && length < re_request_limit) {
            re_request("GET", url, headers);
        }
        return;
    }
    const std::optional<std::string> referer = find_header(req->headers(), "Referer");
    if (referer && (contains(content_type, "html") || contains(content_type, "json"))) {
        dig_referer(to_valid_utf8(*referer), uid, findings);
    }
    const std::string page = referer ? to_valid_utf8(*referer) : std::string();
    const auto offer = [&](std::string type, std::string print) {
        if (is_handed_over_address(url)) {
            offer_medium(std::make_shared<TDownloaditemToParse>(url, true, std::move(type), headers), uid, page,
                         std::move(print));
        }
    };
    if (contains(content_type, "dash") || content_type.find("xml", 6) != std::string::npos || path.ends_with(".mpd")) {
        offer("dash", {});
        return;
    }
    const std::string lower_type = ascii_lower(content_type);
    if (contains(lower_type, "mpegurl") || contains(lower_type, "m3u8") || path.ends_with(".m3u8")) {
        TDigURLData dig;
        dig.clientid = uid;
        dig.streamid = stream_id;
        dig.url = url;
        dig.digtype = "HLS";
        findings.digs.push_back(std::move(dig));
        if (const auto channel = twitch_channel_playlist().search(url)) {
            add_item(findings, std::string(site_addresses::twitch_main) + "/" + std::string(channel->group(1)), "", {});
        } else if (is_handed_over_address(url)) {
            hold_playlist(url, std::make_shared<TDownloaditemToParse>(url, true, "mpegurl", headers), uid, page);
        }
        return;
    }
    const bool html = contains(content_type, "text/html");
    bool has_length = length_text.has_value();
    std::int64_t size = length;
    if (html) {
        // A compressed page announces no length; count it as large enough to look at.
        const std::optional<std::string_view> encoding = header_of(response_headers, "content-encoding");
        if (!has_length && encoding && contains(*encoding, "gzip")) {
            has_length = true;
            size = reading.threshold + 1;
        }
        if (referer) {
            dig_referer(to_valid_utf8(*referer), uid, findings);
        }
    }
    if (Fservices.has_extractor && Fservices.has_extractor(url)) {
        add_item(findings, url, content_type, headers);
        return;
    }
    // A page is a page whatever its name ends with: "html" and "php" stand in the default list for files.
    if (excluded_file && !html) {
        return;
    }
    if (html) {
        if (reading.heuristic) {
            TDigURLData dig;
            dig.clientid = uid;
            dig.streamid = stream_id;
            dig.url = url;
            dig.digtype = "GenericYDL";
            dig.headers = headers;
            watch_page(dig);
            findings.digs.push_back(std::move(dig));
        } else if (has_length && accept_by_size(range, size, page_threshold) && is_handed_over_address(url)) {
            offer_page(std::make_shared<TDownloaditemToParse>(url, true, content_type, headers), uid, headers,
                       findings);
        }
        return;
    }
    if (has_length) {
        if (accept_by_size(range, size, reading.threshold)) {
            // A file is told apart by its size, whatever part of it the player asked for.
            const std::size_t total = range.rfind('/');
            offer(content_type,
                  (total == std::string::npos ? std::to_string(size) : range.substr(total + 1)) + " bytes");
        }
        return;
    }
    const bool icy = std::any_of(response_headers.begin(), response_headers.end(),
                                 [](const auto& header) { return header.first.starts_with("icy"); });
    if (icy || contains(content_type, "audio") || contains(content_type, "video")) {
        offer(content_type, {});
    }
}

void TRadarTraffic::re_request(std::string_view method, const std::string& url, const TRadarHeaders& headers) const {
    if (Fservices.requester == nullptr || !is_handed_over_address(url)) {
        return;
    }
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    for (const auto& [name, value] : headers) {
        if (!is_range_header(name)) {
            request.headers.push_back({name, value});
        }
    }
    Fservices.requester->send(std::move(request));
}

}  // namespace zorv
