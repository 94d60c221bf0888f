#include "core/os/os.runapp.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <set>
#include <thread>

#include "core/base/format.hpp"
#include "core/base/unicode.hpp"
#include "core/os/os.runapp.runner.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/os/posix.pipes.hpp"
#include "core/platform/os.utils.environment.hpp"
#include "core/platform/spawn.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t stdin_buffer = 4096;
constexpr std::uint32_t stderr_buffer = 32768;
constexpr std::uint32_t stdout_buffer = 65536;
/// Reads after the end of a process: what it left in its pipes, but not what a grandchild may go on writing.
constexpr int drain_reads = 64;
constexpr std::uint32_t command_line_too_long = 24;

/// A write to a child that has gone must fail with an error, not end this program.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        units += (value & 0xC0) != 0x80 ? 1 : 0;
        units += value >= 0xF0 ? 1 : 0;
    }
    return units;
}

std::vector<std::string> valid_copy(const std::vector<std::string>& lines) {
    std::vector<std::string> copy;
    copy.reserve(lines.size());
    for (const std::string& line : lines) {
        copy.push_back(to_valid_utf8(line));
    }
    return copy;
}

}  // namespace

struct TRunApp::Process {
    std::shared_ptr<iOverlapedPipe> input;
    std::shared_ptr<iOverlapedPipe> output;
    std::shared_ptr<iOverlapedPipe> error;
    std::optional<ChildProcess> child;
};

struct TRunApp::Output {
    std::shared_ptr<iOverlapedPipe> output;
    std::shared_ptr<iOverlapedPipe> error;
    bool split = false;
    bool error_is_output = false;
    TEvent process_ended;
};

std::shared_ptr<IRunApp> new_run_app(std::string_view cmd_line, std::string_view app_name,
                                     std::string_view current_dir) {
    return std::make_shared<TRunApp>(split_command_line(cmd_line), app_name, current_dir);
}

std::shared_ptr<IRunApp> new_run_app_argv(std::vector<std::string> aArgv, std::string_view app_name,
                                          std::string_view current_dir) {
    return std::make_shared<TRunApp>(std::move(aArgv), app_name, current_dir);
}

TRunApp::TRunApp(std::vector<std::string> args, std::string_view app_name, std::string_view current_dir)
    : Fapplication_name(app_name), Fcurrent_dir(current_dir), FArgs(std::move(args)), Frun(std::make_shared<Run>()) {}

// Plain values ---------------------------------------------------------------------------------------------------

#define ZORV_RUNAPP_GETTER(Type, name, field) \
    Type TRunApp::name() const {              \
        const std::shared_lock lock(FMrew);   \
        return field;                         \
    }
#define ZORV_RUNAPP_SETTER(Type, name, field) \
    void TRunApp::name(Type value) {          \
        const std::unique_lock lock(FMrew);   \
        field = value;                        \
    }
#define ZORV_RUNAPP_READY_SETTER(Type, name, field) \
    void TRunApp::name(Type value) {                \
        const std::unique_lock lock(FMrew);         \
        if (Fstate == ERunAppState::runapp_ready) { \
            field = value;                          \
        }                                           \
    }

