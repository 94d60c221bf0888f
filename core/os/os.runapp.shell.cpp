#include "core/os/os.runapp.shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <future>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.types.known_folders.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/event.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {
namespace {

constexpr std::chrono::milliseconds idle_slice{20};
/// pkexec's statuses when the user dismissed its prompt, or when it refused to run the program.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;
/// What is kept of the prompt's error output: its own messages come first, the program's output after them.
constexpr std::size_t prompt_output_limit = 4096;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

/// The output files of a redirected launch, made exclusively and readable by the user alone.
struct OutputFiles {
    std::string output;
    std::string error;
    Descriptor output_file;
    Descriptor error_file;
};

std::optional<OutputFiles> make_output_files() {
    const std::string folder = known_folder_path(Tknown_folder::KF_TEMP);
    if (folder.empty()) {
        set_last_os_error(os_error::path_not_found);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        OutputFiles files;
        std::string name = folder + "srun_XXXXXX.log";
        files.output_file.reset(::mkostemps(name.data(), 4, O_CLOEXEC));
        if (!files.output_file) {
            set_last_os_error(os_error_from_errno());
            return std::nullopt;
        }
        files.output = name;
        files.error = name.substr(0, name.size() - 4) + ".err";
        files.error_file = Descriptor::open(files.error, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (files.error_file) {
            return files;
        }
        ::unlink(files.output.c_str());
    }
    return std::nullopt;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// The file that a program name or path stands for; empty when there is none.
std::string program_path(std::string_view program, std::string_view folder) {
    if (program.find('/') == std::string_view::npos) {
        // The folder is the caller's own choice, so a name may stand for a file there.
        if (const std::string local = folder.empty() ? std::string() : path_combine(folder, program);
            !local.empty() && ::access(local.c_str(), F_OK) == 0) {
            return expand_full_path(local);
        }
        return find_on_search_path(program);
    }
    const std::string path =
        program.front() == '/' || folder.empty() ? std::string(program) : path_combine(folder, program);
    return expand_full_path(path);
}

/// Reads the prompt's error output until its end or the end of the process (`process`, a pidfd), keeping its
/// beginning: a program started from the process may keep the output open for longer.
std::string read_prompt_output(int output, int process) {
    std::string kept;
    char buffer[4096];
    const auto keep = [&](ssize_t got) {
        kept.append(buffer, std::min(static_cast<std::size_t>(got), prompt_output_limit - kept.size()));
    };
    for (;;) {
        std::array<pollfd, 2> watched{{{output, POLLIN, 0}, {process, POLLIN, 0}}};
        if (poll_descriptors(watched, no_timeout) < 0) {
            return kept;
        }
        if (watched[0].revents != 0) {
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got > 0) {
                keep(got);
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return kept;
        }
        if (watched[1].revents != 0) {
            // What the process wrote before its end is there already; its children's output is not waited for.
            (void)::fcntl(output, F_SETFL, O_NONBLOCK);
            for (ssize_t got = 0; (got = ::read(output, buffer, sizeof buffer)) > 0;) {
                keep(got);
            }
            return kept;
        }
    }
}

void notify_on_main_thread_if_asked(const std::shared_ptr<IRunTerminationEvent>& event,
                                    const std::shared_ptr<IRunWait>& wait) {
    const auto call = [&] { call_guarded("terminated", [&] { event->terminated(wait); }); };
    const auto main_thread = runapp_services().run_in_main_thread;
    if (main_thread && event->synchronized()) {
        main_thread(call);
    } else {
        call();
    }
}

class TRunWait final : public IRunWait, public std::enable_shared_from_this<TRunWait> {
public:
    TRunWait(std::vector<std::string> args, std::string_view folder, std::string stdout_file, std::string stderr_file,
             bool elevated)
        : Fargs(std::move(args)),
          Fworking_folder(folder),
          Fstdout_file(std::move(stdout_file)),
          Fstderr_file(std::move(stderr_file)),
          Felevated(elevated) {}

    ~TRunWait() override {
        for (const std::string& file : {Fstdout_file, Fstderr_file}) {
            if (!file.empty()) {
                ::unlink(file.c_str());
            }
        }
    }

    /// Starts `request` from a thread that stays until the process ends, since pkexec ends with the thread that
    /// started it. False, with the wait in `ptsError`, when the start fails.
    bool start(SpawnRequest request, bool through_pkexec) {
        auto started = std::make_shared<std::promise<bool>>();
        std::future<bool> result = started->get_future();
        Fthreads.run("shell wait", [self = shared_from_this(), request = std::move(request), through_pkexec,
                                    started](const std::stop_token&) mutable {
            // The prompt says in words why it refused; they are read while the process runs.
            std::optional<Pipe> prompt_output;
            if (through_pkexec && request.error == null_stream) {
                prompt_output = make_pipe();
                request.error = prompt_output ? prompt_output->write_end.get() : null_stream;
            }
            std::optional<ChildProcess> child = ChildProcess::spawn(request);
            if (prompt_output) {
                prompt_output->write_end.reset();
            }
            if (!child) {
                const OsError error = last_os_error();
                if (through_pkexec && (error == os_error::file_not_found || error == os_error::path_not_found)) {
                    const std::scoped_lock lock(self->FSync);
                    self->Felevation_failure = EElevationFailure::tool_missing;
                }
                self->fail(error);
                started->set_value(false);
                return;
            }
            {
                const std::scoped_lock lock(self->FSync);
                self->FChild = &*child;
                self->FHProcess = static_cast<std::uint64_t>(child->handle());
            }
            started->set_value(true);
            if (prompt_output) {
                std::string printed = read_prompt_output(prompt_output->read_end.get(), child->handle());
                const std::scoped_lock lock(self->FSync);
                self->Fprompt_output = std::move(printed);
                self->Fprompt_output_read = true;
            }
            (void)wait_readable(child->handle(), no_timeout);
            int code = 0;
            {
                const std::scoped_lock lock(self->FSync);
                code = child->wait().value_or(-1);
                self->FChild = nullptr;
            }
            self->ended(code, through_pkexec);
        });
        return result.get();
    }

    /// Follows a process that is not our child: its end is seen, its status is not.
    void follow(Descriptor process) {
        {
            const std::scoped_lock lock(FSync);
            FHProcess = static_cast<std::uint64_t>(process.get());
            FAttached = process.get();
        }

        auto owned = std::make_shared<Descriptor>(std::move(process));
        Fthreads.run("shell wait", [self = shared_from_this(), owned](const std::stop_token&) {
            (void)wait_readable(owned->get(), no_timeout);
            {
                const std::scoped_lock lock(self->FSync);
                self->FAttached = -1;
            }
            self->change_state(eProcessTermState::ptsExited, 0);
        });
    }

    void fail(OsError error) {
        const std::string message = os_error_message(error);
        if (!Fstderr_file.empty() && error != os_error::success && !message.empty()) {
            std::string text(utf8_bom);
            text += message;
            (void)replace_file(Fstderr_file, bytes_of(text), 0600);
        }
        change_state(eProcessTermState::ptsError, error);
    }

    [[nodiscard]] std::uint32_t exit_code() const override {
        const std::scoped_lock lock(FSync);
        return FExit_code;
    }
    [[nodiscard]] eProcessTermState state() const override {
        const std::scoped_lock lock(FSync);
        return Fstate;
    }
    [[nodiscard]] bool elevated() const override { return Felevated; }
    [[nodiscard]] std::uint64_t handle() const override {
        const std::scoped_lock lock(FSync);
        return FHProcess;
    }
    [[nodiscard]] std::string command_line() const override { return args_to_command_line(Fargs); }
    [[nodiscard]] std::string working_folder() const override { return Fworking_folder; }
    [[nodiscard]] bool running() override {
        return state() == eProcessTermState::ptsRunning && wait_for_exit(0, nullptr) == 1;
    }
    [[nodiscard]] std::vector<std::string> Args() const override { return Fargs; }

    std::uint8_t wait_for_exit(std::uint32_t timeout_ms, const std::function<void()>& idle) override {
        if (timeout_ms == 0xFFFFFFFF && !idle) {
            Ffinished.wait();
            return 0;
        }
        const auto slice =
            idle && timeout_ms >= idle_slice.count() ? idle_slice : std::chrono::milliseconds(timeout_ms);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (Ffinished.wait(slice)) {
                return 0;
            }
            if (idle) {
                idle();
            }
            if (timeout_ms != 0xFFFFFFFF && std::chrono::steady_clock::now() >= deadline) {
                return 1;
            }
        }
    }

    bool terminate(std::uint32_t exit_code) override {
        const std::scoped_lock lock(FSync);
        if (Felevated || (Fstate != eProcessTermState::ptsRunning && Fstate != eProcessTermState::ptsStopped)) {
            return false;
        }
        const bool sent =
            FChild != nullptr ? FChild->signal_group(SIGKILL) : FAttached > 0 && signal_process(FAttached, SIGKILL);
        if (sent) {
            Fterminate_code = exit_code;
        }
        return sent;
    }

    void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> event) override {
        bool ended = false;
        {
            const std::scoped_lock lock(FSync);
            if (event == Fterm_event) {
                return;
            }
            Fterm_event = std::move(event);
            ended = Fterm_event && Fstate != eProcessTermState::ptsRunning && !Fnotified;
            Fnotified = Fnotified || ended;
        }
        // An end that came first is told at once rather than never.
        if (ended) {
            notify_on_main_thread_if_asked(Fterm_event, shared_from_this());
        }
    }

    bool read_stdout(std::string& value) override { return read_output(Fstdout_file, value); }
    bool read_stderr(std::string& value) override {
        {
            const std::scoped_lock lock(FSync);
            if (Fprompt_output_read) {
                value = Fprompt_output;
                return true;
            }
        }
        return read_output(Fstderr_file, value);
    }
    [[nodiscard]] EElevationFailure elevation_failure() const override {
        const std::scoped_lock lock(FSync);
        return Felevation_failure;
    }
    [[nodiscard]] int raw_exit_code() const override {
        const std::scoped_lock lock(FSync);
        return Fraw_exit_code;
    }

private:
    void ended(int code, bool through_pkexec) {
        EElevationFailure failure = EElevationFailure::none;
        {
            const std::scoped_lock lock(FSync);
            Fraw_exit_code = code;
            if (through_pkexec) {
                failure = pkexec_failure(code, Fprompt_output);
                Felevation_failure = failure;
            }
        }
        if (failure == EElevationFailure::dismissed) {
            change_state(eProcessTermState::ptsError, os_error::cancelled);
        } else if (failure != EElevationFailure::none) {
            change_state(eProcessTermState::ptsError, os_error::access_denied);
        } else {
            std::uint32_t exit_code = static_cast<std::uint32_t>(code);
            {
                const std::scoped_lock lock(FSync);
                exit_code = Fterminate_code.value_or(exit_code);
            }
            change_state(eProcessTermState::ptsExited, exit_code);
        }
    }

    void change_state(eProcessTermState state, std::uint32_t exit_code) {
        std::shared_ptr<IRunTerminationEvent> event;
        {
            const std::scoped_lock lock(FSync);
            Fstate = state;
            FExit_code = exit_code;
            if (Fterm_event && !Fnotified) {
                event = Fterm_event;
                Fnotified = true;
            }
        }
        Ffinished.set();
        if (event) {
            notify_on_main_thread_if_asked(event, shared_from_this());
        }
    }

    static bool read_output(const std::string& file, std::string& value) {
        value.clear();
        if (file.empty()) {
            return false;
        }
        std::optional<std::string> content = read_file(file);
        if (!content) {
            return false;
        }
        value = std::move(*content);
        if (value.starts_with(utf8_bom)) {
            value.erase(0, utf8_bom.size());
        }
        return true;
    }

    mutable std::mutex FSync;
    std::uint64_t FHProcess = 0;
    ChildProcess* FChild = nullptr;
    /// The pidfd of a followed process while it runs.
    int FAttached = -1;
    std::uint32_t FExit_code = 0;
    std::optional<std::uint32_t> Fterminate_code;
    const std::vector<std::string> Fargs;
    const std::string Fworking_folder;
    const std::string Fstdout_file;
    const std::string Fstderr_file;
    std::shared_ptr<IRunTerminationEvent> Fterm_event;
    bool Fnotified = false;
    const bool Felevated;
    std::string Fprompt_output;
    bool Fprompt_output_read = false;
    EElevationFailure Felevation_failure = EElevationFailure::none;
    int Fraw_exit_code = -1;
    eProcessTermState Fstate = eProcessTermState::ptsRunning;
    TEvent Ffinished;
    TaskGroup Fthreads;
};

}  // namespace

