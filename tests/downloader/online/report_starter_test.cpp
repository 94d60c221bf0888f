#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/os/os.utils.processes.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/online/zorvreport_starter.hpp"
#include "tests/support/http_peer.hpp"

namespace zorv {
namespace {

using enum EStarterState;

/// Records every state the starter reports.
class StateRecorder final : public IZorvReportNotificationClient {
public:
    void OnDownloadStart(const IZorvReportStarterRef&) override {}
    void OnDownloadEnd(const IZorvReportStarterRef&) override {}
    void OnZorvReportStarterStateChange(const IZorvReportStarterRef&, EStarterState state) override {
        const std::lock_guard lock(FLock);
        FSeen.push_back(state);
    }
    /// Each state once where it was told several times in a row (a state may be entered again from itself).
    [[nodiscard]] std::vector<EStarterState> seen() {
        const std::lock_guard lock(FLock);
        std::vector<EStarterState> distinct;
        for (const EStarterState state : FSeen) {
            if (distinct.empty() || distinct.back() != state) {
                distinct.push_back(state);
            }
        }
        return distinct;
    }
    [[nodiscard]] bool saw(EStarterState state) {
        const std::lock_guard lock(FLock);
        return std::ranges::find(FSeen, state) != FSeen.end();
    }
    [[nodiscard]] std::ptrdiff_t times(EStarterState state) {
        const std::lock_guard lock(FLock);
        return std::ranges::count(FSeen, state);
    }

private:
    std::mutex FLock;
    std::vector<EStarterState> FSeen;
};

/// A report service on loopback HTTPS that offers a tool: a script that writes its arguments, one a line.
struct ReportService {
    explicit ReportService(const test::Sandbox& home, std::size_t padding = 0)
        : home(home), certificate(test::make_test_certificate(home.make_folder("tls"))), peer(home, certificate) {
        std::filesystem::create_directories(peer.file("secure/lm"));
        std::filesystem::create_directories(peer.file("tool"));
        arguments_file = home.path("tool-arguments.txt");
        tool = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments_file + "'\n# " + std::string(padding, 'x') + "\n";
        peer.write("tool/ZorvReport", tool);
        tool_hash = test::output_of({"sha1sum", peer.file("tool/ZorvReport")}).substr(0, 40);
        services.report_server = peer.url("");
        services.ca_file = certificate.certificate;
    }
    void offer(std::string_view hash, std::string_view path = "tool/ZorvReport") const {
        peer.write("secure/lm/zorvrep.php",
                   R"({"success": true, "info": "", "need_update": true, "latest": {"link": ")" + peer.url(path) +
                       R"(", "version": "3.2", "size": )" + std::to_string(tool.size()) + R"(, "hash": ")" +
                       std::string(hash) + "\"}}");
    }
    [[nodiscard]] bool tool_ran() const { return std::filesystem::exists(arguments_file); }
    [[nodiscard]] std::string tool_arguments() const { return read_file(arguments_file).value_or(""); }

    const test::Sandbox& home;
    test::TestCertificate certificate;
    test::HttpPeer peer;
    TServiceConfig services;
    std::string tool;
    std::string tool_hash;
    std::string arguments_file;
};

struct Started {
    IZorvReportStarterRef starter;
    std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();