ZORV_RUNAPP_GETTER(std::int64_t, id, Fid)
ZORV_RUNAPP_SETTER(std::int64_t, set_id, Fid)
ZORV_RUNAPP_GETTER(std::int64_t, tag, Ftag)
ZORV_RUNAPP_SETTER(std::int64_t, set_tag, Ftag)
ZORV_RUNAPP_GETTER(bool, is_running, Fstate == ERunAppState::runapp_running)
ZORV_RUNAPP_GETTER(std::string, default_dir, Fcurrent_dir)
ZORV_RUNAPP_READY_SETTER(std::string_view, set_default_dir, Fcurrent_dir)
ZORV_RUNAPP_GETTER(bool, is_finished, Fstate == ERunAppState::runapp_terminated)
ZORV_RUNAPP_GETTER(bool, stderr_to_stdout, Fstderr_to_stdout)
ZORV_RUNAPP_READY_SETTER(bool, set_stderr_to_stdout, Fstderr_to_stdout)
ZORV_RUNAPP_GETTER(bool, hidden, Fhidden)
ZORV_RUNAPP_READY_SETTER(bool, set_hidden, Fhidden)
ZORV_RUNAPP_GETTER(ERunAppState, state, Fstate)
ZORV_RUNAPP_GETTER(std::uint32_t, run_count, Frun_count)
ZORV_RUNAPP_GETTER(std::string, application_name, Fapplication_name)
ZORV_RUNAPP_READY_SETTER(std::string_view, set_application_name, Fapplication_name)
ZORV_RUNAPP_GETTER(std::uint32_t, exit_code, Fexit_Code)
ZORV_RUNAPP_GETTER(bool, record_stdout, Frecord_stdout)
ZORV_RUNAPP_SETTER(bool, set_record_stdout, Frecord_stdout)
ZORV_RUNAPP_GETTER(bool, record_stderr, Frecord_stderr)
ZORV_RUNAPP_SETTER(bool, set_record_stderr, Frecord_stderr)
ZORV_RUNAPP_GETTER(std::vector<std::string>, stdout_rec_utf8, FStdoutRec)
ZORV_RUNAPP_GETTER(std::vector<std::string>, stderr_rec_utf8, FStderrRec)
ZORV_RUNAPP_GETTER(std::vector<std::string>, stdout_rec, valid_copy(FStdoutRec))
ZORV_RUNAPP_GETTER(std::vector<std::string>, stderr_rec, valid_copy(FStderrRec))
ZORV_RUNAPP_GETTER(bool, line_split, Fline_split)
ZORV_RUNAPP_READY_SETTER(bool, set_line_split, Fline_split)
ZORV_RUNAPP_GETTER(bool, end_with_owner, Fend_with_owner)
ZORV_RUNAPP_SETTER(bool, set_end_with_owner, Fend_with_owner)
ZORV_RUNAPP_GETTER(bool, stderr_is_stdout, Fstderr_is_stdout)
ZORV_RUNAPP_SETTER(bool, set_stderr_is_stdout, Fstderr_is_stdout)
ZORV_RUNAPP_GETTER(std::uint32_t, run_timeout, Frun_timeout)
ZORV_RUNAPP_SETTER(std::uint32_t, set_run_timeout, Frun_timeout)
ZORV_RUNAPP_GETTER(bool, merge_env, Fmerge_env)
ZORV_RUNAPP_READY_SETTER(bool, set_merge_env, Fmerge_env)
ZORV_RUNAPP_GETTER(std::vector<std::string>, args, FArgs)
ZORV_RUNAPP_GETTER(std::any, tag_value, Ftag_value)
ZORV_RUNAPP_GETTER(ERunAppTerminationReason, term_reason, Fterm_reason)
ZORV_RUNAPP_GETTER(std::uint32_t, process_id, Fsticky_pid)
ZORV_RUNAPP_GETTER(bool, killed, Fterm_reason == ERunAppTerminationReason::termreason_killed)

#undef ZORV_RUNAPP_GETTER
#undef ZORV_RUNAPP_SETTER
#undef ZORV_RUNAPP_READY_SETTER

std::map<std::string, std::string> TRunApp::env() const {
    const std::shared_lock lock(FMrew);
    return Fenv;
}

std::string TRunApp::command_line() const {
    const std::shared_lock lock(FMrew);
    return args_to_command_line(FArgs);
}

void TRunApp::set_command_line(std::string_view value) {
    const std::unique_lock lock(FMrew);
    if (Fstate == ERunAppState::runapp_ready) {
        FArgs = split_command_line(value);
    }
}

void TRunApp::set_args(std::vector<std::string> value) {
    const std::unique_lock lock(FMrew);
    FArgs = std::move(value);
}

