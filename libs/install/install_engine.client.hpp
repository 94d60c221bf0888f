#pragma once

// The program's side of the install engine: it starts the engine with administrator rights (through the
// authorisation prompt, or at once when the program is root), talks to it over its channel and shows its long
// operations as observable operations that refresh from the engine and carry cancel, pause and resume back to it.
// Every call blocks its thread until the reply arrives; starting the engine may wait for minutes on the prompt, so
// call `start_server` off the GUI thread. The client talks only to the engine process that it started itself.
//
// An engine runs with root's rights only while it works: once every operation that this client started has been
// seen completed, or a request to start one has failed with none running, no request is waiting for its answer and no
// caller holds the engine, the client asks the engine's end and waits for it. A later call starts a new one through
// `start_server`, as the first was started. Several threads may share one client: one lock covers the engine's life,
// so that callers that need the engine while it starts share that start (and its one prompt), and callers that come
// while it ends wait for its end and then start a new one.
//
// A request is safe without a hold: from its send until its answer is noted, the engine does not end, and a request
// that finds the engine that `start_server` gave ended since (nothing kept it in between) waits for that end and
// starts a new engine first, as `start_server` does. What a request leaves in an engine (its variables) lasts only as
// long as a hold or a pending operation keeps that engine; a hold also spares the second start.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os/ipc.interfaces.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/os/utils.remote_operations.hpp"
#include "libs/install/install_engine.messages.hpp"

namespace zorv {

/// Where the engine is and how it starts.
struct TInstallerClientSetup {
    /// The engine's file; empty: "zorv_install_engine" beside this program.
    std::string engine;
    /// Run before the engine and its arguments, as a vector; empty: the authorisation prompt (nothing when root).
    std::vector<std::string> launcher;
    /// The engine's socket folder, passed to it as "sock_dir"; empty: the root engine's own folder.
    std::string socket_folder;
    /// Who must own the socket folder.
    uid_t folder_owner = 0;
};

/// Keeps a client's engine from ending between its holder's requests. Take one before `start_server` and let it go
/// once the request that starts the operation has been answered: a pending operation keeps the engine from then on,
/// until it is seen completed. It must not outlive its client.
class [[nodiscard]] TInstallerHold {
public:
    TInstallerHold() = default;
    explicit TInstallerHold(std::function<void()> release) : Frelease(std::move(release)) {}
    TInstallerHold(TInstallerHold&& other) noexcept : Frelease(std::exchange(other.Frelease, nullptr)) {}
    TInstallerHold& operator=(TInstallerHold&& other) noexcept {
        if (this != &other) {
            reset();
            Frelease = std::exchange(other.Frelease, nullptr);
        }
        return *this;
    }
    TInstallerHold(const TInstallerHold&) = delete;
    TInstallerHold& operator=(const TInstallerHold&) = delete;
    ~TInstallerHold() { reset(); }

    /// Lets the engine go now; an engine with nothing left to do ends.
    void reset() {
        if (auto release = std::exchange(Frelease, nullptr)) {
            release();
        }
    }

private:
    std::function<void()> Frelease;
};

class IInstallerClient {
public:
    virtual ~IInstallerClient() = default;

