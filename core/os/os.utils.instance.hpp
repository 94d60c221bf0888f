#pragma once

// Whether this process may run: the first process of an application serves a channel named by the application's UID;
// every later one hands it its command line, gets an answer and ends with the answer's exit code. A restarted process
// waits for its predecessor to end and then serves.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/ipc.interfaces.hpp"
#include "core/os/utils.object_reference.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/spawn.hpp"

namespace zorv {

class IAppInstanceControl;

/// Told of each accepted start of a further process, on a channel thread, under the control's lock. `exit_code`
/// arrives as 0 when the count allows one more, else 1; what is left in it is the answer. `EAbort` answers 1.
class IAppInstanceNotif {
public:
    virtual ~IAppInstanceNotif() = default;
    virtual void notify_new_instance(IAppInstanceControl& control, const std::vector<std::string>& params,
                                     std::int32_t& exit_code) = 0;
};

class IAppInstanceControl {
public:
    virtual ~IAppInstanceControl() = default;
    [[nodiscard]] virtual std::uint8_t max_instances() const = 0;
    [[nodiscard]] virtual std::string UID() const = 0;
    /// Kept until the object behind it, when it is a `TComponent`, is destroyed.
    virtual void register_notification(const std::shared_ptr<IAppInstanceNotif>& notif) = 0;
    virtual void stop() = 0;
    /// A lock that outside programs see while this process runs: `aName`, or the UID. Taken once.
    virtual bool create_installer_mutex(std::string_view aName) = 0;
    virtual bool close_uid_mutex() = 0;
    /// Starts this program anew, without arguments; the new process waits for this one to end. The caller ends this
    /// process after a true answer.
    virtual bool restart() = 0;
};

/// How a process that must not run ends; tests replace it.
using TInstanceExit = std::function<void(int exit_code)>;

class TAppInstanceControl final : public IAppInstanceControl,
                                  public IpipeServerNotificationSink,
                                  public std::enable_shared_from_this<TAppInstanceControl> {
public:
    TAppInstanceControl(std::string_view app_UID, std::uint8_t max_instances, TInstanceExit exit_process);
    ~TAppInstanceControl() override;

    /// The start-up negotiation: ends this process through `exit_process` when another one answers.
    void negotiate();

    [[nodiscard]] std::uint8_t max_instances() const override { return Fmax_instances; }
    [[nodiscard]] std::string UID() const override { return Fuid; }
    void register_notification(const std::shared_ptr<IAppInstanceNotif>& notif) override;
    void stop() override;
    bool create_installer_mutex(std::string_view aName) override;
    bool close_uid_mutex() override;
    bool restart() override;

    [[nodiscard]] std::int32_t instance_id() const;
    [[nodiscard]] std::uint8_t instance_count() const;
    [[nodiscard]] bool serving() const;
    /// The channel folder, for tests; empty: the user's default.
    void set_socket_dir(std::string_view folder) { Fsocket_dir = folder; }

    void server_started() override {}
    void server_stopped() override {}
    void client_connected(std::int32_t /*instance_id*/) override {}
    void client_disconnected(std::int32_t /*instance_id*/) override {}
    void message_received(std::int32_t instance_id, std::int32_t message_id, TBytes& iobuff, bool& stop) override;

private:
    enum class Outcome { served, handed_over, run_alone };
    [[nodiscard]] Outcome negotiate_once();
    [[nodiscard]] bool try_serve(OsError& error);
    void wait_for_process(pid_t predecessor);

    mutable std::recursive_mutex Fsync;
    std::string Fuid;
    std::uint8_t Fmax_instances = 1;
    std::optional<FileLock> Fmutex;
    bool Fmutex_unnamed = false;
    std::int32_t Finstance_id = 0;
    std::uint8_t Finstance_count = 0;
    std::weak_ptr<IAppInstanceNotif> FNotif;
    std::unique_ptr<TComponentFreeNotifier> FFormNotifClient;
    std::shared_ptr<IPipeServer> FPipeServer;
    std::optional<pid_t> Fchild_process;
    TInstanceExit Fexit;
    std::string Fsocket_dir;
};

/// Makes a control and negotiates; the first one made becomes the process-wide one, stopped when the program ends.
/// A process that must not run ends inside this call.
[[nodiscard]] std::shared_ptr<IAppInstanceControl> new_app_instance_control(std::string_view app_UID,
                                                                            std::uint8_t max_instances,
                                                                            TInstanceExit exit_process = {},
                                                                            std::string_view socket_dir = {});

}  // namespace zorv
