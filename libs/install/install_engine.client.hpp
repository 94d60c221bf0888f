#pragma once

// The program's side of the install engine: it starts the engine with administrator rights (through the
// authorisation prompt, or at once when the program is root), talks to it over its channel and shows its long
// operations as observable operations that refresh from the engine and carry cancel, pause and resume back to it.
// Every call blocks its thread until the reply arrives; starting the engine may wait for minutes on the prompt, so
// call `start_server` off the GUI thread. The client talks only to the engine process that it started itself.
//
// The engine runs with root's rights only while a caller holds it: every request takes a hold from `hold_engine`, so
// none can be made without one, and the engine ends when the last hold goes. A request that finds the engine of its
// hold gone (a crash, a kill) starts a new one once, under the same hold and with one more prompt.
//
// Several threads may share one client: callers that need the engine while it starts share that start (and its one
// prompt), and callers that come while it ends wait for its end and then start a new one. What a request leaves in
// an engine (its variables, its operations' records) lasts only as long as that engine; a shutdown lets the work
// that the engine runs finish.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

class TInstallerClient;

/// Keeps a client's engine from ending, from before `start_server` until the caller has seen the end of the work that
/// it asked for. Only `hold_engine` makes one; it must not outlive its client. A moved-from or reset hold holds
/// nothing, and a request made with it fails as with no engine.
class [[nodiscard]] TInstallerHold {
public:
    TInstallerHold(TInstallerHold&&) noexcept = default;
    TInstallerHold& operator=(TInstallerHold&&) noexcept = default;
    TInstallerHold(const TInstallerHold&) = delete;
    TInstallerHold& operator=(const TInstallerHold&) = delete;
    ~TInstallerHold() = default;

    /// Lets the engine go now; it ends when no other hold is out.
    void reset() noexcept { Ftoken.reset(); }

private:
    friend class TInstallerClient;
    /// Shared only inside the client, by the observers of operations asked for under this hold.
    struct TToken;
    explicit TInstallerHold(std::shared_ptr<TToken> token) : Ftoken(std::move(token)) {}

    std::shared_ptr<TToken> Ftoken;
};

class IInstallerClient {
public:
    virtual ~IInstallerClient() = default;

    /// The engine runs and the channel to it is open.
    [[nodiscard]] virtual bool enabled() = 0;
    /// A hold on the engine (see `TInstallerHold`): what every call below takes.
    [[nodiscard]] virtual TInstallerHold hold_engine() = 0;
    virtual bool connect_pipe(const TInstallerHold& hold) = 0;
    /// False when the engine can't be found or ends before it serves (the prompt dismissed: 126, refused: 127).
    virtual bool start_server(const TInstallerHold& hold) = 0;
    virtual void disconnect_pipe() = 0;
    /// The engine speaks version 0.2 or later.
    [[nodiscard]] virtual bool check_version(const TInstallerHold& hold) = 0;
    virtual bool get_version(const TInstallerHold& hold, std::int32_t& major, std::int32_t& minor) = 0;
    virtual EOperation_result copy_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                        std::string_view dest_path, bool shell_copy) = 0;
    virtual EOperation_result move_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                        std::string_view dest_path) = 0;
    virtual EOperation_result delete_file(const TInstallerHold& hold, std::string& id,
                                          std::string_view source_path) = 0;
    virtual EOperation_result execute(const TInstallerHold& hold, std::string& id, std::string_view command_line,
                                      std::string_view application_name, std::string_view current_directory) = 0;
    /// The headers travel as "_hdr_" parameters.
    virtual EOperation_result download(const TInstallerHold& hold, std::string& id, std::string_view url,
                                       std::string_view target_path, bool can_resume,
                                       const TInstallerParams& extra_header) = 0;
    /// An empty list sends nothing and answers `opres_invalid_data`.
    virtual EOperation_result install(const TInstallerHold& hold, std::string& id, const TInstallItems& rl) = 0;
    virtual bool launch_update(const TInstallerHold& hold, std::string_view installer_path, std::string_view exe_path,
                               std::string_view installer_params, std::uint32_t kill_timeout) = 0;
    virtual EOperation_result install_certificate(const TInstallerHold& hold, std::string& id,
                                                  std::string_view cert_filepath, std::string_view cert_cname,
                                                  std::string_view store) = 0;
    virtual EOperation_result remove_certificate(const TInstallerHold& hold, std::string& id,
                                                 std::string_view cert_filepath, std::string_view store) = 0;
    virtual bool set_var(const TInstallerHold& hold, std::string_view name, std::string_view value) = 0;
    virtual bool get_var(const TInstallerHold& hold, std::string_view name, std::string& value) = 0;
    /// A watching copy of the engine's operation. Its refreshes, cancel, pause and resume go to the engine while
    /// `hold` is out, and do nothing after.
    virtual bool get_remote_op(const TInstallerHold& hold, std::string_view operation_id,
                               std::shared_ptr<IRemoteOperationObserver>& progress) = 0;
    /// The engine's path, once `start_server` has looked for it.
    virtual bool have_installer_binary(std::string& path) = 0;
    /// The engine's process as the last `start_server` started it, with the prompt's outcome once it has ended;
    /// empty when no start was tried.
    [[nodiscard]] virtual std::shared_ptr<IRunWait> engine_start() const { return nullptr; }
};

