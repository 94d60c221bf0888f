#include "core/os/os.utils.instance.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/base/exception.hpp"
#include "core/base/json.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.version.hpp"

namespace zorv {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t connect_timeout_ms = 30;
constexpr std::uint32_t message_timeout_ms = 10000;
constexpr auto predecessor_wait = 30000ms;
constexpr auto negotiation_limit = 5s;
constexpr auto negotiation_pause = 50ms;
constexpr int exit_wait_timeout = 258;

std::vector<std::string> own_command_line() {
    std::vector<std::string> params = own_arguments();
    if (params.empty()) {
        params.push_back(get_this_module_path());
    }
    return params;
}

TBytes json_bytes(const JsonObject& object) {
    return to_bytes(write_json(object, {.ascii = true}));
}

std::mutex process_wide_lock;

// The first control of the process, stopped when the program ends.
struct ProcessWide {
    std::shared_ptr<IAppInstanceControl> control;
    ~ProcessWide() {
        if (control) {
            control->stop();
        }
    }
};

ProcessWide& process_wide() {
    static ProcessWide holder;
    return holder;
}

}  // namespace

TAppInstanceControl::TAppInstanceControl(std::string_view app_UID, std::uint8_t max_instances,
                                         TInstanceExit exit_process)
    : Fuid(app_UID),
      Fmax_instances(max_instances == 0 ? 1 : max_instances),
      Fexit(exit_process ? std::move(exit_process) : TInstanceExit([](int code) { std::exit(code); })) {}

TAppInstanceControl::~TAppInstanceControl() {
    stop();
    close_uid_mutex();
}

bool TAppInstanceControl::try_serve(OsError& error) {
    const std::shared_ptr<IPipeServer> server = new_pipe_server(Fuid);
    server->set_socket_dir(Fsocket_dir);
    server->RegisterNotificationSink(shared_from_this());
    if (!server->start()) {
        error = server->last_error();
        server->RegisterNotificationSink(nullptr);
        return false;
    }
    const std::lock_guard guard(Fsync);
    FPipeServer = server;
    return true;
}

void TAppInstanceControl::wait_for_process(pid_t predecessor) {
    const Descriptor process = open_process(predecessor);
    if (process && !wait_readable(process.get(), predecessor_wait)) {
        Fexit(exit_wait_timeout);
    }
}

TAppInstanceControl::Outcome TAppInstanceControl::negotiate_once() {
    const std::shared_ptr<IPipeClient> client = new_pipe_client(Fuid);
    client->set_socket_dir(Fsocket_dir);
    client->set_connect_timeout(connect_timeout_ms);
    client->set_message_timeout(message_timeout_ms);
    if (!client->connect(false)) {
        OsError error = os_error::success;
        if (try_serve(error)) {
            return Outcome::served;
        }
        // Another process became the server meanwhile: it answers at the next try.
        return error == os_error::already_exists ? Outcome::handed_over : Outcome::run_alone;
    }
    JsonObject request;
    request["new_instance"] = true;
    request["params"] = to_json_array(own_command_line());
    TBytes answer;
    const bool sent = client->send_message(json_bytes(request), answer);
    client->disconnect();
    const std::optional<JsonValue> parsed = sent ? parse_json(text_of(answer)) : std::nullopt;
    if (!parsed) {
        return Outcome::run_alone;
    }
    const JsonView view(*parsed);
    if (!view["allow"].boolean()) {
        Fexit(view["exit_code"].int32());
        return Outcome::run_alone;
    }
    {
        const std::lock_guard guard(Fsync);
        Finstance_id = view["instance_id"].int32();
        Finstance_count = static_cast<std::uint8_t>(view["instance_count"].integer());
    }
    if (const std::int64_t predecessor = view["wait_for"].integer(); predecessor != 0) {
        wait_for_process(static_cast<pid_t>(predecessor));
        // The predecessor has gone: this process takes its place.
        return Outcome::handed_over;
    }
    return Outcome::run_alone;
}

