#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/platform/whole_file.hpp"
#include "libs/install/install_engine.client.hpp"
#include "tests/libs/install/engine_processes.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// The engine downloads from Python's HTTP server, driven through the program's client.
class EngineDownload : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string folder = sandbox.make_folder("sock");
        ::chmod(folder.c_str(), 0700);
        client = std::make_shared<TInstallerClient>(TInstallerClientSetup{
            .engine = test::build_dir + "/bin/zorv_install_engine",
            .launcher = {"/usr/bin/env"},
            .socket_folder = folder,
            .folder_owner = ::geteuid(),
        });
        // Held for the whole case: its operations and their observers share one engine.
        hold = client->hold_engine();
        ASSERT_TRUE(client->start_server(*hold));
        ASSERT_TRUE(client->connect_pipe(*hold));
        sandbox.write("site/file", content);
        sandbox.write("site/a b", content);
    }

    // The observer once the download ended.
    std::shared_ptr<IRemoteOperationObserver> download(const std::string& path, bool can_resume) {
        std::string id;
        EXPECT_EQ(client->download(*hold, id, server.url(path), target, can_resume, {{"Referer", "http://127.0.0.1/"}}),
                  EOperation_result::opres_pending);
        std::shared_ptr<IRemoteOperationObserver> operation;
        EXPECT_TRUE(client->get_remote_op(*hold, id, operation));
        EXPECT_TRUE(operation->wait_completed(120000));
        return operation;
    }

    // The engine, and whatever it still runs, ends with the case, pass or fail.
    void TearDown() override {
        if (!client) {
            return;
        }
        hold.reset();
        (void)test::end_process_trees(
            [id = client->connect_id()](const TprocessInfo& process) { return test::has_argument(process, id); });
    }

    std::string log() const {
        try {
            return sandbox.read("site/requests.log");
        } catch (const std::exception&) {
            return {};
        }
    }

    test::Sandbox sandbox{"download"};
    const std::string content = test::random_bytes(5000, 7);
    test::LocalServer server{{test::python, test::source_dir + "/tests/support/http_peer.py", sandbox.path("site")}};
    std::string target = sandbox.path("out/sub/file");
    std::shared_ptr<TInstallerClient> client;
    std::optional<TInstallerHold> hold;
};

TEST_F(EngineDownload, FetchesAndResumesWhereTheOldEndMatches) {
    auto operation = download("file", false);
    EXPECT_EQ(operation->error(), 0U);
    EXPECT_EQ(operation->params("http_code"), "200");
    EXPECT_NE(operation->report().find("TARGET_PATH:" + target), std::string::npos);
    EXPECT_TRUE(sandbox.read("out/sub/file") == content);
    EXPECT_NE(log().find("GET /file 200"), std::string::npos);

    sandbox.write("out/sub/file", content.substr(0, 3000));
    operation = download("file", true);
    EXPECT_EQ(operation->error(), 0U);
    EXPECT_TRUE(sandbox.read("out/sub/file") == content);
    EXPECT_NE(log().find("GET /file 206 bytes=952-"), std::string::npos) << log();
    EXPECT_EQ(operation->report().find("WARNING"), std::string::npos);
}

TEST_F(EngineDownload, RestartsWhenTheOldContentDiffersOrRangesAreIgnored) {
    for (const std::string path : {"file", "noranges/file"}) {
        SCOPED_TRACE(path);
        std::string changed = content.substr(0, 3000);
        changed[2000] ^= 1;
        sandbox.write("out/sub/file", path == "file" ? changed : content.substr(0, 3000));
        const auto operation = download(path, true);
        EXPECT_EQ(operation->error(), 0U);
        EXPECT_TRUE(sandbox.read("out/sub/file") == content);
        EXPECT_NE(operation->report().find("WARNING: Resume download failed. Restarting full download"),
                  std::string::npos);
    }
}

TEST_F(EngineDownload, FailuresEndWithTheirCodes) {
    auto operation = download("status/404/file", false);
    EXPECT_EQ(operation->error(), 404U);
    EXPECT_EQ(operation->params("http_code"), "404");
    operation = download("cut/file", false);
    EXPECT_EQ(operation->error(), 1231U);
    EXPECT_NE(operation->report().find("ERROR CLIENT: "), std::string::npos);
    // The address keeps its escapes.
    operation = download("a%20b", false);
    EXPECT_EQ(operation->error(), 0U);
    EXPECT_NE(log().find("GET /a%20b 200"), std::string::npos) << log();
}

TEST_F(EngineDownload, CancelEndsAStalledTransfer) {
    std::string id;
    ASSERT_EQ(client->download(*hold, id, server.url("silent/file"), target, false, {}),
              EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(*hold, id, operation));
    EXPECT_TRUE(test::eventually([&] {
        operation->wait_completed(0);
        return operation->started() && log().find("GET /silent/file") != std::string::npos;
    }));
    EXPECT_TRUE(operation->user_cancel());
    EXPECT_TRUE(operation->wait_completed(120000));
    EXPECT_EQ(operation->error(), 1235U);
}

