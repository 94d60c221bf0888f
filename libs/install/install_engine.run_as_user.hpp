#pragma once

// Programs that the engine starts for the user instead of as root: a new session with the caller's groups and ids,
// each change checked, no descriptor of the engine, and the environment of the caller's process. When any step fails
// nothing runs; there is no fallback to root.

#include <optional>
#include <string>
#include <vector>

#include "core/os/ipc.interfaces.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

struct TEngineCaller;

namespace install_engine {

/// The environment of the peer's process, as that process started: nothing unless the peer is the caller's user and,
/// when the caller has a process, that process, and the process is still the same once its environment is read.
[[nodiscard]] std::optional<std::vector<std::string>> peer_environment(const TEngineCaller& caller,
                                                                       const TPipePeer& peer);
/// The environment of the caller's process, read now; empty without one.
[[nodiscard]] std::vector<std::string> caller_environment(const TEngineCaller& caller);

/// Starts `file` with `arguments` (argv[0] is added) in `folder` as the caller with exactly `environment`; does not
/// wait. The error of the first step that failed, else 0.
OsError shell_execute_as_desktop_user(const TEngineCaller& caller, const std::string& file,
                                      const std::vector<std::string>& arguments, const std::string& folder,
                                      std::vector<std::string> environment);

/// Whether the engine has administrator rights.
[[nodiscard]] bool is_admin_member();

}  // namespace install_engine

}  // namespace zorv
