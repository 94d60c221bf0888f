#pragma once

// One child process from start to end: its standard streams as lines, a run time-out, kills now or later, gentle
// signals, and start and stop reports. A runner can also supervise a process that already runs (`glue`).
//
// A child gets an argument vector; `command_line` is only a text for people and logs. Callbacks come on the runner's
// own threads, never under its lock, and an exception that leaves one is caught there.

#include <sys/types.h>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.remote_operation.hpp"
#include "core/base/core_interfaces.waits.hpp"

namespace zorv {

enum class ERunAppState : std::uint8_t {
    runapp_ready,       ///< configurable: never run, or reset
    runapp_error,       ///< a start or wait failed; passed on the way to the end
    runapp_initrun,     ///< a run or glue is being prepared
    runapp_running,     ///< a process is supervised
    runapp_terminated,  ///< the run is over
};

enum class ERunAppTerminationReason : std::uint8_t {
    termreason_none,
    termreason_exited,
    termreason_killed,
    termreason_timedout,
};

enum class EAppGlueResult : std::uint8_t {
    glueresult_busy,
    glueresult_appnotfound,
    glueresult_notallowed,
    glueresult_glued,
};

class IRunApp;

/// Called once a scheduled kill has done its work: 0 nothing to kill when it was scheduled, 1 the process had ended
/// after the wait, 2 a kill was sent.
using TAppShutdownProc = std::function<void(const std::shared_ptr<IRunApp>& app, std::uint8_t result)>;

/// Output lines in UTF-8 with their line ends. A chunk that ended no line gives an empty list.
class IAppStdHandleSink {
public:
    virtual ~IAppStdHandleSink() = default;
    virtual void OnStdOut(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) = 0;
    virtual void OnStdErr(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& lines) = 0;
};

/// `OnAppStarting` comes first, `OnAppStarted` only once a process exists, `OnAppStopped` last, after every output.
class IAppStartStopSink {
public:
    virtual ~IAppStartStopSink() = default;
    virtual void OnAppStarting(const std::shared_ptr<IRunApp>& app) = 0;
    virtual void OnAppStarted(const std::shared_ptr<IRunApp>& app) = 0;
    virtual void OnAppStopped(const std::shared_ptr<IRunApp>& app) = 0;
};

/// The three sinks that one object may offer.
struct TRunAppSinks {
    std::shared_ptr<IAppStdHandleSink> std_handles;
    std::shared_ptr<IAppStartStopSink> start_stop;
    std::shared_ptr<IRemoteOperationPerformer> performer;

    /// Whichever of the three `object` implements.
    template <class Object>
    [[nodiscard]] static TRunAppSinks of(const std::shared_ptr<Object>& object) {
        return {std::dynamic_pointer_cast<IAppStdHandleSink>(object),
                std::dynamic_pointer_cast<IAppStartStopSink>(object),
                std::dynamic_pointer_cast<IRemoteOperationPerformer>(object)};
    }
};

/// Setters marked "ready only" do nothing unless the state is `runapp_ready`.
class IRunApp {
public:
    virtual ~IRunApp() = default;

