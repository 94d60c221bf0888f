#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <set>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/text/html.utils.hpp"
#include "downloader/radar/radar.embed_patterns.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/radar/radar.traffic.internal.hpp"

namespace zorv {

namespace {

// A body listing this many addresses or more is a catalogue, not a player's answer.
constexpr std::size_t max_head_requests = 19;
// Enough for the players of many pages at once.
constexpr std::size_t max_claims = 4096;
constexpr std::size_t max_pages = 64;
constexpr std::size_t max_named = 20000;
constexpr std::size_t max_title = 256;

template <class Entry>
void push_bounded(std::deque<Entry>& list, Entry entry, std::size_t limit = max_claims) {
    list.push_back(std::move(entry));
    while (list.size() > limit) {
        list.pop_front();
    }
}

bool listed(const std::deque<std::string>& list, std::string_view entry) {
    return !entry.empty() && std::find(list.begin(), list.end(), entry) != list.end();
}

std::string user_agent_of(const TRadarHeaders& headers) {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [](const auto& header) { return equals_nocase(header.first, "User-Agent"); });
    return found != headers.end() ? found->second : std::string();
}

std::optional<boost::urls::url> parse_web_address(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        return std::nullopt;
    }
    return boost::urls::url(*parsed);
}

// Without query and fragment, in normal form, and without the scheme's own port.
std::string normal_form(boost::urls::url address) {
    address.remove_query();
    address.remove_fragment();
    address.normalize();
    if ((address.scheme() == "http" && address.port() == "80") ||
        (address.scheme() == "https" && address.port() == "443")) {
        address.remove_port();
    }
    if (address.path().empty()) {
        address.set_path("/");
    }
    return std::string(address.buffer());
}

// A playlist entry relative to the playlist's address, by RFC 3986; the plain join when that address is not absolute.
std::string resolve_entry(std::string_view playlist, std::string_view base, std::string_view entry) {
    const auto absolute = parse_web_address(playlist);
    const auto reference = boost::urls::parse_uri_reference(entry);
    if (absolute && reference) {
        boost::urls::url resolved;
        if (boost::urls::resolve(*absolute, *reference, resolved)) {
            return std::string(resolved.buffer());
        }
    }
    return std::string(base) + "/" + std::string(entry);
}

// The entries of a playlist: its segment lines, and the URI attributes of its tags.
std::vector<std::string_view> playlist_entries(std::string_view body) {
    std::vector<std::string_view> entries;
    for (std::string_view line : split(body, "\r\n", EmptyPieces::drop)) {
        if (!line.starts_with('#')) {
            entries.push_back(line);
            continue;
        }
        const std::size_t uri = line.find("URI");
        if (uri == std::string_view::npos || uri + 5 > line.size()) {
            continue;
        }
        const std::string_view rest = line.substr(uri + 5);
        entries.push_back(rest.substr(0, rest.find('"')));
    }
    return entries;
}

std::string without_fragment(std::string_view url) {
    return std::string(url.substr(0, url.find('#')));
}

bool is_picture(std::string_view url) {
    static constexpr std::string_view suffixes[] = {".png", ".svg", ".jpeg", ".jpg", ".gif"};
    const std::string path = address_without_query(url);
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&](std::string_view suffix) { return path.ends_with(suffix); });
}

}  // namespace

bool is_range_header(std::string_view name) noexcept {
    return equals_nocase(name, "Range");
}

bool is_handed_over_address(std::string_view url) noexcept {
    return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://") || url.starts_with("zorv://dzr:");
}

std::string address_without_query(std::string_view url) {
    const std::size_t mark = url.find('?');
    return std::string(mark == 0 || mark == std::string_view::npos ? url : url.substr(0, mark));
}

bool address_matches_any(std::string_view url, const std::vector<std::string>& entries) {
    std::string_view rest = url.substr(url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3);
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    authority = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.find('@') + 1);
    const std::string_view host =
        authority.substr(0, authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':'));
    const std::string host_and_path =
        std::string(host) + std::string(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        if (entry.empty()) {
            return false;
        }
        return entry.find('/') == std::string::npos ? host.find(entry) != std::string_view::npos
                                                    : host_and_path.find(entry) != std::string::npos;
    });
}