    Started(const TServiceConfig& services, std::int32_t product_id = 68) {
        starter = create_report_starter(product_id, {"--binary_log", "/tmp/x.binlog", ""}, services);
        starter->register_notification_client(recorder);
        starter->set_min_version("3");
        starter->start();
    }
    /// Waits until the run is over, one way or the other.
    EStarterState finished() const {
        EXPECT_TRUE(test::eventually([&] {
            const EStarterState state = starter->state();
            return state == starter_state_run_done || state == starter_state_failure;
        }));
        return starter->state();
    }
};

std::string installed_tool() {
    return report_tool_folder("3") + "/ZorvReport";
}

class ReportStarter : public testing::Test {
protected:
    static void SetUpTestSuite() { install_os_runapp_services(); }
};

TEST_F(ReportStarter, VerifiedToolIsInstalledAndStartedWithTheProductId) {
    const test::Sandbox home;
    const ReportService service(home);
    service.offer(service.tool_hash);
    EXPECT_TRUE(report_tool_obtainable("3", service.services));
    const Started run(service.services);
    ASSERT_EQ(run.finished(), starter_state_run_done);

    const std::vector<EStarterState> expected{starter_state_finding_local,      starter_state_querying_update,
                                              starter_state_downloading_update, starter_state_finding_local,
                                              starter_state_running_binary,     starter_state_run_done};
    EXPECT_EQ(run.recorder->seen(), expected);
    struct stat facts {};
    ASSERT_EQ(::stat(installed_tool().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0755U);
    EXPECT_EQ(read_file(installed_tool()).value_or(""), service.tool);
    // The tool's own path comes first, then the caller's non-empty arguments and the product id.
    const std::string arguments = service.tool_arguments();
    EXPECT_NE(arguments.find("--binary_log\n/tmp/x.binlog\n-pid\n68\n"), std::string::npos) << arguments;
    EXPECT_EQ(run.starter->hash(), service.tool_hash);

    // Installed and up to date: the service is asked again and the same tool starts.
    service.peer.write("secure/lm/zorvrep.php", R"({"success": true, "need_update": false})");
    std::filesystem::remove(service.arguments_file);
    const Started again(service.services, 0);
    ASSERT_EQ(again.finished(), starter_state_run_done);
    EXPECT_FALSE(again.recorder->saw(starter_state_downloading_update));
    EXPECT_EQ(service.tool_arguments().find("-pid"), std::string::npos) << "no product id, no -pid";
    EXPECT_TRUE(again.starter->prune_binary());
    EXPECT_FALSE(std::filesystem::exists(installed_tool()));
}

TEST_F(ReportStarter, ToolThatIsNotVerifiedNeverRuns) {
    const test::Sandbox home;
    const ReportService service(home);
    const std::string wrong(40, 'a');
    struct Case {
        std::string name;
        std::string hash;
        std::string path;
    };
    const std::vector<Case> cases{
        {"wrong hash", wrong, "tool/ZorvReport"},
        {"no hash", "", "tool/ZorvReport"},
        {"short hash", service.tool_hash.substr(1), "tool/ZorvReport"},
        {"not found", service.tool_hash, "tool/missing"},
        {"cut short", service.tool_hash, "cut/tool/ZorvReport"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.offer(c.hash, c.path);
        const Started run(service.services);
        EXPECT_EQ(run.finished(), starter_state_failure);
        EXPECT_FALSE(run.recorder->saw(starter_state_running_binary));
        EXPECT_FALSE(std::filesystem::exists(installed_tool()));
        float received = 0;
        float total = 0;
        bool failed = false;
        EXPECT_EQ(run.starter->progress(received, total, failed), 6);
        EXPECT_TRUE(failed);
    }
    EXPECT_FALSE(service.tool_ran());

    // A link to no server: the failure is told once.
    {
        const std::string closed = "https://127.0.0.1:" + std::to_string(test::free_port()) + "/ZorvReport";
        service.peer.write("secure/lm/zorvrep.php",
                           R"({"success": true, "info": "", "need_update": true, "latest": {"link": ")" + closed +
                               R"(", "version": "3.2", "size": 10, "hash": ")" + service.tool_hash + "\"}}");
        const Started run(service.services);
        EXPECT_EQ(run.finished(), starter_state_failure);
        EXPECT_EQ(run.recorder->times(starter_state_failure), 1);
        EXPECT_EQ(run.starter->download_link(), closed);
    }

    // A file where the tool's folder belongs: nothing is downloaded.
    const std::string folder = report_tool_folder("3");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    ASSERT_EQ(replace_file(folder, bytes_of("in the way"), 0644), os_error::success);
    service.offer(service.tool_hash);
    const std::string before = service.peer.requests();
    const Started blocked(service.services);
    EXPECT_EQ(blocked.finished(), starter_state_failure);
    EXPECT_EQ(service.peer.requests().substr(before.size()).find("GET /tool/ZorvReport"), std::string::npos);
    EXPECT_FALSE(service.tool_ran());
}

TEST_F(ReportStarter, WithoutServiceTheInstalledToolStartsAndNothingElse) {
    const test::Sandbox home;
    {
        const Started none({});
        EXPECT_EQ(none.finished(), starter_state_failure) << "no service and no tool";
        EXPECT_TRUE(none.starter->update_url().empty());
        EXPECT_FALSE(report_tool_obtainable("3", {}));
    }
    const std::string marker = home.path("ran.txt");
    std::filesystem::create_directories(report_tool_folder("3"));
    ASSERT_EQ(replace_file(installed_tool(), bytes_of("#!/bin/sh\necho \"$0 $1\" > '" + marker + "'\n"), 0755),
              os_error::success);
    ASSERT_EQ(replace_file(installed_tool() + ".version", bytes_of("3.0\n"), 0644), os_error::success);
    EXPECT_TRUE(report_tool_obtainable("3", {}));
    EXPECT_FALSE(report_tool_obtainable("4", {}));
    const Started local({});
    ASSERT_EQ(local.finished(), starter_state_run_done);
    EXPECT_EQ(read_file(marker).value_or(""), installed_tool() + " --binary_log\n");
}

TEST_F(ReportStarter, CancelStopsTheDownloadAndFails) {
    const test::Sandbox home;
    // About 400 KiB served in 4 KiB pieces every 50 ms: the download lasts long enough to be cancelled.
    const ReportService service(home, 400 * 1024);
    service.offer(service.tool_hash, "slow/tool/ZorvReport");
    const Started run(service.services);
    ASSERT_TRUE(test::eventually([&] { return run.starter->state() == starter_state_downloading_update; }));
    run.starter->cancel();
    EXPECT_EQ(run.finished(), starter_state_failure);
    EXPECT_FALSE(std::filesystem::exists(installed_tool()));
    EXPECT_FALSE(service.tool_ran());
    // A failed run may start again.
    run.starter->reset();
    EXPECT_EQ(run.starter->state(), starter_state_ready);
}

}  // namespace
}  // namespace zorv
