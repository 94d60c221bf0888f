#include "downloader/radar/proxy.api_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/os/ipc.objects.shared_memory.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/radar/proxy.base.state_texts.hpp"

namespace zorv {
namespace {

constexpr std::string_view proxy_executable_name = "lumoproxy";

std::mutex binary_lock;
std::shared_ptr<IBinary> proxy_binary;

std::string file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view result_text(std::uint8_t result) {
    switch (static_cast<eproxy_api_result>(result)) {
        case eproxy_api_result::proxy_api_unsupported:
            return "api command unsupported or unknown. Proxy binary need updating";
        case eproxy_api_result::proxy_api_success:
            return {};
        case eproxy_api_result::proxy_api_disconnected:
            return "api has been disconnect or is unresponsive";
        case eproxy_api_result::proxy_api_invalid_parameter:
            return "api command contains an invalid parameter";
        case eproxy_api_result::proxy_api_invalid_data:
            return "api command received an invalid data blob";
        case eproxy_api_result::proxy_api_invalid_signature:
            return "api command signature is invalid or missing";
        case eproxy_api_result::proxy_api_resource_not_found:
            return "api command resource is missing";
        case eproxy_api_result::proxy_api_operation_failed:
            return "api command has failed without specified reason";
    }
    return "api response type is unexpected";
}

bool is_pending_process(const std::shared_ptr<IRunApp>& app) {
    return app && (app->is_running() || app->state() == ERunAppState::runapp_initrun);
}

std::chrono::milliseconds default_start_pause() {
    const auto count = std::max(1U, std::thread::hardware_concurrency());
    return std::chrono::milliseconds(std::clamp(5000U / count, 500U, 5000U));
}

std::vector<std::string> texts_of(const JsonView& view) {
    return view.is_array() ? view.texts() : std::vector<std::string>{};
}

}  // namespace

// The runner's reports, passed on while the client lives.
class Tproxy_api_client::Sink final : public IAppStartStopSink {
public:
    explicit Sink(std::weak_ptr<Tproxy_api_client> owner) : Fowner(std::move(owner)) {}
    void OnAppStarting(const std::shared_ptr<IRunApp>& /*app*/) override {}
    void OnAppStarted(const std::shared_ptr<IRunApp>& /*app*/) override {
        if (const auto owner = Fowner.lock()) {
            owner->on_app_started();
        }
    }
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override {
        if (const auto owner = Fowner.lock()) {
            owner->on_app_stopped(app);
        }
    }

private:
    std::weak_ptr<Tproxy_api_client> Fowner;
};

bool find_proxy_binary() {
    const std::lock_guard guard(binary_lock);
    if (!proxy_binary) {
        proxy_binary = new_proxy_binary();
    }
    return proxy_binary->available();
}

std::string get_proxy_binary() {
    std::shared_ptr<IBinary> binary;
    {
        const std::lock_guard guard(binary_lock);
        binary = proxy_binary;
    }
    std::string path;
    return binary && binary->available() && binary->which(path) ? path : std::string();
}

bool is_own_proxy_process(std::uint32_t pid, std::string_view executable) {
    if (pid == 0 || pid == no_process_id) {
        return false;
    }
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != ::getuid()) {
        return false;
    }
    // A proxy in another mount namespace publishes into another /dev/shm: it is not the instance this user sees.
    struct stat own_namespace {};
    struct stat its_namespace {};
    if (::stat("/proc/self/ns/mnt", &own_namespace) != 0 ||
        ::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &its_namespace) != 0 ||
        own_namespace.st_ino != its_namespace.st_ino || own_namespace.st_dev != its_namespace.st_dev) {
        return false;
    }
    const std::string image = get_process_image_path(pid);
    if (image.empty()) {
        return false;
    }
    return executable.empty() ? file_name_of(image) == proxy_executable_name : image == executable;
}

Tproxy_api_client_ref new_proxy_api_client(const ILogGroupRef& log_group, ISystemProxyConfiguratorRef system_proxy,
                                           Tproxy_api_client_setup setup) {
    return std::make_shared<Tproxy_api_client>(log_group, std::move(system_proxy), std::move(setup));
}

Tproxy_api_client::Tproxy_api_client(const ILogGroupRef& log_group, ISystemProxyConfiguratorRef system_proxy,
                                     Tproxy_api_client_setup setup)
    : Fsystem_proxy(std::move(system_proxy)), Fsetup(std::move(setup)) {
    set_log_group(log_group);
    Fca_folder = default_proxy_folder() + "/CA";
    Fcache_folder = default_proxy_folder() + "/certs";
}

Tproxy_api_client::~Tproxy_api_client() {
    Fthreads.stop();
    const std::lock_guard guard(fsync);
    if (fsocket) {
        fsocket->close(true);
    }
    // The process keeps running: only `schedule_shutdown` and `stop_proxy_executable` end it.
    if (Fbin) {
        Fbin->clear_sinks();
    }
}

// Getters -----------------------------------------------------------------------------------------------------

#define ZORV_LOCKED_GETTER(Type, name, expression) \
    Type Tproxy_api_client::name() {               \
        const std::lock_guard guard(fsync);        \
        return expression;                         \
    }