    [[nodiscard]] virtual bool enabled() = 0;
    virtual void set_enabled(bool value) = 0;
    virtual bool connect_pipe() = 0;
    /// False when the engine can't be found or ends before it serves (the prompt dismissed: 126, refused: 127).
    virtual bool start_server() = 0;
    virtual bool shutdown_server() = 0;
    virtual void disconnect_pipe() = 0;
    /// The engine speaks version 0.2 or later.
    [[nodiscard]] virtual bool check_version() = 0;
    virtual bool get_version(std::int32_t& major, std::int32_t& minor) = 0;
    virtual EOperation_result copy_file(std::string& id, std::string_view source_path, std::string_view dest_path,
                                        bool shell_copy) = 0;
    virtual EOperation_result move_file(std::string& id, std::string_view source_path, std::string_view dest_path) = 0;
    virtual EOperation_result delete_file(std::string& id, std::string_view source_path) = 0;
    virtual EOperation_result execute(std::string& id, std::string_view command_line, std::string_view application_name,
                                      std::string_view current_directory) = 0;
    /// The headers travel as "_hdr_" parameters.
    virtual EOperation_result download(std::string& id, std::string_view url, std::string_view target_path,
                                       bool can_resume, const TInstallerParams& extra_header) = 0;
    /// An empty list sends nothing and answers `opres_invalid_data`.
    virtual EOperation_result install(std::string& id, const TInstallItems& rl) = 0;
    virtual bool launch_update(std::string_view installer_path, std::string_view exe_path,
                               std::string_view installer_params, std::uint32_t kill_timeout) = 0;
    virtual EOperation_result install_certificate(std::string& id, std::string_view cert_filepath,
                                                  std::string_view cert_cname, std::string_view store) = 0;
    virtual EOperation_result remove_certificate(std::string& id, std::string_view cert_filepath,
                                                 std::string_view store) = 0;
    virtual bool set_var(std::string_view name, std::string_view value) = 0;
    virtual bool get_var(std::string_view name, std::string& value) = 0;
    /// A watching copy of the engine's operation, steered back through this client.
    virtual bool get_remote_op(std::string_view operation_id, std::shared_ptr<IRemoteOperationObserver>& progress) = 0;
    /// The engine's path, once `start_server` has looked for it.
    virtual bool have_installer_binary(std::string& path) = 0;
    /// The engine's process as the last `start_server` started it, with the prompt's outcome once it has ended;
    /// empty when no start was tried.
    [[nodiscard]] virtual std::shared_ptr<IRunWait> engine_start() const { return nullptr; }
    /// A hold on the engine (see `TInstallerHold`).
    [[nodiscard]] virtual TInstallerHold hold_engine() = 0;
};

/// Paths as the engine must get them: "~" and "%name%" expanded here, since the prompt clears the environment.
[[nodiscard]] std::string expand_client_path(std::string_view path);

class TInstallerClient : public IInstallerClient,
                         public IRemoteOperationRefresher,
                         public IRemoteActionClient,
                         public std::enable_shared_from_this<TInstallerClient> {
public:
    explicit TInstallerClient(TInstallerClientSetup setup = {});
    ~TInstallerClient() override;
    TInstallerClient(const TInstallerClient&) = delete;
    TInstallerClient& operator=(const TInstallerClient&) = delete;

    /// The connect id: a GUID with braces.
    [[nodiscard]] const std::string& connect_id() const noexcept { return Fconnect_id; }
    /// Whether the engine holds its channel.
    [[nodiscard]] bool is_server_running();
    /// Sends the message and reads the reply into it; false without a reply that holds the header.
    bool send_request(TInstallerMessage& message, std::size_t initial_reply_size);

    bool enabled() override;
    void set_enabled(bool value) override;
    bool connect_pipe() override;
    bool start_server() override;
    bool shutdown_server() override;
    void disconnect_pipe() override;
    bool check_version() override;
    bool get_version(std::int32_t& major, std::int32_t& minor) override;
    EOperation_result copy_file(std::string& id, std::string_view source_path, std::string_view dest_path,
                                bool shell_copy) override;
    EOperation_result move_file(std::string& id, std::string_view source_path, std::string_view dest_path) override;
    EOperation_result delete_file(std::string& id, std::string_view source_path) override;
    EOperation_result execute(std::string& id, std::string_view command_line, std::string_view application_name,
                              std::string_view current_directory) override;
    EOperation_result download(std::string& id, std::string_view url, std::string_view target_path, bool can_resume,
                               const TInstallerParams& extra_header) override;
    EOperation_result install(std::string& id, const TInstallItems& rl) override;
    bool launch_update(std::string_view installer_path, std::string_view exe_path, std::string_view installer_params,
                       std::uint32_t kill_timeout) override;
    EOperation_result install_certificate(std::string& id, std::string_view cert_filepath, std::string_view cert_cname,
                                          std::string_view store) override;
    EOperation_result remove_certificate(std::string& id, std::string_view cert_filepath,
                                         std::string_view store) override;
    bool set_var(std::string_view name, std::string_view value) override;
    bool get_var(std::string_view name, std::string& value) override;
    bool get_remote_op(std::string_view operation_id, std::shared_ptr<IRemoteOperationObserver>& progress) override;
    bool have_installer_binary(std::string& path) override;
    [[nodiscard]] std::shared_ptr<IRunWait> engine_start() const override;
    [[nodiscard]] TInstallerHold hold_engine() override;

    void refresh_remote_op(std::string_view id, IRemoteOperationTransport& transport) override;
    void cancel_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override;
    void pause_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override;
    void resume_op(const std::shared_ptr<IRemoteOperationObserver>& operation) override;

private:
    /// Where the engine is in its life; a start and an end each run outside the lock.
    enum class EEngineLife : std::uint8_t { idle, starting, running, ending };

    EOperation_result operation_request(EOperation_code code, TInstallerParams params, TBytes blob, std::string& id);
    /// Sends the message as a counted request (see `claim_request`); `answered`, when given, notes the reply under
    /// the lock that decides the engine's end, in the same step in which the request stops keeping the engine. False
    /// without a reply.
    bool counted_request(TInstallerMessage& message, bool may_start, const std::function<void(bool)>& answered = {});
    /// Keeps the engine for one request until `request_done`; false when no engine serves it. With `may_start`, an
    /// engine that the last start gave and that has ended since is started again first.
    bool claim_request(bool may_start);
    /// The engine that the last start gave has ended since, or is ending.
    [[nodiscard]] bool ended_since_start() const;
    void request_done(bool replied, const std::function<void(bool)>& answered);
    /// Under the lock: a request that started an operation keeps the engine until the operation is seen completed.
    void note_pending(bool replied, const TInstallerMessage& message);
    /// With nothing left running after a request to start an operation, the engine ends.
    void operation_requested(EOperation_result result);
    /// Notes an operation seen completed; the engine ends after the last one.
    void operation_seen(const IRemoteOperationObserver& operation);
    /// Ends the engine when nothing is pending and no hold is out, and waits for its end.
    void release_engine();
    /// Launches the engine and waits until it serves; the caller has claimed the start.
    bool launch_engine(const std::string& binary, std::shared_ptr<IRunWait>& run);
    /// Asks the engine's end; under `Flife_lock`.
    bool shutdown_locked();
    /// The engine has gone; under `Flife_lock`.
    void ended_locked();
    bool send_action(const std::shared_ptr<IRemoteOperationObserver>& operation, std::string_view action);

    TInstallerClientSetup Fsetup;
    std::string Fconnect_id;
    std::shared_ptr<IPipeClient> FClient;
    /// Read by the channel's peer rule, which runs under the channel's own lock.
    std::atomic<pid_t> Fengine_pid = 0;

    // The engine's life, under `Flife_lock`. Lock order: this lock, then the channel's.
    mutable std::mutex Flife_lock;
    std::condition_variable Flife_changed;
    EEngineLife Flife = EEngineLife::idle;
    /// Counts the starts that have ended; a caller that waited for one takes its outcome.
    std::uint64_t Fstarts_done = 0;
    bool Flast_start_ok = false;
    std::string FInstaller_bin;
    bool Fbin_searched = false;
    std::shared_ptr<IRunWait> Finstaller_run;
    std::size_t Fholds = 0;
    /// Requests sent and not yet answered: the engine does not end under them.
    std::size_t Frequests = 0;
    /// The engine was to end while requests were out: the last answer decides again.
    bool Fend_deferred = false;
    /// The operations that this client started and has not yet seen completed.
    std::set<std::string, std::less<>> Fpending;
};

namespace install_engine {

/// Always true. Shared: one client for the whole program, made on first use.
bool get_installer_client(std::shared_ptr<IInstallerClient>& client, bool shared);

}  // namespace install_engine

}  // namespace zorv
