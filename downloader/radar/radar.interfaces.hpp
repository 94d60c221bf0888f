#pragma once

// What the main window and the radar say to each other. The radar client calls the window from any thread; the
// window calls the radar from the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorv {

class ILogGroup;
class iproxy_api_client;
class ISiteSpecifics;

// The values are stored and compared as numbers, 0 to 8.
enum class ERadarModeState : std::uint8_t {
    radar_initial_state,
    radar_unavailable,
    radar_installing,
    radar_ready,
    radar_starting,
    radar_active,
    radar_stopping,  ///< shown by the main window only
    radar_install_error,
    radar_runtime_error,  ///< shown by the main window only
};

/// One media address that the radar found.
class IDownloadItemToParse {
public:
    virtual ~IDownloadItemToParse() = default;
    [[nodiscard]] virtual std::string content_type() const = 0;
    [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> headers() const = 0;
    [[nodiscard]] virtual bool silent() const = 0;
    [[nodiscard]] virtual std::string url() const = 0;
    /// The title of the page that played the medium; empty when that page is not known.
    [[nodiscard]] virtual std::string page_title() const { return {}; }
    /// What makes two finds one stream however their addresses are signed; empty: the address alone.
    [[nodiscard]] virtual std::string stream_identity() const { return {}; }
};

/// The main window as the radar sees it; every call may come from any thread.
class IRadarGuiInterface {
public:
    virtual ~IRadarGuiInterface() = default;
    virtual void DoRadarModeChange(ERadarModeState state) = 0;
    virtual void DoRadarMediaFound(const std::shared_ptr<IDownloadItemToParse>& item) = 0;
    virtual void DoRadarBlacklistUrls(const std::vector<std::string>& urls) = 0;
};

/// How the last install of the proxy's authority ended, for the window to tell the user.
struct TRadarInstallReport {
    /// What went wrong, in plain words; empty when nothing did.
    std::string problem;
    /// Where the user's browsers (Chromium's and Firefox's certificate databases) trust the authority while the
    /// system's bundle does not: the radar runs for the browsers.
    bool browsers_trust = false;
    /// The commands that trust the authority by hand, for the system and for the browsers.
    std::string manual_commands;
    /// Counts the installs that ended with a problem, so that each is told once.
    std::uint64_t round = 0;
};

/// The radar client as the main window uses it.
class IRadarMediaClient {
public:
    virtual ~IRadarMediaClient() = default;
    [[nodiscard]] virtual ERadarModeState radar_state() const = 0;
    /// The radar's log ("Radar Logs").
    [[nodiscard]] virtual std::shared_ptr<ILogGroup> lognode() const = 0;
    /// The proxy's control client.
    [[nodiscard]] virtual std::shared_ptr<iproxy_api_client> api() const = 0;
    /// A copy of the site rules, in the order in which they are tried; the first reads "fragment_blacklist".
    [[nodiscard]] virtual std::vector<std::shared_ptr<ISiteSpecifics>> SiteSpecifics() const = 0;
    virtual bool proxy_check_cert() = 0;
    virtual bool proxy_check_files() = 0;
    virtual bool proxy_start_install() = 0;
    virtual void launch_proxy() = 0;
    virtual void shutdown_proxy() = 0;
    /// Forgets the window; the radar calls it no more.
    virtual void clear_gui() = 0;
    /// The site rules read their settings again.
    virtual void update_site_rules_from_settings() = 0;
    [[nodiscard]] virtual TRadarInstallReport install_report() const = 0;
};

}  // namespace zorv