void TRunApp::set_tag_value(std::any value) {
    const std::unique_lock lock(FMrew);
    Ftag_value = std::move(value);
}

void TRunApp::clear_stdout_rec() {
    const std::unique_lock lock(FMrew);
    FStdoutRec.clear();
}

void TRunApp::clear_stderr_rec() {
    const std::unique_lock lock(FMrew);
    FStderrRec.clear();
}

std::int32_t TRunApp::add_environment(std::string_view key, std::string_view value) {
    const std::unique_lock lock(FMrew);
    Fenv.insert_or_assign(std::string(key), std::string(value));
    return static_cast<std::int32_t>(Fenv.size());
}

bool TRunApp::merge_arg(std::string_view anew_arg) {
    const std::unique_lock lock(FMrew);
    if (anew_arg.empty() || std::ranges::find(FArgs, anew_arg) != FArgs.end()) {
        return false;
    }
    FArgs.emplace_back(anew_arg);
    return true;
}

std::int32_t TRunApp::merge_args(std::span<const std::string> argslist) {
    std::int32_t added = 0;
    for (const std::string& argument : argslist) {
        added += merge_arg(argument) ? 1 : 0;
    }
    return added;
}

// Sinks ----------------------------------------------------------------------------------------------------------

std::int32_t TRunApp::register_sink(const TRunAppSinks& sinks) {
    const std::unique_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_ready) {
        return -1;
    }
    std::int32_t taken = 0;
    if (sinks.std_handles) {
        FStdHandleSink = sinks.std_handles;
        ++taken;
    }
    if (sinks.start_stop) {
        FStartStopSink = sinks.start_stop;
        ++taken;
    }
    if (const auto& performer = sinks.performer) {
        FRemoteOp = performer;
        ++taken;
        performer->set_pausable(false);
        performer->set_cancelable(true);
        if (FArgs.empty()) {
            FArgs = split_command_line(performer->source());
            Fapplication_name = performer->target();
            Fcurrent_dir = performer->params("current_directory");
        }
        performer->SetCancelEvent([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                std::shared_ptr<Run> run;
                {
                    const std::shared_lock lock(self->FMrew);
                    run = self->Frun;
                }
                self->request_kill(run, os_error::request_aborted, true);
            }
        });
    }
    return taken;
}

std::shared_ptr<IAppStartStopSink> TRunApp::register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) {
    const std::unique_lock lock(FMrew);
    return std::exchange(FStartStopSink, std::move(asink));
}

bool TRunApp::clear_sinks() {
    const std::unique_lock lock(FMrew);
    FStdHandleSink.reset();
    FStartStopSink.reset();
    FRemoteOp.reset();
    return Fstate != ERunAppState::runapp_terminated;
}

void TRunApp::notify_starting() {
    std::shared_ptr<IAppStartStopSink> sink;
    std::shared_ptr<IRemoteOperationPerformer> performer;
    {
        const std::unique_lock lock(FMrew);
        sink = FStartStopSink;
        performer = FRemoteOp;
    }
    const auto self = shared_from_this();
    if (sink) {
        call_guarded("OnAppStarting", [&] { sink->OnAppStarting(self); });
    }
    if (performer) {
        call_guarded("start_op", [&] { performer->start_op(0, 0); });
    }
}

void TRunApp::notify_started() {
    std::shared_ptr<IAppStartStopSink> sink;
    {
        const std::shared_lock lock(FMrew);
        sink = FStartStopSink;
    }
    if (!sink) {
        return;
    }
    try {
        sink->OnAppStarted(shared_from_this());
    } catch (const std::exception& error) {
        report_runapp_fault("OnAppStarted", error.what());
        const std::unique_lock lock(FMrew);
        if (FStartStopSink == sink) {
            FStartStopSink.reset();
        }
    }
}