ZORV_LOCKED_GETTER(std::int32_t, timeout, ftimeout)
ZORV_LOCKED_GETTER(bool, connected, fsocket != nullptr && fsocket->is_valid())
ZORV_LOCKED_GETTER(std::string, api_host, FProxyApihost)
ZORV_LOCKED_GETTER(std::string, api_port, FProxyApiport)
ZORV_LOCKED_GETTER(bool, remote_connect, Fremote_connect)
ZORV_LOCKED_GETTER(bool, api_still_alive, socket_alive_locked())
ZORV_LOCKED_GETTER(std::string, binary_code_status, Fstate.code_status)
ZORV_LOCKED_GETTER(std::string, binary_path, Fstate.binary_path)
ZORV_LOCKED_GETTER(std::uint32_t, binary_pid, Fstate.binary_pid)
ZORV_LOCKED_GETTER(std::string, binary_version, Fstate.version)
ZORV_LOCKED_GETTER(std::string, proxy_configuration_directory, Fstate.conf_dir)
ZORV_LOCKED_GETTER(std::vector<std::string>, proxy_log_files, Fstate.log_files)
ZORV_LOCKED_GETTER(std::string, proxy_settings_json, FProxySettingsJson)
ZORV_LOCKED_GETTER(std::vector<TListenSlot>, listen_list, Fstate.listen_list)
ZORV_LOCKED_GETTER(std::string, ca_folder, Fca_folder)
ZORV_LOCKED_GETTER(std::string, cache_folder, Fcache_folder)
ZORV_LOCKED_GETTER(bool, https_support, Fstate.https_support)
ZORV_LOCKED_GETTER(std::vector<TIfaceWithIp>, ProxyIfaces, Fstate.network_interfaces)
ZORV_LOCKED_GETTER(std::string, trusted_cas_directory, Fstate.trusted_cas_directory)
ZORV_LOCKED_GETTER(std::string, trusted_cas_file, Fstate.trusted_cas_file)
ZORV_LOCKED_GETTER(std::vector<std::string>, proxy_log_set, Fstate.log_set)
ZORV_LOCKED_GETTER(std::uint8_t, proxy_state, Fstate.proxy_state)
ZORV_LOCKED_GETTER(std::uint8_t, https_state, Fstate.https_state)
ZORV_LOCKED_GETTER(std::uint8_t, system_proxy_state, Fstate.system_proxy_state)

#undef ZORV_LOCKED_GETTER

void Tproxy_api_client::set_timeout(std::int32_t value) {
    const std::lock_guard guard(fsync);
    ftimeout = value;
}

bool Tproxy_api_client::socket_alive_locked() {
    return fsocket != nullptr && fsocket->still_alive();
}

eproxy_api_status Tproxy_api_client::api_status() {
    const std::lock_guard guard(fsync);
    if (socket_alive_locked()) {
        return eproxy_api_status::pastatus_connected;
    }
    return Fbin && !FProxyApihost.empty() ? eproxy_api_status::pastatus_available
                                          : eproxy_api_status::pastatus_not_available;
}

bool Tproxy_api_client::command_pending() {
    return api_status() == eproxy_api_status::pastatus_connected && !Faccept_command.is_set();
}

void Tproxy_api_client::register_notification(const iproxy_api_notification_client_ref& aclient) {
    const std::lock_guard guard(fsync);
    Fnotification_client = aclient;
}

iproxy_api_notification_client_ref Tproxy_api_client::notification_client() {
    const std::lock_guard guard(fsync);
    return Fnotification_client.lock();
}

std::optional<TProxyApiKey> Tproxy_api_client::key() {
    const std::lock_guard guard(fsync);
    if (!Fkey) {
        Fkey = Fsetup.api_key_file.empty() ? load_or_create_proxy_api_key()
                                           : load_or_create_proxy_api_key(Fsetup.api_key_file);
        if (!Fkey) {
            AddLog(LK_ERROR, "The key of the proxy's control connection cannot be read or created");
        }
    }
    return Fkey;
}

// Commands -----------------------------------------------------------------------------------------------------

Tproxy_api_client::Slot Tproxy_api_client::begin_command(std::uint32_t wait_ms) {
    Slot slot;
    {
        const std::lock_guard guard(fsync);
        if (!socket_alive_locked()) {
            throw ESilentAbort("no control connection");
        }
        slot.socket = fsocket;
        slot.client = Fnotification_client.lock();
    }
    // The wait happens without the lock, so that a completion can give the slot back meanwhile.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (!Faccept_command.wait(std::max(left, std::chrono::milliseconds(0)))) {
            throw ESilentAbort("the command slot is taken");
        }
        const std::lock_guard guard(fsync);
        if (Faccept_command.is_set()) {
            Faccept_command.reset();
            return slot;
        }
    }
}

void Tproxy_api_client::end_command() {
    const std::lock_guard guard(fsync);
    Faccept_command.set();
}

bool Tproxy_api_client::accept_command(std::uint32_t timeout_ms) {
    const auto wait = timeout_ms == UINT32_MAX ? no_timeout : std::chrono::milliseconds(timeout_ms);
    return Faccept_command.wait(wait) && api_still_alive();
}

void Tproxy_api_client::drop_socket(const izorv_socket_ref& socket) {
    const std::lock_guard guard(fsync);
    socket->close(true);
    if (fsocket == socket) {
        fsocket.reset();
    }
}

