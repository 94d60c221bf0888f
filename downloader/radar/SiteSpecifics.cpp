#include "downloader/radar/SiteSpecifics.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <utility>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/text/strings.encoding.url.hpp"

namespace zorv {

namespace {

// Every radar pattern works on bytes: stored traffic need not be valid UTF-8.
RegexOptions options(std::initializer_list<RegexOption> list) {
    RegexOptions made{RegexOption::bytes};
    for (RegexOption option : list) {
        made.insert(option);
    }
    return made;
}

const RegexOptions site_options = options({RegexOption::ignore_case});

// A pattern that never matches: a rule left without one.
const Regex& matches_nothing() {
    static const Regex never(R"((?!))", options({}));
    return never;
}

enum class ESite { Youtube, Twitch, Insta, Twitter, TikTok, FaceBook, Deezer, Vimeo };

struct TSiteRow {
    ESite site;
    std::string_view pattern;
};

// Every site rule's pattern on the full address, in the order the classifier tries them. The hosts are the sites'
// commonly known ones; their main addresses are in `site_addresses`.
constexpr TSiteRow site_table[] = {
    {ESite::Youtube, R"(^https?://www\.youtube\.com/)"},
    {ESite::Twitch, R"(^https://gql\.twitch\.tv/gql)"},
    {ESite::Insta, R"(^https://www\.instagram\.com/ajax/navigation/)"},
    {ESite::Twitter, R"(^https://(?:x|twitter)\.com/i/api/(?:2/timeline|2/notifications|graphql|1\.1/live_event)/)"},
    {ESite::TikTok, R"(^https?://[^/]+\.tiktok[vw]\.[a-z]+/v1/list)"},
    {ESite::FaceBook, R"(^https://www\.facebook\.com/(?:api/graphql/|reel/$))"},
    {ESite::Deezer, R"(^https://www\.deezer\.com/ajax/gw-light\.php\?method=log\.listen)"},
    {ESite::Vimeo, R"(^https?://[^/]+\.vimeocdn\.com/.+\.mp4\?.+)"},
};

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(site_table); ++i) {
            if (static_cast<std::size_t>(site_table[i].site) != i) {
                return false;
            }
        }
        return true;
    }(),
    "the rows stand in the order of their sites");

// The media CDN's rule matches case-sensitively, across line ends, and never on an empty text.
Regex site_pattern(ESite site) {
    const TSiteRow& row = site_table[static_cast<std::size_t>(site)];
    return Regex(row.pattern,
                 site == ESite::Vimeo ? options({RegexOption::dot_all, RegexOption::not_empty}) : site_options);
}

std::optional<boost::urls::url> parse_address(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    return boost::urls::url(*parsed);
}

bool is_web_address(const boost::urls::url& address) {
    return address.scheme() == "http" || address.scheme() == "https";
}

// The address of a request target: a path from inside a tunnel is joined to `origin`, an absolute target (a plain
// proxy request) stands as it is.
std::string target_address(std::string_view origin, std::string_view target) {
    return target.starts_with('/') ? std::string(origin).append(target) : std::string(target);
}

// Every match of `pattern` in `text`, the text of `group` each.
template <class Action>
void for_each_group(const Regex& pattern, std::string_view text, std::size_t group, Action action) {
    for (const RegexMatch& match : pattern.search_all(text)) {
        if (match.group_count() > group && match.has(group)) {
            action(match.group(group));
        }
    }
}

// A rule that consumes nothing and queues a dig for the stored body of every exchange it recognises.
class TDiggingSiteSpecifics : public TBaseSiteSpecifics {
public:
    TDiggingSiteSpecifics(std::weak_ptr<IUrlDigger> digger, Regex pattern, std::string_view digtype, bool with_headers)
        : TBaseSiteSpecifics(std::move(digger), std::move(pattern)), Fdigtype(digtype), Fwith_headers(with_headers) {}