void TRunApp::notify_stopped(const std::shared_ptr<Run>& run) {
    std::shared_ptr<IAppStartStopSink> sink;
    std::shared_ptr<IRemoteOperationPerformer> performer;
    std::uint32_t code = 0;
    {
        const std::unique_lock lock(FMrew);
        sink = std::exchange(FStartStopSink, nullptr);
        performer = std::exchange(FRemoteOp, nullptr);
        FStdHandleSink.reset();
        code = Fexit_Code;
    }
    run->exit_code = code;
    const auto self = shared_from_this();
    if (sink) {
        call_guarded("OnAppStopped", [&] { sink->OnAppStopped(self); });
    }
    if (performer) {
        call_guarded("stop_op", [&] { performer->stop_op(code); });
    }
    run->app_stop.set();
}

// Lifecycle ------------------------------------------------------------------------------------------------------

void TRunApp::prepare_run(bool reset_env) {
    ++Frun_count;
    FStdIn.reset();
    FPID = 0;
    Frun = std::make_shared<Run>();
    Fterm_reason = ERunAppTerminationReason::termreason_none;
    Fexit_Code = 0;
    Fhave_progress = false;
    Fprogress = 0;
    FStdoutRec.clear();
    FStderrRec.clear();
    if (reset_env) {
        Fenv.clear();
    }
}

bool TRunApp::reset(bool reset_env) {
    const std::unique_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_error && Fstate != ERunAppState::runapp_terminated) {
        return false;
    }
    prepare_run(reset_env);
    Fstate = ERunAppState::runapp_ready;
    return true;
}

void TRunApp::fail_locked(std::uint32_t code, std::string_view message) {
    Fexit_Code = code;
    Fstate = ERunAppState::runapp_error;
    if (!message.empty()) {
        FStderrRec.emplace_back(message);
    }
}

EWaitResult TRunApp::WaitFor(std::uint32_t timeout_ms) {
    std::shared_ptr<Run> run;
    {
        const std::shared_lock lock(FMrew);
        run = Frun;
    }
    return run->app_stop.wait(timeout_of(timeout_ms)) ? EWaitResult::wr_signaled : EWaitResult::wr_timeout;
}

void TRunApp::WaitAppStop(std::int64_t& senderid, std::int64_t& sendertag, ERunAppTerminationReason& reason,
                          std::uint32_t& exit_code) {
    WaitFor(0xFFFFFFFF);
    const std::shared_lock lock(FMrew);
    senderid = Fid;
    sendertag = Ftag;
    reason = Fterm_reason;
    exit_code = Fexit_Code;
}

bool TRunApp::run(bool Async) {
    std::shared_ptr<Run> run;
    {
        const std::unique_lock lock(FMrew);
        switch (Fstate) {
            case ERunAppState::runapp_initrun:
            case ERunAppState::runapp_running:
                return true;
            case ERunAppState::runapp_error:
            case ERunAppState::runapp_terminated:
                return false;
            case ERunAppState::runapp_ready:
                break;
        }
        Fstate = ERunAppState::runapp_initrun;
        run = Frun;
    }
    Fthreads.run("runapp", [self = shared_from_this(), run](const std::stop_token&) { self->run_thread(run); });
    if (Async) {
        return true;
    }
    run->finished.wait();
    return run->exit_code == 0;
}

// The run -------------------------------------------------------------------------------------------------------