    [[nodiscard]] virtual std::int64_t id() const = 0;
    virtual void set_id(std::int64_t value) = 0;
    [[nodiscard]] virtual std::int64_t tag() const = 0;
    virtual void set_tag(std::int64_t value) = 0;
    /// The arguments joined by `args_to_command_line`. The setter (ready only) cuts a text by `split_command_line`.
    [[nodiscard]] virtual std::string command_line() const = 0;
    virtual void set_command_line(std::string_view value) = 0;
    [[nodiscard]] virtual bool is_running() const = 0;
    /// The child's current folder; empty is ours. Ready only.
    [[nodiscard]] virtual std::string default_dir() const = 0;
    virtual void set_default_dir(std::string_view value) = 0;
    [[nodiscard]] virtual bool is_finished() const = 0;
    /// Standard error lines are also standard output lines (default). Ready only.
    [[nodiscard]] virtual bool stderr_to_stdout() const = 0;
    virtual void set_stderr_to_stdout(bool value) = 0;
    /// Kept for callers; a child here has no window to hide. Ready only.
    [[nodiscard]] virtual bool hidden() const = 0;
    virtual void set_hidden(bool value) = 0;
    [[nodiscard]] virtual ERunAppState state() const = 0;
    /// Resets and glue searches so far.
    [[nodiscard]] virtual std::uint32_t run_count() const = 0;
    /// The file to run when that is not the first argument; a name without "/" is looked for on PATH. Ready only.
    [[nodiscard]] virtual std::string application_name() const = 0;
    virtual void set_application_name(std::string_view value) = 0;
    /// The program's own status (0 to 255) or 128 + the signal that ended it; the code given to `kill`; 1460 after
    /// the run time-out; 1235 after a cancel of the remote operation; the system error of a failed start.
    [[nodiscard]] virtual std::uint32_t exit_code() const = 0;
    [[nodiscard]] virtual bool record_stdout() const = 0;
    virtual void set_record_stdout(bool value) = 0;
    [[nodiscard]] virtual bool record_stderr() const = 0;
    virtual void set_record_stderr(bool value) = 0;
    /// Copies of the recorded lines: valid UTF-8, and as they came.
    [[nodiscard]] virtual std::vector<std::string> stdout_rec() const = 0;
    [[nodiscard]] virtual std::vector<std::string> stderr_rec() const = 0;
    [[nodiscard]] virtual std::vector<std::string> stdout_rec_utf8() const = 0;
    [[nodiscard]] virtual std::vector<std::string> stderr_rec_utf8() const = 0;
    /// Chunks become lines; without it each chunk is one line. Ready only.
    [[nodiscard]] virtual bool line_split() const = 0;
    virtual void set_line_split(bool value) = 0;
    /// The child's standard error and output are one pipe. Read when a run starts.
    [[nodiscard]] virtual bool stderr_is_stdout() const = 0;
    virtual void set_stderr_is_stdout(bool value) = 0;
    /// Running as another user has no counterpart here: false and empty, and the setters do nothing.
    [[nodiscard]] virtual bool sudo() const = 0;
    virtual void set_sudo(bool value) = 0;
    [[nodiscard]] virtual std::string sudo_password() const = 0;
    virtual void set_sudo_password(std::string_view value) = 0;
    [[nodiscard]] virtual std::string sudo_username() const = 0;
    virtual void set_sudo_username(std::string_view value) = 0;
    /// Milliseconds from the moment the process runs and `OnAppStarted` has returned; all bits set: no limit.
    [[nodiscard]] virtual std::uint32_t run_timeout() const = 0;
    virtual void set_run_timeout(std::uint32_t value) = 0;
    /// The child is killed when this process ends, however it ends: for a run whose work is worth nothing once its
    /// owner is gone. The child's own children are not covered. Read when a run starts.
    [[nodiscard]] virtual bool end_with_owner() const = 0;
    virtual void set_end_with_owner(bool value) = 0;
    /// The explicit variables. Without `merge_env` they are the child's whole environment; with none at all the
    /// child inherits ours.
    [[nodiscard]] virtual std::map<std::string, std::string> env() const = 0;
    /// Ready only. With it the child gets the explicit variables, then those of the process's environment snapshot
    /// (`get_environment(true)`) that they don't name.
    [[nodiscard]] virtual bool merge_env() const = 0;
    virtual void set_merge_env(bool value) = 0;
    /// With the program first. The setter works in any state.
    [[nodiscard]] virtual std::vector<std::string> args() const = 0;
    virtual void set_args(std::vector<std::string> value) = 0;
    [[nodiscard]] virtual std::any tag_value() const = 0;
    virtual void set_tag_value(std::any value) = 0;
    [[nodiscard]] virtual ERunAppTerminationReason term_reason() const = 0;
    /// The last started or glued process; it outlives the run.
    [[nodiscard]] virtual std::uint32_t process_id() const = 0;