    bool isValidURL(const ThttpRequest_buffer&) override { return true; }

    std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t clientid,
                                     std::uint32_t streamid) override {
        queue_dig(req, clientid, streamid, to_valid_utf8(req.request().url), Fdigtype, Fwith_headers);
        return {};
    }

private:
    std::string_view Fdigtype;
    bool Fwith_headers;
};

class TYoutubeSpecifics final : public TBaseSiteSpecifics {
public:
    explicit TYoutubeSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TBaseSiteSpecifics(std::move(digger), site_pattern(ESite::Youtube)) {}

    bool isValidURL(const ThttpRequest_buffer& req) override {
        const auto address = parse_address(target_address(site_addresses::youtube_main, req.request().url));
        if (!address || address->path().find("watch") == std::string::npos) {
            return false;
        }
        for (const auto& param : static_cast<const boost::urls::url_view_base&>(*address).params()) {
            if ((param.key == "pbj" && param.has_value && param.value == "1") || param.key == "ab_channel") {
                return false;
            }
        }
        return true;
    }

    std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t, std::uint32_t) override {
        const std::optional<std::string> referer = find_header(req.headers(), "Referer");
        if (!referer) {
            return {};
        }
        const std::string page(trim(to_valid_utf8(*referer)));
        return page.ends_with("pbj=1") || page.find("ab_channel=") != std::string::npos ? std::string() : page;
    }
};

class TTwitchSpecifics final : public TDiggingSiteSpecifics {
public:
    explicit TTwitchSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TDiggingSiteSpecifics(std::move(digger), site_pattern(ESite::Twitch), "specific", false) {}

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        const std::optional<JsonValue> document = parse_json(to_valid_utf8(text_of(response_data)));
        if (!document || !document->is_array()) {
            return {};
        }
        std::vector<std::string> found;
        for (const JsonValue& element : document->as_array()) {
            const JsonView data = JsonView(element)["data"];
            const JsonView user = data["user"].exists() ? data["user"] : data["userOrError"];
            const std::string login = user["login"].is_string() ? user["login"].text() : std::string();
            if (!login.empty()) {
                found = {std::string(site_addresses::twitch_main) + "/" + login};
            }
        }
        return found;
    }
};

class TInstaSpecifics final : public TDiggingSiteSpecifics {
public:
    explicit TInstaSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TDiggingSiteSpecifics(std::move(digger), site_pattern(ESite::Insta), "specificpostdata", false) {}

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        const std::string body = to_valid_utf8(text_of(response_data));
        const std::vector<std::string_view> fields = split(body, "&");
        if (fields.size() < 2) {
            return {};
        }
        const std::vector<std::string_view> parts = split(fields[1], "=");
        if (parts.size() < 2) {
            return {};
        }
        // Anything but a path would change the host that the address names.
        const std::string path = url_decode(parts[1]);
        if (!path.starts_with('/') || path.starts_with("//")) {
            return {};
        }
        return {std::string(site_addresses::insta_main) + path};
    }
};

class TTwitterSpecifics final : public TBaseSiteSpecifics {
public:
    explicit TTwitterSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TBaseSiteSpecifics(std::move(digger), site_pattern(ESite::Twitter)) {}

    bool isValidURL(const ThttpRequest_buffer& req) override {
        const auto address = parse_address(target_address(site_addresses::twitter_main, req.request().url));
        return address && address->path().find("sw.js") == std::string::npos;
    }