std::optional<std::vector<std::string>> TRunApp::environment_block() const {
    std::vector<std::string> entries;
    std::set<std::string_view> names;
    for (const auto& [name, value] : Fenv) {
        if (!name.empty()) {
            entries.push_back(std::string(name).append("=").append(value));
            names.insert(name);
        }
    }
    if (Fmerge_env) {
        // The enumeration takes the environment in again first, so what the program set since reaches the child.
        for (const auto& [name, value] : get_environment(true)->GetEnumerator()) {
            if (!name.empty() && !names.contains(name)) {
                entries.push_back(std::string(name).append("=").append(value));
            }
        }
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

void TRunApp::run_thread(const std::shared_ptr<Run>& run) {
    notify_starting();
    Process process;
    process.input = new_overlapped_pipe(false, false, stdin_buffer);
    process.error = new_overlapped_pipe(true, false, stderr_buffer);
    bool separate_output = false;
    SpawnRequest request;
    {
        const std::shared_lock lock(FMrew);
        separate_output = !Fstderr_is_stdout;
        request.arguments = FArgs.empty() && !Fapplication_name.empty() ? std::vector{Fapplication_name} : FArgs;
        request.program = Fapplication_name;
        request.folder = Fcurrent_dir;
        request.environment = environment_block();
        // This thread supervises the child until its end, so the child's parent-death signal comes only with ours.
        request.end_with_parent = Fend_with_owner;
    }
    if (separate_output) {
        process.output = new_overlapped_pipe(true, false, stdout_buffer);
    }
    const std::string line = args_to_command_line(request.arguments);
    const std::size_t length = utf16_length(line);
    for (const auto& pipe : {process.input, process.error, process.output}) {
        if (pipe && !pipe->opened()) {
            const std::unique_lock lock(FMrew);
            fail_locked(pipe->last_error(), os_error_message(pipe->last_error()));
            break;
        }
    }
    if (state() == ERunAppState::runapp_initrun && length > max_command_line) {
        const std::unique_lock lock(FMrew);
        fail_locked(command_line_too_long,
                    format_text("Command line is too long (%d). Limit is %d", static_cast<std::int64_t>(length),
                                static_cast<std::int64_t>(max_command_line)));
    }
    if (state() == ERunAppState::runapp_initrun) {
        request.input = process.input->read_pipe();
        request.output = (process.output ? process.output : process.error)->write_pipe();
        request.error = process.error->write_pipe();
        process.child = ChildProcess::spawn(request);
        if (!process.child) {
            const OsError error = last_os_error();
            const std::unique_lock lock(FMrew);
            fail_locked(error, os_error_message(error));
        }
    }
    if (process.child) {
        supervise(process, run);
    }
    {
        const std::unique_lock lock(FMrew);
        FStdIn.reset();
        FPID = 0;
        Fstate = ERunAppState::runapp_terminated;
    }
    process = {};
    notify_stopped(run);
    run->finished.set();
}

void TRunApp::supervise(Process& process, const std::shared_ptr<Run>& run) {
    // The child has its own copies now; ours would keep the pipes from ending.
    process.input->close_read_end();
    process.error->close_write_end();
    if (process.output) {
        process.output->close_write_end();
    }
    ChildProcess& child = *process.child;
    Output output;
    output.output = std::move(process.output);
    output.error = std::move(process.error);
    std::uint32_t timeout_ms = 0;
    {
        const std::unique_lock lock(FMrew);
        Fstate = ERunAppState::runapp_running;
        FPID = static_cast<std::uint32_t>(child.id());
        Fsticky_pid = FPID;
        FStdIn = std::move(process.input);
        output.split = Fline_split;
        output.error_is_output = !output.output;
        timeout_ms = Frun_timeout;
        Fterm_reason = ERunAppTerminationReason::termreason_none;
    }
    {
        const std::scoped_lock lock(Fsignal_lock);
        Fsignal_handle = child.handle();
        Fsignal_group = true;
    }
    std::jthread reader([&] { reader_thread(output, run); });
    notify_started();

    std::array<pollfd, 2> waits{pollfd{.fd = child.handle(), .events = POLLIN},
                                pollfd{.fd = run->kill.handle(), .events = POLLIN}};
    const int ready = poll_descriptors(waits, timeout_of(timeout_ms));
    const OsError wait_error = ready < 0 ? os_error_from_errno() : os_error::success;
    {
        const std::scoped_lock lock(Fsignal_lock);
        Fsignal_handle = -1;
        // The group dies before its leader is reaped, so that its id still names it.
        if (ready <= 0 || (waits[0].revents == 0 && waits[1].revents != 0)) {
            child.signal_group(SIGKILL);
        }
        child.wait();
    }
    {
        const std::unique_lock lock(FMrew);
        if (ready < 0) {
            Fexit_Code = wait_error;
        } else if (ready == 0) {
            Fterm_reason = ERunAppTerminationReason::termreason_timedout;
            Fexit_Code = runapp_timeout_exit_code;
        } else if (waits[0].revents == 0) {
            Fterm_reason = ERunAppTerminationReason::termreason_killed;
        } else {
            if (Fterm_reason == ERunAppTerminationReason::termreason_none) {
                Fterm_reason = run->kill.is_set() ? ERunAppTerminationReason::termreason_killed
                                                  : ERunAppTerminationReason::termreason_exited;
            }
            Fexit_Code = static_cast<std::uint32_t>(child.wait().value_or(-1));
        }
    }
    output.process_ended.set();
    reader.join();
}

void TRunApp::reader_thread(Output& output, const std::shared_ptr<Run>& /*run*/) {
    struct Source {
        iOverlapedPipe* pipe;
        bool is_stderr;
        TFragEntry frag;
        TOutputLines lines;
        bool done = false;
    };
    std::vector<Source> sources;
    if (output.output) {
        sources.push_back({output.output.get(), false, {.split = output.split}});
    }
    sources.push_back({output.error.get(), !output.error_is_output, {.split = output.split}});
    std::string_view chunk;
    // One completed read: true while the pipe may hold more. The bytes are handled where the pipe read them.
    const auto take = [&](Source& source) {
        if (!source.pipe->read_done()) {
            return false;
        }
        chunk = source.pipe->read_view();
        if (source.pipe->last_error() == os_error::success) {
            handle_output_chunk(chunk, source.is_stderr, source.frag, source.lines);
            source.pipe->start_ovp_read();
            return true;
        }
        source.done = true;
        return false;
    };
    for (Source& source : sources) {
        source.pipe->start_ovp_read();
    }
    bool ended = false;
    while (!ended && std::ranges::any_of(sources, [](const Source& source) { return !source.done; })) {
        std::vector<pollfd> waits;
        waits.reserve(sources.size());
        for (const Source& source : sources) {
            waits.push_back({.fd = source.done ? -1 : source.pipe->read_pipe(), .events = POLLIN, .revents = 0});
        }
        waits.push_back({.fd = output.process_ended.handle(), .events = POLLIN, .revents = 0});
        if (poll_descriptors(waits, no_timeout) < 0) {
            break;
        }
        for (std::size_t index = 0; index < sources.size(); ++index) {
            // A full read means more is waiting: take it before polling again.
            const std::size_t full = std::max<std::uint32_t>(sources[index].pipe->buffer_size(), 4096);
            while (waits[index].revents != 0 && take(sources[index]) && chunk.size() == full) {
            }
        }
        ended = waits.back().revents != 0;
    }
    // The process has gone: take what it left in the pipes, without waiting for an end that a grandchild holds.
    for (Source& source : sources) {
        for (int count = 0; !source.done && count < drain_reads && take(source); ++count) {
        }
        source.pipe->cancel_read();
        source.frag.last = true;
        handle_output_chunk({}, source.is_stderr, source.frag, source.lines);
    }
}

void TRunApp::handle_output_chunk(std::string_view chunk, bool is_stderr, TFragEntry& frag, TOutputLines& lines) {
    if (!chunk.empty()) {
        if (const std::optional<float> progress = parse_progress(chunk)) {
            std::shared_ptr<IRemoteOperationPerformer> performer;
            {
                const std::unique_lock lock(FMrew);
                Fhave_progress = true;
                Fprogress = *progress;
                performer = FRemoteOp;
            }
            if (performer) {
                const auto scaled = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(*progress) * 100));
                call_guarded("set_progress",
                             [&] { performer->set_progress(scaled, 0, std::max<std::int64_t>(scaled, 10000)); });
            }
        }
    }
    std::shared_ptr<IAppStdHandleSink> sink;
    {
        const std::shared_lock lock(FMrew);
        sink = FStdHandleSink;
        const bool recorded = is_stderr ? Frecord_stderr || (Fstderr_to_stdout && Frecord_stdout) : Frecord_stdout;
        if (!sink && !recorded) {
            carry_fragment(chunk, frag);
            return;
        }
    }
    if (!split_output_chunk(chunk, frag, lines)) {
        return;
    }
    const std::vector<std::string>& taken = lines.lines();
    bool as_stderr = is_stderr;
    {
        const std::unique_lock lock(FMrew);
        sink = FStdHandleSink;
        if (is_stderr) {
            if (Frecord_stderr) {
                FStderrRec.insert(FStderrRec.end(), taken.begin(), taken.end());
            }
            if (Fstderr_to_stdout) {
                if (Frecord_stdout) {
                    FStdoutRec.insert(FStdoutRec.end(), taken.begin(), taken.end());
                }
                as_stderr = false;
            }
        } else if (Frecord_stdout) {
            FStdoutRec.insert(FStdoutRec.end(), taken.begin(), taken.end());
        }
    }
    if (sink) {
        const auto self = shared_from_this();
        if (as_stderr) {
            call_guarded("OnStdErr", [&] { sink->OnStdErr(self, taken); });
        } else {
            call_guarded("OnStdOut", [&] { sink->OnStdOut(self, taken); });
        }
    }
}

