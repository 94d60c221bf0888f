#pragma once

// The site rules: each recognises the stored exchanges of one site by a pattern on the full address, and may consume
// the exchange, name a page to hand on, queue a dig for a stored body, and read found addresses out of that body.
//
// A rule never raises: a body or address that does not parse gives an empty result. The rules are shared by the
// classifier and the dig interpreter, which may call them from several threads at once; the only state that changes
// is the fragments rule's pattern, which `updateFromSettings` replaces in one step while readers keep the old one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/regex.hpp"
#include "downloader/radar/radar.interfaces.records.hpp"
#include "downloader/settings/appsettings.store.hpp"

namespace zorv {

/// A rule with the base behaviour: consumes the exchange, names no page, reads nothing from a body.
class TBaseSiteSpecifics : public ISiteSpecifics, public std::enable_shared_from_this<TBaseSiteSpecifics> {
public:
    /// `aDigger` is held weakly: the radar owns its rules.
    explicit TBaseSiteSpecifics(std::weak_ptr<IUrlDigger> aDigger, Regex pattern);

    /// A copy of the rule's pattern, safe to use while the rule changes it.
    [[nodiscard]] Regex getRegExp() const final;
    [[nodiscard]] std::string DigNavigationRequest(const ThttpRequest_buffer& req, std::uint32_t clientid,
                                                   std::uint32_t streamid) override;
    [[nodiscard]] std::vector<std::string> DigNavigationResponse(ByteView response_data) override;
    [[nodiscard]] bool isValidURL(const ThttpRequest_buffer& req) override;

protected:
    void set_pattern(Regex pattern);
    /// Hands a dig for this stream, naming this rule as its reader, to the radar; `with_headers` carries the stored
    /// request's headers along.
    void queue_dig(const ThttpRequest_buffer& req, std::uint32_t clientid, std::uint32_t streamid, std::string url,
                   std::string_view digtype, bool with_headers);

private:
    std::weak_ptr<IUrlDigger> Fdigger;
    std::atomic<std::shared_ptr<const Regex>> Fregex;
};

/// Consumes every exchange whose address matches one of the "fragment_blacklist" patterns (media fragments that
/// must not become downloads). An entry that is no valid expression is skipped; an empty list matches nothing.
class TFragmentsSpecifics final : public TBaseSiteSpecifics {
public:
    TFragmentsSpecifics(std::weak_ptr<IUrlDigger> aDigger, IAppSettingsRef settings);
    /// Reads the list again; an undeclared setting changes nothing.
    void updateFromSettings();

private:
    IAppSettingsRef Fsettings;
};

/// The patterns and addresses of the sites that the rules know.
namespace site_addresses {
inline constexpr std::string_view youtube_main = "https://www.youtube.com";
inline constexpr std::string_view twitch_main = "https://www.twitch.tv";
inline constexpr std::string_view insta_main = "https://www.instagram.com";
inline constexpr std::string_view twitter_main = "https://twitter.com";
inline constexpr std::string_view twitter_status = "https://twitter.com/i/status/";
inline constexpr std::string_view facebook_reel = "https://www.facebook.com/reel/";
inline constexpr std::string_view deezer_media = "zorv://dzr:";
}  // namespace site_addresses

/// The current value of a list setting; nothing when the store does not declare it. Never waits for the file.
[[nodiscard]] std::optional<std::vector<std::string>> radar_list_setting(const IAppSettingsRef& settings,
                                                                         std::string_view name);

/// The live-channel playlist address of the site of `TTwitchSpecifics`; group 1 is the channel name.
[[nodiscard]] const Regex& twitch_channel_playlist();

/// Every rule, in the order the classifier tries them: fragments, then the eight sites' rules. The first is the
/// `TFragmentsSpecifics` that a settings change refreshes.
[[nodiscard]] std::vector<ISiteSpecificsRef> create_site_rules(const std::weak_ptr<IUrlDigger>& digger,
                                                               const IAppSettingsRef& settings);

}  // namespace zorv