void add_item(TRadarFindings& findings, std::string url, std::string content_type, TRadarHeaders headers) {
    if (is_handed_over_address(url)) {
        findings.items.push_back(
            std::make_shared<TDownloaditemToParse>(std::move(url), true, std::move(content_type), std::move(headers)));
    }
}

bool TRadarTraffic::page_to_dig(std::string_view url) const {
    const auto address = parse_web_address(url);
    if (!address) {
        return false;
    }
    const std::string path(address->path());
    if ((path.empty() || path == "/") && !address->has_query()) {
        return false;
    }
    if (path.ends_with(".css") || path.ends_with(".js")) {
        return false;
    }
    if (Fservices.is_known && Fservices.is_known(url)) {
        return false;
    }
    if (Fservices.log != nullptr) {
        const std::string detail = "Full URL: " + std::string(url);
        Fservices.log->AddLogWithArray(Tlog_kind::LK_VERBOSE, "Parse " + std::string(address->host()),
                                       std::span<const std::string>(&detail, 1), "");
    }
    return true;
}

void TRadarTraffic::dig_page(std::string_view url, TRadarFindings& findings) const {
    if (page_to_dig(url)) {
        add_item(findings, std::string(url), "text/html", {});
    }
}

TRadarFindings TRadarTraffic::dig_stream_data(const TDigURLData& dig, const tproxy_command_header&, ByteView data) {
    TRadarFindings findings;
    const std::string_view body = text_of(data);
    const std::size_t last_slash = dig.url.rfind('/');
    const std::string base = last_slash == std::string::npos ? std::string() : dig.url.substr(0, last_slash);
    if (dig.digtype == "HLS") {
        for (std::string_view entry : playlist_entries(body)) {
            findings.blacklist.push_back(Fservices.address_expression.match_whole(entry)
                                             ? std::string(entry)
                                             : resolve_entry(dig.url, base, entry));
        }
        read_playlist(dig, body, findings.blacklist);
    } else if (dig.digtype == "navigation") {
    } else if (dig.digtype == "JSON") {
        const std::string text = replace_all(body, "\\/", "/");
        std::vector<std::string> addresses;
        std::set<std::string, std::less<>> seen;
        for (const RegexMatch& match : Fservices.address_expression.search_all(text)) {
            std::string address(match.group());
            if (!is_picture(address) && seen.insert(address).second) {
                addresses.push_back(std::move(address));
            }
        }
        if (addresses.size() <= max_head_requests) {
            for (const std::string& address : addresses) {
                re_request("HEAD", address, dig.headers);
            }
        }
    } else if (dig.digtype == "GenericYDL") {
        if (read_page(dig, body) && is_handed_over_address(dig.url)) {
            offer_page(std::make_shared<TDownloaditemToParse>(dig.url, true, "GenericYDL", dig.headers), dig.clientid,
                       dig.headers, findings);
        }
    } else if (dig.sitespecific != nullptr) {
        for (std::string& address : dig.sitespecific->DigNavigationResponse(data)) {
            add_item(findings, std::move(address), "GenericYDL", dig.headers);
        }
    }
    release_media(findings);
    release_pages(findings);
    return findings;
}

std::chrono::steady_clock::time_point TRadarTraffic::now() const {
    return Fservices.now ? Fservices.now() : std::chrono::steady_clock::now();
}

void TRadarTraffic::hold_playlist(const std::string& url, ItemRef item, std::uint32_t client, std::string page) {
    TPlaylist playlist{std::move(item), client, std::move(page), now(), false};
    const std::lock_guard lock(Fplaylists_lock);
    // A player that reads a live playlist again finds it waiting already, or claimed.
    if (!Fplaylists.contains(url) && !claimed(url, playlist)) {
        Fplaylists.emplace(url, std::move(playlist));
    }
}

bool TRadarTraffic::claimed(std::string_view url, const TPlaylist& playlist) const {
    const std::string path = address_without_query(url);
    return std::any_of(Fclaims.begin(), Fclaims.end(), [&](const TClaim& claim) {
        // Within one connection or page the query may differ: players add their own tokens.
        const bool related = claim.client == playlist.client || (!claim.page.empty() && claim.page == playlist.page);
        return claim.url == url || (related && claim.path == path);
    });
}