// Input and kills ------------------------------------------------------------------------------------------------

bool TRunApp::write_stdin(ByteView data) {
    ignore_broken_pipes();
    std::shared_ptr<iOverlapedPipe> input;
    {
        const std::shared_lock lock(FMrew);
        input = FStdIn;
    }
    return input && write_all(input->write_pipe(), data) == os_error::success;
}

bool TRunApp::close_stdin() {
    const std::unique_lock lock(FMrew);
    return std::exchange(FStdIn, nullptr) != nullptr;
}

bool TRunApp::request_kill(const std::shared_ptr<Run>& run, std::optional<std::uint32_t> code, bool pending) {
    const std::unique_lock lock(FMrew);
    const bool running = Fstate == ERunAppState::runapp_running && FPID != 0;
    if (Frun != run || !(running || (pending && Fstate == ERunAppState::runapp_initrun))) {
        return false;
    }
    if (code) {
        Fexit_Code = *code;
    }
    run->kill.set();
    return true;
}

bool TRunApp::kill(std::uint32_t aExit_code) {
    std::shared_ptr<Run> run;
    {
        const std::shared_lock lock(FMrew);
        run = Frun;
    }
    return request_kill(run, aExit_code, false);
}

bool TRunApp::schedule_kill(std::uint32_t aDelay_ms, TAppShutdownProc acompletion, std::uint32_t aExit_code) {
    std::shared_ptr<Run> run;
    {
        const std::shared_lock lock(FMrew);
        if (Fstate == ERunAppState::runapp_initrun || Fstate == ERunAppState::runapp_running) {
            run = Frun;
        }
    }
    if (!run) {
        if (acompletion) {
            call_guarded("schedule_kill", [&] { acompletion(shared_from_this(), 0); });
        }
        return false;
    }
    return Fthreads.run("runapp kill", [self = shared_from_this(), run, aDelay_ms, acompletion = std::move(acompletion),
                                        aExit_code](const std::stop_token&) {
        std::uint8_t result = 0;
        call_guarded("schedule_kill", [&] {
            // The end of this run, not a tick, wakes the wait early.
            const bool ended = run->finished.wait(timeout_of(aDelay_ms));
            result = !ended && self->request_kill(run, aExit_code, true) ? 2 : 1;
        });
        if (acompletion) {
            call_guarded("schedule_kill", [&] { acompletion(self, result); });
        }
    });
}

}  // namespace zorv
