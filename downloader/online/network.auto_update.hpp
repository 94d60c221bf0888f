#pragma once

// The update bundle: decides from the user's rule whether a check is due, asks the update server through a signed
// request, reads its answer into a list of install items, records the outcome in a small state file and tells one
// notifier of every state change. Without an update server or a key nothing is sent and no state file is written.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/task_group.hpp"
#include "core/base/update.interfaces.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/net/network.services.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/os/utils.object_reference.hpp"
#include "downloader/online/zorv.online.client.hpp"
#include "libs/install/install_engine.client.hpp"
#include "libs/install/install_engine.interfaces.hpp"

namespace zorv {

/// An INI text held in memory: sections of ordered key=value lines.
class TMemIni {
public:
    [[nodiscard]] static TMemIni parse(std::string_view text);
    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::string read(std::string_view section, std::string_view key, std::string_view fallback) const;
    [[nodiscard]] bool has(std::string_view section, std::string_view key) const;
    void write(std::string_view section, std::string_view key, std::string_view value);

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> FSections;
};

/// The kernel's three numbers, "6.1.0-18-amd64" giving "6", "1" and "0"; what is missing stays "0". The online
/// requests send them as the system's version.
[[nodiscard]] std::array<std::string, 3> kernel_numbers();

/// Sets one field of an online request.
using TRequestFieldSetter = std::function<void(std::string_view name, std::string_view value)>;
/// The fields that tell computers apart: "ComputerUID" (16 upper-case hexadecimal digits), "HwUUID" when the system
/// shows one, and "ComputerName".
void add_computer_fields(const TRequestFieldSetter& set);
/// The fields that describe the system: "os_major", "os_minor", "os_build" (the kernel's numbers), "os_sp_major" and
/// "os_sp_minor" ("0"), "os_name", "os_arch" and "os_platform".
void add_system_fields(const TRequestFieldSetter& set);

/// What the install thread needs of the action registry, which lies above this library: the program fills it in
/// once, at start. Without it every non-empty action text fails, so nothing is installed half-way.
struct TItemActionHooks {
    /// Runs an item's action text with `item` as the current install item; true unless an action failed.
    std::function<bool(std::string_view actions, const TInstallItem& item, const ILogGroupRef& group)> perform;
    /// Ends the program the normal way, after an "auto_update" action has handed over to the install engine.
    std::function<void()> shutdown_application;
};
void set_item_action_hooks(TItemActionHooks hooks);

/// Action words that the install engine doesn't know; an elevated list that uses one is refused.
[[nodiscard]] std::optional<std::string> elevated_unknown_verb(const TInstallItems& items);
/// The list as the install engine gets it: "installer" is sent as "install_full", and a first item without a target
/// loses its link.
[[nodiscard]] TInstallItems elevated_install_list(TInstallItems items);

/// Reads a size value of an answer: a leading "~" marks it approximate; anything but an integer is 0.
[[nodiscard]] std::int64_t read_size_value(std::string_view text, bool& approximate);

class TOnlineBundle : public IOnlineBundle,
                      public TInterfacedObjectWithLog,
                      public std::enable_shared_from_this<TOnlineBundle> {
public:
    /// `services` names the update server and its keys; `exe` the running program (may be null).
    TOnlineBundle(std::shared_ptr<IExeVersion> exe, TServiceConfig services);
    ~TOnlineBundle() override;

    /// The state file of `product_id` below the user's application-data folder.
    [[nodiscard]] static std::string state_path_of(std::int32_t product_id);
    /// Deletes the state file.
    static void delete_local(std::int32_t product_id);

    // IObjectWithLog, through the logging base.
    [[nodiscard]] ILogGroupRef log_group() const override { return TInterfacedObjectWithLog::log_group(); }
    bool log_group_init(ILogGroupRef& group, const ILogGroupRef& parent) override;
    bool log_group_init(ILogGroupRef& group, std::string_view group_id, const ILogGroupRef& parent) override;
    bool have_log_group(ILogGroupRef& group) const override;
    bool log_group_assign(const ILogGroupRef& source, ELogGroupAssignMode mode) override;
    bool log_group_assign(const std::shared_ptr<IObjectWithLog>& source, ELogGroupAssignMode mode) override;
    bool AddLog(Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) override;
    bool AddLog(Tlog_kind kind, std::string_view format, FormatArgs params, const ILogCategoryRef& category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                const ILogCategoryRef& category) override;
    [[nodiscard]] std::string log_generate_report(bool html) const override;
    using TInterfacedObjectWithLog::AddLog;

    // IOnlineBundle
    [[nodiscard]] EOnlineBundleStatus Status() const override;
    [[nodiscard]] std::int64_t data_size_current() const override;
    [[nodiscard]] std::int64_t data_size_total() const override;
    [[nodiscard]] int file_count() const override;
    [[nodiscard]] int file_index() const override;
    [[nodiscard]] std::int64_t recv_data_current() const override;
    [[nodiscard]] std::int64_t recv_data_total() const override;
    [[nodiscard]] float current_percent() const override;
    [[nodiscard]] float total_percent() const override;
    [[nodiscard]] TAutoUpdateRules Rules() const override { return FRules; }
    void set_Rules(TAutoUpdateRules rules) override;
    [[nodiscard]] bool ElevationRequired() const override;
    [[nodiscard]] EUpdateFlavors update_flavors() const override;
    [[nodiscard]] TVersionSet version_map() const override { return Fversion_map; }
    void set_version_map(TVersionSet map) override;
    [[nodiscard]] EUpdateCheckFlavor check_flavor() const override { return Fcheck_flavor; }
    [[nodiscard]] std::string download_link() const override;
    [[nodiscard]] std::string machine_id() const override;
    [[nodiscard]] std::string machine_uid() const override;
    [[nodiscard]] std::string target_directory() const override { return Ftarget_directory; }
    void set_target_directory(std::string_view folder) override;
    [[nodiscard]] bool include_langs() const override { return Finclude_langs; }
    void set_include_langs(bool include) override { Finclude_langs = include; }
    void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) override;
    void done() override;
    bool reset() override;
    bool have_release_notes(std::string& html_notes) override;
    bool have_update(std::shared_ptr<IAvailableVersion>& version) override;
    bool start_check_update_avail(EUpdateCheckFlavor flavor) override;
    void cancel() override;
    /// Both start the install of an available update on a thread of its own; false in any other state.
    bool resume() override;
    bool start_update() override;
    bool is_search_advised(TAutoUpdateRules rules, TVersionSet map, bool do_set) override;