eproxy_api_result Tproxy_api_client::receive_reply(const izorv_socket_ref& socket, tproxy_command_header& header,
                                                   TBytes& data) {
    data.clear();
    TBytes head;
    const std::int32_t got = socket->recv_sync(head, static_cast<std::int32_t>(proxy_command_header_size), true);
    if (got < static_cast<std::int32_t>(proxy_command_header_size) || head.size() < proxy_command_header_size) {
        if (got > 0) {
            AddLog(
                LK_ERROR, "proxy api error: response command size doesn't match. Expected %d got %d",
                make_format_args(static_cast<std::int64_t>(proxy_command_header_size), static_cast<std::int64_t>(got)));
        } else {
            AddLog(LK_ERROR, "proxy api error: socket in error: %s", make_format_args(socket->last_error_text(true)));
        }
        header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_disconnected);
        drop_socket(socket);
        return eproxy_api_result::proxy_api_disconnected;
    }
    header = tproxy_command_header::from_bytes(
        std::span<const std::byte, proxy_command_header_size>(head.data(), proxy_command_header_size));
    const std::optional<TProxyApiKey> api_key = key();
    if (!api_key || !header.check_signature(*api_key)) {
        AddLog(LK_ERROR, "proxy api error: response signature is invalid.");
        header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_invalid_signature);
        // What follows can't be framed any more.
        drop_socket(socket);
        return eproxy_api_result::proxy_api_invalid_signature;
    }
    if (header.data_length != 0) {
        if (header.data_length > max_proxy_command_data) {
            AddLog(LK_ERROR, "proxy api error: response data cannot be extracted from api socket.");
            header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_disconnected);
            drop_socket(socket);
            return eproxy_api_result::proxy_api_disconnected;
        }
        const std::int32_t wanted = static_cast<std::int32_t>(header.data_length);
        const std::int32_t read = socket->recv_sync(data, wanted, true);
        if (read < wanted) {
            AddLog(LK_ERROR, "proxy api error: response data cannot be extracted from api socket.");
            header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_disconnected);
            drop_socket(socket);
            return eproxy_api_result::proxy_api_disconnected;
        }
        if (data.size() != header.data_length) {
            AddLog(LK_WARNING, "proxy api warning: response data size mismatch: expected %d, got %d",
                   make_format_args(static_cast<std::int64_t>(header.data_length),
                                    static_cast<std::int64_t>(data.size())));
            data.resize(header.data_length);
        }
        if (!header.check_data_signature(*api_key, data)) {
            AddLog(LK_ERROR, "proxy api error: response data signature is invalid.");
            header.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_invalid_signature);
            drop_socket(socket);
        }
    }
    return static_cast<eproxy_api_result>(header.op_result);
}

namespace {

// The frame and its data in one buffer, signed.
std::optional<TBytes> signed_frame(tproxy_command_header header, ByteView data,
                                   const std::optional<TProxyApiKey>& key) {
    if (!key) {
        return std::nullopt;
    }
    header.data_length = static_cast<std::uint32_t>(data.size());
    header.sign(*key);
    header.sign_data(*key, data);
    const auto head = header.to_bytes();
    TBytes frame(head.begin(), head.end());
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

}  // namespace

void Tproxy_api_client::async_command(const tproxy_command_header& cmd, ByteView extra_data) {
    send_async(cmd, extra_data, false);
}

void Tproxy_api_client::async_command(const tproxy_command_header& cmd, const JsonObject* json_data) {
    const std::string text = json_data ? write_json(*json_data, {.ascii = true}) : std::string();
    send_async(cmd, bytes_of(text), false);
}

void Tproxy_api_client::send_async(tproxy_command_header header, ByteView data, bool trigger_connected) {
    Slot slot = begin_command(0);
    TBytes payload(data.begin(), data.end());
    const bool started = Fthreads.run(
        "proxy api command", [self = shared_from_this(), slot = std::move(slot), header, payload = std::move(payload),
                              trigger_connected](const std::stop_token&) mutable {
            tproxy_command_header reply;
            TBytes reply_data;
            const std::optional<TBytes> frame = signed_frame(header, payload, self->key());
            if (!frame || !slot.socket->send_sync(*frame)) {
                reply.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_disconnected);
                self->AddLog(LK_ERROR, "proxy API failed to receive a valid answer. socket error %s",
                             make_format_args(slot.socket->last_error_text(true)));
                self->drop_socket(slot.socket);
                self->end_command();
                if (slot.client) {
                    slot.client->OnProxyCommandDone(*self, reply, reply_data);
                }
                return;
            }
            const eproxy_api_result result = self->receive_reply(slot.socket, reply, reply_data);
            if (const std::string_view text = result_text(static_cast<std::uint8_t>(result)); !text.empty()) {
                self->AddLog(LK_ERROR, text);
            }
            bool announce = false;
            const bool valid = result != eproxy_api_result::proxy_api_disconnected &&
                               result != eproxy_api_result::proxy_api_invalid_signature;
            switch (valid ? static_cast<eproxy_command_op>(reply.opcode) : eproxy_command_op::proxy_command_ping) {
                case eproxy_command_op::proxy_command_shutdown:
                    self->AddLog(LK_VERBOSE, "shutdown ack received. Proxy is going offline");
                    break;
                case eproxy_command_op::proxy_command_startstop:
                    self->AddLog(LK_VERBOSE, "startstop ack received. recv_data size: %d",
                                 make_format_args(static_cast<std::int64_t>(reply_data.size())));
                    break;
                case eproxy_command_op::proxy_command_runtime_state:
                    self->AddLog(LK_VERBOSE, "runtime state received. recv_data size: %d",
                                 make_format_args(static_cast<std::int64_t>(reply_data.size())));
                    // The proxy echoes any non-zero flag as 1; what counts is what this client asked for.
                    announce = trigger_connected && self->parse_runtime_state(reply_data);
                    break;
                default:
                    break;
            }
            self->end_command();
            if (slot.client) {
                if (announce) {
                    slot.client->OnProxyApiConnected(*self);
                } else {
                    slot.client->OnProxyCommandDone(*self, reply, reply_data);
                }
            }
            if (valid && reply.opcode == static_cast<std::uint8_t>(eproxy_command_op::proxy_command_shutdown)) {
                self->disconnect();
            }
        });
    if (!started) {
        end_command();
        throw ESilentAbort("the client is ending");
    }
}

