#include "downloader/gui/logic/frm_LogVis.report.hpp"

#include <array>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/base/date_time.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.html.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {
namespace {

std::mutex factory_lock;
TReportStarterFactory factory;

constexpr std::array<std::string_view, 3> secret_headers = {"cookie", "authorization", "proxy-authorization"};

std::string error_cell(const ILogGroupRef& log) {
    ILogEventRef error;
    if (log && log->select_last(error, LK_ERROR) && error) {
        return html_encode_lines(error->text(), "<br/>");
    }
    return "-";
}

std::string headers_cell(const TFullRequest& request) {
    std::vector<std::string> lines;
    if (!request.have_headers(lines)) {
        return {};
    }
    std::string html = "<ol>\r\n";
    for (const std::string& line : lines) {
        html += "  <li>" + html_encode(hide_secret_header(line)) + "</li>\r\n";
    }
    return html + "</ol>\r\n";
}

std::string credentials_cell(const TCredential& credential) {
    std::string html = "<ul>\r\n";
    for (const std::string& line : credential.generate_report(nullptr)) {
        html += "<li>" + html_encode(line) + "</li>\r\n";
    }
    return html + "</ul>\r\n";
}

TReportFiles files_after(std::string_view base) {
    return {change_ext(base, ".binlog"), change_ext(base, ".ext_fileset.json"), change_ext(base, ".report.html")};
}

}  // namespace

void set_report_starter_factory(TReportStarterFactory value) {
    const std::scoped_lock lock(factory_lock);
    factory = std::move(value);
}

TReportStarterFactory report_starter_factory() {
    const std::scoped_lock lock(factory_lock);
    return factory;
}

std::string hide_secret_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::string(line);
    }
    const std::string name = ascii_lower(trim(line.substr(0, colon)));
    for (std::string_view secret : secret_headers) {
        if (name == secret) {
            return std::string(line.substr(0, colon + 1)) + "(hidden)";
        }
    }
    return std::string(line);
}

std::optional<std::string> report_question_html(const TReportFacts& facts) {
    if (!is_error_state(facts.state)) {
        return std::nullopt;
    }
    const std::array<std::pair<std::string_view, std::string>, 6> rows = {{
        {"state", html_encode(state_to_text(facts.state))},
        {"link", html_encode(facts.request.url)},
        {"headers", headers_cell(facts.request)},
        {"credentials", credentials_cell(facts.request.credential)},
        {"origin", html_encode(origin_to_text(facts.request.origin))},
        {"error", error_cell(facts.log)},
    }};
    std::string html = "<h1>I'm unable to download this content</h1>\r\n<h2>Details:</h2>\r\n<table>\r\n";
    for (const auto& [name, value] : rows) {
        html += "  <tr>\r\n    <td>" + std::string(name) + "</td>\r\n    <td>" + value + "</td>\r\n  </tr>\r\n";
    }
    return html + "</table>";
}

std::optional<std::string> generate_report_question(const Ivideo_downloader* download) {
    if (download == nullptr) {
        return std::nullopt;
    }
    return report_question_html({download->state(), download->full_request(), download->log_group()});
}

TReportFiles report_file_paths(std::string_view text_log) {
    if (text_log.empty()) {
        // The stamp goes before the ".log" of the program's own log name, which the report's extensions replace.
        return files_after(timestamped_log_path("", now_local()));
    }
    return files_after(text_log);
}

TReportFiles report_file_paths() {
    std::vector<std::string> used;
    if (get_used_log_files(used) && !used.empty()) {
        return report_file_paths(used.front());
    }
    return report_file_paths("");
}

std::vector<std::string> write_problem_report(const ILogRootRef& root, const std::optional<std::string>& question,
                                              const TReportFiles& files) {
    std::vector<std::string> arguments;
    if (root && root->SaveToFile(files.binary_log, true)) {
        arguments.insert(arguments.end(), {"--binary_log", files.binary_log});
    }
    if (root && root->write_external_filelist(files.external_files, LK_ERROR) >= 1) {
        arguments.insert(arguments.end(), {"--external_files", files.external_files});
    }
    if (question && replace_file(files.report_html, to_bytes(*question), 0600) == os_error::success) {
        arguments.insert(arguments.end(), {"--reason_id", "DOWNLOAD_ERROR", "--reason_text", files.report_html});
    }
    return arguments;
}

std::optional<TReportBarView> report_bar_view(EStarterState state) {
    using enum EStarterState;
    switch (state) {
        case starter_state_ready:
            return std::nullopt;
        case starter_state_finding_local:
            return TReportBarView{.show_bar = true,
                                  .label = translate(ZORV_TX("Searching for Zorv Report tool locally")),
                                  .button = translate(ZORV_TX("Please wait...")),
                                  .button_enabled = false};
        case starter_state_querying_update:
            return TReportBarView{.label = translate(ZORV_TX("Searching for Zorv Report tool online"))};
        case starter_state_downloading_update:
            return TReportBarView{.label = translate(ZORV_TX("Downloading Zorv Report tool")),
                                  .button = translate(ZORV_TX("CANCEL DOWNLOAD")),
                                  .button_enabled = true,
                                  .timer_on = true};
        case starter_state_running_binary:
            return TReportBarView{.label = translate(ZORV_TX("Running Zorv Report tool")),
                                  .button = translate(ZORV_TX("Running...")),
                                  .button_enabled = false,
                                  .timer_on = false,
                                  .bar_full = true};
        case starter_state_run_done:
            return TReportBarView{.label = translate(ZORV_TX("Zorv Report tool has been closed.")),
                                  .button = translate(ZORV_TX("Hide")),
                                  .button_enabled = true,
                                  .timer_on = false};
        case starter_state_failure:
            return TReportBarView{.label = report_tool_failure_text(),
                                  .button = translate(ZORV_TX("Hide")),
                                  .button_enabled = true,
                                  .timer_on = false};
    }
    return std::nullopt;
}

std::optional<std::string> report_progress_label(int code, double received, double total) {
    switch (code) {
        case 1:
            return translate(ZORV_TX("Downloading Zorv Report tool ..."));
        case 2:
            return translate_fmt(ZORV_TX("Downloading Zorv Report tool: %.0f%%"),
                                 total > 0 ? received * 100.0 / total : 0.0);
        case 3:
            return translate(ZORV_TX("Downloading Zorv Report tool, in pause ..."));
        case 4:
            return translate(ZORV_TX("Downloading Zorv Report tool, stalled ..."));
        case 5:
            return translate(ZORV_TX("Zorv Report tool downloaded"));
        case 6:
            return translate(ZORV_TX("Zorv Report tool download failed"));
        case 7:
            return translate(ZORV_TX("Zorv Report tool download cancelled"));
        default:
            return std::nullopt;
    }
}

std::string report_tool_failure_text() {
    return translate(ZORV_TX("Zorv Report tool can't start. See log for details"));
}

std::string report_tool_missing_text() {
    return translate(
        ZORV_TX("The problem report tool is not part of this installation. Copy the log's entries (Ctrl+C) or open "
                "the log file, and send them with your question."));
}

}  // namespace zorv