void TRadarTraffic::read_playlist(const TDigURLData& dig, std::string_view body,
                                  const std::vector<std::string>& entries) {
    // Only a master playlist lists variants and renditions; a media playlist lists segments.
    const bool master = contains(body, "#EXT-X-STREAM-INF") || contains(body, "#EXT-X-I-FRAME-STREAM-INF") ||
                        contains(body, "#EXT-X-MEDIA:");
    std::optional<TPlaylist> ready;
    {
        const std::lock_guard lock(Fplaylists_lock);
        const auto found = Fplaylists.find(dig.url);
        if (master) {
            const std::string page = found != Fplaylists.end() ? found->second.page : std::string();
            // A player that read a variant long before its master has its row already: the master is that row's.
            const bool variant_out = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
                const std::string path = address_without_query(entry);
                return std::any_of(Freleased.begin(), Freleased.end(), [&](const TClaim& released) {
                    const bool related =
                        released.client == dig.clientid || (!released.page.empty() && released.page == page);
                    return released.url == entry || (related && released.path == path);
                });
            });
            for (const std::string& entry : entries) {
                Fclaims.push_back({entry, address_without_query(entry), dig.clientid, page});
            }
            // Enough for the players of many pages at once.
            while (Fclaims.size() > max_claims) {
                Fclaims.pop_front();
            }
            if (found != Fplaylists.end()) {
                if (!variant_out) {
                    ready = std::move(found->second);
                }
                Fplaylists.erase(found);
            }
        } else if (found != Fplaylists.end()) {
            found->second.read = true;
            found->second.print = manifest_print(body);
        }
    }
    if (ready) {
        offer_medium(std::move(ready->item), ready->client, std::move(ready->page), manifest_print(body));
    }
    release_playlists();
}

void TRadarTraffic::release_playlists() {
    const auto moment = now();
    std::vector<std::pair<std::string, TPlaylist>> ready;
    {
        const std::lock_guard lock(Fplaylists_lock);
        const auto unread_beside = [&](const std::string& url, const TPlaylist& playlist) {
            return std::any_of(Fplaylists.begin(), Fplaylists.end(), [&](const auto& other) {
                return other.first != url && !other.second.read &&
                       (other.second.client == playlist.client ||
                        (!playlist.page.empty() && other.second.page == playlist.page));
            });
        };
        for (auto at = Fplaylists.begin(); at != Fplaylists.end();) {
            const auto& [url, playlist] = *at;
            const auto waited = moment - playlist.seen;
            if (claimed(url, playlist)) {
                at = Fplaylists.erase(at);
            } else if ((playlist.read && waited >= playlist_wait && !unread_beside(url, playlist)) ||
                       waited >= playlist_unread_limit) {
                Freleased.push_back({url, address_without_query(url), playlist.client, playlist.page});
                while (Freleased.size() > max_claims) {
                    Freleased.pop_front();
                }
                ready.emplace_back(url, playlist);
                at = Fplaylists.erase(at);
            } else {
                ++at;
            }
        }
    }
    // A playlist that the repository blacklisted meanwhile was listed by a master on another page, or is a row.
    for (auto& [url, playlist] : ready) {
        if (!Fservices.is_known || !Fservices.is_known(url)) {
            offer_medium(std::move(playlist.item), playlist.client, std::move(playlist.page),
                         std::move(playlist.print));
        } else if (Fservices.log != nullptr) {
            Fservices.log->AddLog(Tlog_kind::LK_INFO, "Already added ... " + address_without_query(url), "");
        }
    }
}

std::string normalised_address(std::string_view url) {
    auto address = parse_web_address(url);
    return address ? normal_form(std::move(*address)) : std::string();
}

std::set<std::string, std::less<>> addresses_named_by(std::string_view body, std::string_view page) {
    std::set<std::string, std::less<>> named;
    const auto base = parse_web_address(page);
    if (!base) {
        return named;
    }
    // Scripts write "\/" for "/"; an address ends at a quote, a tag, a blank or a separator of attributes, scripts
    // and entities ("&quot;"); a query is dropped anyway, so splitting it does no harm.
    const std::string text = replace_all(body, "\\/", "/");
    constexpr std::string_view separators = " \t\r\n\"'<>()[]{},;=&|\\`^";
    std::size_t at = 0;
    while (at < text.size() && named.size() < max_named) {
        const std::size_t begin = text.find_first_not_of(separators, at);
        if (begin == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(separators, begin), text.size());
        at = end;
        const std::string_view token = std::string_view(text).substr(begin, end - begin);
        if (token.size() < 3 || token.size() > 2048 || token.find_first_of("./") == std::string_view::npos) {
            continue;
        }
        const auto reference = boost::urls::parse_uri_reference(token);
        if (!reference) {
            continue;
        }
        boost::urls::url resolved;
        if (!boost::urls::resolve(*base, *reference, resolved) ||
            (resolved.scheme() != "http" && resolved.scheme() != "https")) {
            continue;
        }
        named.insert(normal_form(std::move(resolved)));
    }
    return named;
}