    /// A copy of the install list: entry 0 is the answer's base item.
    [[nodiscard]] std::vector<TInstallItem> install_list() const;
    /// The request, once the first check made it.
    [[nodiscard]] std::shared_ptr<INetRequest> request() const;
    /// The install engine's client for lists that need root; the program's shared one unless set.
    void set_installer_client(std::shared_ptr<IInstallerClient> client);
    /// Blocks until no answer is being handled; for callers that must see the outcome of a check.
    void wait_idle();
    /// For the program's end: cancels an install that is still being prepared or downloaded, and joins the install
    /// threads, so that the follow-up steps of one that the "auto_update" action ended the program for still
    /// finish. False when work still ran after `limit`.
    bool end_install(std::chrono::milliseconds limit);

protected:
    virtual std::string update_state_path();
    /// Makes the request on the first check only; true when it did.
    virtual bool init();
    virtual bool must_check_update(TAutoUpdateRules rule, const TMemIni& state);
    virtual void store_check_response(TMemIni& state);
    virtual std::string update_url();

    [[nodiscard]] const std::shared_ptr<INetRequest>& online_request() const noexcept { return FOnlineReq; }

private:
    class TRequestNotifier;
    friend class TRequestNotifier;

    bool set_status(EOnlineBundleStatus status);
    bool switch_status(std::initializer_list<EOnlineBundleStatus> allowed, EOnlineBundleStatus status);
    bool is_check_due();
    void request_status_changed(INetRequest& request, ENetRequestStatus status);
    EOnlineBundleStatus read_check_answer();
    void perform_after_check(EOnlineBundleStatus status);
    void save_check_state();
    void clear_install_state();
    /// The translation fields of the check, from the program's translation parser.
    void set_translation_params();
    /// Moves an available update to `obs_preupdating` under the lock, so that only one install starts.
    bool claim_install(bool clear_cancel);
    void run_install();
    void internal_run_update();
    void run_update_elevated();
    /// Downloads one item beside its target and puts it in place; false after a logged failure.
    bool download_item(std::size_t index, const std::string& session);
    bool run_item_actions(std::string_view actions, const TInstallItem& item);
    void delete_pending_old_files();
    [[nodiscard]] bool cancelled() const;

    mutable std::recursive_mutex FSync;
    TServiceConfig FServices;
    TAutoUpdateRules FRules = TAutoUpdateRules::UpdateRule_EachStart;
    EUpdateCheckFlavor Fcheck_flavor = EUpdateCheckFlavor::updatecheck_automatic;
    std::string Ftarget_directory;
    bool Finclude_langs = false;
    EUpdateFlavors Fupdate_flavors;
    EOnlineBundleStatus FStatus = EOnlineBundleStatus::obs_ready;
    std::weak_ptr<IOnlineBundleNotifier> FNotifier;
    /// Tells when the notifier's object ends, when it is a component.
    std::unique_ptr<TComponentFreeNotifier> Fnotifier_free;
    std::shared_ptr<IExeVersion> FExe;
    bool FCancel = false;
    bool Fupdate_already_checked = false;
    std::vector<TInstallItem> Finstall_list;
    bool Frequire_elevation = false;
    std::int64_t Fdata_size_total = 0;
    std::int64_t Frecv_data_current = 0;
    std::int64_t Frecv_data_total = 0;
    std::int32_t FFile_index = -1;
    std::int64_t FDownloaded_so_far = 0;
    bool FPreop_failed = false;
    bool Fdownload_failed = false;
    bool Fpostop_failed = false;
    /// Replaced files still to delete.
    std::vector<std::string> Fmess;
    std::string Fdownload_link;
    std::string Fmachine_id, Fmachine_uid, Fproduct_name, Fproduct_category, Fproduct_version, Fproduct_flavor;
    std::array<std::int64_t, 4> FSearchTimeStamp{};
    TVersionSet Fversion_map;
    std::shared_ptr<INetRequest> FOnlineReq;
    std::shared_ptr<IInstallerClient> FInstaller;
    std::shared_ptr<TRequestNotifier> FRequestNotifier;
    std::mutex FIdleLock;
    std::condition_variable FIdle;
    int FBusy = 0;
    /// The installs; last, so that they end before the other members go.
    TaskGroup FInstallThreads;
};

}  // namespace zorv