    std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t clientid,
                                     std::uint32_t streamid) override {
        static const Regex Ftweetextractor(R"(\"focalTweetId\"\:\"?(\d*))", site_options);
        const std::string target = to_valid_utf8(req.request().url);
        const auto focal = Ftweetextractor.search(target);
        const std::string id = focal ? std::string(focal->group(1)) : std::string();
        queue_dig(req, clientid, streamid,
                  id.empty() ? std::string() : std::string(site_addresses::twitter_status) + id, "specific", false);
        return {};
    }

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        static const Regex video(R"(https://(?:x|twitter)\.com/?(\w+/status/\d+)/video/\d+)", site_options);
        const std::string body = replace_all(to_valid_utf8(text_of(response_data)), "\\/", "/");
        std::vector<std::string> found;
        for_each_group(video, body, 1, [&](std::string_view status) {
            found.push_back(std::string(site_addresses::twitter_main) + "/" + std::string(status));
        });
        return found;
    }
};

class TTikTokSpecifics final : public TDiggingSiteSpecifics {
public:
    explicit TTikTokSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TDiggingSiteSpecifics(std::move(digger), site_pattern(ESite::TikTok), "specificpostdata", false) {}

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        static const Regex page(R"(page_url\\\":\\\"(?<BASURL>[^\\]+).*group_id\\\":\\\"(?<ID>\d+))", site_options);
        const std::string body = to_valid_utf8(text_of(response_data));
        std::vector<std::string> found;
        for (const RegexMatch& match : page.search_all(body)) {
            auto address = parse_address(match.group("BASURL"));
            if (match.group_count() <= 2 || !address || !is_web_address(*address)) {
                continue;
            }
            address->set_path(std::string(address->path()) + "/video/" + std::string(match.group("ID")));
            found.emplace_back(address->buffer());
        }
        return found;
    }
};

class TFaceBookSpecifics final : public TDiggingSiteSpecifics {
public:
    explicit TFaceBookSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TDiggingSiteSpecifics(std::move(digger), site_pattern(ESite::FaceBook), "specific", true) {}

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        static const Regex Fidextractor(R"(\\"top_level_post_id\\":\\"(\d+)\\")", site_options);
        std::vector<std::string> found;
        for_each_group(Fidextractor, to_valid_utf8(text_of(response_data)), 1, [&](std::string_view id) {
            found.push_back(std::string(site_addresses::facebook_reel) + std::string(id));
        });
        return found;
    }
};

class TDeezerSpecifics final : public TDiggingSiteSpecifics {
public:
    explicit TDeezerSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TDiggingSiteSpecifics(std::move(digger), site_pattern(ESite::Deezer), "specificpostdata", true) {}

    std::vector<std::string> DigNavigationResponse(ByteView response_data) override {
        const std::optional<JsonValue> document = parse_json(to_valid_utf8(text_of(response_data)));
        if (!document) {
            return {};
        }
        const JsonView id = JsonView(*document)["next_media"]["media"]["id"];
        if (!(id.is_string() || id.is_number()) || id.text().empty()) {
            return {};
        }
        return {std::string(site_addresses::deezer_media) + id.text()};
    }
};

class TVimeoSpecifics final : public TBaseSiteSpecifics {
public:
    explicit TVimeoSpecifics(std::weak_ptr<IUrlDigger> digger)
        : TBaseSiteSpecifics(std::move(digger), site_pattern(ESite::Vimeo)) {}

    bool isValidURL(const ThttpRequest_buffer& req) override {
        return req.request().url.find(".mp4") != std::string::npos;
    }

    std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t, std::uint32_t) override {
        std::string target = to_valid_utf8(req.request().url);
        if (target.starts_with('/')) {
            target = "https://" + req.connect_request().host + target;
        }
        auto address = parse_address(target);
        if (!address || !is_web_address(*address)) {
            return {};
        }
        // The player asks for pieces; without its range the address names the whole file.
        address->params().erase("range");
        return std::string(address->buffer());
    }
};

}  // namespace

std::optional<std::vector<std::string>> radar_list_setting(const IAppSettingsRef& settings, std::string_view name) {
    IAppSettingRef setting;
    if (settings == nullptr || !settings->setting_find(name, setting) || setting == nullptr) {
        return std::nullopt;
    }
    const IAppSettingValueReadOnlyRef value = setting->current_value();
    const std::vector<std::string>* list = value != nullptr ? value->string_list() : nullptr;
    return list != nullptr ? *list : std::vector<std::string>();
}