void TRadarTraffic::offer_medium(ItemRef item, std::uint32_t client, std::string page, std::string print) {
    if (item == nullptr) {
        return;
    }
    std::string browser = user_agent_of(item->headers());
    std::string normalised = normalised_address(page);
    const std::lock_guard lock(Fmedia_lock);
    Fmedia.push_back(
        {std::move(item), client, std::move(normalised), std::move(page), std::move(browser), now(), std::move(print)});
}

void TRadarTraffic::watch_page(const TDigURLData& dig) {
    const std::lock_guard lock(Fmedia_lock);
    push_bounded(Fpages,
                 TPage{normalised_address(dig.url),
                       without_fragment(dig.url),
                       dig.clientid,
                       now(),
                       false,
                       {},
                       {},
                       user_agent_of(dig.headers)},
                 max_pages);
}

bool TRadarTraffic::read_page(const TDigURLData& dig, std::string_view body) {
    const std::string url = normalised_address(dig.url);
    // Only a page with a player makes an item that stands for its media.
    const bool player = page_has_player(body);
    std::set<std::string, std::less<>> named;
    if (player) {
        named = addresses_named_by(body, dig.url);
    }
    std::string title = page_title_of(body);
    const std::lock_guard lock(Fmedia_lock);
    const auto found = std::find_if(Fpages.begin(), Fpages.end(), [&](const TPage& page) {
        return !page.dug && page.url == url && page.client == dig.clientid;
    });
    if (found != Fpages.end()) {
        found->dug = true;
        found->named = std::move(named);
        found->title = std::move(title);
    } else {
        push_bounded(Fpages,
                     TPage{url, without_fragment(dig.url), dig.clientid, now(), true, std::move(named),
                           std::move(title), user_agent_of(dig.headers)},
                     max_pages);
    }
    return player;
}

namespace {

// The origin ("https://host:port/") of a normalised address.
std::string origin_of(std::string_view normalised) {
    const std::size_t scheme = normalised.find("://");
    const std::size_t slash =
        scheme == std::string_view::npos ? std::string_view::npos : normalised.find('/', scheme + 3);
    return std::string(normalised.substr(0, slash == std::string_view::npos ? normalised.size() : slash + 1));
}

}  // namespace

void TRadarTraffic::release_media(TRadarFindings& findings) {
    const auto moment = now();
    std::vector<std::string> held;
    {
        const std::lock_guard lock(Fmedia_lock);
        // How surely a page played a medium: its Referer, a page of the same browser that names it when the browser
        // sent no Referer, its connection.
        const auto closeness = [](const TMedium& medium, const TPage& page, std::string_view address) {
            if (!medium.page.empty() && !page.url.empty() && medium.page == page.url) {
                return 3;
            }
            if (medium.page.empty() && !medium.browser.empty() && medium.browser == page.browser &&
                (!page.dug || page.named.contains(address))) {
                return 2;
            }
            return medium.client == page.client ? 1 : 0;
        };
        for (auto at = Fmedia.begin(); at != Fmedia.end();) {
            const std::string address = normalised_address(at->item->url());
            if (std::any_of(Fpage_held.begin(), Fpage_held.end(),
                            [&](const auto& one) { return !address.empty() && one.first == address; })) {
                held.push_back(at->item->url());
                at = Fmedia.erase(at);
                continue;
            }
            const TPage* chosen = nullptr;
            // A request to another origin names only the page's origin as its Referer: the page is one of that
            // origin's pages in the same browser, and without a sure one the medium names none.
            const bool origin_only = !at->page.empty() && at->page == origin_of(at->page);
            if (origin_only) {
                std::vector<const TPage*> pages;
                std::vector<TPageSeen> sightings;
                for (const TPage& page : Fpages) {
                    if (origin_of(page.url) == at->page &&
                        (at->browser.empty() || page.browser.empty() || page.browser == at->browser)) {
                        pages.push_back(&page);
                        sightings.push_back({page.seen, page.dug, page.dug ? &page.named : nullptr});
                    }
                }
                const TPageChoice choice = played_page(sightings, address, at->seen, moment);
                if (choice.wait) {
                    ++at;
                    continue;
                }
                chosen = choice.page ? pages[*choice.page] : nullptr;
            } else {
                int best = 0;
                bool waiting = false;
                for (const TPage& page : Fpages) {
                    const int close = closeness(*at, page, address);
                    if (close == 0) {
                        continue;
                    }
                    if (!page.dug) {
                        waiting = waiting || moment - page.seen < page_wait;
                    } else if (close >= best) {
                        best = close;
                        chosen = &page;
                    }
                }
                // Its own page's body gives its title at once; a page that may be closer is waited for.
                if (waiting && best < 3) {
                    ++at;
                    continue;
                }
            }
            if (chosen != nullptr) {
                at->item->set_page_title(chosen->title);
            }
            const std::string page = chosen != nullptr ? chosen->address : origin_only ? std::string() : at->referer;
            at->item->set_stream_identity(stream_identity(page, at->item->url(), at->print));
            push_bounded(Fplayed, TPlayed{address, at->client,
                                          chosen != nullptr ? chosen->url
                                          : origin_only     ? std::string()
                                                            : at->page});
            findings.items.push_back(std::move(at->item));
            at = Fmedia.erase(at);
        }
    }
    if (Fservices.log != nullptr) {
        for (const std::string& url : held) {
            Fservices.log->AddLog(Tlog_kind::LK_INFO,
                                  "The row of its page downloads " + address_without_query(url) + " already", "");
        }
    }
}