    /// Waits until `OnAppStopped` of the current run has returned.
    virtual EWaitResult WaitFor(std::uint32_t timeout_ms) = 0;
    virtual void WaitAppStop(std::int64_t& senderid, std::int64_t& sendertag, ERunAppTerminationReason& reason,
                             std::uint32_t& exit_code) = 0;
    /// Writes everything to the child's standard input, blocking while its pipe is full. False when there is none.
    virtual bool write_stdin(ByteView data) = 0;
    /// Ends the child's standard input, so that it reads to an end (a secret handed over, then EOF).
    virtual bool close_stdin() = 0;
    /// Starts a ready runner: true at once when Async, else after the end, telling whether the exit code was 0.
    /// True and nothing more while a run is on; false once terminated, until `reset`.
    virtual bool run(bool Async) = 0;
    /// Supervises a process that runs already, without its output.
    virtual EAppGlueResult glue(std::uint32_t aPID, bool Async) = 0;
    /// Looks for a process of the first argument's file (and, with `match_args`, these arguments) and glues to it.
    virtual EAppGlueResult try_glue(std::span<const std::string> aargs, bool most_parent, bool match_args,
                                    bool Async) = 0;
    virtual EAppGlueResult try_glue(bool most_parent, bool match_args, bool Async) = 0;
    /// From `runapp_error` or `runapp_terminated` only: ready again, the records and codes cleared.
    virtual bool reset(bool reset_env) = 0;
    /// SIGTERM and SIGINT to the child's process group (a glued process alone).
    virtual bool GenerateCtrlBreak() = 0;
    virtual bool GenerateCtrlC() = 0;
    /// Asks the process's windows (and its direct children's) to close.
    virtual bool send_quit(bool all_subprocess) = 0;
    virtual bool GenerateAltF4(bool all_subprocess) = 0;
    /// -1 unless running; else how many messages were delivered. The messages that ask a window to close (2, 16, 18,
    /// 130) become the display's close request, once per window and message; others have no counterpart. The display
    /// queues every request and has no queue per thread, so `post` changes nothing.
    virtual std::int32_t send_messages(std::span<const std::uint32_t> msg_list, bool all_subprocess, bool post) = 0;
    /// Ends the process and its group at once and reports `aExit_code`. False unless a process runs.
    virtual bool kill(std::uint32_t aExit_code) = 0;
    /// Kills after `aDelay_ms` unless the process of this run has ended by then.
    virtual bool schedule_kill(std::uint32_t aDelay_ms, TAppShutdownProc acompletion, std::uint32_t aExit_code) = 0;
    /// Ready only (-1 otherwise): takes whichever sinks are given; the number taken.
    virtual std::int32_t register_sink(const TRunAppSinks& sinks) = 0;
    /// Any state: puts `asink` in place and gives back the one it replaces.
    virtual std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) = 0;
    /// Drops all sinks; false when the run was over already.
    virtual bool clear_sinks() = 0;
    virtual void clear_stdout_rec() = 0;
    virtual void clear_stderr_rec() = 0;
    /// Adds or replaces an explicit variable; names keep their case. The number of explicit variables.
    virtual std::int32_t add_environment(std::string_view key, std::string_view value) = 0;
    /// Appends the argument unless it is empty or present already.
    virtual bool merge_arg(std::string_view anew_arg) = 0;
    virtual std::int32_t merge_args(std::span<const std::string> argslist) = 0;

    /// SIGSTOP and SIGCONT to the process (its group when started here).
    virtual bool suspend_process() = 0;
    virtual bool resume_process() = 0;
    [[nodiscard]] virtual bool killed() const = 0;

    template <class Object>
    std::int32_t register_sink(const std::shared_ptr<Object>& object) {
        return register_sink(TRunAppSinks::of(object));
    }
};

/// The command line is cut by `split_command_line`.
[[nodiscard]] std::shared_ptr<IRunApp> new_run_app(std::string_view cmd_line, std::string_view app_name = {},
                                                   std::string_view current_dir = {});
/// The arguments are taken as they are.
[[nodiscard]] std::shared_ptr<IRunApp> new_run_app_argv(std::vector<std::string> aArgv, std::string_view app_name = {},
                                                        std::string_view current_dir = {});

/// The longest command line that a run accepts, in UTF-16 units as other systems count it.
inline constexpr std::size_t max_command_line = 32766;
/// The exit code after the run time-out.
inline constexpr std::uint32_t runapp_timeout_exit_code = 1460;

/// Joins arguments from `first` on by spaces. One that is empty or holds TAB, space, '"', '*', '?', '<', '>' or '|'
/// is put between `quote` texts with each '"' written as '\' + `quote`. Backslashes stay. Not the inverse of
/// `split_command_line`: never pass arguments through the two.
[[nodiscard]] std::string args_to_command_line(std::span<const std::string> args, std::size_t first = 0,
                                               std::string_view quote = "\"");
/// Cuts at blanks outside double quotes and drops empty pieces; a piece wrapped in quotes loses them, and inside it a
/// quote is dropped and the character after it taken as it is.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view text);
/// The text that `split_command_line` cuts back into exactly `args`: each one between quotes, its quotes doubled.
[[nodiscard]] std::string command_line_for_split(std::span<const std::string> args);
/// Same length above 0, equal first elements, and the rest equal in order or, without `in_order`, as multisets.
[[nodiscard]] bool same_args(std::span<const std::string> a, std::span<const std::string> b, bool in_order);

}  // namespace zorv