EElevationFailure pkexec_failure(int exit_code, std::string_view printed) {
    if (exit_code == pkexec_dismissed) {
        return EElevationFailure::dismissed;
    }
    if (exit_code != pkexec_refused) {
        return EElevationFailure::none;
    }
    // pkexec's own messages, which name the cause; 127 may also be the program's own code.
    struct Cause {
        std::string_view words;
        EElevationFailure failure;
    };
    static constexpr Cause causes[] = {
        {"Error getting authority", EElevationFailure::no_authority},
        {"No authentication agent found", EElevationFailure::no_agent},
        {"Request dismissed", EElevationFailure::dismissed},
        {"Not authorized", EElevationFailure::refused},
        {"Error executing command as another user", EElevationFailure::failed},
        {"pkexec must be setuid root", EElevationFailure::failed},
        {"Cannot run program", EElevationFailure::failed},
    };
    for (const Cause& cause : causes) {
        if (contains(printed, cause.words)) {
            return cause.failure;
        }
    }
    return printed.empty() ? EElevationFailure::none : EElevationFailure::failed;
}

namespace {

/// What runs, and how, for one launch.
struct Launch {
    SpawnRequest request;
    bool through_pkexec = false;
    OsError error = os_error::success;
};

Launch plan_launch(const std::vector<std::string>& args, std::string_view folder, bool elevated) {
    Launch launch;
    launch.request.folder = folder;
    const std::string path = program_path(args.front(), folder);
    if (elevated) {
        if (path.empty()) {
            launch.error = os_error::file_not_found;
            return launch;
        }
        launch.request.arguments = args;
        launch.request.arguments.front() = path;
        if (::geteuid() != 0) {
            // pkexec clears the environment and starts in root's home: the program gets an absolute path.
            launch.through_pkexec = true;
            launch.request.arguments.insert(launch.request.arguments.begin(), {"pkexec", "--disable-internal-agent"});
        }
    } else if (!path.empty() && is_executable_file(path)) {
        launch.request.arguments = args;
        launch.request.program = path;
    } else {
        const std::string target = !path.empty() && ::access(path.c_str(), F_OK) == 0 ? path : args.front();
        launch.request.arguments = {"xdg-open", target};
    }
    return launch;
}

bool start_wait(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                std::vector<std::string> wait_args, std::string_view folder, bool elevated, bool redirect) {
    Launch launch = plan_launch(args, folder, elevated);
    std::optional<OutputFiles> files;
    if (redirect && !(files = make_output_files())) {
        launch.error = last_os_error();
    }
    const auto run_wait = std::make_shared<TRunWait>(std::move(wait_args), folder, files ? files->output : "",
                                                     files ? files->error : "", elevated);
    wait = run_wait;
    if (launch.error != os_error::success) {
        run_wait->fail(launch.error);
        return false;
    }
    if (files) {
        launch.request.output = files->output_file.get();
        launch.request.error = files->error_file.get();
    }
    return run_wait->start(std::move(launch.request), launch.through_pkexec);
}

// Given its values as arguments, so that no name or path ever becomes part of the script.
constexpr std::string_view restart_script = R"sh(own_pid=$1; own=$2; kill_name=$3; setup=$4; shift 4
alive() { s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; s=${s##*) }; [ "${s%% *}" != Z ]; }
pids_of() {
  for p in /proc/[0-9]*; do
    e=$(readlink "$p/exe" 2>/dev/null) || continue
    e=${e% (deleted)}
    [ "${e##*/}" = "$1" ] && echo "${p#/proc/}"
  done
}
if [ -n "$kill_name" ]; then
  for p in $(pids_of "$kill_name"); do kill -KILL "$p" 2>/dev/null; done
  while [ -n "$(pids_of "$kill_name")" ]; do sleep 1; done
fi
sleep 1
kill -KILL "$own_pid" 2>/dev/null
while alive "$own_pid"; do sleep 0.2; done
sleep 0.2
if [ "$(id -u)" = 0 ]; then "$setup" "$@"; else pkexec --disable-internal-agent "$setup" "$@"; fi
rm -f -- "$setup"
exec "$own"
)sh";

// The script runs as a grandchild that nobody waits for, so that it outlives this program and leaves no zombie.
constexpr std::string_view restart_launcher =
    R"sh(s=$1; shift; /bin/sh -c "$s" zorv-restart "$@" </dev/null >/dev/null 2>&1 &)sh";

}  // namespace

bool shell_execute_args(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args, std::string_view folder,
                        bool elevated, bool through_cmd, bool /*hidden*/, std::uint64_t /*parent*/) {
    wait.reset();
    if (args.empty()) {
        return false;
    }
    return start_wait(wait, args, std::vector(args.begin() + 1, args.end()), folder, elevated, through_cmd);
}

bool shell_execute_cmdline(std::shared_ptr<IRunWait>& wait, std::string_view cmdline, std::string_view folder,
                           bool elevated, bool through_cmd, bool hidden, std::uint64_t parent) {
    return shell_execute_args(wait, split_command_line(trim(cmdline)), folder, elevated, through_cmd, hidden, parent);
}

bool shell_execute_notify(std::string_view cmdline, std::string_view folder, bool elevated, bool through_cmd,
                          bool hidden, std::shared_ptr<IRunTerminationEvent> completion, std::uint64_t parent) {
    std::shared_ptr<IRunWait> wait;
    const bool started = shell_execute_cmdline(wait, cmdline, folder, elevated, through_cmd, hidden, parent);
    if (wait) {
        wait->SetCompletionEvent(std::move(completion));
    }
    return started;
}

bool shell_execute_powershell(std::shared_ptr<IRunWait>& wait, std::string_view command, std::string_view folder,
                              bool elevated, bool redirect, bool /*hidden*/, std::uint64_t /*parent*/) {
    wait.reset();
    if (command.empty()) {
        return false;
    }
    return start_wait(wait, {"/bin/sh", "-c", std::string(command)}, split_command_line(command), folder, elevated,
                      redirect);
}

bool attach_running_process(std::string_view exe_name, std::shared_ptr<IRunWait>& wait) {
    wait.reset();
    const std::uint32_t pid = find_process_id(exe_name, false);
    if (pid == 0xFFFFFFFF) {
        return false;
    }
    std::string path;
    for (const TRunningProcess& process : running_processes()) {
        if (process.ProcessId == pid) {
            path = process.ExecutablePath;
        }
    }
    const auto run_wait = std::make_shared<TRunWait>(std::vector{path}, "", "", "", false);
    wait = run_wait;
    if (Descriptor process = open_process(static_cast<pid_t>(pid))) {
        run_wait->follow(std::move(process));
    } else {
        run_wait->fail(os_error_from_errno());
    }
    return true;
}

bool launch_restart_script(pid_t own_pid, std::string_view own_path, std::string_view setup_path,
                           std::string_view setup_params, std::string_view kill_exe) {
    std::vector<std::string> arguments = {"/bin/sh",
                                          "-c",
                                          std::string(restart_launcher),
                                          "zorv-launch",
                                          std::string(restart_script),
                                          std::to_string(own_pid),
                                          std::string(own_path),
                                          kill_exe.empty() ? std::string() : extract_filename(kill_exe),
                                          std::string(setup_path)};
    for (std::string& parameter : split_command_line(setup_params)) {
        arguments.push_back(std::move(parameter));
    }
    return run_program({.arguments = std::move(arguments)}).succeeded();
}

bool run_elevated_restart_script(std::string_view setup_path, std::string_view setup_params,
                                 std::string_view kill_exe) {
    const std::string& own = get_this_module_path();
    return !own.empty() && launch_restart_script(::getpid(), own, setup_path, setup_params, kill_exe);
}

}  // namespace zorv