eproxy_api_result Tproxy_api_client::sync_command(tproxy_command_header& cmd, TBytes& response_data, ByteView in_data) {
    const Slot slot = begin_command(sync_slot_wait_ms);
    const std::optional<TBytes> frame = signed_frame(cmd, in_data, key());
    if (!frame || !slot.socket->send_sync(*frame)) {
        drop_socket(slot.socket);
        cmd.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_disconnected);
        end_command();
        return eproxy_api_result::proxy_api_disconnected;
    }
    tproxy_command_header reply;
    const eproxy_api_result result = receive_reply(slot.socket, reply, response_data);
    cmd = reply;
    if (result != eproxy_api_result::proxy_api_disconnected &&
        result != eproxy_api_result::proxy_api_invalid_signature &&
        reply.opcode == static_cast<std::uint8_t>(eproxy_command_op::proxy_command_shutdown)) {
        const std::lock_guard guard(fsync);
        if (fsocket == slot.socket) {
            fsocket->close(true);
            fsocket.reset();
        }
    }
    end_command();
    return result;
}

eproxy_api_result Tproxy_api_client::simple_sync(tproxy_command_header header, TBytes* reply_data, ByteView data) {
    TBytes ignored;
    return sync_command(header, reply_data ? *reply_data : ignored, data);
}

eproxy_api_result Tproxy_api_client::start_proxy(std::uint8_t global_setting) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_startstop);
    header.param1 = 1;
    header.param2 = global_setting;
    return simple_sync(header, nullptr, {});
}

eproxy_api_result Tproxy_api_client::stop_proxy(bool shutdown_proxy) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_startstop);
    header.param2 = shutdown_proxy ? 1 : 0;
    return simple_sync(header, nullptr, {});
}

eproxy_api_result Tproxy_api_client::get_clients_list(TBytes& jclients, bool only_active) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_get_clients_list);
    header.param1 = only_active ? 1 : 0;
    return simple_sync(header, &jclients, {});
}

eproxy_api_result Tproxy_api_client::get_proxy_settings(Tproxy_settings& settings) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_settings);
    header.param1 = 1;
    TBytes reply;
    const eproxy_api_result result = simple_sync(header, &reply, {});
    if (result != eproxy_api_result::proxy_api_success) {
        return result;
    }
    const std::optional<JsonObject> object = parse_json_object(text_of(reply));
    try {
        if (object && settings.load_json_config(*object)) {
            return eproxy_api_result::proxy_api_success;
        }
    } catch (const std::exception&) {
    }
    return eproxy_api_result::proxy_api_invalid_data;
}

eproxy_api_result Tproxy_api_client::set_proxy_settings(const Tproxy_settings& settings) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_settings);
    header.param1 = 2;
    JsonObject object;
    settings.save_json_config(object);
    const std::string text = write_json(object, {.ascii = true});
    return simple_sync(header, nullptr, bytes_of(text));
}

void Tproxy_api_client::async_find_client_info(const std::vector<std::string>& urls, bool regex, bool include_get,
                                               std::uint32_t returned_data) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_find_client_infos);
    header.param1 = regex ? 1 : 0;
    header.param2 = include_get ? 1 : 0;
    header.param3 = returned_data;
    const std::string text = write_json(to_json_array(urls), {.ascii = true});
    send_async(header, bytes_of(text), false);
}

void Tproxy_api_client::async_startstop(bool start_proxy, bool start_https, std::uint8_t system_proxy_op,
                                        const JsonObject* data) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_startstop);
    header.param1 = start_proxy ? 1 : 0;
    header.param2 = system_proxy_op;
    header.param4 = start_https ? 1 : 0;
    async_command(header, data);
}

void Tproxy_api_client::async_peek_data(std::uint32_t client_uid, std::uint32_t stream_id, bool response,
                                        std::uint32_t offset, std::uint32_t size, std::uint64_t tag) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_peek_client_data);
    header.tag = tag;
    header.param1 = client_uid;
    header.param2 = stream_id;
    header.param3 = response ? 1 : 0;
    header.param4 = offset;
    header.param5 = size;
    header.param6 = 1;
    async_command(header, ByteView{});
}

void Tproxy_api_client::async_purge_client_list(std::uint32_t n) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_purge_clients_list);
    header.param1 = 1;
    header.param2 = n;
    async_command(header, ByteView{});
}

