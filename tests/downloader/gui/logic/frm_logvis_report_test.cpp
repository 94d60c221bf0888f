#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/json.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/frm_LogVis.report.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

/// What a reader of the report sees: the rows of the table, each row's cells as text, and every element's name.
JsonValue parse_report(const std::string& path) {
    const std::string out = test::python_output(R"PY(
import html.parser, json, sys
class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.tags, self.cell = [], [], None
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == 'tr':
            self.rows.append([])
        elif tag == 'td':
            self.cell = ''
    def handle_endtag(self, tag):
        if tag == 'td':
            self.rows[-1].append(self.cell)
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
reader = Reader()
reader.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps({'rows': reader.rows, 'tags': reader.tags}))
)PY",
                                                {path});
    auto parsed = parse_json(out);
    EXPECT_TRUE(parsed) << out;
    return parsed ? *parsed : JsonValue();
}

std::string cell(const JsonValue& report, std::string_view name) {
    for (const auto& row : report.at("rows").as_array()) {
        if (row.as_array().at(0).as_string() == name) {
            return std::string(row.as_array().at(1).as_string());
        }
    }
    return "(no row)";
}

TEST(LogReport, HostileLinkAndSecretHeadersReachTheReaderAsPlainText) {
    const Sandbox home;
    const TLogEngineGuard engine;
    const ILogRootRef job_log = new_log_root();
    job_log->AddLog(LK_INFO, "starting");
    ILogEventRef error;
    job_log->AddLog(error, LK_ERROR, "HTTP 403 <img src=\"file:///etc/passwd\">");
    error->AddLogText("second line & more");
    error->commit();

    TReportFacts facts;
    facts.state = eydl_state::yst_download_failed;
    facts.request.url = "https://example.test/watch?v=1<script>alert(1)</script>";
    facts.request.headers =
        "Cookie: sid=SECRETCOOKIE\r\nAuthorization:Bearer SECRETTOKEN\r\n"
        "proxy-authorization: Basic SECRETPROXY\r\nReferer: https://example.test/\r\n";
    facts.request.credential.credential_type = ECredentialType::ct_username_password;
    facts.request.credential.username = "me";
    facts.request.credential.password = "SECRETPASSWORD";
    facts.log = job_log;

    const auto question = report_question_html(facts);
    ASSERT_TRUE(question);
    const std::string path = home.write("report.html", *question);
    const JsonValue report = parse_report(path);
    ASSERT_EQ(report.at("rows").as_array().size(), 6u);
    for (const auto& tag : report.at("tags").as_array()) {
        EXPECT_NE(tag.as_string(), "script");
        EXPECT_NE(tag.as_string(), "img");
    }
    EXPECT_EQ(cell(report, "link"), facts.request.url);
    EXPECT_NE(cell(report, "error").find("<img src"), std::string::npos);
    EXPECT_NE(cell(report, "error").find("second line & more"), std::string::npos);
    EXPECT_NE(cell(report, "headers").find("Referer: https://example.test/"), std::string::npos);
    EXPECT_EQ(cell(report, "state"), state_to_text(facts.state));
    EXPECT_EQ(cell(report, "origin"), "user");
    for (std::string_view secret : {"SECRETCOOKIE", "SECRETTOKEN", "SECRETPROXY", "SECRETPASSWORD"}) {
        EXPECT_EQ(question->find(secret), std::string::npos) << secret;
    }
    // Each line end of the error became one break, and the breaks are the only markup in the cell.
    const std::string_view head = "<td>error</td>\r\n    <td>";
    const std::size_t start = question->find(head) + head.size();
    const std::string error_html = question->substr(start, question->find("</td>", start) - start);
    EXPECT_EQ(error_html, "HTTP 403 &lt;img src=&quot;file:///etc/passwd&quot;&gt;<br/>second line &amp; more");
}