TPageChoice played_page(const std::vector<TPageSeen>& pages, std::string_view address,
                        std::chrono::steady_clock::time_point seen, std::chrono::steady_clock::time_point moment) {
    const auto path_of = [](std::string_view normalised) {
        const std::size_t scheme = normalised.find("://");
        const std::size_t slash =
            scheme == std::string_view::npos ? std::string_view::npos : normalised.find('/', scheme + 3);
        return slash == std::string_view::npos ? std::string_view() : normalised.substr(slash);
    };
    const std::string_view path = path_of(address);
    // 2: the body names the medium's address; 1: its path, on whatever host.
    const auto naming = [&](const TPageSeen& page) {
        if (page.named == nullptr || address.empty()) {
            return 0;
        }
        if (page.named->contains(address)) {
            return 2;
        }
        return std::any_of(page.named->begin(), page.named->end(),
                           [&](const std::string& named) { return path.size() > 1 && path_of(named) == path; })
                   ? 1
                   : 0;
    };
    TPageChoice choice;
    std::optional<std::size_t> last;
    std::optional<std::size_t> named;
    int best = 0;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        const TPageSeen& page = pages[index];
        if (page.seen > seen) {
            continue;
        }
        if (!page.dug && moment - page.seen < TRadarTraffic::page_wait) {
            choice.wait = true;
        }
        if (!last || page.seen >= pages[*last].seen) {
            last = index;
        }
        const int score = page.dug ? naming(page) : 0;
        if (score > best || (score > 0 && score == best && page.seen >= pages[*named].seen)) {
            best = score;
            named = index;
        }
    }
    if (choice.wait) {
        return choice;
    }
    if (named) {
        choice.page = named;
    } else if (last && pages[*last].dug) {
        choice.page = last;
    }
    return choice;
}

