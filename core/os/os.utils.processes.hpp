#pragma once

// Running processes by id, their executables, and the top-level windows of processes on the X11 display. Searches
// see only the caller's own user's processes. Without a display the window lists are empty.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/os/os.sysinfos.hpp"

namespace zorv {

/// 0xFFFFFFFF: no process.
inline constexpr std::uint32_t no_process_id = 0xFFFFFFFF;

struct TWindowThreadInfo {
    std::uint64_t wnd = 0;
    std::uint32_t processID = 0;
    std::uint32_t threadID = 0;  ///< not known on X11: 0
};

/// A process that exists and is no zombie.
[[nodiscard]] bool process_exists(std::uint32_t pid);
/// The executable of a process, without " (deleted)"; empty for one of another user or that has gone.
[[nodiscard]] std::string get_process_image_path(std::uint32_t pid);
[[nodiscard]] std::string get_process_path_legacy(std::uint32_t pid);
/// Always true: the path is read from /proc.
[[nodiscard]] bool bind_query_full_process_image_name();
/// The file name of the entry's executable; empty for process 0.
[[nodiscard]] std::string process_entry_name(const TprocessInfo& entry);
/// The caller's own user's processes.
[[nodiscard]] std::vector<TprocessInfo> own_user_processes();

/// Top-level windows from the top of the stacking order.
[[nodiscard]] std::vector<TWindowThreadInfo> list_process_windows(std::uint32_t pid);
[[nodiscard]] std::vector<TWindowThreadInfo> list_processes_windows(std::span<const std::uint32_t> pids);
/// Asks a window to close as its close button does (WM_DELETE_WINDOW); false without a display.
bool request_window_close(std::uint64_t window);

/// Gives the process runner the process list, the windows and the recorded versions of this library.
void install_os_runapp_services();

}  // namespace zorv
