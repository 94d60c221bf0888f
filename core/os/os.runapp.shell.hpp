#pragma once

// Programs started the way a desktop starts them: a document or address opened with its program, a program run with
// root's rights after the system's prompt, a shell command. A wait object follows the started process to its end.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

enum class eProcessTermState : std::uint8_t {
    ptsRunning,
    ptsExited,
    ptsKilled,
    ptsDumped,
    ptsStopped,
    ptsInvalid,
    ptsError,
};

class IRunWait;

/// Why the system's prompt for root's rights did not run the program it was given.
enum class EElevationFailure : std::uint8_t {
    none,          ///< no prompt was asked, or the program ran: its own exit code tells the rest
    tool_missing,  ///< pkexec is not installed
    no_authority,  ///< no polkit authority answers (polkitd does not run)
    no_agent,      ///< the desktop session has no authentication agent to ask the user
    dismissed,     ///< the user cancelled the prompt
    refused,       ///< the user is not allowed the rights
    failed,        ///< pkexec refused for another reason (it says which)
};

/// pkexec's outcome from its exit code and what it printed: 126 is a cancel, 127 one of its refusals, told apart by
/// its words; any other code is the program's own.
[[nodiscard]] EElevationFailure pkexec_failure(int exit_code, std::string_view printed);

/// Told once, when the process has ended (or at once, when it had already ended).
class IRunTerminationEvent {
public:
    virtual ~IRunTerminationEvent() = default;
    /// True when `terminated` must run on the main thread.
    [[nodiscard]] virtual bool synchronized() = 0;
    virtual void terminated(const std::shared_ptr<IRunWait>& wait) = 0;
};

/// Wait results: 0 the process has ended, 1 timed out.
class IRunWait {
public:
    virtual ~IRunWait() = default;

    /// The process's exit code once it ended, or the error of a failed launch (1223 when the user dismissed the
    /// prompt for rights, 5 when they were refused).
    [[nodiscard]] virtual std::uint32_t exit_code() const = 0;
    [[nodiscard]] virtual eProcessTermState state() const = 0;
    [[nodiscard]] virtual bool elevated() const = 0;
    /// A descriptor that is readable once the process has ended; 0 without a process.
    [[nodiscard]] virtual std::uint64_t handle() const = 0;
    [[nodiscard]] virtual std::string command_line() const = 0;
    [[nodiscard]] virtual std::string working_folder() const = 0;
    [[nodiscard]] virtual bool running() = 0;
    [[nodiscard]] virtual std::vector<std::string> Args() const = 0;
    /// All bits set waits without limit; `idle` is called between slices of 20 ms.
    virtual std::uint8_t wait_for_exit(std::uint32_t timeout_ms, const std::function<void()>& idle) = 0;
    /// Kills a process that this program started as the same user; false for an elevated one, which the user may
    /// not signal, and once it has ended.
    virtual bool terminate(std::uint32_t exit_code) = 0;
    virtual void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> event) = 0;
    /// The redirected output; false when there is none. After an elevated start, the error output holds what the
    /// prompt printed (its first 4 KiB) unless it went to a file.
    virtual bool read_stdout(std::string& value) = 0;
    virtual bool read_stderr(std::string& value) = 0;
    /// Why an elevated start's program did not run, once the process has ended.
    [[nodiscard]] virtual EElevationFailure elevation_failure() const { return EElevationFailure::none; }
    /// The exit code of the prompt or of the program, as it ended; -1 before the end and after a failed launch.
    [[nodiscard]] virtual int raw_exit_code() const { return -1; }
};

/// Elevated: through pkexec (or at once when this program is root). Otherwise an executable file is run and anything
/// else is opened with xdg-open. Standard input is /dev/null. With `through_cmd` standard output and error go to
/// "srun_" files of the temporary folder (0600), deleted with the wait. `hidden` and `parent` have no use here.
/// A failed launch gives false and still a wait, in `ptsError`; empty arguments give no wait.
bool shell_execute_args(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args, std::string_view folder,
                        bool elevated, bool through_cmd, bool hidden, std::uint64_t parent = 0);
/// The command line is cut into arguments first.
bool shell_execute_cmdline(std::shared_ptr<IRunWait>& wait, std::string_view cmdline, std::string_view folder,
                           bool elevated, bool through_cmd, bool hidden, std::uint64_t parent = 0);
bool shell_execute_notify(std::string_view cmdline, std::string_view folder, bool elevated, bool through_cmd,
                          bool hidden, std::shared_ptr<IRunTerminationEvent> completion, std::uint64_t parent = 0);
/// Runs `command` with /bin/sh -c.
bool shell_execute_powershell(std::shared_ptr<IRunWait>& wait, std::string_view command, std::string_view folder,
                              bool elevated, bool redirect, bool hidden, std::uint64_t parent = 0);
/// Follows a running process of the caller's user whose file is named `exe_name`.
bool attach_running_process(std::string_view exe_name, std::shared_ptr<IRunWait>& wait);

/// Ends this program (and any process named `kill_exe`), runs the setup with root's rights, waits for it, deletes
/// it and starts this program again. Nothing is written to disk.
bool run_elevated_restart_script(std::string_view setup_path, std::string_view setup_params, std::string_view kill_exe);
/// The same for the program `own_path` running as `own_pid`.
bool launch_restart_script(pid_t own_pid, std::string_view own_path, std::string_view setup_path,
                           std::string_view setup_params, std::string_view kill_exe);

}  // namespace zorv
