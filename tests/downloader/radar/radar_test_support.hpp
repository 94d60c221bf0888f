#pragma once

// What the radar's tests share: the private system they run in, a proxy configuration of their own, and a main
// window that records what the radar tells it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloader/radar/radar.interfaces.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

/// True when the program runs in a mount namespace of its own with a private /dev/shm, a private anchors folder and
/// bundle, and "media.zorv.test" for 127.0.0.1 in /etc/hosts; it needs root.
[[nodiscard]] bool private_system_ready();
inline constexpr std::string_view media_host = "media.zorv.test";

/// Writes the user's lumoproxy.conf with free ports; the listening port.
int write_proxy_config(const Sandbox& sandbox, const std::string& extra_members = {});

/// The window's side of the radar, as a record.
class RecordingWindow final : public IRadarGuiInterface {
public:
    void DoRadarModeChange(ERadarModeState state) override;
    void DoRadarMediaFound(const std::shared_ptr<IDownloadItemToParse>& item) override;
    void DoRadarBlacklistUrls(const std::vector<std::string>& urls) override;

    [[nodiscard]] std::vector<ERadarModeState> states();
    [[nodiscard]] std::vector<std::string> found_urls();
    /// Waits until the last announced state is `state`.
    bool wait_for(ERadarModeState state, std::chrono::milliseconds limit = std::chrono::seconds(60));
    /// Keeps the radar's thread in the announcement of `state` for `pause` once it is recorded, as a busy window would.
    void hold_after(ERadarModeState state, std::chrono::milliseconds pause);

private:
    std::optional<std::pair<ERadarModeState, std::chrono::milliseconds>> hold_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ERadarModeState> states_;
    std::vector<std::string> found_;
};

}  // namespace zorv::test