TEST(LogReport, CellsOfAQuietFailureAndNoReportWithoutAnError) {
    TReportFacts facts;
    facts.request.url = "https://example.test/a";
    EXPECT_FALSE(report_question_html(facts));
    EXPECT_FALSE(generate_report_question(nullptr));

    facts.state = eydl_state::yst_info_failed;
    const auto question = report_question_html(facts);
    ASSERT_TRUE(question);
    EXPECT_NE(question->find("<td>headers</td>\r\n    <td></td>"), std::string::npos) << *question;
    EXPECT_NE(question->find("<td>error</td>\r\n    <td>-</td>"), std::string::npos) << *question;
}

TEST(LogReport, SecretHeaderValuesAreHidden) {
    const struct {
        std::string_view line, expected;
    } cases[] = {
        {"Cookie: a=b", "Cookie:(hidden)"},
        {"COOKIE:a=b", "COOKIE:(hidden)"},
        {"Authorization: Basic eA==", "Authorization:(hidden)"},
        {"Proxy-Authorization:x", "Proxy-Authorization:(hidden)"},
        {"Set-Cookie2: x", "Set-Cookie2: x"},
        {"User-Agent: Cookie: no", "User-Agent: Cookie: no"},
        {"no colon", "no colon"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hide_secret_header(c.line), c.expected) << c.line;
    }
}

TEST(LogReport, FilesLieBesideTheTextLogWithTheirArguments) {
    const Sandbox home;
    const TLogEngineGuard engine;
    const TReportFiles files = report_file_paths(home.path("logs/L.log"));
    EXPECT_EQ(files.binary_log, home.path("logs/L.binlog"));
    EXPECT_EQ(files.external_files, home.path("logs/L.ext_fileset.json"));
    EXPECT_EQ(files.report_html, home.path("logs/L.report.html"));
    EXPECT_TRUE(report_file_paths("").binary_log.ends_with(".binlog"));

    home.make_folder("logs");
    const ILogRootRef root = new_log_root();
    root->AddLog(LK_INFO, "no file yet");
    EXPECT_EQ(write_problem_report(root, std::nullopt, files),
              (std::vector<std::string>{"--binary_log", files.binary_log}));
    EXPECT_FALSE(std::filesystem::exists(files.report_html));

    ILogEventRef with_file;
    root->AddLog(with_file, LK_ERROR, "saved");
    with_file->set_file_uri(home.write("clip.mp4", "1234"));
    with_file->commit();
    const auto arguments = write_problem_report(root, std::string("<h1>x</h1>"), files);
    EXPECT_EQ(arguments,
              (std::vector<std::string>{"--binary_log", files.binary_log, "--external_files", files.external_files,
                                        "--reason_id", "DOWNLOAD_ERROR", "--reason_text", files.report_html}));
    for (const std::string& path : {files.binary_log, files.external_files, files.report_html}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    const ILogRootRef loaded = new_log_root();
    EXPECT_TRUE(loaded->LoadFromFile(files.binary_log));
    EXPECT_EQ(loaded->child_count(), root->child_count());

    // A folder that cannot be written drops every argument.
    EXPECT_TRUE(write_problem_report(root, std::string("x"), report_file_paths("/proc/none/L.log")).empty());
}

TEST(LogReport, BarTextsFollowTheStarter) {
    using enum EStarterState;
    EXPECT_FALSE(report_bar_view(starter_state_ready));
    const auto finding = report_bar_view(starter_state_finding_local);
    ASSERT_TRUE(finding);
    EXPECT_TRUE(finding->show_bar);
    EXPECT_EQ(finding->button_enabled, false);
    EXPECT_EQ(report_bar_view(starter_state_downloading_update)->button, "CANCEL DOWNLOAD");
    EXPECT_EQ(report_bar_view(starter_state_failure)->label, report_tool_failure_text());
    EXPECT_TRUE(report_bar_view(starter_state_running_binary)->bar_full);

    EXPECT_EQ(report_progress_label(2, 50, 200), "Downloading Zorv Report tool: 25%");
    EXPECT_EQ(report_progress_label(2, 50, 0), "Downloading Zorv Report tool: 0%");
    EXPECT_EQ(report_progress_label(7, 0, 0), "Zorv Report tool download cancelled");
    EXPECT_FALSE(report_progress_label(0, 0, 0));
}

}  // namespace
}  // namespace zorv
