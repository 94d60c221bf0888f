#pragma once

// The desktop's proxy settings (the GSettings schema org.gnome.system.proxy, through the `gsettings` program) and the
// object that switches them and puts them back.
//
// Reading: mode 'none' gives state flags 1, 'manual' 3, 'auto' with an autoconfiguration address 5, 'auto' without
// one 9; the https and http hosts give "https=h:p; http=h:p"; "ignore-hosts" gives the bypass list. Flags and scope
// have no counterpart and read as 0 and empty. The http proxy's user name and password ("authentication-user",
// "authentication-password"; an empty one is none) are read and written by the two functions below, apart from the
// switch: a switch never changes them and the journal never holds them, and no log line holds the password. Ftp and
// socks keys are never read or written.
//
// Writing: bit 2 gives 'manual', else bit 4 'auto' with the address, else bit 8 'auto' without one, else 'none'.
// Bypass entries are added to the user's own "ignore-hosts". Every write is read back: without a session bus
// `gsettings set` succeeds and changes nothing, so a mismatch (or a missing schema) answers false.
//
// The restore journal: right before its first switch a configurator saves the raw values of the keys it may change
// in "system_proxy.saved.json" in the proxy folder (0600, by rename, under a file lock; an existing journal is never
// overwritten, and without one nothing is switched). While the journal exists it is the initial settings of every
// configurator, in both programs. Restoring goes key by key: a key that still holds what a switch wrote (or what was
// there before it) gets the journal's value back, a key that the user changed since keeps the user's value, so no
// key is left naming the proxy; the journal is deleted once the read-back agrees.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log/log_interfaces.hpp"
#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.hpp"

namespace zorv {

/// The raw GSettings values by "schema key", as `gsettings` prints them.
using TGSettingsValues = std::map<std::string, std::string>;

/// Every key that a switch may change.
[[nodiscard]] const std::vector<std::string>& system_proxy_keys();
/// The raw values of `system_proxy_keys`; nothing when the schema is missing or `gsettings` fails.
[[nodiscard]] std::optional<TGSettingsValues> read_system_proxy_values();
/// Writes raw values in the given order and reads them back; true when all of them agree.
[[nodiscard]] bool write_system_proxy_values(const std::vector<std::pair<std::string, std::string>>& values);
/// The record of raw values.
[[nodiscard]] TSystemProxySettings system_proxy_settings_from_values(const TGSettingsValues& values);
/// The raw values that put `settings` in force over `current` (the system's values now), in writing order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> system_proxy_values_for(
    const TSystemProxySettings& settings, const TGSettingsValues& current);

bool read_system_proxy_settings(TSystemProxySettings& settings, IObjectWithLog* log = nullptr);
bool write_system_proxy_settings(const TSystemProxySettings& settings, IObjectWithLog* log = nullptr);

/// "system_proxy.saved.json" in `folder`.
[[nodiscard]] std::string system_proxy_journal_file(std::string_view folder);
[[nodiscard]] bool system_proxy_journal_exists(std::string_view folder);

class ISystemProxyConfigurator {
public:
    virtual ~ISystemProxyConfigurator() = default;

    [[nodiscard]] virtual TSystemProxySettings current_settings() = 0;
    [[nodiscard]] virtual TSystemProxySettings initial_settings() = 0;
    /// Of the current settings while applied, else of the initial ones.
    [[nodiscard]] virtual esystem_proxy_state state() = 0;
    /// Reads the settings once (from the journal while one exists); false when they were read already.
    virtual bool load_initial_settings() = 0;
    /// Without a journal does nothing and answers true; with one restores it as described above.
    virtual bool apply_initial_settings() = 0;
    /// Writes `settings` (the journal first) and reads back the current ones.
    virtual bool apply_new_settings(const TSystemProxySettings& settings) = 0;
    /// Switches to a direct connection; `as_initial` makes that what a restore keeps. The http and https hosts and
    /// ports that name a local proxy on `at_port` go back to their defaults too (none for 0); others stay as they are.
    virtual bool reset_to_direct(bool as_initial, std::int32_t at_port) = 0;
    /// The initial settings point at a local proxy ("localhost", "127.0.0.1" or "::1") on `at_port`, for http, https
    /// or both.
    [[nodiscard]] virtual bool is_initial_proxy_active(std::int32_t at_port) = 0;
    [[nodiscard]] virtual std::vector<std::string> display_active_configuration() = 0;
};
using ISystemProxyConfiguratorRef = std::shared_ptr<ISystemProxyConfigurator>;

class TSystemProxyConfigurator final : public ISystemProxyConfigurator, public TInterfacedObjectWithLog {
public:
    /// `journal_folder` holds the journal: the user's proxy folder unless a test names another.
    explicit TSystemProxyConfigurator(std::string journal_folder);
    /// Restores the initial settings when this object applied others.
    ~TSystemProxyConfigurator() override;

    [[nodiscard]] TSystemProxySettings current_settings() override;
    [[nodiscard]] TSystemProxySettings initial_settings() override;
    [[nodiscard]] esystem_proxy_state state() override;
    bool load_initial_settings() override;
    bool apply_initial_settings() override;
    bool apply_new_settings(const TSystemProxySettings& settings) override;
    bool reset_to_direct(bool as_initial, std::int32_t at_port) override;
    [[nodiscard]] bool is_initial_proxy_active(std::int32_t at_port) override;
    [[nodiscard]] std::vector<std::string> display_active_configuration() override;

private:
    /// `also` are raw values written after those of `settings`.
    bool apply_locked(const TSystemProxySettings& settings,
                      const std::vector<std::pair<std::string, std::string>>& also = {});
    /// Restores from the journal; the caller holds the journal's lock.
    bool restore_locked();
    [[nodiscard]] std::string journal() const;

    std::recursive_mutex Fsync;
    TSystemProxySettings Finitial_settings;
    TSystemProxySettings Fcurrent_settings;
    bool Fcurrent_applied = false;
    bool Floaded = false;
    std::string Fjournal_folder;
};

/// With an empty folder, the user's proxy folder.
[[nodiscard]] ISystemProxyConfiguratorRef create_system_proxy_configurator(std::string journal_folder = {});

}  // namespace zorv
