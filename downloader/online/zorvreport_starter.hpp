#pragma once

// The report tool's starter: finds the tool "ZorvReport" in the user's configuration folder (XDG_CONFIG_HOME, by
// default ~/.config), asks the report service whether a newer one exists, downloads and verifies it when needed,
// and starts it from an argument vector with the caller's arguments, product id and program path. When the tool already
// runs, the starter only follows that process.
//
// A tool is downloaded only when the service names its SHA-1 (40 hexadecimal digits); the file is checked against
// that digest and its size before it replaces the old one, and is never started otherwise. Without a report service
// nothing is asked of the network and the installed tool is started.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/network.services.hpp"

namespace zorv {

/// The starter's states, in this order.
enum class EStarterState : std::uint8_t {
    starter_state_ready,
    starter_state_finding_local,
    starter_state_querying_update,
    starter_state_downloading_update,
    starter_state_running_binary,
    starter_state_run_done,
    starter_state_failure,
};

class IZorvReportStarter;

/// Notifications of a starter; they come on the starter's threads, never under its lock.
class IZorvReportNotificationClient {
public:
    virtual ~IZorvReportNotificationClient() = default;
    virtual void OnDownloadStart(const std::shared_ptr<IZorvReportStarter>& starter) = 0;
    virtual void OnDownloadEnd(const std::shared_ptr<IZorvReportStarter>& starter) = 0;
    /// A client that raises here is dropped.
    virtual void OnZorvReportStarterStateChange(const std::shared_ptr<IZorvReportStarter>& starter,
                                                EStarterState new_state) = 0;
};

class IZorvReportStarter {
public:
    virtual ~IZorvReportStarter() = default;
    /// The report service's address; empty when no service is set.
    [[nodiscard]] virtual std::string update_url() const = 0;
    /// The offered tool's address, once the service named one.
    [[nodiscard]] virtual std::string download_link() const = 0;
    /// The lower-case SHA-1 of the located tool; empty when none.
    [[nodiscard]] virtual std::string hash() = 0;
    /// The located tool, searched anew when allowed; empty when none.
    [[nodiscard]] virtual std::string path() = 0;
    [[nodiscard]] virtual std::int32_t pid() const = 0;
    [[nodiscard]] virtual EStarterState state() const = 0;
    /// The tool's minimum version, also the last part of its folder.
    [[nodiscard]] virtual std::string min_version() const = 0;
    virtual void set_min_version(std::string_view version) = 0;
    /// Returns at once; the search, the service's answer, the download and the tool run on the starter's threads.
    virtual void start() = 0;
    /// Back to `starter_state_ready` from running, done or failure.
    virtual void reset() = 0;
    /// Replaces the former client; the starter keeps it weakly.
    virtual void register_notification_client(const std::shared_ptr<IZorvReportNotificationClient>& client) = 0;
    /// Deletes the located tool; true when it was deleted.
    virtual bool prune_binary() = 0;
    /// The tool's download: a code (0 ready, 1 searching, 2 receiving, 5 running, 6 done or failed), the bytes
    /// received and the total; `failed` is set in the failure state and left alone otherwise.
    virtual int progress(float& received, float& total, bool& failed) const = 0;
    /// The tool's command: its path, the caller's non-empty arguments, "-pid" and the product id when positive,
    /// "-ppath" and the caller's program when known. False without a tool.
    virtual bool build_arguments(std::vector<std::string>& arguments) = 0;
    /// Aborts the tool's download or the question to the service; the starter then ends in `starter_state_failure`.
    virtual void cancel() = 0;
};
using IZorvReportStarterRef = std::shared_ptr<IZorvReportStarter>;

/// The tool's file name and the folder in which it is searched and saved: the user's configuration folder
/// (XDG_CONFIG_HOME), "Zorv/zorvreport/" and the minimum version.
inline constexpr std::string_view report_tool_name = "ZorvReport";
[[nodiscard]] std::string report_tool_folder(std::string_view min_version);
/// Whether a starter can have the tool of at least `min_version`: it is installed, or `services` name a report service
/// that offers it.
[[nodiscard]] bool report_tool_obtainable(std::string_view min_version, const TServiceConfig& services);

/// A new starter in `starter_state_ready` for the caller's product id and the tool's arguments, with the report
/// service of "services.json".
[[nodiscard]] IZorvReportStarterRef create_report_starter(std::int32_t product_id,
                                                          const std::vector<std::string>& arguments);
/// The same with the given services.
[[nodiscard]] IZorvReportStarterRef create_report_starter(std::int32_t product_id,
                                                          const std::vector<std::string>& arguments,
                                                          TServiceConfig services);

}  // namespace zorv
