#pragma once

// The radar's records and the seams between its parts: the request to dig a stored body out of the proxy, the found
// item that goes to the main window, the site rules' interface, and the traffic classifier that turns the proxy's
// client list and peeked bodies into items.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/regex.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/radar/radar.interfaces.hpp"

namespace zorv {

class ILogGroup;
using TRadarHeaders = std::vector<std::pair<std::string, std::string>>;

class ISiteSpecifics;
using ISiteSpecificsRef = std::shared_ptr<ISiteSpecifics>;

/// One request to fetch a stored body from the proxy and interpret it.
struct TDigURLData {
    std::uint32_t clientid = 0;
    std::uint32_t streamid = 0;
    /// The playlist address for "HLS", the page address for "GenericYDL"; informational for the site rules' digs.
    std::string url;
    /// "HLS", "navigation", "JSON", "GenericYDL", "specific" or "specificpostdata" (the request body is peeked).
    std::string digtype;
    TRadarHeaders headers;
    /// The rule that reads the body of a "specific" or "specificpostdata" dig; may be empty.
    ISiteSpecificsRef sitespecific;

    /// Appends every pair; the bytes are taken as UTF-8, invalid sequences becoming U+FFFD.
    void add_headers(const THttpHeaders& list);
    void add_header_utf8(const THttpHeader& pair);
    /// Whether the proxy is asked for the request side (what the browser sent) rather than the response.
    [[nodiscard]] bool peeks_request() const noexcept { return digtype == "specificpostdata"; }
};

class IDownloadItemToParse_internal : public IDownloadItemToParse {
public:
    virtual void set_content_type(std::string value) = 0;
    virtual void set_headers(TRadarHeaders value) = 0;
    virtual void set_silent(bool value) = 0;
    virtual void set_url(std::string value) = 0;
};

/// A found media address. Empty headers and an empty content type (a channel page) stay empty, never absent.
class TDownloaditemToParse final : public IDownloadItemToParse_internal {
public:
    TDownloaditemToParse(std::string aurl, bool asilent, std::string acontent_type, TRadarHeaders aheaders);

    [[nodiscard]] std::string content_type() const override { return Fcontent_type; }
    [[nodiscard]] TRadarHeaders headers() const override { return Fheaders; }
    [[nodiscard]] bool silent() const override { return Fsilent; }
    [[nodiscard]] std::string url() const override { return Furl; }
    void set_content_type(std::string value) override { Fcontent_type = std::move(value); }
    void set_headers(TRadarHeaders value) override { Fheaders = std::move(value); }
    void set_silent(bool value) override { Fsilent = value; }
    void set_url(std::string value) override { Furl = std::move(value); }
    [[nodiscard]] std::string page_title() const override { return Fpage_title; }
    void set_page_title(std::string value) { Fpage_title = std::move(value); }
    [[nodiscard]] std::string stream_identity() const override { return Fstream_identity; }
    void set_stream_identity(std::string value) { Fstream_identity = std::move(value); }

private:
    std::string Furl;
    std::string Fpage_title;
    std::string Fstream_identity;
    bool Fsilent = true;
    std::string Fcontent_type;
    TRadarHeaders Fheaders;
};

/// What a site rule is handed at construction: the radar's log and its dig queue.
class IUrlDigger {
public:
    virtual ~IUrlDigger() = default;
    [[nodiscard]] virtual std::shared_ptr<ILogGroup> lognode() const = 0;
    virtual void add_dig_request(const TDigURLData& dig) = 0;
};

/// One site's rule.
class ISiteSpecifics {
public:
    virtual ~ISiteSpecifics() = default;
    [[nodiscard]] virtual Regex getRegExp() const = 0;
    /// A page address to hand on, or empty.
    [[nodiscard]] virtual std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t clientid,
                                                           std::uint32_t streamid) = 0;
    [[nodiscard]] virtual std::vector<std::string> DigNavigationResponse(ByteView response_data) = 0;
    /// False when the rule consumed the stream.
    [[nodiscard]] virtual bool isValidURL(const ThttpRequest_buffer& req) = 0;
};

/// What one reply of the proxy gave the radar.
struct TRadarFindings {
    std::vector<std::shared_ptr<IDownloadItemToParse>> items;
    /// Addresses that must never become downloads (the entries of a parsed playlist).
    std::vector<std::string> blacklist;
    std::vector<TDigURLData> digs;
    /// Proxy clients whose stored exchanges are no longer needed.
    std::vector<std::uint32_t> purge;
};

/// Turns the proxy's stored traffic into media items. Both calls come on the control client's completion threads,
/// one at a time per radar.
class IRadarTrafficClassifier {
public:
    virtual ~IRadarTrafficClassifier() = default;
    /// A reply of the client-list command (the JSON document of the clients and their exchanges).
    [[nodiscard]] virtual TRadarFindings classify_traffic(const tproxy_command_header& reply, ByteView data) = 0;
    /// The peeked body of `dig` (the reply of the peek command).
    [[nodiscard]] virtual TRadarFindings dig_stream_data(const TDigURLData& dig, const tproxy_command_header& reply,
                                                         ByteView data) = 0;
    /// The site rules read their settings again.
    virtual void update_from_settings() = 0;
    /// The site rules that the classifier tries, in order.
    [[nodiscard]] virtual std::vector<ISiteSpecificsRef> site_rules() const { return {}; }
};
using IRadarTrafficClassifierRef = std::shared_ptr<IRadarTrafficClassifier>;

}  // namespace zorv