/// Paths as the engine must get them: "~" and "%name%" expanded here, since the prompt clears the environment.
[[nodiscard]] std::string expand_client_path(std::string_view path);

class TInstallerClient : public IInstallerClient, public std::enable_shared_from_this<TInstallerClient> {
public:
    explicit TInstallerClient(TInstallerClientSetup setup = {});
    ~TInstallerClient() override;
    TInstallerClient(const TInstallerClient&) = delete;
    TInstallerClient& operator=(const TInstallerClient&) = delete;

    /// The connect id: a GUID with braces.
    [[nodiscard]] const std::string& connect_id() const noexcept { return Fconnect_id; }
    /// Whether the engine holds its channel.
    [[nodiscard]] bool is_server_running();

    bool enabled() override;
    [[nodiscard]] TInstallerHold hold_engine() override;
    bool connect_pipe(const TInstallerHold& hold) override;
    bool start_server(const TInstallerHold& hold) override;
    void disconnect_pipe() override;
    bool check_version(const TInstallerHold& hold) override;
    bool get_version(const TInstallerHold& hold, std::int32_t& major, std::int32_t& minor) override;
    EOperation_result copy_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                std::string_view dest_path, bool shell_copy) override;
    EOperation_result move_file(const TInstallerHold& hold, std::string& id, std::string_view source_path,
                                std::string_view dest_path) override;
    EOperation_result delete_file(const TInstallerHold& hold, std::string& id, std::string_view source_path) override;
    EOperation_result execute(const TInstallerHold& hold, std::string& id, std::string_view command_line,
                              std::string_view application_name, std::string_view current_directory) override;
    EOperation_result download(const TInstallerHold& hold, std::string& id, std::string_view url,
                               std::string_view target_path, bool can_resume,
                               const TInstallerParams& extra_header) override;
    EOperation_result install(const TInstallerHold& hold, std::string& id, const TInstallItems& rl) override;
    bool launch_update(const TInstallerHold& hold, std::string_view installer_path, std::string_view exe_path,
                       std::string_view installer_params, std::uint32_t kill_timeout) override;
    EOperation_result install_certificate(const TInstallerHold& hold, std::string& id, std::string_view cert_filepath,
                                          std::string_view cert_cname, std::string_view store) override;
    EOperation_result remove_certificate(const TInstallerHold& hold, std::string& id, std::string_view cert_filepath,
                                         std::string_view store) override;
    bool set_var(const TInstallerHold& hold, std::string_view name, std::string_view value) override;
    bool get_var(const TInstallerHold& hold, std::string_view name, std::string& value) override;
    bool get_remote_op(const TInstallerHold& hold, std::string_view operation_id,
                       std::shared_ptr<IRemoteOperationObserver>& progress) override;
    bool have_installer_binary(std::string& path) override;
    [[nodiscard]] std::shared_ptr<IRunWait> engine_start() const override;

private:
    /// Where the engine is in its life; a start runs outside the lock.
    enum class EEngineLife : std::uint8_t { idle, starting, running, ending };
    /// Carries an observer's refreshes and actions to the engine while the hold that it was asked under is out.
    class THeldOperations;
    friend struct TInstallerHold::TToken;

    /// `hold` is one of this client's and is still out.
    [[nodiscard]] bool holds(const TInstallerHold& hold) const noexcept;
    EOperation_result operation_request(const TInstallerHold& hold, EOperation_code code, TInstallerParams params,
                                        TBytes blob, std::string& id);
    /// Sends the message to the engine of `hold`; false without a reply. With `may_start`, an engine that a start
    /// gave and that has gone since is started again first, or once after the send found it gone.
    bool held_request(const TInstallerHold& hold, TInstallerMessage& message, bool may_start);
    /// Sends the message and reads the reply into it; false without a reply that holds the header.
    bool send_request(TInstallerMessage& message, std::size_t initial_reply_size);
    /// The engine of start `start` has ended by itself; false when it still runs. Notes the end.
    bool engine_gone(std::uint64_t start);
    /// The last hold went: the engine ends.
    void hold_released();
    /// Connects to the engine that the last start gave, while it runs.
    bool connect_engine();
    /// Launches the engine and waits until it serves; the caller has claimed the start.
    bool launch_engine(const std::string& binary, std::shared_ptr<IRunWait>& run);
    /// Asks the engine's end; under `Flife_lock`.
    bool shutdown_locked();
    /// The engine has gone; under `Flife_lock`.
    void ended_locked();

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
};

namespace install_engine {

/// Always true. Shared: one client for the whole program, made on first use.
bool get_installer_client(std::shared_ptr<IInstallerClient>& client, bool shared);

}  // namespace install_engine

}  // namespace zorv
