#pragma once

// Programs that the engine starts for the user instead of as root: a new session with the caller's groups and ids,
// each change checked, no descriptor of the engine, and the environment of the caller's process. When any step fails
// nothing runs; there is no fallback to root.

#include <string>
#include <vector>

#include "core/platform/os_error.hpp"

namespace zorv {

struct TEngineCaller;

namespace install_engine {

/// The environment of the caller's process, as it was when that process started; empty without one.
[[nodiscard]] std::vector<std::string> caller_environment(const TEngineCaller& caller);

/// Starts `file` with `arguments` (argv[0] is added) in `folder` as the caller; does not wait. The error of the first
/// step that failed, else 0.
OsError shell_execute_as_desktop_user(const TEngineCaller& caller, const std::string& file,
                                      const std::vector<std::string>& arguments, const std::string& folder);

/// Whether the engine has administrator rights.
[[nodiscard]] bool is_admin_member();

}  // namespace install_engine

}  // namespace zorv
