// Supervising a process that runs already, and the gentle ways of asking a process to stop.

#include <poll.h>

#include <algorithm>
#include <array>
#include <csignal>

#include "core/os/os.runapp.runner.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/platform/spawn.hpp"

namespace zorv {
namespace {

/// How long a glued process, which is not our child, may take to go after SIGKILL.
constexpr std::chrono::seconds glued_kill_wait{10};
constexpr std::chrono::milliseconds async_glue_wait{500};

/// The window messages that ask a window to close; others have no counterpart here.
constexpr std::array<std::uint32_t, 4> closing_messages = {2, 16, 18, 130};

}  // namespace

EAppGlueResult TRunApp::glue(std::uint32_t aPID, bool Async) {
    {
        const std::unique_lock lock(FMrew);
        if (Fstate != ERunAppState::runapp_ready) {
            return EAppGlueResult::glueresult_busy;
        }
        Fstate = ERunAppState::runapp_initrun;
    }
    return start_glue(aPID, Async);
}

EAppGlueResult TRunApp::start_glue(std::uint32_t pid, bool Async) {
    std::shared_ptr<Run> run;
    {
        const std::shared_lock lock(FMrew);
        run = Frun;
    }
    Fthreads.run("runapp glue",
                 [self = shared_from_this(), pid, run](const std::stop_token&) { self->glue_thread(pid, run); });
    if (Async) {
        return run->glued.wait(async_glue_wait) ? EAppGlueResult::glueresult_glued
                                                : EAppGlueResult::glueresult_notallowed;
    }
    run->finished.wait();
    return EAppGlueResult::glueresult_glued;
}

void TRunApp::glue_thread(std::uint32_t pid, const std::shared_ptr<Run>& run) {
    notify_starting();
    Descriptor handle = open_process(static_cast<pid_t>(pid));
    if (!handle) {
        const OsError error = last_os_error() != os_error::success ? last_os_error() : os_error_from_errno();
        {
            const std::unique_lock lock(FMrew);
            fail_locked(error, os_error_message(error));
        }
        run->glued.set();
    } else {
        std::uint32_t timeout_ms = 0;
        {
            const std::unique_lock lock(FMrew);
            Fstate = ERunAppState::runapp_running;
            FPID = pid;
            Fsticky_pid = pid;
            timeout_ms = Frun_timeout;
            Fterm_reason = ERunAppTerminationReason::termreason_none;
        }
        {
            const std::scoped_lock lock(Fsignal_lock);
            Fsignal_handle = handle.get();
            Fsignal_group = false;
        }
        run->glued.set();
        notify_started();

        std::array<pollfd, 2> waits{pollfd{.fd = handle.get(), .events = POLLIN},
                                    pollfd{.fd = run->kill.handle(), .events = POLLIN}};
        const int ready = poll_descriptors(waits, timeout_of(timeout_ms));
        const OsError wait_error = ready < 0 ? os_error_from_errno() : os_error::success;
        {
            const std::scoped_lock lock(Fsignal_lock);
            Fsignal_handle = -1;
        }
        const bool ended = ready > 0 && waits[0].revents != 0;
        if (ready >= 0 && !ended) {
            // Only the process itself: its group is not ours.
            signal_process(handle.get(), SIGKILL);
            (void)wait_readable(handle.get(), glued_kill_wait);
        }
        const std::unique_lock lock(FMrew);
        if (ready < 0) {
            fail_locked(wait_error, os_error_message(wait_error));
        } else if (ready == 0) {
            Fterm_reason = ERunAppTerminationReason::termreason_timedout;
            Fexit_Code = runapp_timeout_exit_code;
        } else if (!ended) {
            Fterm_reason = ERunAppTerminationReason::termreason_killed;
        } else {
            // Only a parent learns a process's exit status.
            Fterm_reason = run->kill.is_set() ? ERunAppTerminationReason::termreason_killed
                                              : ERunAppTerminationReason::termreason_exited;
            if (!run->kill.is_set()) {
                Fexit_Code = 0;
            }
        }
    }
    handle.reset();
    {
        const std::unique_lock lock(FMrew);
        FPID = 0;
        Fstate = ERunAppState::runapp_terminated;
    }
    notify_stopped(run);
    run->finished.set();
}

EAppGlueResult TRunApp::try_glue(std::span<const std::string> aargs, bool most_parent, bool match_args, bool Async) {
    if (aargs.empty()) {
        return EAppGlueResult::glueresult_appnotfound;
    }
    {
        const std::unique_lock lock(FMrew);
        if (Fstate == ERunAppState::runapp_initrun || Fstate == ERunAppState::runapp_running) {
            return EAppGlueResult::glueresult_busy;
        }
        prepare_run(false);
        Fstate = ERunAppState::runapp_initrun;
    }
    const std::vector<TRunningProcess> processes = running_processes();
    const auto find = [&](std::uint32_t pid) { return std::ranges::find(processes, pid, &TRunningProcess::ProcessId); };
    for (auto candidate = processes.begin(); candidate != processes.end(); ++candidate) {
        if (candidate->ExecutablePath != aargs.front()) {
            continue;
        }
        if (match_args) {
            // argv[0] is whatever the starter chose; the file itself has matched already.
            std::vector<std::string> arguments = candidate->Arguments;
            if (arguments.empty()) {
                continue;
            }
            arguments.front() = candidate->ExecutablePath;
            if (!same_args(arguments, aargs, true)) {
                continue;
            }
        }
        auto chosen = candidate;
        if (most_parent) {
            // Bounded, since a list taken while processes come and go may hold a loop.
            for (std::size_t steps = 0; steps < processes.size() && chosen->ParentProcessID != 0; ++steps) {
                const auto parent = find(chosen->ParentProcessID);
                if (parent == processes.end() || parent->ExecutablePath != chosen->ExecutablePath) {
                    break;
                }
                chosen = parent;
            }
        }
        if (!match_args) {
            const std::unique_lock lock(FMrew);
            FArgs = chosen->Arguments;
        }
        return start_glue(chosen->ProcessId, Async);
    }
    const std::unique_lock lock(FMrew);
    Fstate = ERunAppState::runapp_ready;
    return EAppGlueResult::glueresult_appnotfound;
}

EAppGlueResult TRunApp::try_glue(bool most_parent, bool match_args, bool Async) {
    return try_glue(args(), most_parent, match_args, Async);
}

// Signals and windows --------------------------------------------------------------------------------------------

bool TRunApp::signal_running(int number, bool group) {
    std::uint32_t pid = 0;
    {
        const std::shared_lock lock(FMrew);
        if (Fstate != ERunAppState::runapp_running || FPID == 0) {
            return false;
        }
        pid = FPID;
    }
    const std::scoped_lock lock(Fsignal_lock);
    if (Fsignal_handle < 0) {
        return false;
    }
    if (group && Fsignal_group) {
        return ::kill(-static_cast<pid_t>(pid), number) == 0;
    }
    return signal_process(Fsignal_handle, number);
}

bool TRunApp::GenerateCtrlBreak() {
    return signal_running(SIGTERM, true);
}

bool TRunApp::GenerateCtrlC() {
    return signal_running(SIGINT, true);
}

bool TRunApp::suspend_process() {
    return signal_running(SIGSTOP, true);
}

bool TRunApp::resume_process() {
    return signal_running(SIGCONT, true);
}

std::vector<std::uint32_t> TRunApp::window_owners(bool all_subprocess) const {
    std::uint32_t pid = 0;
    {
        const std::shared_lock lock(FMrew);
        pid = Fstate == ERunAppState::runapp_running ? FPID : 0;
    }
    if (pid == 0) {
        return {};
    }
    std::vector<std::uint32_t> owners;
    if (all_subprocess) {
        for (const TRunningProcess& process : running_processes()) {
            if (process.ParentProcessID == pid) {
                owners.push_back(process.ProcessId);
            }
        }
    }
    owners.push_back(pid);
    return owners;
}

namespace {

/// The windows of `owners` in their order: a process's children before the process itself, whatever order the
/// display lists them in.
std::vector<TProcessWindow> windows_in_order(const TRunAppServices& services, std::span<const std::uint32_t> owners) {
    std::vector<TProcessWindow> windows = services.windows_of(owners);
    const auto rank = [owners](const TProcessWindow& window) {
        return std::ranges::find(owners, window.process_id) - owners.begin();
    };
    std::ranges::stable_sort(windows, {}, rank);
    return windows;
}

}  // namespace

std::int32_t TRunApp::send_messages(std::span<const std::uint32_t> msg_list, bool all_subprocess, bool /*post*/) {
    const std::vector<std::uint32_t> owners = window_owners(all_subprocess);
    if (owners.empty()) {
        return -1;
    }
    const TRunAppServices services = runapp_services();
    if (!services.windows_of || !services.request_close) {
        return 0;
    }
    std::int32_t count = 0;
    for (const TProcessWindow& window : windows_in_order(services, owners)) {
        for (const std::uint32_t message : msg_list) {
            if (std::ranges::find(closing_messages, message) != closing_messages.end() &&
                services.request_close(window.window)) {
                ++count;
            }
        }
    }
    return count;
}

bool TRunApp::send_quit(bool all_subprocess) {
    constexpr std::array<std::uint32_t, 3> quit_messages = {18, 2, 130};
    return send_messages(quit_messages, all_subprocess, false) > 0;
}

bool TRunApp::GenerateAltF4(bool all_subprocess) {
    const std::vector<std::uint32_t> owners = window_owners(all_subprocess);
    const TRunAppServices services = runapp_services();
    if (owners.empty() || !services.windows_of || !services.request_close) {
        return false;
    }
    bool any = false;
    for (const TProcessWindow& window : windows_in_order(services, owners)) {
        any = services.request_close(window.window) || any;
    }
    return any;
}

}  // namespace zorv
