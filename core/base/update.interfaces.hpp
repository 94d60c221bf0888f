#pragma once

// The update contracts and the process-wide update bundle. The online services implement the bundle.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/core_interfaces.log.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

// The ordinals are stored in settings and given on the command line.
ZORV_ENUM(TAutoUpdateRules, std::uint8_t, "update.interfaces", UpdateRule_EachStart, UpdateRule_Daily,
          UpdateRule_Weekly, UpdateRule_Monthly, UpdateRule_OnceAVersion, UpdateRule_Never, UpdateRule_FullAuto);
ZORV_ENUM(TVersionStatus, std::uint8_t, "update.interfaces", version_internal, version_alpha, version_beta, version_rc,
          version_release);
using TVersionSet = EnumSet<TVersionStatus, std::uint8_t>;
ZORV_ENUM(EOnlineBundleStatus, std::uint8_t, "update.interfaces", obs_ready, obs_checking_update, obs_net_error,
          obs_update_available, obs_preupdating, obs_downloading, obs_postupdating, obs_updating_failed,
          obs_updating_success, obs_updating_shutdown, obs_uptodate, obs_updatecheck_ignored);
ZORV_ENUM(EUpdateCheckFlavor, std::uint8_t, "update.interfaces", updatecheck_automatic, updatecheck_lang_pack,
          updatecheck_engine, updatecheck_software);
ZORV_ENUM(EUpdateFlavor, std::uint8_t, "update.interfaces", update_langpack, update_enginepack, update_new_version);
using EUpdateFlavors = EnumSet<EUpdateFlavor, std::uint8_t>;

/// What each rule does, in English, as the settings offer it.
[[nodiscard]] std::string_view update_rule_help_text(TAutoUpdateRules rule) noexcept;

/// One version that the update server offers.
class IAvailableVersion {
public:
    virtual ~IAvailableVersion() = default;
    [[nodiscard]] virtual std::string version() const = 0;
    [[nodiscard]] virtual std::string version_flavor() const = 0;
    [[nodiscard]] virtual std::string download_link() const = 0;
};

class IOnlineBundle;

/// Told of each change of a bundle's status, outside the bundle's lock; raising makes the bundle cancel.
class IOnlineBundleNotifier {
public:
    virtual ~IOnlineBundleNotifier() = default;
    virtual void status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) = 0;
};

/// The update bundle: checks, downloads and installs updates.
class IOnlineBundle : public IObjectWithLog {
public:
    [[nodiscard]] virtual EOnlineBundleStatus Status() const = 0;
    [[nodiscard]] virtual std::int64_t data_size_current() const = 0;
    [[nodiscard]] virtual std::int64_t data_size_total() const = 0;
    [[nodiscard]] virtual int file_count() const = 0;
    [[nodiscard]] virtual int file_index() const = 0;
    [[nodiscard]] virtual std::int64_t recv_data_current() const = 0;
    [[nodiscard]] virtual std::int64_t recv_data_total() const = 0;
    [[nodiscard]] virtual float current_percent() const = 0;
    [[nodiscard]] virtual float total_percent() const = 0;
    [[nodiscard]] virtual TAutoUpdateRules Rules() const = 0;
    virtual void set_Rules(TAutoUpdateRules rules) = 0;
    [[nodiscard]] virtual bool ElevationRequired() const = 0;
    [[nodiscard]] virtual EUpdateFlavors update_flavors() const = 0;
    [[nodiscard]] virtual TVersionSet version_map() const = 0;
    virtual void set_version_map(TVersionSet map) = 0;
    [[nodiscard]] virtual EUpdateCheckFlavor check_flavor() const = 0;
    [[nodiscard]] virtual std::string download_link() const = 0;
    [[nodiscard]] virtual std::string machine_id() const = 0;
    [[nodiscard]] virtual std::string machine_uid() const = 0;
    [[nodiscard]] virtual std::string target_directory() const = 0;
    virtual void set_target_directory(std::string_view folder) = 0;
    [[nodiscard]] virtual bool include_langs() const = 0;
    virtual void set_include_langs(bool include) = 0;
    virtual void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) = 0;
    virtual void done() = 0;
    virtual bool reset() = 0;
    virtual bool have_release_notes(std::string& html_notes) = 0;
    virtual bool have_update(std::shared_ptr<IAvailableVersion>& version) = 0;
    virtual bool start_check_update_avail(EUpdateCheckFlavor flavor) = 0;
    virtual void cancel() = 0;
    virtual bool resume() = 0;
    virtual bool start_update() = 0;
    virtual bool is_search_advised(TAutoUpdateRules rules, TVersionSet map, bool do_set) = 0;
};

using TOnlineBundleFactory = std::function<std::shared_ptr<IOnlineBundle>()>;

/// The process's bundle. While there is none, `factory` (when given) makes it, once it answers one; null until then.
/// Called from the main thread.
[[nodiscard]] std::shared_ptr<IOnlineBundle> online_bundle_instance(const TOnlineBundleFactory& factory = {});

}  // namespace zorv