void Tproxy_api_client::async_purge_client_list(const std::vector<std::uint32_t>& uid_list) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_purge_clients_list);
    header.param1 = 4;
    TBytes data;
    data.reserve(uid_list.size() * 4);
    for (const std::uint32_t uid : uid_list) {
        for (int shift = 0; shift < 32; shift += 8) {
            data.push_back(static_cast<std::byte>((uid >> shift) & 0xFF));
        }
    }
    async_command(header, data);
}

void Tproxy_api_client::async_get_client_list(std::uint16_t include_states, bool include_headers, bool include_data) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_get_clients_list);
    header.param1 = 2;
    header.param2 = include_states;
    header.param3 = (include_headers ? 1U : 0U) | (include_data ? 2U : 0U);
    async_command(header, ByteView{});
}

void Tproxy_api_client::async_read_realtime_state(bool trigger_connected) {
    tproxy_command_header header;
    header.init(eproxy_command_op::proxy_command_runtime_state);
    header.param1 = trigger_connected ? 1 : 0;
    send_async(header, {}, trigger_connected);
}

bool Tproxy_api_client::drain_input() {
    const std::lock_guard guard(fsync);
    return socket_alive_locked() && fsocket->drain(drain_limit) >= 0;
}

// Connection ---------------------------------------------------------------------------------------------------

bool Tproxy_api_client::connect() {
    iproxy_api_notification_client_ref client;
    bool result = false;
    {
        std::unique_lock guard(fsync);
        if (socket_alive_locked()) {
            return true;
        }
        std::int32_t port = 0;
        const auto [end, error] =
            std::from_chars(FProxyApiport.data(), FProxyApiport.data() + FProxyApiport.size(), port);
        if (error != std::errc() || end != FProxyApiport.data() + FProxyApiport.size() || port <= 0 || port > 65535) {
            AddLog(LK_ERROR, "Cannot connect to proxy listening socket: %s",
                   make_format_args(std::string("invalid API port \"") + FProxyApiport + "\""));
            client = Fnotification_client.lock();
        } else {
            izorv_socket_ref socket = socket_zorv::new_socket(false);
            socket->set_non_blocking(true);
            socket->set_data_timeout(socket_data_timeout_ms);
            AddLog(LK_VERBOSE, "Connecting to Proxy API on host %s, port %s, with timeout %d",
                   make_format_args(FProxyApihost, FProxyApiport, static_cast<std::int64_t>(socket->data_timeout())));
            if (socket->connect_to(FProxyApihost, port, nullptr)) {
                fsocket = std::move(socket);
            } else {
                const std::int32_t code = socket->last_error();
                AddLog(LK_ERROR, "Cannot connect to proxy listening socket: %s",
                       make_format_args(socket->last_error_text(true)));
                const bool refused = code == os_error::wsa_connection_refused || code == os_error::wsa_not_connected;
                if (refused && Fbin && Fbin->is_running() && FGlued) {
                    AddLog(LK_ERROR, "proxy process is probably zombie. We need to kill it.");
                    const std::shared_ptr<IRunApp> app = std::exchange(Fbin, nullptr);
                    guard.unlock();
                    const bool killed = kill_zombie(app);
                    guard.lock();
                    if (killed) {
                        guard.unlock();
                        attach_or_start(false);
                        return true;
                    }
                }
            }
            result = fsocket != nullptr;
            if (result && Fstate.binary_path.empty()) {
                AddLog(LK_VERBOSE, "proxy api is connected. querying state.");
                guard.unlock();
                try {
                    async_read_realtime_state(true);
                } catch (const ESilentAbort&) {
                }
                return true;
            }
            client = Fnotification_client.lock();
        }
    }
    if (client) {
        result ? client->OnProxyApiConnected(*this) : client->OnProxyApiConnectFailed(*this);
    }
    return result;
}

bool Tproxy_api_client::disconnect() {
    iproxy_api_notification_client_ref client;
    izorv_socket_ref socket;
    {
        const std::lock_guard guard(fsync);
        if (!fsocket) {
            return true;
        }
        client = Fnotification_client.lock();
        socket = fsocket;
    }
    // A command in flight keeps a living connection; a dead one goes at once.
    const bool idle = Faccept_command.wait(std::chrono::milliseconds(0));
    if (idle || !socket->still_alive()) {
        drop_socket(socket);
    }
    if (client) {
        client->OnProxyApiDisconnected(*this);
    }
    return false;
}

bool Tproxy_api_client::start_autoconnect() {
    if (api_status() == eproxy_api_status::pastatus_connected) {
        return true;
    }
    clear_instance_info();
    return Fthreads.run("proxy autoconnect",
                        [self = shared_from_this()](const std::stop_token&) { self->attach_or_start(false); });
}

bool Tproxy_api_client::start_connect(std::string_view host, std::string_view port) {
    if (api_status() == eproxy_api_status::pastatus_connected) {
        return true;
    }
    return Fthreads.run("proxy connect", [self = shared_from_this(), host = std::string(host),
                                          port = std::string(port)](const std::stop_token&) {
        {
            const std::lock_guard guard(self->fsync);
            self->Fremote_connect = true;
            self->FProxyApihost = host;
            self->FProxyApiport = port;
        }
        self->connect();
    });
}

void Tproxy_api_client::clear_instance_info() {
    const std::lock_guard guard(fsync);
    Fstate = Tproxy_runtime_state{};
    FProxySettingsJson.clear();
    FProxyApihost.clear();
    FProxyApiport.clear();
}