void TAppInstanceControl::negotiate() {
    const auto deadline = std::chrono::steady_clock::now() + negotiation_limit;
    while (true) {
        const Outcome outcome = negotiate_once();
        if (outcome != Outcome::handed_over || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(negotiation_pause);
    }
}

void TAppInstanceControl::message_received(std::int32_t instance_id, std::int32_t /*message_id*/, TBytes& iobuff,
                                           bool& stop) {
    const std::lock_guard guard(Fsync);
    const std::optional<JsonValue> parsed = parse_json(text_of(iobuff));
    if (!parsed) {
        return;
    }
    stop = false;
    if (Fchild_process && FPipeServer) {
        // Only the process that `restart` started learns whom to wait for.
        const std::optional<TPipePeer> peer = FPipeServer->client_peer(instance_id);
        if (peer && peer->pid == *Fchild_process) {
            JsonObject answer;
            answer["wait_for"] = static_cast<std::int64_t>(::getpid());
            answer["allow"] = true;
            iobuff = json_bytes(answer);
            Fchild_process.reset();
            return;
        }
    }
    const JsonView view(*parsed);
    if (view["new_instance"].is_bool() && view["new_instance"].boolean()) {
        std::int32_t exit_code = Fmax_instances > Finstance_count ? 0 : 1;
        if (const std::shared_ptr<IAppInstanceNotif> notif = FNotif.lock()) {
            try {
                notif->notify_new_instance(*this, view["params"].texts(), exit_code);
            } catch (const EAbort&) {
                exit_code = 1;
            }
        }
        if (exit_code == 0) {
            ++Finstance_count;
            ++Finstance_id;
        }
        JsonObject answer;
        answer["instance_count"] = Finstance_count;
        answer["instance_id"] = Finstance_id;
        answer["exit_code"] = exit_code;
        iobuff = json_bytes(answer);
        return;
    }
    if (Finstance_count > 0) {
        --Finstance_count;
    }
    iobuff.clear();
}

void TAppInstanceControl::register_notification(const std::shared_ptr<IAppInstanceNotif>& notif) {
    const std::lock_guard guard(Fsync);
    FNotif = notif;
    FFormNotifClient = TComponentFreeNotifier::CreateFromInterface(notif.get(), [this](TComponent*) {
        const std::lock_guard inner(Fsync);
        FNotif.reset();
    });
}

void TAppInstanceControl::stop() {
    std::shared_ptr<IPipeServer> server;
    {
        const std::lock_guard guard(Fsync);
        server = std::move(FPipeServer);
    }
    if (server) {
        server->stop(3000);
        server->RegisterNotificationSink(nullptr);
    }
}

bool TAppInstanceControl::create_installer_mutex(std::string_view aName) {
    const std::lock_guard guard(Fsync);
    if (Fmutex || Fmutex_unnamed) {
        return true;
    }
    const std::string name(aName.empty() ? std::string_view(Fuid) : aName);
    if (name.empty()) {
        Fmutex_unnamed = true;
        return true;
    }
    const std::string folder = Fsocket_dir.empty() ? default_socket_dir() : Fsocket_dir;
    const Descriptor dir = ipc::open_socket_dir(folder, ::geteuid(), true);
    const std::optional<std::string> path = dir ? ipc::entry_path(dir, name + ".lock") : std::nullopt;
    if (!path) {
        return false;
    }
    // Shared, so that several holders may show at once that the program runs.
    Fmutex = FileLock::acquire(*path, LockMode::shared, 0ms);
    return Fmutex.has_value();
}

bool TAppInstanceControl::close_uid_mutex() {
    const std::lock_guard guard(Fsync);
    const bool held = Fmutex.has_value() || Fmutex_unnamed;
    Fmutex.reset();
    Fmutex_unnamed = false;
    return held;
}

bool TAppInstanceControl::restart() {
    {
        const std::lock_guard guard(Fsync);
        if (Fchild_process) {
            return true;
        }
    }
    SpawnRequest request;
    request.arguments = {get_this_module_path()};
    request.program = "/proc/self/exe";
    std::optional<ChildProcess> child = ChildProcess::spawn(request);
    if (!child) {
        return false;
    }
    const std::lock_guard guard(Fsync);
    Fchild_process = child->detach();
    return true;
}

std::int32_t TAppInstanceControl::instance_id() const {
    const std::lock_guard guard(Fsync);
    return Finstance_id;
}

std::uint8_t TAppInstanceControl::instance_count() const {
    const std::lock_guard guard(Fsync);
    return Finstance_count;
}

bool TAppInstanceControl::serving() const {
    const std::lock_guard guard(Fsync);
    return FPipeServer != nullptr;
}

std::shared_ptr<IAppInstanceControl> new_app_instance_control(std::string_view app_UID, std::uint8_t max_instances,
                                                              TInstanceExit exit_process, std::string_view socket_dir) {
    auto control = std::make_shared<TAppInstanceControl>(app_UID, max_instances, std::move(exit_process));
    control->set_socket_dir(socket_dir);
    control->negotiate();
    const std::lock_guard guard(process_wide_lock);
    if (!process_wide().control) {
        process_wide().control = control;
    }
    return control;
}

}  // namespace zorv
