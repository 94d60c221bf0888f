#pragma once

// An update server of the tests' own, signing its answers with openssl, and a bundle that asks it.

#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloader/online/downloader.autoupdate.hpp"
#include "tests/downloader/online/signed_answers.hpp"
#include "tests/support/http_peer.hpp"

namespace zorv {
namespace {

using S = EOnlineBundleStatus;

class TestExe final : public IExeVersion {
public:
    explicit TestExe(std::string hash) : FHash(std::move(hash)) {}
    [[nodiscard]] std::string Path() const override { return "/usr/bin/zorv"; }
    [[nodiscard]] bool ThisExe() const override { return true; }
    [[nodiscard]] std::string Version() override { return "1.2.3"; }
    [[nodiscard]] std::string Hash() override { return FHash; }
    [[nodiscard]] TBytes HashBytes() override { return {}; }
    [[nodiscard]] std::int32_t ProductID() const override { return 0x2c; }
    [[nodiscard]] std::int64_t FileSize() override { return 1; }
    [[nodiscard]] ETargetPlatform Target() const override { return ETargetPlatform::targetplatform_linux64; }
    [[nodiscard]] bool IsPlatformMatch() const override { return true; }
    [[nodiscard]] bool UpToDate() const override { return true; }
    bool resolve_path() override { return false; }
    bool Refresh() override { return true; }

private:
    std::string FHash;
};

/// Records every status. Like the update dialog, it cancels the install that would follow an available update,
/// unless told to let it run; it can also cancel when a given status arrives.
class Recorder final : public IOnlineBundleNotifier {
public:
    void status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) override {
        {
            const std::lock_guard lock(FLock);
            FSeen.push_back(status);
        }
        if ((status == EOnlineBundleStatus::obs_update_available && !install) || cancel_at == status)
            bundle->cancel();
    }
    bool install = false;
    std::optional<EOnlineBundleStatus> cancel_at;
    [[nodiscard]] std::vector<EOnlineBundleStatus> seen() {
        const std::lock_guard lock(FLock);
        return FSeen;
    }

private:
    std::mutex FLock;
    std::vector<EOnlineBundleStatus> FSeen;
};

TComponentProbe probe_with(std::string engine_version, std::string ffmpeg_version = "6.0") {
    TComponentProbe probe;
    probe.download_engine = [engine_version = std::move(engine_version)]() -> std::optional<TComponentVersion> {
        if (engine_version.empty())
            return std::nullopt;
        return TComponentVersion{engine_version, "e1e1"};
    };
    probe.conversion_engine = [ffmpeg_version = std::move(ffmpeg_version)] {
        return std::optional(TComponentVersion{ffmpeg_version, "f0f0"});
    };
    probe.proxy_program = [] { return std::optional<TComponentVersion>(); };
    return probe;
}

/// A signing update server on loopback HTTPS that the bundle trusts.
struct UpdateServer {
    explicit UpdateServer(const test::Sandbox& home)
        : home(home),
          keys(home),
          certificate(test::make_test_certificate(home.make_folder("tls"))),
          peer(home, certificate) {
        std::filesystem::create_directories(peer.file("secure"));
        services.update_server = peer.url("");
        services.keys = {{"0", home.path("service.pub")}};
        services.ca_file = certificate.certificate;
    }
    void answer(const std::string& lines, std::string_view key = "service") const {
        peer.write("secure/auto_update.php",
                   signed_answer(home, lines + "signts=" + std::to_string(std::time(nullptr)) + "\n", key));
    }
    /// A signed answer with `tail` appended after the signature, where nothing vouches for it.
    void answer_with_tail(const std::string& lines, const std::string& tail) const {
        std::string text = signed_answer(home, lines + "signts=" + std::to_string(std::time(nullptr)) + "\n");
        text.insert(text.find(end_marker), tail);
        peer.write("secure/auto_update.php", text);
    }
    /// The checks the server has answered.
    [[nodiscard]] int posts() const {
        const std::string log = peer.requests();
        int count = 0;
        for (std::size_t at = log.find("POST /secure/auto_update.php 200"); at != std::string::npos;
             at = log.find("POST /secure/auto_update.php 200", at + 1)) {
            ++count;
        }
        return count;
    }
    const test::Sandbox& home;
    Keys keys;
    test::TestCertificate certificate;
    test::HttpPeer peer;
    TServiceConfig services;
};

struct Bundle {
    Bundle(TServiceConfig services, TComponentProbe probe = probe_with("2024.1"), std::string hash = "abcd")
        : bundle(std::make_shared<TZorvDownloaderOnlineBundle>(std::make_shared<TestExe>(std::move(hash)),
                                                               std::move(services), std::move(probe))),
          recorder(std::make_shared<Recorder>()) {
        bundle->RegisterNotifier(recorder);
    }
    bool check(EUpdateCheckFlavor flavor = EUpdateCheckFlavor::updatecheck_automatic) const {
        const bool sent = bundle->start_check_update_avail(flavor);
        bundle->wait_idle();
        return sent;
    }
    std::shared_ptr<TZorvDownloaderOnlineBundle> bundle;
    std::shared_ptr<Recorder> recorder;
};

}  // namespace
}  // namespace zorv
