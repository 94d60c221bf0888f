#pragma once

// The runner behind `IRunApp`. Callers use the interface; the runner's own units share this class.

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/base/task_group.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.runapp.output.hpp"
#include "core/platform/event.hpp"

namespace zorv {

class iOverlapedPipe;

class TRunApp final : public IRunApp, public std::enable_shared_from_this<TRunApp> {
public:
    TRunApp(std::vector<std::string> args, std::string_view app_name, std::string_view current_dir);

    [[nodiscard]] std::int64_t id() const override;
    void set_id(std::int64_t value) override;
    [[nodiscard]] std::int64_t tag() const override;
    void set_tag(std::int64_t value) override;
    [[nodiscard]] std::string command_line() const override;
    void set_command_line(std::string_view value) override;
    [[nodiscard]] bool is_running() const override;
    [[nodiscard]] std::string default_dir() const override;
    void set_default_dir(std::string_view value) override;
    [[nodiscard]] bool is_finished() const override;
    [[nodiscard]] bool stderr_to_stdout() const override;
    void set_stderr_to_stdout(bool value) override;
    [[nodiscard]] bool hidden() const override;
    void set_hidden(bool value) override;
    [[nodiscard]] ERunAppState state() const override;
    [[nodiscard]] std::uint32_t run_count() const override;
    [[nodiscard]] std::string application_name() const override;
    void set_application_name(std::string_view value) override;
    [[nodiscard]] std::uint32_t exit_code() const override;
    [[nodiscard]] bool record_stdout() const override;
    void set_record_stdout(bool value) override;
    [[nodiscard]] bool record_stderr() const override;
    void set_record_stderr(bool value) override;
    [[nodiscard]] std::vector<std::string> stdout_rec() const override;
    [[nodiscard]] std::vector<std::string> stderr_rec() const override;
    [[nodiscard]] std::vector<std::string> stdout_rec_utf8() const override;
    [[nodiscard]] std::vector<std::string> stderr_rec_utf8() const override;
    [[nodiscard]] bool line_split() const override;
    void set_line_split(bool value) override;
    [[nodiscard]] bool end_with_owner() const override;
    void set_end_with_owner(bool value) override;
    [[nodiscard]] bool stderr_is_stdout() const override;
    void set_stderr_is_stdout(bool value) override;
    [[nodiscard]] bool sudo() const override { return false; }
    void set_sudo(bool /*value*/) override {}
    [[nodiscard]] std::string sudo_password() const override { return {}; }
    void set_sudo_password(std::string_view /*value*/) override {}
    [[nodiscard]] std::string sudo_username() const override { return {}; }
    void set_sudo_username(std::string_view /*value*/) override {}
    [[nodiscard]] std::uint32_t run_timeout() const override;
    void set_run_timeout(std::uint32_t value) override;
    [[nodiscard]] std::map<std::string, std::string> env() const override;
    [[nodiscard]] bool merge_env() const override;
    void set_merge_env(bool value) override;
    [[nodiscard]] std::vector<std::string> args() const override;
    void set_args(std::vector<std::string> value) override;
    [[nodiscard]] std::any tag_value() const override;
    void set_tag_value(std::any value) override;
    [[nodiscard]] ERunAppTerminationReason term_reason() const override;
    [[nodiscard]] std::uint32_t process_id() const override;

