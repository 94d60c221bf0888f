#pragma once

// The work behind the engine's file commands. Each answers the end code of its operation.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_interfaces.remote_operation.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

struct TEngineCaller;
using TCallerSession = std::optional<std::vector<std::string>>;

namespace install_engine {

/// 4294967295 for an empty path, 87 for a relative one.
[[nodiscard]] OsError delete_path(const std::string& path, const TEngineCaller& caller);
/// Copies or moves the operation's source to its target, with its options as parameters ("fail_if_exist";
/// "replace_existing", "copy_allowed", "delay_until_reboot" for a move, the last one ending with 50).
[[nodiscard]] OsError copy_path(IRemoteOperationPerformer& operation, const TEngineCaller& caller, bool move);

/// Downloads the operation's source into its target ("can_resume", headers as "_hdr_" parameters): 0 for a status
/// from 200 to 299, else the status; 1231 for a broken transfer, 1235 when cancelled.
[[nodiscard]] OsError download_path(IRemoteOperationPerformer& operation, const TEngineCaller& caller);

/// Where setups are copied before they run.
inline constexpr std::string_view setup_cache_dir = "/var/cache/zorv_install_engine";
/// Copies a setup that root may run into a fresh folder of root's alone under `setup_cache_dir`, so that nobody can
/// change it between the checks and the run. Outside root's folders only a regular file of root or the caller that
/// nobody else may write is taken (5 otherwise).
[[nodiscard]] OsError private_setup_copy(const std::string& setup, const TEngineCaller& caller, std::string& copy);
/// Removes such a copy with its folder; nothing for an empty path.
void remove_private_copy(const std::string& copy);
/// Waits up to `timeout_ms` for the processes of `owner` whose program is exactly `path`, then kills the rest when
/// asked; the number found.
int stop_processes_by_path(std::string_view path, uid_t owner, std::uint32_t timeout_ms, bool kill);
/// Stops the program (the operation's target), runs the setup (its source) as root from a private copy with
/// "installer_params", deletes the setup after a success and starts the program again as the caller, in `session`.
/// The setup's exit code or the error that kept it from running.
[[nodiscard]] OsError run_update(IRemoteOperationPerformer& operation, const TEngineCaller& caller,
                                 const TCallerSession& session);

/// Runs the install list in the operation's blob: 0, 1 when a preparation failed, else 2 for a failed download plus
/// 4 for a failed finishing action.
[[nodiscard]] OsError run_install(IRemoteOperationPerformer& operation, const TEngineCaller& caller);

/// Trusts the certificate in the operation's source file in the store that its target names ("ROOT"), after removing
/// the one whose subject holds "cert_cname", or else the file's own. The file is read with the caller's rights and
/// parsed before the store changes. 0, 2 for an unknown store, else the error of the failed step (never 0).
[[nodiscard]] OsError install_certificate(IRemoteOperationPerformer& operation, const TEngineCaller& caller);
/// Removes from the target's store the certificate in the source file, or, when the source names no readable file,
/// the first that this user added whose subject holds the source's text. 0, 2 for an unknown store, else the error.
[[nodiscard]] OsError remove_certificate(IRemoteOperationPerformer& operation, const TEngineCaller& caller);

}  // namespace install_engine

}  // namespace zorv