TEST_F(EngineDownload, APausedDownloadStopsGrowingAndGoesOnWhenResumed) {
    const std::string big = test::random_bytes(256 * 1024, 9);
    sandbox.write("site/big", big);
    std::string id;
    ASSERT_EQ(client->download(*hold, id, server.url("slow/big"), target, false, {}), EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(*hold, id, operation));
    ASSERT_TRUE(test::eventually([&] {
        operation->wait_completed(0);
        return operation->cur_value() > 16 * 1024;
    }));
    ASSERT_TRUE(operation->pause());
    EXPECT_TRUE(operation->wait_paused(10000));
    // What was in flight when the pause arrived may still land; after that nothing grows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto size_now = [&] { return std::filesystem::file_size(target); };
    const auto paused_at = size_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(size_now(), paused_at);
    EXPECT_FALSE(operation->completed());
    ASSERT_TRUE(operation->resume());
    EXPECT_TRUE(operation->wait_completed(120000));
    EXPECT_EQ(operation->error(), 0U);
    EXPECT_TRUE(sandbox.read("out/sub/file") == big);
}

TEST_F(EngineDownload, InstallListsEndWithTheirPhasesCodes) {
    const std::string hash = test::output_of({"sha1sum", sandbox.path("site/file")}).substr(0, 40);
    const std::string log = sandbox.path("actions.log");
    const auto action = [&](std::string_view word) {
        return "install /bin/sh -c \"echo " + std::string(word) + " >> " + log + "\"";
    };
    const auto item = [&](const std::string& link, std::string file_hash, std::string ok, std::string ko) {
        TInstallItem each;
        each.download_link = link.empty() ? std::string() : server.url(link);
        each.file_hash = std::move(file_hash);
        each.target_path = target;
        each.ok_action = std::move(ok);
        each.ko_action = std::move(ko);
        return each;
    };
    // A server whose certificate nobody trusts: the item must fail before anything is written.
    const test::OpenSslServer untrusted(test::make_test_certificate(sandbox.make_folder("tls")));
    const auto install = [&](const TInstallItems& items) {
        std::string id;
        EXPECT_EQ(client->install(*hold, id, items), EOperation_result::opres_pending);
        std::shared_ptr<IRemoteOperationObserver> operation;
        EXPECT_TRUE(client->get_remote_op(*hold, id, operation));
        EXPECT_TRUE(operation->wait_completed(120000));
        return operation;
    };
    struct Case {
        std::string name;
        TInstallItems items;
        std::uint32_t code;
        std::string actions;
        bool unchecked = false;  // refused for want of a SHA-1, before any connection
    };
    const std::vector<Case> cases = {
        {"installed", {item("file", hash, action("1"), ""), item("", "", action("2"), "")}, 0, "2\n1\n"},
        {"preparation",
         {[&] {
             auto each = item("file", hash, "", "");
             each.pre_action = "install /bin/false";
             return each;
         }()},
         1,
         ""},
        {"missing", {item("status/404/file", hash, action("ok"), action("ko"))}, 2, "ko\n"},
        {"wrong hash", {item("file", std::string(40, '0'), "", "")}, 2, ""},
        {"plain http without a hash", {item("file", "", "", "")}, 2, "", true},
        {"a hash that is no SHA-1", {item("file", hash.substr(0, 32), "", "")}, 2, "", true},
        {"https without a hash",
         {[&] {
             auto each = item("", "", "", action("ko"));
             each.download_link = untrusted.url("file");
             return each;
         }()},
         2,
         "ko\n",
         true},
        {"untrusted server",
         {[&] {
             auto each = item("", hash, "", "");
             each.download_link = untrusted.url("file");
             return each;
         }()},
         2,
         ""},
        {"finishing", {item("file", hash, "install /bin/false", "")}, 4, ""},
        {"both", {item("status/404/file", hash, "", "install /bin/false")}, 6, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        sandbox.write("out/sub/file", "old");
        std::filesystem::remove(log);
        const auto operation = install(each.items);
        EXPECT_EQ(operation->error(), each.code) << operation->report();
        EXPECT_EQ(operation->report().find("(file hash required)") != std::string::npos, each.unchecked)
            << operation->report();
        EXPECT_EQ(sandbox.read("out/sub/file") == content, each.code == 0 || each.code == 4);
        if (each.code != 0 && each.code != 4) {
            EXPECT_EQ(sandbox.read("out/sub/file"), "old");
        }
        EXPECT_EQ(std::filesystem::exists(log) ? sandbox.read("actions.log") : "", each.actions);
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
}

}  // namespace
}  // namespace zorv