namespace {

// The value of a playlist tag's attribute list without the attributes that may be signed: addresses and tokens.
std::string kept_attributes(std::string_view list) {
    static constexpr std::string_view kept[] = {"BANDWIDTH", "RESOLUTION", "CODECS",   "FRAME-RATE", "TYPE",
                                                "GROUP-ID",  "NAME",       "LANGUAGE", "AUDIO",      "SUBTITLES"};
    std::string result;
    std::size_t at = 0;
    while (at < list.size()) {
        // A quoted value may hold commas.
        std::size_t end = at;
        bool quoted = false;
        while (end < list.size() && (quoted || list[end] != ',')) {
            quoted = list[end] == '"' ? !quoted : quoted;
            ++end;
        }
        const std::string_view attribute = list.substr(at, end - at);
        const std::string_view name = attribute.substr(0, attribute.find('='));
        if (std::find(std::begin(kept), std::end(kept), name) != std::end(kept)) {
            result += (result.empty() ? "" : ",") + std::string(attribute);
        }
        at = end + 1;
    }
    return result;
}

bool token_like(std::string_view text) {
    if (text.size() < 16) {
        // A number of eight digits or more is a time or a counter.
        return text.size() >= 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    const auto of = [&](auto test) { return std::any_of(text.begin(), text.end(), test); };
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("-_.~=%+").find(c) != std::string_view::npos;
    });
    const bool hex =
        std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    const bool upper = of([](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower = of([](char c) { return c >= 'a' && c <= 'z'; });
    const bool digit = of([](char c) { return c >= '0' && c <= '9'; });
    return allowed && (hex || (upper && lower && digit));
}

}  // namespace

std::string manifest_print(std::string_view body) {
    std::string variants;
    std::size_t segments = 0;
    double seconds = 0;
    bool ended = false;
    for (std::string_view line : split(body, "\r\n", EmptyPieces::drop)) {
        line = trim(line);
        const std::size_t colon = line.find(':');
        const std::string_view tag = line.substr(0, colon);
        if (tag == "#EXT-X-STREAM-INF" || tag == "#EXT-X-I-FRAME-STREAM-INF" || tag == "#EXT-X-MEDIA") {
            variants += std::string(tag.substr(1)) + ":" + kept_attributes(line.substr(colon + 1)) + "\n";
        } else if (tag == "#EXTINF" && colon != std::string_view::npos) {
            const std::string_view value = line.substr(colon + 1);
            double length = 0;
            (void)std::from_chars(value.data(), value.data() + value.size(), length);
            seconds += length;
            ++segments;
        } else if (tag == "#EXT-X-ENDLIST") {
            ended = true;
        }
    }
    if (!variants.empty()) {
        return variants;
    }
    if (!ended || segments == 0) {
        return {};
    }
    return std::to_string(segments) + " segments, " + std::to_string(std::llround(seconds * 1000)) + " ms";
}

std::string address_shape(std::string_view url) {
    auto address = parse_web_address(url);
    if (!address) {
        return {};
    }
    address->normalize();
    std::string shape(address->encoded_host_and_port());
    for (const auto segment : address->encoded_segments()) {
        shape += "/" + (token_like(segment) ? std::string("*") : std::string(segment));
    }
    // A query tells a stream apart unless its values are signatures or times.
    std::string query;
    for (const auto parameter : address->encoded_params()) {
        query += (query.empty() ? "?" : "&") + std::string(parameter.key);
        if (parameter.has_value) {
            query += "=" + (token_like(parameter.value) ? std::string("*") : std::string(parameter.value));
        }
    }
    return shape + query;
}

std::string stream_identity(std::string_view page, std::string_view url, std::string_view print) {
    const std::string normalised = normalised_address(page);
    const std::string shape = address_shape(url);
    if (normalised.empty() || shape.empty()) {
        return {};
    }
    const std::string_view loaded = page.substr(0, page.find('#'));
    const std::size_t query = loaded.find('?');
    return normalised + std::string(query == std::string_view::npos ? std::string_view() : loaded.substr(query)) +
           "\n" + shape + "\n" + std::string(print);
}

void TRadarTraffic::offer_page(ItemRef item, std::uint32_t client, const TRadarHeaders& headers,
                               TRadarFindings& findings) {
    if (!Fservices.read_page) {
        findings.items.push_back(std::move(item));
        return;
    }
    const std::string url = normalised_address(item->url());
    if (url.empty()) {
        return;
    }
    auto reading = std::make_shared<TPageReading>();
    {
        const std::lock_guard lock(Fmedia_lock);
        const auto row =
            std::find_if(Fpage_rows.begin(), Fpage_rows.end(), [&](const TPageRow& one) { return one.url == url; });
        if (row != Fpage_rows.end()) {
            // The page's own item carries the browser's headers for it; a Referer names the page alone.
            if (row->item->headers().empty()) {
                row->item = std::move(item);
            }
            return;
        }
        // A page that a Referer names is read once, however many answers name it; a page that is loaded again is
        // read again, as its row may have been removed meanwhile.
        if (item->headers().empty() && listed(Fpages_offered, url)) {
            return;
        }
        push_bounded(Fpages_offered, url);
        Fpage_rows.push_back({item, url, client, now(), reading});
    }
    Fservices.read_page(
        item->url(), headers,
        [reading] {
            const std::lock_guard lock(reading->lock);
            reading->started = true;
        },
        [reading](TPageMedia media) {
            const std::lock_guard lock(reading->lock);
            reading->started = true;
            reading->media = std::move(media);
        });
}

void TRadarTraffic::dig_referer(std::string_view url, std::uint32_t client, TRadarFindings& findings) {
    if (!page_to_dig(url)) {
        return;
    }
    if (Fservices.has_extractor && Fservices.has_extractor(url)) {
        add_item(findings, std::string(url), "text/html", {});
    } else if (is_handed_over_address(url)) {
        offer_page(std::make_shared<TDownloaditemToParse>(std::string(url), true, "text/html", TRadarHeaders{}), client,
                   {}, findings);
    }
}

void TRadarTraffic::release_pages(TRadarFindings& findings) {
    const auto moment = now();
    std::vector<std::pair<std::uint32_t, std::string>> waiting_playlists;
    {
        const std::lock_guard lock(Fplaylists_lock);
        for (const auto& [url, playlist] : Fplaylists) {
            waiting_playlists.emplace_back(playlist.client, normalised_address(playlist.page));
        }
    }
    struct TDecision {
        ItemRef item;
        std::string url;
        TPageMedia media;
        bool played = false;
        bool unread = false;  ///< its reading did not end in time
    };
    std::vector<TDecision> decisions;
    std::deque<std::string> held;
    {
        const std::lock_guard lock(Fmedia_lock);
        for (auto at = Fpage_rows.begin(); at != Fpage_rows.end();) {
            std::optional<TPageMedia> media;
            {
                const std::lock_guard reading(at->reading->lock);
                media = at->reading->media;
                if (at->reading->started && !at->reading_from) {
                    at->reading_from = moment;
                }
            }
            // A medium found without a Referer is its connection's.
            const auto of_page = [&](std::uint32_t client, const std::string& page) {
                return page == at->url || (page.empty() && client == at->client);
            };
            // A medium of another origin names only the origin of the page that may have played it.
            const std::string origin = origin_of(at->url);
            const auto may_be_of_page = [&](std::uint32_t client, const std::string& page) {
                return of_page(client, page) || page == origin;
            };
            const bool media_wait =
                std::any_of(Fmedia.begin(), Fmedia.end(),
                            [&](const TMedium& medium) { return may_be_of_page(medium.client, medium.page); }) ||
                std::any_of(waiting_playlists.begin(), waiting_playlists.end(),
                            [&](const auto& playlist) { return may_be_of_page(playlist.first, playlist.second); });
            // A busy information queue holds a reading: the limit counts from when it runs.
            const bool overdue = (at->reading_from && moment - *at->reading_from >= page_decision_limit) ||
                                 (media && moment - at->seen >= page_decision_limit);
            if (!overdue && (!media || media_wait || moment - at->seen < page_settle)) {
                ++at;
                continue;
            }
            const bool played = std::any_of(Fplayed.begin(), Fplayed.end(),
                                            [&](const TPlayed& one) { return of_page(one.client, one.page); });
            decisions.push_back({std::move(at->item), at->url, media.value_or(TPageMedia{}), played, !media});
            at = Fpage_rows.erase(at);
        }
        if (decisions.empty()) {
            return;
        }
        for (const TPlayed& one : Fplayed) {
            held.push_back(one.url);
        }
        // What an earlier row of the same page held counts no more: the page is loaded again.
        for (const auto& [address, page] : Fpage_held) {
            if (std::none_of(decisions.begin(), decisions.end(),
                             [&](const TDecision& decision) { return decision.url == page; })) {
                held.push_back(address);
            }
        }
    }
    for (TDecision& decision : decisions) {
        // When the page played a medium that is a row, what else the engine finds on it was left unplayed (a
        // teaser beside the stream), and a page whose media are all rows adds nothing.
        const bool wanted =
            !decision.played && std::any_of(decision.media.begin(), decision.media.end(), [&](const auto& entry) {
                return std::none_of(entry.begin(), entry.end(), [&](const std::string& address) {
                    return listed(held, normalised_address(address)) ||
                           (Fservices.is_known && Fservices.is_known(address));
                });
            });
        if (wanted) {
            {
                const std::lock_guard lock(Fmedia_lock);
                for (const auto& entry : decision.media) {
                    for (const std::string& address : entry) {
                        push_bounded(Fpage_held, std::pair(normalised_address(address), decision.url));
                    }
                }
            }
            findings.items.push_back(std::move(decision.item));
        } else if (Fservices.log != nullptr) {
            const std::string why = decision.unread          ? "the engine's reading of it did not end in time"
                                    : decision.media.empty() ? "the engine finds no medium in it"
                                    : decision.played        ? "the rows of what the browser played on it stand for it"
                                                      : "the rows of other pages hold what the engine finds in it";
            Fservices.log->AddLog(Tlog_kind::LK_INFO,
                                  "No row for the page " + address_without_query(decision.url) + ": " + why, "");
        }
    }
}

TPageMedia media_of_information(std::string_view dump) {
    TPageMedia media;
    const std::optional<JsonValue> document = parse_json(dump);
    if (!document || !document->is_object()) {
        return media;
    }
    const auto add = [&](JsonView video) {
        std::vector<std::string> addresses;
        const auto take = [&](JsonView holder) {
            for (std::string_view key : {"url", "manifest_url"}) {
                std::string address = holder[key].text();
                if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                    addresses.push_back(std::move(address));
                }
            }
        };
        take(video);
        for (const JsonValue& format : video["formats"].array()) {
            take(JsonView(format));
        }
        if (!addresses.empty()) {
            media.push_back(std::move(addresses));
        }
    };
    const JsonView root(*document);
    if (root["entries"].is_array()) {
        for (const JsonValue& entry : root["entries"].array()) {
            add(JsonView(entry));
        }
    } else {
        add(root);
    }
    return media;
}

