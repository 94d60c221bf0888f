#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "downloader/engine/model/network.file_download.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::HttpPeer;
using test::Sandbox;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

std::string sha1sum(const std::string& path, bool upper = false) {
    std::string digest = test::output_of({"sha1sum", path}).substr(0, 40);
    if (upper) {
        std::ranges::transform(digest, digest.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    return digest;
}

/// Counts what the downloader tells and checks that the end comes once, after `Done`.
class CountingSink final : public IFileDownloaderEventSink {
public:
    std::atomic<int> starts = 0;
    std::atomic<int> progress = 0;
    std::atomic<int> ends = 0;
    std::atomic<std::int64_t> last_received = -1;
    bool refuse = false;

    void DownloadStart(IFileDownloader& /*sender*/, std::int64_t /*length*/, bool& accept) override {
        ++starts;
        accept = !refuse;
    }
    void DownloadProgress(IFileDownloader& /*sender*/, std::int64_t /*length*/, std::int64_t received) override {
        ++progress;
        last_received = received;
    }
    void DownloadEnd(IFileDownloader& sender, bool success, std::int64_t /*length*/,
                     std::int64_t /*received*/) override {
        EXPECT_TRUE(sender.Waitobject().is_set());
        EXPECT_EQ(success, sender.Success());
        ++ends;
    }
};

enum class PartAfter { gone, unchanged, beginning_of_content };

struct Case {
    std::string_view what;
    std::string path;                 // on the peer
    std::optional<std::string> part;  // what ".part" holds before
    std::int64_t size = 0;
    bool correct_hash = false;
    bool wrong_hash = false;
    bool cancel = false;
    bool started = true;
    bool success = false;
    std::int32_t status = 0;  // 0: any
    std::string text;         // a part of `StatusText`
    std::string last_range;   // of the last GET in the peer's log; empty: no GET
    int starts = 1;
    PartAfter part_after = PartAfter::gone;
};

TEST(FileDownloader, DownloadsResumesChecksAndRefuses) {
    const Sandbox home;
    const HttpPeer peer(home);
    const std::string content = random_bytes(300'000, 1);
    const std::string other = random_bytes(300'000, 2);
    const std::string served = peer.write("f.bin", content);
    const std::string wrong_hash = sha1sum(home.write("x", "x"));
    const test::TestCertificate certificate = test::make_test_certificate(home.root());
    const test::OpenSslServer self_signed(certificate);
    const std::string from_resume_point = "bytes=" + std::to_string(200'000 - 1024) + "-";

    const Case cases[] = {
        {"whole file", "f.bin", {}, 300'000, true, false, false, true, true, 200, "OK", "-"},
        {"resume with 206", "f.bin", content.substr(0, 200'000), 0, true, false, false, true, true, 206, "",
         from_resume_point},
        {"a server that ignores Range", "noranges/f.bin", content.substr(0, 200'000), 0, true, false, false, true, true,
         200, "", from_resume_point},
        {"changed content", "f.bin", other.substr(0, 200'000), 0, true, false, false, true, true, 200, "", "-", 2},
        {"a cut connection",
         "cut/f.bin",
         {},
         0,
         false,
         false,
         false,
         true,
         false,
         request_error_status,
         "",
         "-",
         1,
         PartAfter::beginning_of_content},
        {"404", "status/404/f.bin", content.substr(0, 5000), 0, false, false, false, true, false, 404, "Not Found", "-",
         1, PartAfter::unchanged},
        {"wrong size",
         "f.bin",
         {},
         300'001,
         false,
         false,
         false,
         true,
         false,
         200,
         "Download finished but size (300000) differs from expected size (300001).",
         "-",
         1,
         PartAfter::beginning_of_content},
        {"wrong hash",
         "f.bin",
         {},
         0,
         false,
         true,
         false,
         true,
         false,
         200,
         "Download finished but hash (" + sha1sum(served) + ") mismatch.",
         "-",
         1,
         PartAfter::beginning_of_content},
        {"cancel on a silent server",
         "silent/f.bin",
         {},
         0,
         false,
         false,
         true,
         true,
         false,
         0,
         "User cancelled",
         "-",
         1,
         PartAfter::unchanged},
        {"redirect to file://",
         "to/" + url_encode_ansi("file:///etc/passwd"),
         {},
         0,
         false,
         false,
         false,
         false,
         false,
         request_error_status,
         "not http or https",
         "",
         0,
         PartAfter::unchanged},
        {"self-signed certificate",
         self_signed.url("f.bin"),
         {},
         0,
         false,
         false,
         false,
         false,
         false,
         request_error_status,
         "certificate",
         "",
         0,
         PartAfter::unchanged},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = home.path("out/" + std::to_string(++number) + ".bin");
        home.write("out/" + std::to_string(number) + ".bin", "the old target");
        if (c.part) {
            home.write("out/" + std::to_string(number) + ".bin.part", *c.part);
        }
        const std::string log_before = peer.requests();

        const auto downloader = new_file_downloader();
        const auto sink = std::make_shared<CountingSink>();
        downloader->RegisterSink(sink);
        downloader->set_TryResume(true);
        downloader->set_target_size(c.size);
        downloader->set_target_hash(c.correct_hash ? sha1sum(served, true) : c.wrong_hash ? wrong_hash : "");
        std::atomic<int> completions = 0;
        const std::string address = c.path.starts_with("https:") ? c.path : peer.url(c.path);
        EXPECT_EQ(downloader->DownloadToFile(address, target,
                                             [&](IFileDownloader&, auto, auto, auto, const auto&) { ++completions; }),
                  c.started);
        if (c.cancel) {
            EXPECT_TRUE(test::eventually([&] { return peer.requests().find("GET /silent/") != std::string::npos; }));
            EXPECT_TRUE(downloader->CancelDownload());
        }
        ASSERT_TRUE(downloader->Waitobject().wait(60s));
        EXPECT_TRUE(test::eventually([&] { return completions == 1; }));
        EXPECT_EQ(sink->ends, 1);
        EXPECT_EQ(sink->starts, c.starts);
        EXPECT_FALSE(downloader->Downloading());

        EXPECT_EQ(downloader->Success(), c.success) << downloader->StatusText();
        if (c.status != 0) {
            EXPECT_EQ(downloader->StatusCode(), c.status);
        }
        EXPECT_NE(downloader->StatusText().find(c.text), std::string::npos) << downloader->StatusText();
        const std::optional<std::string> result = read_file(target);
        const std::optional<std::string> part = read_file(target + ".part");
        if (c.success) {
            EXPECT_TRUE(result == content);
            EXPECT_FALSE(part) << "a finished download leaves no .part file";
            EXPECT_EQ(sink->last_received, 300'000);
        } else {
            EXPECT_EQ(result, "the old target");
            switch (c.part_after) {
                case PartAfter::gone:
                    ADD_FAILURE() << "a failed download keeps its .part file";
                    break;
                case PartAfter::unchanged:
                    EXPECT_EQ(part.value_or(""), c.part.value_or(""));
                    break;
                case PartAfter::beginning_of_content:
                    ASSERT_TRUE(part);
                    EXPECT_FALSE(part->empty());
                    EXPECT_TRUE(content.starts_with(*part));
                    break;
            }
        }
        const std::string log = peer.requests().substr(log_before.size());
        const std::size_t get = log.rfind("GET ");
        if (c.last_range.empty()) {
            EXPECT_EQ(get, std::string::npos) << log;
        } else {
            ASSERT_NE(get, std::string::npos) << log;
            const std::string line = log.substr(get, log.find('\n', get) - get);
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), c.last_range) << log;
        }
    }
}

TEST(FileDownloader, StreamsStatesAndRefusals) {
    const Sandbox home;
    const HttpPeer peer(home);
    const std::string content = random_bytes(50'000, 3);
    peer.write("s.vtt", content);

    const auto downloader = new_file_downloader();
    EXPECT_FALSE(downloader->CancelDownload()) << "nothing runs";
    downloader->set_user_agent_present(EuserAgentPreset::user_agent_firefox);
    ASSERT_TRUE(downloader->DownloadToStream(peer.url("s.vtt"), nullptr, nullptr));
    ASSERT_TRUE(downloader->Waitobject().wait(60s));
    pollfd ready{downloader->WaitHandle(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    EXPECT_TRUE(downloader->Success()) << downloader->StatusText();
    ASSERT_NE(downloader->DataStream(), nullptr);
    auto* memory = dynamic_cast<TMemoryStream*>(downloader->DataStream());
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->text() == content);
    EXPECT_TRUE(downloader->FileName().empty());

    // The caller's stream is left open and filled from its start.
    TMemoryStream mine(bytes_of("stale bytes that are longer than nothing"));
    EXPECT_TRUE(test::eventually([&] { return downloader->Init(); }));
    EXPECT_FALSE(downloader->Waitobject().is_set());
    ASSERT_TRUE(downloader->DownloadToStream(peer.url("s.vtt"), &mine, nullptr));
    ASSERT_TRUE(downloader->Waitobject().wait(60s));
    EXPECT_TRUE(mine.text() == content);
    EXPECT_EQ(downloader->DataStream(), &mine);
    EXPECT_NE(peer.requests().find("GET /s.vtt 200"), std::string::npos);

    // A start handler refuses: no transfer, and the end is told once.
    const auto sink = std::make_shared<CountingSink>();
    sink->refuse = true;
    downloader->RegisterSink(sink);
    EXPECT_TRUE(test::eventually([&] { return !downloader->Downloading(); }));
    const std::string log_before = peer.requests();
    EXPECT_FALSE(downloader->DownloadToStream(peer.url("s.vtt"), nullptr, nullptr));
    EXPECT_TRUE(downloader->Waitobject().is_set());
    EXPECT_FALSE(downloader->Success());
    EXPECT_EQ(sink->ends, 1);
    EXPECT_EQ(peer.requests().substr(log_before.size()).find("GET"), std::string::npos);

    // A cancelled downloader takes no further download.
    sink->refuse = false;
    ASSERT_TRUE(downloader->DownloadToStream(peer.url("silent/s.vtt"), nullptr, nullptr));
    EXPECT_TRUE(downloader->CancelDownload());
    ASSERT_TRUE(downloader->Waitobject().wait(60s));
    EXPECT_EQ(downloader->StatusText(), "User cancelled");
    EXPECT_FALSE(downloader->Init());
    EXPECT_FALSE(downloader->DownloadToStream(peer.url("s.vtt"), nullptr, nullptr));

    EXPECT_EQ(new_file_downloader()->GetDownloadSize(peer.url("s.vtt")), 50'000);
    EXPECT_THROW((void)new_file_downloader()->GetDownloadSize("ftp://127.0.0.1/"), EHttpError);
}

TEST(FileDownloader, UserAgentPresets) {
    EXPECT_EQ(user_agent_text(EuserAgentPreset::user_agent_none), "");
    EXPECT_EQ(user_agent_text(EuserAgentPreset::user_agent_iexplore),
              "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0)");
    EXPECT_EQ(user_agent_text(static_cast<EuserAgentPreset>(8)), "");
}

}  // namespace
}  // namespace zorv
