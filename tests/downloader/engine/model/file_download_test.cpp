#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "core/platform/descriptor.hpp"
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

enum class PartAfter { gone, unchanged, beginning_of_content, emptied };

struct Case {
    std::string_view what;
    std::string path;                 // on the peer, or a whole address
    std::optional<std::string> part;  // what ".part" holds before
    std::int64_t size = 0;
    enum class Hash { none, right, wrong } hash = Hash::none;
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
    const std::string content = test::random_bytes(300'000, 1);
    const std::string other = test::random_bytes(300'000, 2);
    const std::string served = peer.write("f.bin", content);
    const std::string wrong_hash = sha1sum(home.write("x", "x"));
    const test::TestCertificate certificate = test::make_test_certificate(home.root());
    const test::OpenSslServer self_signed(certificate);
    const std::string from_resume_point = "bytes=" + std::to_string(200'000 - 1024) + "-";
    using enum Case::Hash;

    const Case cases[] = {
        {.what = "whole file",
         .path = "f.bin",
         .size = 300'000,
         .hash = right,
         .success = true,
         .status = 200,
         .text = "OK",
         .last_range = "-"},
        {.what = "resume with 206",
         .path = "f.bin",
         .part = content.substr(0, 200'000),
         .hash = right,
         .success = true,
         .status = 206,
         .last_range = from_resume_point},
        {.what = "a server that ignores Range",
         .path = "noranges/f.bin",
         .part = content.substr(0, 200'000),
         .hash = right,
         .success = true,
         .status = 200,
         .last_range = from_resume_point},
        {.what = "changed content",
         .path = "f.bin",
         .part = other.substr(0, 200'000),
         .hash = right,
         .success = true,
         .status = 200,
         .last_range = "-",
         .starts = 2},
        {.what = "a .part longer than the changed content",
         .path = "f.bin",
         .part = other + other.substr(0, 500),
         .hash = right,
         .success = true,
         .status = 200,
         .last_range = "-",
         .starts = 2},
        {.what = "a cut connection",
         .path = "cut/f.bin",
         .status = request_error_status,
         .last_range = "-",
         .part_after = PartAfter::beginning_of_content},
        {.what = "404",
         .path = "status/404/f.bin",
         .part = content.substr(0, 5000),
         .status = 404,
         .text = "Not Found",
         .last_range = "-",
         .part_after = PartAfter::unchanged},
        {.what = "wrong size",
         .path = "f.bin",
         .size = 300'001,
         .status = 200,
         .text = "Download finished but size (300000) differs from expected size (300001).",
         .last_range = "-",
         .part_after = PartAfter::beginning_of_content},
        {.what = "wrong hash",
         .path = "f.bin",
         .hash = wrong,
         .status = 200,
         .text = "Download finished but hash (" + sha1sum(served) + ") mismatch.",
         .last_range = "-",
         .part_after = PartAfter::beginning_of_content},
        {.what = "cancel on a silent server",
         .path = "silent/f.bin",
         .cancel = true,
         .text = "User cancelled",
         .last_range = "-",
         .part_after = PartAfter::unchanged},
        {.what = "cancel during the header request of a restart",
         .path = "headonce/f.bin",
         .part = other.substr(0, 200'000),
         .cancel = true,
         .text = "User cancelled",
         .last_range = from_resume_point,
         .part_after = PartAfter::emptied},
        {.what = "redirect to file://",
         .path = "to/" + url_encode_ansi("file:///etc/passwd"),
         .started = false,
         .status = request_error_status,
         .text = "not http or https",
         .starts = 0,
         .part_after = PartAfter::unchanged},
        {.what = "self-signed certificate",
         .path = self_signed.url("f.bin"),
         .started = false,
         .status = request_error_status,
         .text = "certificate",
         .starts = 0,
         .part_after = PartAfter::unchanged},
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
        downloader->set_target_hash(c.hash == right ? sha1sum(served, true) : c.hash == wrong ? wrong_hash : "");
        std::atomic<int> completions = 0;
        const std::string address = c.path.starts_with("https:") ? c.path : peer.url(c.path);
        EXPECT_EQ(downloader->DownloadToFile(address, target,
                                             [&](IFileDownloader&, auto, auto, auto, const auto&) { ++completions; }),
                  c.started);
        if (c.cancel) {
            const std::string get = "GET /" + c.path.substr(0, c.path.find('/') + 1);
            EXPECT_TRUE(test::eventually([&] { return peer.requests().find(get) != std::string::npos; }));
            if (c.part_after == PartAfter::emptied) {
                // The peer logs the GET as its answer begins: the restart comes once the body has been compared.
                EXPECT_TRUE(test::eventually([&] { return read_file(target + ".part") == std::string(); }));
            }
            EXPECT_TRUE(downloader->CancelDownload());
        }
        // A cancel ends the download well before a silent server's 30 s stall timeout would.
        ASSERT_TRUE(downloader->Waitobject().wait(c.cancel ? 15s : 60s));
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
                case PartAfter::emptied:
                    EXPECT_EQ(part, std::string());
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

// The header request that starts a download ends on a cancel from another thread, also when the server is silent.
TEST(FileDownloader, CancelEndsTheStartOnASilentServer) {
    const Sandbox home;
    const HttpPeer peer(home);
    peer.write("g.bin", test::random_bytes(10'000, 4));
    const auto first = new_file_downloader();
    ASSERT_TRUE(first->DownloadToStream(peer.url("headonce/g.bin"), nullptr, nullptr));
    ASSERT_TRUE(first->Waitobject().wait(60s));
    ASSERT_TRUE(first->Success()) << first->StatusText();

    const auto downloader = new_file_downloader();
    std::atomic<bool> started = true;
    std::thread caller([&] { started = downloader->DownloadToStream(peer.url("headonce/g.bin"), nullptr, nullptr); });
    EXPECT_TRUE(test::eventually([&] { return downloader->Downloading(); }));
    EXPECT_TRUE(downloader->CancelDownload());
    EXPECT_TRUE(downloader->Waitobject().wait(15s));  // well before the 30 s stall timeout
    caller.join();
    EXPECT_FALSE(started);
    EXPECT_TRUE(downloader->Waitobject().is_set());
    EXPECT_EQ(downloader->StatusText(), "User cancelled");
    EXPECT_FALSE(downloader->Success());
}

// A downloader dropped by its owner during a download finishes it and ends on its worker thread, which never joins
// itself.
TEST(FileDownloader, DroppedDuringADownloadEndsOnItsWorker) {
    const Sandbox home;
    const HttpPeer peer(home);
    peer.write("h.bin", test::random_bytes(40'000, 5));
    std::atomic<int> ends = 0;
    std::weak_ptr<IFileDownloader> watch;
    {
        auto downloader = new_file_downloader();
        watch = downloader;
        ASSERT_TRUE(downloader->DownloadToStream(peer.url("slow/h.bin"), nullptr,
                                                 [&](IFileDownloader& sender, auto, auto, auto, const auto&) {
                                                     EXPECT_TRUE(sender.Success());
                                                     ++ends;
                                                 }));
    }
    EXPECT_TRUE(test::eventually([&] { return ends == 1 && watch.expired(); }));
}

TEST(FileDownloader, StreamsStatesAndRefusals) {
    const Sandbox home;
    const HttpPeer peer(home);
    const std::string content = test::random_bytes(50'000, 3);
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
    // Once the last download's end notifications are told: the sink would hear that end otherwise.
    EXPECT_TRUE(downloader->Init());
    downloader->RegisterSink(sink);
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

    // A private server is trusted through the extra anchor only.
    const Sandbox tls_home("tls");
    const test::TestCertificate certificate = test::make_test_certificate(tls_home.root());
    const HttpPeer secure(tls_home, certificate);
    secure.write("s.vtt", content);
    const auto private_download = new_file_downloader();
    EXPECT_FALSE(private_download->DownloadToStream(secure.url("s.vtt"), nullptr, nullptr));
    EXPECT_EQ(private_download->StatusCode(), request_error_status);
    EXPECT_TRUE(private_download->Init());
    private_download->set_ca_file(certificate.certificate);
    ASSERT_TRUE(private_download->DownloadToStream(secure.url("s.vtt"), nullptr, nullptr));
    ASSERT_TRUE(private_download->Waitobject().wait(60s));
    EXPECT_TRUE(private_download->Success()) << private_download->StatusText();
    EXPECT_EQ(private_download->GetDownloadSize(secure.url("s.vtt")), 50'000);

    EXPECT_EQ(new_file_downloader()->GetDownloadSize(peer.url("s.vtt")), 50'000);
    EXPECT_THROW((void)new_file_downloader()->GetDownloadSize("ftp://127.0.0.1/"), EHttpError);
}

/// A start handler that cancels its own download.
class CancellingSink final : public IFileDownloaderEventSink {
public:
    std::atomic<int> ends = 0;
    void DownloadStart(IFileDownloader& sender, std::int64_t /*length*/, bool& /*accept*/) override {
        EXPECT_TRUE(sender.CancelDownload());
    }
    void DownloadProgress(IFileDownloader& /*sender*/, std::int64_t /*length*/, std::int64_t /*received*/) override {}
    void DownloadEnd(IFileDownloader& /*sender*/, bool success, std::int64_t /*length*/,
                     std::int64_t /*received*/) override {
        EXPECT_FALSE(success);
        ++ends;
    }
};

TEST(FileDownloader, CancelWhileStarting) {
    const Sandbox home;
    const HttpPeer peer(home);
    peer.write("s.vtt", test::random_bytes(5'000, 4));

    // Cancelled by its start handler: no transfer, no file, one end with "User cancelled".
    const auto downloader = new_file_downloader();
    const auto sink = std::make_shared<CancellingSink>();
    downloader->RegisterSink(sink);
    const std::string target = home.path("out/s.vtt");
    EXPECT_FALSE(downloader->DownloadToFile(peer.url("s.vtt"), target, nullptr));
    EXPECT_TRUE(downloader->Waitobject().is_set());
    EXPECT_EQ(sink->ends, 1);
    EXPECT_EQ(downloader->StatusText(), "User cancelled");
    EXPECT_FALSE(downloader->Downloading());
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(peer.requests().find("GET "), std::string::npos) << peer.requests();

    // A server that takes the connection and never answers the HEAD request: the cancel ends the start.
    const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string mute = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/s.vtt";
    const auto waiting = new_file_downloader();
    auto started = std::async(std::launch::async, [&] { return waiting->DownloadToStream(mute, nullptr, nullptr); });
    EXPECT_TRUE(test::eventually([&] { return waiting->CancelDownload(); }));
    ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(started.get());
    EXPECT_EQ(waiting->StatusText(), "User cancelled");
    EXPECT_FALSE(waiting->Downloading());
}

TEST(FileDownloader, UserAgentPresets) {
    EXPECT_EQ(user_agent_text(EuserAgentPreset::user_agent_none), "");
    EXPECT_EQ(user_agent_text(EuserAgentPreset::user_agent_iexplore),
              "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0)");
    EXPECT_EQ(user_agent_text(static_cast<EuserAgentPreset>(8)), "");
}

}  // namespace
}  // namespace zorv
