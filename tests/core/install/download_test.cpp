#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/install/install_engine.client.hpp"
#include "core/platform/whole_file.hpp"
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
        ASSERT_TRUE(client->start_server());
        ASSERT_TRUE(client->connect_pipe());
        sandbox.write("site/file", content);
        sandbox.write("site/a b", content);
    }

    // The observer once the download ended.
    std::shared_ptr<IRemoteOperationObserver> download(const std::string& path, bool can_resume) {
        std::string id;
        EXPECT_EQ(client->download(id, server.url(path), target, can_resume, {{"Referer", "http://127.0.0.1/"}}),
                  EOperation_result::opres_pending);
        std::shared_ptr<IRemoteOperationObserver> operation;
        EXPECT_TRUE(client->get_remote_op(id, operation));
        EXPECT_TRUE(operation->wait_completed(120000));
        return operation;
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
    ASSERT_EQ(client->download(id, server.url("silent/file"), target, false, {}), EOperation_result::opres_pending);
    std::shared_ptr<IRemoteOperationObserver> operation;
    ASSERT_TRUE(client->get_remote_op(id, operation));
    EXPECT_TRUE(test::eventually([&] {
        operation->wait_completed(0);
        return operation->started() && log().find("GET /silent/file") != std::string::npos;
    }));
    EXPECT_TRUE(operation->user_cancel());
    EXPECT_TRUE(operation->wait_completed(120000));
    EXPECT_EQ(operation->error(), 1235U);
}

}  // namespace
}  // namespace zorv
