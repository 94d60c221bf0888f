#pragma once

// The log viewer's problem report without windows: the HTML description of a failed download, the three report
// files beside the text log, the report tool's arguments, and the texts of the bar that follows the tool's starter.
// The report tool itself is reached through `IZorvReportStarter`, which the program supplies through
// `set_report_starter_factory` (normally `create_report_starter`); without one the files are still written.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "downloader/online/zorvreport_starter.hpp"

namespace zorv {

class Ivideo_downloader;

/// Makes a starter for the caller's product id and the tool's arguments; null when there is no report tool.
using TReportStarterFactory =
    std::function<IZorvReportStarterRef(std::int32_t product_id, const std::vector<std::string>& arguments)>;
void set_report_starter_factory(TReportStarterFactory factory);
[[nodiscard]] TReportStarterFactory report_starter_factory();

/// The product id that the log viewer gives the starter, and the tool's minimum version.
inline constexpr std::int32_t report_product_id = 68;
inline constexpr std::string_view report_min_version = "3";

/// What a report says of one download.
struct TReportFacts {
    eydl_state state = eydl_state::yst_ready;
    TFullRequest request;
    ILogGroupRef log;  ///< the download's log group, may be null
};

/// A header line "Name:value" with the value of Cookie, Authorization or Proxy-Authorization (any case) replaced by
/// "(hidden)"; other lines stay.
[[nodiscard]] std::string hide_secret_header(std::string_view line);

/// The HTML description of the failure: a heading and a table of six rows (state, link, headers, credentials,
/// origin, error). Every outside value is escaped before line ends become "<br/>"; secret headers and credential
/// fields are hidden. Nothing when the state is no error state.
[[nodiscard]] std::optional<std::string> report_question_html(const TReportFacts& facts);
/// The same for a job; nothing for a null job.
[[nodiscard]] std::optional<std::string> generate_report_question(const Ivideo_downloader* download);

/// The three files of a report, beside each other.
struct TReportFiles {
    std::string binary_log;      ///< ".binlog"
    std::string external_files;  ///< ".ext_fileset.json"
    std::string report_html;     ///< ".report.html"
};
/// The files named after `text_log` (its last extension replaced); with an empty `text_log` after the program's
/// path and the time.
[[nodiscard]] TReportFiles report_file_paths(std::string_view text_log);
/// After the first log file in use, else after the program and the time.
[[nodiscard]] TReportFiles report_file_paths();

/// Writes the report of `root` (each file mode 0600) and answers the report tool's arguments: "--binary_log" when
/// the log was saved, "--external_files" when a file was listed, "--reason_id" "DOWNLOAD_ERROR" and "--reason_text"
/// when `question` was given and written. A file that fails only drops its arguments.
[[nodiscard]] std::vector<std::string> write_problem_report(const ILogRootRef& root,
                                                            const std::optional<std::string>& question,
                                                            const TReportFiles& files);

/// How the bar at the bottom of the viewer shows a state; unset members stay as they are.
struct TReportBarView {
    bool show_bar = false;
    std::optional<std::string> label;   ///< translated
    std::optional<std::string> button;  ///< translated
    std::optional<bool> button_enabled;
    std::optional<bool> timer_on;
    bool bar_full = false;
};
/// Nothing for `starter_state_ready`, which changes nothing.
[[nodiscard]] std::optional<TReportBarView> report_bar_view(EStarterState state);
/// The label for a progress code; nothing for an unknown code. A total of 0 shows 0%.
[[nodiscard]] std::optional<std::string> report_progress_label(int code, double received, double total);
/// The text shown when the report tool did not start.
[[nodiscard]] std::string report_tool_failure_text();
/// The text shown when this installation has no report tool and no service to fetch it from: what to do instead.
[[nodiscard]] std::string report_tool_missing_text();

}  // namespace zorv
