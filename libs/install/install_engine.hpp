#pragma once

// The install engine's core: it serves one channel named after the connect id that the program chose, answers each
// request message with one reply, keeps the engine variables and runs the long operations on threads of their own.
//
// Trust: the one process that started the engine through the authorisation prompt (or, without one, the engine's own
// user) is the caller. As root with PKEXEC_UID set, a peer must be that user and the engine's parent process at start;
// otherwise only the uid is compared. Refused peers are closed unread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/os/ipc.interfaces.hpp"
#include "core/os/utils.remote_operations.hpp"
#include "core/platform/descriptor.hpp"
#include "libs/install/install_engine.messages.hpp"

namespace zorv {

/// Whom the engine serves: the user, and the process that the prompt let through when there is one.
struct TEngineCaller {
    uid_t uid = 0;
    gid_t gid = 0;
    /// The parent process at start, held so that a new process under its number is no match.
    std::optional<pid_t> pid;
    Descriptor pidfd;
};

/// The environment of the caller's process, as the engine took it from the peer of a request; nothing when it could
/// not be read.
using TCallerSession = std::optional<std::vector<std::string>>;

namespace install_engine {

/// `text` in single quotes, inner single quotes doubled, as the engine's reports write names.
[[nodiscard]] std::string quoted(std::string_view text);

/// The socket folder of an engine that runs as root.
inline constexpr std::string_view root_socket_dir = "/run/zorv_install_engine";
/// The time without any client after which the engine ends.
inline constexpr std::uint32_t inactive_timeout_ms = 30000;
/// Replacements of "$(name)" before an expansion gives up (a variable that names itself).
inline constexpr int max_expansions = 1000;

/// 1 to 64 characters of A-Z, a-z, 0-9 and "{}._-".
[[nodiscard]] bool valid_connect_id(std::string_view id) noexcept;

/// "%name%" as the known folders and the environment give it; an unknown name, "%%" and a lone "%" stay as written,
/// so that a path never turns into another one.
[[nodiscard]] std::string expand_known_names(std::string_view text);

/// The caller as the environment and the process tree show it at start: PKEXEC_UID while root, else the own user.
[[nodiscard]] std::shared_ptr<TEngineCaller> engine_caller();
/// Admits the caller's uid and, when the caller has a process, only that process while it lives.
[[nodiscard]] TPipePeerRule engine_peer_rule(std::shared_ptr<const TEngineCaller> caller);

}  // namespace install_engine

class TInstallerCore : public IpipeServerNotificationSink, public std::enable_shared_from_this<TInstallerCore> {
public:
    /// The server for `aPipe_name` ("ZORVPIPE_" is put before it), whose socket lives in `aPath` (empty: the
    /// default folder of the engine's user), with the inactivity time-out of 30000 ms.
    [[nodiscard]] static std::shared_ptr<TInstallerCore> create(std::string_view aPipe_name, std::string_view aPath,
                                                                std::shared_ptr<TEngineCaller> caller);
    ~TInstallerCore() override;
    TInstallerCore(const TInstallerCore&) = delete;
    TInstallerCore& operator=(const TInstallerCore&) = delete;

    /// False, with the server's error as exit code, when the server can't start (183 while another engine holds
    /// the id, 5 for a socket folder that isn't the engine user's own).
    bool start();
    /// Serves until the shutdown command, the last client's departure, the inactivity time-out or `interrupt`, then
    /// lets the operations end: after the shutdown all of them; otherwise a running update or setup, the others
    /// cancelled. The socket and its lock file are gone when it returns.
    void wait();
    /// Ends the serving for the signal `number` (SIGTERM, SIGINT) from any thread, as the program's leaving does;
    /// the exit code becomes 128 + `number`.
    void interrupt(int number);
    /// 997 while serving, 0 after the shutdown command, 128 + the signal after `interrupt`, else the server's error.
    [[nodiscard]] std::uint32_t exit_code() const noexcept { return FAppExitcode; }
    [[nodiscard]] std::string server_name() const;
    [[nodiscard]] std::uint32_t inactive_timeout() const;
    void set_inactive_timeout(std::uint32_t value);

    /// Handles one request: `iobuff` holds it on entry and the reply on return.
    void OnMessage(std::int32_t InstanceID, std::int32_t MessageID, TBytes& iobuff, bool& stop);
    /// Replaces "$(name)" by the engine variable (empty when unset), again from the start; nothing after too many.
    [[nodiscard]] std::optional<std::string> expand_variables(std::string_view text) const;
    /// `expand_variables`, then "~" as the caller's home and each known "%name%" (an unknown one stays as written).
    [[nodiscard]] std::optional<std::string> expand_path(std::string_view text) const;

    [[nodiscard]] const TEngineCaller& caller() const noexcept { return *Fcaller; }

    // IpipeServerNotificationSink
    void server_started() override {}
    void server_stopped() override {}
    void client_connected(std::int32_t) override {}
    void client_disconnected(std::int32_t) override {}
    void message_received(std::int32_t instance_id, std::int32_t message_id, TBytes& iobuff, bool& stop) override {
        OnMessage(instance_id, message_id, iobuff, stop);
    }

private:
    TInstallerCore(std::string_view aPipe_name, std::string_view aPath, std::shared_ptr<TEngineCaller> caller);

    void handle(const TInstallerMessage& request, TInstallerMessage& reply, bool& stop,
                std::shared_ptr<TRemoteOperation>& started);
    bool new_operation(const TInstallerMessage& request, TInstallerMessage& reply,
                       std::shared_ptr<TRemoteOperation>& started);
    void run_operation(const std::shared_ptr<TRemoteOperation>& operation, const TCallerSession& session);
    void run_execute(const std::shared_ptr<TRemoteOperation>& operation);
    [[nodiscard]] std::shared_ptr<TRemoteOperation> find_operation(std::string_view id) const;

    mutable std::mutex FSync;
    mutable std::mutex Fvariables_lock;
    std::shared_ptr<IPipeServer> FServ;
    std::shared_ptr<TEngineCaller> Fcaller;
    std::map<std::string, std::string, std::less<>> Fvariables;
    std::map<std::string, std::shared_ptr<TRemoteOperation>, std::less<>> FOps;
    std::vector<std::thread> FThreads;
    std::atomic<std::uint32_t> FAppExitcode = 997;
    bool Fclosing = false;
};

namespace install_engine {

/// The engine's run: 87 for an invalid id, else the core's exit code. Prints the start or the error lines.
[[nodiscard]] std::uint32_t run_installer_core(std::string_view connect_id, std::string_view sock_dir);

}  // namespace install_engine

}  // namespace zorv