// Processes ----------------------------------------------------------------------------------------------------

std::shared_ptr<IRunApp> Tproxy_api_client::new_process(const std::string& path) {
    auto app = new_run_app_argv({path});
    if (!Fsink) {
        Fsink = std::make_shared<Sink>(weak_from_this());
    }
    app->register_startstop_sink(Fsink);
    return app;
}

bool Tproxy_api_client::attach_to(std::uint32_t pid) {
    std::string path;
    {
        const std::lock_guard guard(fsync);
        path = Fstate.binary_path;
    }
    // Held from the check on: the id can't name another process while this descriptor is open and the process
    // has not ended.
    const Descriptor held = open_process(static_cast<pid_t>(pid));
    if (!held || !is_own_proxy_process(pid)) {
        AddLog(LK_ERROR, "process %d is not this user's proxy: not attached", make_format_args(std::int64_t{pid}));
        return false;
    }
    std::shared_ptr<IRunApp> app = new_process(path.empty() ? get_proxy_binary() : path);
    const EAppGlueResult glued = app->glue(pid, true);
    if (glued != EAppGlueResult::glueresult_glued || !is_own_proxy_process(pid)) {
        app->clear_sinks();
        return false;
    }
    const std::lock_guard guard(fsync);
    if (Fbin) {
        Fbin->clear_sinks();
    }
    Fbin = std::move(app);
    FGlued = true;
    return true;
}

bool Tproxy_api_client::read_started_instance_settings(const std::stop_token& stop) {
    const auto limit = std::chrono::steady_clock::now() + after_start_publish_limit;
    const auto started_runs = [&] {
        const std::lock_guard guard(fsync);
        return is_pending_process(Fbin);
    };
    for (;;) {
        if (read_proxy_instance_settings(after_start_open_ms)) {
            return true;
        }
        if (stop.stop_requested() || !started_runs() || std::chrono::steady_clock::now() >= limit) {
            return false;
        }
    }
}

void Tproxy_api_client::attach_or_start(bool after_start, const std::stop_token& stop) {
    std::shared_ptr<IRunApp> started;
    if (after_start) {
        const std::lock_guard guard(fsync);
        started = FGlued ? nullptr : Fbin;
    }
    const bool found =
        after_start ? read_started_instance_settings(stop) : read_proxy_instance_settings(running_instance_open_ms);
    if (found) {
        std::uint32_t pid = 0;
        bool have_process = false;
        {
            const std::lock_guard guard(fsync);
            Fremote_connect = false;
            pid = Fstate.binary_pid;
            have_process = Fbin && Fbin->process_id() == pid && is_pending_process(Fbin);
        }
        if (!after_start || !have_process) {
            AddLog(LK_WARNING, "glue to proxy binary \"%s\"", make_format_args(binary_path()));
            if (!attach_to(pid)) {
                if (const auto client = notification_client()) {
                    client->OnProxyApiConnectFailed(*this);
                }
                return;
            }
        }
        connect();
        return;
    }
    if (after_start) {
        // A proxy that ended at its start says why on its standard error, which is read to its end by then.
        if (started &&
            started->WaitFor(static_cast<std::uint32_t>(terminate_grace.count())) == EWaitResult::wr_signaled) {
            note_end(*started);
        }
        AddLog(LK_WARNING, "unable to read proxy instance settings after being started");
        if (const auto client = notification_client()) {
            client->OnProxyApiConnectFailed(*this);
        }
        return;
    }
    if (!start_proxy_executable(false)) {
        // Reported as a failed connection: the radar must not take it for a proxy that ended, and start it again.
        if (const auto client = notification_client()) {
            client->OnProxyApiConnectFailed(*this);
        }
    }
}

bool Tproxy_api_client::start_proxy_executable(bool /*check_running*/) {
    std::shared_ptr<IRunApp> previous;
    {
        const std::lock_guard guard(fsync);
        previous = Fbin;
    }
    // A process that has just ended may still be on its way out of the runner.
    if (previous && !previous->is_finished() && !is_own_proxy_process(previous->process_id())) {
        (void)previous->WaitFor(static_cast<std::uint32_t>(terminate_grace.count()));
    }
    const std::lock_guard guard(fsync);
    if (Fbin && (Fbin->is_running() || !Fbin->is_finished())) {
        return false;
    }
    if (Fbin) {
        Fbin->clear_sinks();
        Fbin.reset();
    }
    std::string path = Fsetup.proxy_binary;
    if (path.empty() && find_proxy_binary()) {
        path = get_proxy_binary();
    }
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) {
        AddLog(LK_ERROR, "Proxy binary cannot be found. Reinstallation is needed");
        return false;
    }
    ILogEventRef le;
    if (AddLog(le, LK_VERBOSE, "Proxy binary found.") && le) {
        le->AddLogText("Path: %s", make_format_args(path));
        le->commit();
    }
    Fremote_connect = false;
    Fbin = new_process(path);
    // A proxy of this user that runs without having published its state yet.
    for (const TprocessInfo& process : own_user_processes()) {
        const std::uint32_t pid = process.ProcessId;
        if (pid != static_cast<std::uint32_t>(::getpid()) && is_own_proxy_process(pid, path)) {
            const Descriptor held = open_process(static_cast<pid_t>(pid));
            if (held && Fbin->glue(pid, true) == EAppGlueResult::glueresult_glued) {
                FGlued = true;
                AddLog(LK_WARNING, "Proxy already running. Sticking to it.");
                return true;
            }
        }
    }
    FGlued = false;
    Fend_cause.clear();
    Fbin->set_record_stdout(false);
    // The proxy's own log may lie on a full disk: why it ends comes this way too.
    Fbin->set_record_stderr(true);
    Fbin->set_stderr_to_stdout(false);
    Fbin->set_line_split(true);
    Fbin->set_hidden(true);
    return Fbin->run(true);
}