    EWaitResult WaitFor(std::uint32_t timeout_ms) override;
    void WaitAppStop(std::int64_t& senderid, std::int64_t& sendertag, ERunAppTerminationReason& reason,
                     std::uint32_t& exit_code) override;
    bool write_stdin(ByteView data) override;
    bool close_stdin() override;
    bool run(bool Async) override;
    EAppGlueResult glue(std::uint32_t aPID, bool Async) override;
    EAppGlueResult try_glue(std::span<const std::string> aargs, bool most_parent, bool match_args, bool Async) override;
    EAppGlueResult try_glue(bool most_parent, bool match_args, bool Async) override;
    bool reset(bool reset_env) override;
    bool GenerateCtrlBreak() override;
    bool GenerateCtrlC() override;
    bool send_quit(bool all_subprocess) override;
    bool GenerateAltF4(bool all_subprocess) override;
    std::int32_t send_messages(std::span<const std::uint32_t> msg_list, bool all_subprocess, bool post) override;
    bool kill(std::uint32_t aExit_code) override;
    bool schedule_kill(std::uint32_t aDelay_ms, TAppShutdownProc acompletion, std::uint32_t aExit_code) override;
    std::int32_t register_sink(const TRunAppSinks& sinks) override;
    std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) override;
    bool clear_sinks() override;
    void clear_stdout_rec() override;
    void clear_stderr_rec() override;
    std::int32_t add_environment(std::string_view key, std::string_view value) override;
    bool merge_arg(std::string_view anew_arg) override;
    std::int32_t merge_args(std::span<const std::string> argslist) override;
    bool suspend_process() override;
    bool resume_process() override;
    [[nodiscard]] bool killed() const override;

private:
    /// What belongs to one run, so that a late act of an old run never reaches the next one.
    struct Run {
        TEvent kill;
        TEvent finished;
        TEvent app_stop;
        TEvent glued;
        /// Set before `finished`.
        std::atomic<std::uint32_t> exit_code = 0;
    };
    struct Process;
    struct Output;

    // Every caller holds FMrew exclusively.
    void prepare_run(bool reset_env);
    void fail_locked(std::uint32_t code, std::string_view message);

    void run_thread(const std::shared_ptr<Run>& run);
    void reader_thread(Output& output, const std::shared_ptr<Run>& run);
    void supervise(Process& process, const std::shared_ptr<Run>& run);
    void glue_thread(std::uint32_t pid, const std::shared_ptr<Run>& run);
    void handle_output_chunk(std::string_view chunk, bool is_stderr, TFragEntry& frag, TOutputLines& lines);
    void notify_starting();
    void notify_started();
    void notify_stopped(const std::shared_ptr<Run>& run);
    [[nodiscard]] std::optional<std::vector<std::string>> environment_block() const;
    /// Asks the supervising thread of `run` to end its process; with `pending`, also before the process exists.
    bool request_kill(const std::shared_ptr<Run>& run, std::optional<std::uint32_t> code, bool pending);
    /// To the group of a started process, to a glued one alone.
    bool signal_running(int number, bool group);
    [[nodiscard]] std::vector<std::uint32_t> window_owners(bool all_subprocess) const;
    EAppGlueResult start_glue(std::uint32_t pid, bool Async);

    mutable std::shared_mutex FMrew;
    ERunAppState Fstate = ERunAppState::runapp_ready;
    std::int64_t Fid = 0;
    std::int64_t Ftag = 0;
    std::any Ftag_value;
    std::string Fapplication_name;
    std::string Fcurrent_dir;
    std::vector<std::string> FArgs;
    std::map<std::string, std::string> Fenv;
    bool Fmerge_env = false;
    bool Fstderr_to_stdout = true;
    bool Fstderr_is_stdout = false;
    bool Fhidden = true;
    bool Frecord_stderr = true;
    bool Frecord_stdout = true;
    bool Fline_split = false;
    bool Fend_with_owner = false;
    std::uint32_t Frun_timeout = 0xFFFFFFFF;
    /// The child's standard input while a started process runs. Writers keep it open while they write.
    std::shared_ptr<iOverlapedPipe> FStdIn;
    std::uint32_t FPID = 0;
    std::uint32_t Fsticky_pid = 0;
    ERunAppTerminationReason Fterm_reason = ERunAppTerminationReason::termreason_none;
    std::uint32_t Fexit_Code = 0;
    std::uint32_t Frun_count = 0;
    bool Fhave_progress = false;
    float Fprogress = 0;
    std::vector<std::string> FStdoutRec;
    std::vector<std::string> FStderrRec;
    std::shared_ptr<IAppStdHandleSink> FStdHandleSink;
    std::shared_ptr<IAppStartStopSink> FStartStopSink;
    std::shared_ptr<IRemoteOperationPerformer> FRemoteOp;
    std::shared_ptr<Run> Frun;

    /// Held while a signal goes out and while the process is reaped, so that a signal never reaches a process that
    /// took over the id.
    std::mutex Fsignal_lock;
    /// While a process is supervised: its pidfd, and whether it leads a group of its own (a started one does).
    int Fsignal_handle = -1;
    bool Fsignal_group = false;

    TaskGroup Fthreads;
};

}  // namespace zorv
