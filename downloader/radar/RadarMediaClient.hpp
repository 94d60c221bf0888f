#pragma once

// The radar's controller. It checks that the proxy's files are in place and that the proxy's own certificate
// authority is trusted by the browsers (Chromium's NSS databases; the system bundle, which other programs read, is
// wanted but not needed), has it trusted after the user's consent (the install engine for the system bundle,
// `certutil` as the user for NSS), starts the proxy through the control client, has it switch the desktop's proxy to
// itself, and polls the proxy's stored traffic for the traffic classifier. Every state change and found item goes to
// the main window, from any thread and never under a lock.
//
// The desktop's proxy settings are only ever put back through the restore journal of the system proxy
// configurator, so a change that the user made while the radar was off survives.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/task_group.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/platform/event.hpp"
#include "downloader/radar/proxy.api_client.hpp"
#include "downloader/radar/radar.interfaces.hpp"
#include "downloader/radar/radar.interfaces.records.hpp"
#include "libs/install/install_engine.client.hpp"

namespace zorv {

/// Where the radar looks and whom it asks. Empty members take the user's and the program's own.
struct TRadarSetup {
    Tproxy_api_client_setup proxy;
    std::string proxy_folder;         ///< empty: the user's proxy folder
    std::string installation_folder;  ///< the installed "res" and "templates"; empty: the program's data folder
    std::shared_ptr<IInstallerClient> installer;  ///< empty: the program's shared install engine client
    ISystemProxyConfiguratorRef system_proxy;     ///< empty: a new configurator on the user's journal
    std::chrono::seconds install_timeout{60};
};

/// The port that the proxy started from `proxy_folder` listens on first: the first slot of its configuration file's
/// "listen_list", or 8120.
[[nodiscard]] std::int32_t configured_proxy_port(const std::string& proxy_folder);

/// The address through which this program reaches the proxy listening on `slot`, as "http://HOST:PORT": a
/// wildcard slot ("", "0.0.0.0", "::") is reached on the loopback of its family, an IPv6 address is bracketed, and
/// any other host is used as it stands, so a proxy listening only on ::1 is reached there.
[[nodiscard]] std::string proxy_address_of(const TListenSlot& slot);

/// The proxy's files, relative to the proxy folder, in the order they are checked.
[[nodiscard]] const std::vector<std::string>& radar_proxy_files();

class TRadarMediaClient final : public IRadarMediaClient,
                                public IUrlDigger,
                                public iproxy_api_notification_client,
                                public TInterfacedObjectWithLog,
                                public std::enable_shared_from_this<TRadarMediaClient> {
public:
    static constexpr std::int32_t proxy_port = 8120;
    static constexpr std::string_view ca_subject = "Zorv Downloader Proxy";
    static constexpr std::chrono::milliseconds poll_pause{500};
    static constexpr std::chrono::milliseconds installer_tick{250};
    static constexpr std::uint32_t shutdown_kill_delay_ms = 15000;
    static constexpr std::uint32_t peek_size = 4194304;

    TRadarMediaClient(const std::shared_ptr<IRadarGuiInterface>& agui, TRadarSetup setup);
    ~TRadarMediaClient() override;

    // IRadarMediaClient
    [[nodiscard]] ERadarModeState radar_state() const override;
    [[nodiscard]] iproxy_api_client_ref api() const override { return FApi; }
    [[nodiscard]] std::vector<ISiteSpecificsRef> SiteSpecifics() const override;
    bool proxy_check_cert() override;
    bool proxy_check_files() override;
    /// True when the install was started or nothing was to do; its end arrives as `radar_ready` or
    /// `radar_install_error`.
    bool proxy_start_install() override;
    void launch_proxy() override;
    void shutdown_proxy() override;
    void clear_gui() override;
    void update_site_rules_from_settings() override;
    [[nodiscard]] TRadarInstallReport install_report() const override;

    // IUrlDigger
    [[nodiscard]] ILogGroupRef lognode() const override { return log_group(); }
    void add_dig_request(const TDigURLData& dig) override;

    // iproxy_api_notification_client
    void OnProxyApiConnected(iproxy_api_client& api) override;
    void OnProxyApiDisconnected(iproxy_api_client& api) override;
    void OnProxyApiConnectFailed(iproxy_api_client& api) override;
    void OnProxyCommandDone(iproxy_api_client& api, const tproxy_command_header& header, const TBytes& data) override;

    /// The first missing file's full path, when one is missing.
    bool proxy_check_files(std::string& missing);
    /// The classifier that reads the proxy's replies; without one the traffic is polled and left alone.
    void set_traffic_classifier(IRadarTrafficClassifierRef classifier);
    /// Hands on what a classifier found; the digs and purges are sent before the next client list. A client is purged
    /// only when no dig of it is queued or running. `finished_dig` is the tag of the peek that the findings answered.
    void queue_digs_and_purges(const std::vector<TDigURLData>& digs, const std::vector<std::uint32_t>& uids,
                               std::optional<std::uint64_t> finished_dig = std::nullopt);
    /// At the program's end, after `shutdown_proxy`: waits until the proxy has ended.
    bool wait_for_proxy_end(std::chrono::milliseconds timeout);
    /// The certificate authority's file.
    [[nodiscard]] std::string certificate_file() const;
    /// Chromium's NSS databases of this user: each existing one of ~/.pki/nssdb and the XDG data folder's pki/nssdb.
    [[nodiscard]] static std::vector<std::string> chromium_databases();

    /// Builds what needs the object's own reference; `new_radar_media_client` calls it.
    void init();

private:
    /// `damaged`: an unavailable radar is told as a damaged installation.
    void set_radar_state(ERadarModeState state, bool damaged = true);
    [[nodiscard]] std::shared_ptr<IRadarGuiInterface> gui() const;
    [[nodiscard]] std::optional<std::string> located(const std::string& relative) const;
    void install_certificate_authority(const std::stop_token& stop);
    /// The install engine's client: the setup's, or the program's shared one.
    [[nodiscard]] std::shared_ptr<IInstallerClient> installer_client();
    bool start_installer_client(const std::shared_ptr<IInstallerClient>& client, const TInstallerHold& hold);
    void report_install_error(EOperation_result result);
    /// Ends the running install in error for `problem`: it may be started again as soon as the window shows it. The
    /// commands that trust the authority by hand come with it when `offer_commands`.
    void fail_install(std::string problem, bool offer_commands = true);
    /// The system's part of the install failed for `problem`: the radar still runs where the browsers trust the
    /// authority, and the install ends in error elsewhere.
    void system_trust_failed(std::string problem);
    [[nodiscard]] bool browsers_trust() const;
    /// Why the install engine did not start, for the user; the log gets the same with the exit code.
    [[nodiscard]] std::string engine_start_problem(IInstallerClient& client);
    [[nodiscard]] std::string manual_commands() const;
    void finish_install(const std::shared_ptr<IRemoteOperationObserver>& operation);
    void poll_loop(const std::stop_token& own, const std::stop_token& radar);
    bool send_next_dig();
    bool send_purge_list();
    void deliver(const TRadarFindings& findings);
    void present(const TRadarFindings& findings);
    void restore_system_proxy();
    void recover_system_proxy();

    TRadarSetup Fsetup;
    std::string Fproxy_folder;
    ISystemProxyConfiguratorRef FsystemProxy;
    Tproxy_api_client_ref FApi;
    std::shared_ptr<IInstallerClient> Finstaller;
    std::mutex Finstaller_lock;
    std::string Finstaller_operation_id;
    /// Why the last start of the install engine failed, for the user.
    std::string Fstart_problem;
    std::int64_t Finstaller_operation_timestamp = 0;

    mutable std::shared_mutex Fmrew;
    std::weak_ptr<IRadarGuiInterface> Fgui;
    ERadarModeState Fradar_state = ERadarModeState::radar_initial_state;
    std::vector<std::uint32_t> Fpurge_list;
    std::vector<TDigURLData> Fdig_list;
    /// Digs whose peek is in flight, by the tag that the proxy echoes.
    std::map<std::uint64_t, TDigURLData> Fdig_current;
    std::uint64_t Fnext_tag = 1;
    bool Fpoll_running = false;
    bool Finstall_running = false;
    /// Counts the installs started, so that an ended one does not clear the flag of the next.
    std::uint64_t Finstall_round = 0;
    /// Set by `shutdown_proxy`: a late connection is told to end instead of being switched on.
    bool Fshutting_down = false;
    TRadarInstallReport Finstall_report;
    IRadarTrafficClassifierRef Fclassifier;
    TEvent Fpoll_event{TEvent::Reset::manual, false};
    /// Ends the poll loop of the current run.
    std::stop_source Fpoll_stop;

    TaskGroup Fthreads;
};
using TRadarMediaClientRef = std::shared_ptr<TRadarMediaClient>;

/// The radar of the main window `agui`, with its log below the process's root ("Radar Logs").
[[nodiscard]] TRadarMediaClientRef new_radar_media_client(const std::shared_ptr<IRadarGuiInterface>& agui,
                                                          TRadarSetup setup = {});

}  // namespace zorv