bool Tproxy_api_client::kill_zombie(const std::shared_ptr<IRunApp>& app) {
    app->clear_sinks();
    app->GenerateCtrlBreak();
    if (app->WaitFor(static_cast<std::uint32_t>(terminate_grace.count())) != EWaitResult::wr_signaled) {
        app->kill(1);
    }
    for (int count = 0; count <= 100 && app->is_running(); ++count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (app->is_running()) {
        AddLog(LK_ERROR, "Unable to kill zombie proxy process after 30 sec.");
        return false;
    }
    AddLog(LK_ERROR, "proxy process killed.");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return true;
}

void Tproxy_api_client::on_app_started() {
    const std::chrono::milliseconds pause = Fsetup.start_pause.value_or(default_start_pause());
    std::uint32_t pid = 0;
    {
        const std::lock_guard guard(fsync);
        pid = Fbin ? Fbin->process_id() : 0;
    }
    AddLog(LK_VERBOSE, "proxy module started (PID: %d), connecting to API", make_format_args(std::int64_t{pid}));
    (void)Fthreads.run("proxy post-start", [self = shared_from_this(), pause](const std::stop_token& stop) {
        if (sleep_for(stop, pause)) {
            self->attach_or_start(true, stop);
        }
    });
}

void Tproxy_api_client::note_end(const IRunApp& app) {
    std::string cause;
    if (app.exit_code() != 0) {
        for (const std::string& line : app.stderr_rec()) {
            if (!trim(line).empty()) {
                cause = trim(line);
            }
        }
    }
    const std::lock_guard guard(fsync);
    Fend_cause = std::move(cause);
}

std::string Tproxy_api_client::end_cause() {
    const std::lock_guard guard(fsync);
    return Fend_cause;
}

void Tproxy_api_client::on_app_stopped(const std::shared_ptr<IRunApp>& app) {
    {
        const std::lock_guard guard(fsync);
        if (Fbin != app) {
            return;
        }
        if (!FGlued) {
            note_end(*app);
        }
        Fbin->clear_sinks();
        Fbin.reset();
    }
    AddLog(LK_VERBOSE, "proxy module stopped");
    disconnect();
}

bool Tproxy_api_client::stop_proxy_executable() {
    // Through the restore journal: the user's settings of now, not those of the program's start.
    if (Fsystem_proxy) {
        (void)Fsystem_proxy->apply_initial_settings();
    }
    std::shared_ptr<IRunApp> app;
    {
        const std::lock_guard guard(fsync);
        app = Fbin;
    }
    if (!app || !app->is_running()) {
        return false;
    }
    app->GenerateCtrlBreak();
    if (app->WaitFor(static_cast<std::uint32_t>(terminate_grace.count())) == EWaitResult::wr_signaled) {
        return true;
    }
    return app->kill(0);
}

void Tproxy_api_client::schedule_shutdown(std::uint32_t delay_ms) {
    std::shared_ptr<IRunApp> app;
    {
        const std::lock_guard guard(fsync);
        app = Fbin;
    }
    if (!app) {
        return;
    }
    (void)Fthreads.run("proxy shutdown", [self = shared_from_this(), app, delay_ms](const std::stop_token& stop) {
        const auto ended = [&](std::chrono::milliseconds wait) {
            for (auto left = wait; left.count() > 0; left -= std::chrono::milliseconds(100)) {
                if (!app->is_running() || stop.stop_requested()) {
                    return true;
                }
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
            }
            return !app->is_running();
        };
        if (ended(std::chrono::milliseconds(delay_ms))) {
            return;
        }
        app->GenerateCtrlBreak();
        if (!ended(terminate_grace)) {
            app->kill(0);
        }
        if (const auto client = self->notification_client()) {
            client->OnProxyApiDisconnected(*self);
        }
    });
}

bool Tproxy_api_client::wait_for_proxy_end(std::chrono::milliseconds timeout) {
    std::shared_ptr<IRunApp> app;
    {
        const std::lock_guard guard(fsync);
        app = Fbin;
    }
    if (!app) {
        return true;
    }
    const auto limit = std::chrono::steady_clock::now() + timeout;
    while (app->is_running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !app->is_running();
}

// Runtime state ------------------------------------------------------------------------------------------------

bool Tproxy_api_client::read_proxy_instance_settings(std::uint32_t open_timeout_ms) {
    // A proxy that is starting holds its block before it has written its state (making its authority can take a
    // while): an empty block is read again until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(open_timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::unique_ptr<TSharedMemory> memory = TSharedMemory::create_slave(proxy_shared_memory_name);
        // The block lives exactly while a process holds it: a crashed proxy's block is gone with it.
        if (!memory->open(esharedMemoryOpenMode::smom_open_existing,
                          static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0)))) {
            return false;
        }
        const std::uint32_t creator = memory->creator_pid();
        {
            const std::lock_guard guard(fsync);
            Fstate.binary_pid = creator;
        }
        TBytes data;
        if (!memory->read_data(data, UINT32_MAX)) {
            AddLog(LK_ERROR, "proxy shared memory exist from PID %d but can't be read.",
                   make_format_args(std::int64_t{creator}));
            return false;
        }
        memory->close();
        if (!data.empty() || std::chrono::steady_clock::now() >= deadline) {
            if (!parse_runtime_state(data)) {
                return false;
            }
            log_runtime_state();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Tproxy_api_client::parse_runtime_state(ByteView bytes) {
    if (bytes.empty()) {
        return false;
    }
    const std::optional<JsonValue> document = parse_json(text_of(bytes));
    if (!document) {
        return false;
    }
    const JsonView root(*document);
    const std::lock_guard guard(fsync);
    Tproxy_runtime_state& s = Fstate;
    s.binary_path = root["binary_path"].text();
    s.binary_pid = static_cast<std::uint32_t>(root["binary_pid"].integer());
    if (FProxyApihost.empty()) {
        FProxyApihost = root["api_ip"].text();
    }
    FProxyApiport = root["api_port"].text();
    s.api_ip = FProxyApihost;
    s.api_port = FProxyApiport;
    s.api_state = root["api_state"].int32();
    s.shutdown_requested = root["shutdown_requested"].boolean();
    s.proxy_state = static_cast<std::uint8_t>(root["proxy_state"].int32());
    s.https_state = static_cast<std::uint8_t>(root["https_state"].int32());
    s.system_proxy_state = static_cast<std::uint8_t>(root["system_proxy_state"].int32());
    s.version = root["version"].text();
    s.code_status = root["code_status"].text();
    if (const JsonView list = root["listen_list"]; list.is_array() && !list.array().empty()) {
        s.listen_list.clear();
        for (std::size_t i = 0; i < list.array().size(); ++i) {
            s.listen_list.push_back({list[i]["addr"].text(), list[i]["port"].int32()});
        }
    }
    s.log_files = texts_of(root["log_files"]);
    s.log_set = texts_of(root["log_set"]);
    s.network_interfaces.clear();
    if (const JsonView list = root["network_interfaces"]; list.is_array()) {
        for (std::size_t i = 0; i < list.array().size(); ++i) {
            s.network_interfaces.push_back({list[i]["intf"].text(), list[i]["addr"].text(), list[i]["ipv6"].boolean()});
        }
    }
    s.https_support = root["https_support"].boolean();
    s.ca_folder = root["ca_folder"].text();
    s.cache_folder = root["cache_folder"].text();
    if (!s.ca_folder.empty()) {
        Fca_folder = s.ca_folder;
    }
    if (!s.cache_folder.empty()) {
        Fcache_folder = s.cache_folder;
    }
    s.trusted_cas_file = root["trusted_cas_file"].text();
    s.trusted_cas_directory = root["trusted_cas_directory"].text();
    // The configuration keeps the folder with its variables; this is the folder they stand for.
    s.conf_dir = expand_path_variables(root["conf_dir"].text());
    s.listening_sockets_count = root["listening_sockets_count"].int32();
    s.nb_connected_clients = root["nb_connected_clients"].int32();
    FProxySettingsJson = to_valid_utf8(text_of(bytes));
    return !s.binary_path.empty();
}

void Tproxy_api_client::log_runtime_state() {
    Tproxy_runtime_state s;
    {
        const std::lock_guard guard(fsync);
        s = Fstate;
    }
    ILogEventRef le;
    if (!AddLog(le, LK_INFO, "proxy server is running") || !le) {
        return;
    }
    le->AddLogText("binary path: %s", make_format_args(s.binary_path));
    le->AddLogText("process id: %d", make_format_args(std::int64_t{s.binary_pid}));
    le->AddLogText("binary version: %s", make_format_args(s.version));
    le->AddLogText("code status: %s", make_format_args(s.code_status));
    le->AddLogText("Log file(s): %s", make_format_args(join(s.log_files, " |")));
    std::int64_t number = 0;
    for (const TIfaceWithIp& entry : s.network_interfaces) {
        le->AddLogText("#%d: %s, addr: %s, ipv6: %s",
                       make_format_args(++number, entry.intf, entry.addr, std::string(entry.ipv6 ? "true" : "false")));
    }
    le->AddLogText("config directory: %s", make_format_args(s.conf_dir));
    le->AddLogText("API host (port): %s (%s)", make_format_args(s.api_ip, s.api_port));
    number = 0;
    for (const TListenSlot& slot : s.listen_list) {
        le->AddLogText("#%d: %s (%d)", make_format_args(++number, slot.addr, std::int64_t{slot.port}));
    }
    le->AddLogText("API state code: %d ", make_format_args(std::int64_t{s.api_state}));
    le->AddLogText("Proxy state: %s", make_format_args(std::string(proxy_state_text(s.proxy_state))));
    le->AddLogText("Https state: %s", make_format_args(std::string(https_support_state_name(s.https_state))));
    le->AddLogText("System state: %s", make_format_args(std::string(system_proxy_state_name(s.system_proxy_state))));
    le->AddLogText("Listening sockets count: %d", make_format_args(std::int64_t{s.listening_sockets_count}));
    le->AddLogText("Connected clients count: %d", make_format_args(std::int64_t{s.nb_connected_clients}));
    le->commit();
}

}  // namespace zorv