const Regex& twitch_channel_playlist() {
    static const Regex channel(R"(^https?://usher\.ttvnw\.net/api/channel/hls/(\w+)\.m3u8)",
                               options({RegexOption::dot_all}));
    return channel;
}

TBaseSiteSpecifics::TBaseSiteSpecifics(std::weak_ptr<IUrlDigger> aDigger, Regex pattern)
    : Fdigger(std::move(aDigger)), Fregex(std::make_shared<const Regex>(std::move(pattern))) {}

Regex TBaseSiteSpecifics::getRegExp() const {
    return *Fregex.load();
}

void TBaseSiteSpecifics::set_pattern(Regex pattern) {
    Fregex.store(std::make_shared<const Regex>(std::move(pattern)));
}

std::string TBaseSiteSpecifics::DigNavigationRequest(const ThttpRequest_buffer&, std::uint32_t, std::uint32_t) {
    return {};
}

std::vector<std::string> TBaseSiteSpecifics::DigNavigationResponse(ByteView) {
    return {};
}

bool TBaseSiteSpecifics::isValidURL(const ThttpRequest_buffer&) {
    return false;
}

void TBaseSiteSpecifics::queue_dig(const ThttpRequest_buffer& req, std::uint32_t clientid, std::uint32_t streamid,
                                   std::string url, std::string_view digtype, bool with_headers) {
    const std::shared_ptr<IUrlDigger> digger = Fdigger.lock();
    if (digger == nullptr) {
        return;
    }
    TDigURLData dig;
    dig.clientid = clientid;
    dig.streamid = streamid;
    dig.url = std::move(url);
    dig.digtype = std::string(digtype);
    if (with_headers) {
        dig.add_headers(req.headers());
    }
    dig.sitespecific = weak_from_this().lock();
    digger->add_dig_request(dig);
}

TFragmentsSpecifics::TFragmentsSpecifics(std::weak_ptr<IUrlDigger> aDigger, IAppSettingsRef settings)
    : TBaseSiteSpecifics(std::move(aDigger), matches_nothing()), Fsettings(std::move(settings)) {
    updateFromSettings();
}

void TFragmentsSpecifics::updateFromSettings() {
    const std::optional<std::vector<std::string>> entries = radar_list_setting(Fsettings, "fragment_blacklist");
    if (!entries) {
        return;
    }
    const RegexOptions fragment_options = options({RegexOption::ignore_case, RegexOption::not_empty});
    std::vector<std::string> kept;
    for (const std::string& entry : *entries) {
        std::string wrapped = "(" + entry + ")";
        if (!entry.empty() && Regex::compile(wrapped, fragment_options)) {
            kept.push_back(std::move(wrapped));
        }
    }
    // The empty pattern with "not empty" matches nothing, as does a joined pattern that does not compile.
    std::optional<Regex> joined = Regex::compile(join(kept, "|"), fragment_options);
    set_pattern(joined ? *joined : matches_nothing());
}

std::vector<ISiteSpecificsRef> create_site_rules(const std::weak_ptr<IUrlDigger>& digger,
                                                 const IAppSettingsRef& settings) {
    return {std::make_shared<TFragmentsSpecifics>(digger, settings),
            std::make_shared<TYoutubeSpecifics>(digger),
            std::make_shared<TTwitchSpecifics>(digger),
            std::make_shared<TInstaSpecifics>(digger),
            std::make_shared<TTwitterSpecifics>(digger),
            std::make_shared<TTikTokSpecifics>(digger),
            std::make_shared<TFaceBookSpecifics>(digger),
            std::make_shared<TDeezerSpecifics>(digger),
            std::make_shared<TVimeoSpecifics>(digger)};
}

}  // namespace zorv