std::string page_title_of(std::string_view body) {
    const std::size_t open = find_nocase(body, "<title");
    if (open == std::string_view::npos) {
        return {};
    }
    const std::size_t start = body.find('>', open);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = find_nocase(body, "</title", start);
    const std::string_view raw = body.substr(start + 1, end == std::string_view::npos ? 0 : end - start - 1);
    const std::string decoded = decode_entities(raw, EHtmlDecodeMode::hdm_keep).value;
    std::string title;
    for (const std::string_view word : split(decoded, " \t\r\n\f\v", EmptyPieces::drop)) {
        if (title.size() + word.size() >= max_title) {
            break;
        }
        title += (title.empty() ? "" : " ") + std::string(word);
    }
    return to_valid_utf8(title);
}

struct TRadarRequester::Queue {
    std::mutex lock;
    std::condition_variable_any changed;
    std::deque<HttpRequest> waiting;
    std::size_t max_waiting = 0;
    bool busy = false;
    std::string proxy;
    std::string ca_file;
};

TRadarRequester::TRadarRequester(std::size_t max_waiting) : Fqueue(std::make_shared<Queue>()) {
    Fqueue->max_waiting = max_waiting;
    Fworker = std::jthread([queue = Fqueue](const std::stop_token& stop) {
        HttpClient client;
        std::unique_lock lock(queue->lock);
        while (queue->changed.wait(lock, stop, [&] { return !queue->waiting.empty(); })) {
            HttpRequest request = std::move(queue->waiting.front());
            queue->waiting.pop_front();
            request.proxy = queue->proxy;
            request.ca_file = queue->ca_file;
            queue->busy = true;
            lock.unlock();
            request.stop = stop;
            request.body_sink = [](ByteView) { return true; };
            (void)client.perform(request);
            lock.lock();
            queue->busy = false;
            queue->changed.notify_all();
        }
    });
}

TRadarRequester::~TRadarRequester() {
    Fworker.request_stop();
}

void TRadarRequester::set_proxy(std::string proxy, std::string ca_file) {
    const std::lock_guard lock(Fqueue->lock);
    Fqueue->proxy = std::move(proxy);
    Fqueue->ca_file = std::move(ca_file);
}

void TRadarRequester::send(HttpRequest request) {
    {
        const std::lock_guard lock(Fqueue->lock);
        if (Fqueue->proxy.empty() || Fqueue->waiting.size() >= Fqueue->max_waiting) {
            return;
        }
        Fqueue->waiting.push_back(std::move(request));
    }
    Fqueue->changed.notify_all();
}

void TRadarRequester::wait_idle() {
    std::unique_lock lock(Fqueue->lock);
    Fqueue->changed.wait(lock, [&] { return Fqueue->waiting.empty() && !Fqueue->busy; });
}

}  // namespace zorv
