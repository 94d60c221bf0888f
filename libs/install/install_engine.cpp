#include "libs/install/install_engine.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/spawn.hpp"
#include "libs/install/install_engine.run_as_user.hpp"
#include "libs/install/utils.remote_actions.hpp"

namespace zorv {

namespace install_engine {

bool valid_connect_id(std::string_view id) noexcept {
    constexpr std::string_view extra = "{}._-";
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [extra](char each) {
        return (each >= 'A' && each <= 'Z') || (each >= 'a' && each <= 'z') || (each >= '0' && each <= '9') ||
               extra.find(each) != std::string_view::npos;
    });
}

std::shared_ptr<TEngineCaller> engine_caller() {
    auto caller = std::make_shared<TEngineCaller>();
    caller->uid = ::geteuid();
    caller->gid = ::getegid();
    const char* pkexec_uid = std::getenv("PKEXEC_UID");
    if (caller->uid != 0 || pkexec_uid == nullptr) {
        return caller;
    }
    const auto uid = parse_integer<std::int64_t>(pkexec_uid);
    if (!uid || *uid < 0 || *uid > 0x7FFFFFFE) {
        throw Exception("PKEXEC_UID holds no user id");
    }
    caller->uid = static_cast<uid_t>(*uid);
    caller->gid = static_cast<gid_t>(-1);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(caller->uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        caller->gid = found->pw_gid;
    }
    const pid_t parent = ::getppid();
    caller->pidfd = open_process(parent);
    // A parent that already went leaves a process that nobody may stand in for.
    caller->pid = parent;
    if (!caller->pidfd || ::getppid() != parent) {
        caller->pid = -1;
    }
    return caller;
}

TPipePeerRule engine_peer_rule(std::shared_ptr<const TEngineCaller> caller) {
    return [caller = std::move(caller)](const TPipePeer& peer) {
        if (peer.uid != caller->uid) {
            return false;
        }
        if (!caller->pid) {
            return true;
        }
        return *caller->pid > 0 && peer.pid == *caller->pid && caller->pidfd && signal_process(caller->pidfd.get(), 0);
    };
}

}  // namespace install_engine

namespace {

std::string home_of(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::string install_engine::expand_known_names(std::string_view text) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view reference = text.substr(open, close - open + 1);
        std::string value = close > open + 1 ? expand_path_variables(reference) : std::string();
        result.append(text.substr(at, open - at));
        result.append(value.empty() ? std::string(reference) : value);
        at = close + 1;
    }
    result.append(text.substr(std::min(at, text.size())));
    return result;
}

std::shared_ptr<TInstallerCore> TInstallerCore::create(std::string_view aPipe_name, std::string_view aPath,
                                                       std::shared_ptr<TEngineCaller> caller) {
    std::shared_ptr<TInstallerCore> core(new TInstallerCore(aPipe_name, aPath, std::move(caller)));
    core->FServ->RegisterNotificationSink(core);
    return core;
}

TInstallerCore::TInstallerCore(std::string_view aPipe_name, std::string_view aPath,
                               std::shared_ptr<TEngineCaller> caller)
    : FServ(new_pipe_server(aPipe_name)), Fcaller(std::move(caller)) {
    FServ->set_socket_dir(aPath);
    FServ->set_inactivity_timeout(install_engine::inactive_timeout_ms);
    FServ->set_peer_rule(install_engine::engine_peer_rule(Fcaller));
    if (::geteuid() == 0 && Fcaller->uid != 0) {
        FServ->set_socket_owner(Fcaller->uid, Fcaller->gid);
    }
}

TInstallerCore::~TInstallerCore() {
    const std::lock_guard guard(FSync);
    FServ->RegisterNotificationSink(nullptr);
    FServ->stop(0);
}

bool TInstallerCore::start() {
    if (FServ->start()) {
        FAppExitcode = 997;
        return true;
    }
    FAppExitcode = FServ->last_error();
    return false;
}

std::string TInstallerCore::server_name() const {
    return FServ->name();
}

std::uint32_t TInstallerCore::inactive_timeout() const {
    return FServ ? FServ->inactivity_timeout() : 4294967295U;
}

void TInstallerCore::set_inactive_timeout(std::uint32_t value) {
    FServ->set_inactivity_timeout(value);
}

namespace {

// An update ends the program that started it: its setup still runs to its end. Everything else is cancelled, unless
// the program asked for the shutdown, which lets running work finish; a paused operation never would.
void end_operations(const std::vector<std::shared_ptr<TRemoteOperation>>& operations, bool shutdown) {
    for (const auto& operation : operations) {
        const bool update = operation->Tag() == static_cast<std::int64_t>(EOperation_code::opcode_update);
        if (update || operation->completed()) {
            continue;
        }
        if (!shutdown || operation->paused()) {
            operation->user_cancel();
            operation->resume();
        }
    }
}

}  // namespace

void TInstallerCore::wait() {
    FServ->wait_until_done(false);
    std::vector<std::shared_ptr<TRemoteOperation>> operations;
    std::vector<std::thread> threads;
    {
        const std::lock_guard guard(FSync);
        FServ->RegisterNotificationSink(nullptr);
        FServ->stop(0);
        for (const auto& [id, operation] : FOps) {
            operations.push_back(operation);
        }
        threads.swap(FThreads);
        Fclosing = true;
    }
    end_operations(operations, FAppExitcode == 0);
    for (auto& thread : threads) {
        thread.join();
    }
}

void TInstallerCore::interrupt(int number) {
    FAppExitcode = 128 + static_cast<std::uint32_t>(number);
    std::vector<std::shared_ptr<TRemoteOperation>> operations;
    {
        const std::lock_guard guard(FSync);
        if (!Fclosing) {
            // `wait` ends the operations.
            FServ->request_shutdown();
            return;
        }
        // After a shutdown, while `wait` lets the running work finish.
        for (const auto& [id, operation] : FOps) {
            operations.push_back(operation);
        }
    }
    end_operations(operations, false);
}

std::optional<std::string> TInstallerCore::expand_variables(std::string_view text) const {
    std::string result(text);
    const std::lock_guard guard(Fvariables_lock);
    for (int count = 0;; ++count) {
        const std::size_t open = result.find("$(");
        const std::size_t close = open == std::string::npos ? open : result.find(')', open + 2);
        if (close == std::string::npos) {
            return result;
        }
        if (count == install_engine::max_expansions) {
            return std::nullopt;
        }
        const std::string name = result.substr(open + 2, close - open - 2);
        const auto found = Fvariables.find(name);
        result.replace(open, close - open + 1, found == Fvariables.end() ? std::string() : found->second);
    }
}

std::optional<std::string> TInstallerCore::expand_path(std::string_view text) const {
    auto expanded = expand_variables(text);
    if (!expanded) {
        return expanded;
    }
    std::string& value = *expanded;
    if (value == "~" || value.starts_with("~/")) {
        value.replace(0, 1, home_of(Fcaller->uid));
    }
    return install_engine::expand_known_names(value);
}

std::shared_ptr<TRemoteOperation> TInstallerCore::find_operation(std::string_view id) const {
    const std::lock_guard guard(FSync);
    const auto found = FOps.find(id);
    return found == FOps.end() ? nullptr : found->second;
}

void TInstallerCore::OnMessage(std::int32_t InstanceID, std::int32_t, TBytes& iobuff, bool& stop) {
    TInstallerMessage request;
    TInstallerMessage reply;
    std::shared_ptr<TRemoteOperation> started;
    TCallerSession session;
    if (!install_engine::installer_message_from_bytes(iobuff, request)) {
        reply.init();
        reply.command = request.command;
        reply.response = EOperation_result::opres_invalid_data;
        reply.infos = "Incorrect data received";
    } else {
        reply.command = request.command;
        reply.init_response();
        // The update ends the program that asks for it: its session is taken now, from the process at the other
        // end of this connection, while that process still runs.
        if (request.command == EOperation_code::opcode_update) {
            if (const auto peer = FServ->client_peer(InstanceID)) {
                session = install_engine::peer_environment(*Fcaller, *peer);
            }
        }
        handle(request, reply, stop, started);
        if (request.command == EOperation_code::opcode_shutdown) {
            iobuff = install_engine::shutdown_reply();
            return;
        }
    }
    if (started) {
        const std::lock_guard guard(FSync);
        if (Fclosing) {
            started->stop_op(os_error::request_aborted);
        } else {
            FThreads.emplace_back([self = shared_from_this(), started, session = std::move(session)] {
                self->run_operation(started, session);
            });
        }
    }
    iobuff = install_engine::installer_message_to_bytes(reply);
}

namespace install_engine {

std::string quoted(std::string_view text) {
    std::string result = "'";
    for (const char each : text) {
        result += each;
        if (each == '\'') {
            result += each;
        }
    }
    return result + "'";
}

namespace {

// As root the socket lives in a folder of root's alone, never in one that a user could swap.
std::optional<OsError> prepare_root_folder(std::string& sock_dir) {
    if (::geteuid() != 0 || !sock_dir.empty()) {
        return std::nullopt;
    }
    sock_dir = root_socket_dir;
    if (::mkdir(sock_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return os_error_from_errno();
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t run_installer_core(std::string_view connect_id, std::string_view sock_dir) {
    if (!valid_connect_id(connect_id)) {
        return os_error::invalid_parameter;
    }
    // SIGTERM and SIGINT end the engine the way its program's leaving does. Blocked before any thread starts, so
    // that only the watcher takes them; children get the default mask back.
    sigset_t ending;
    ::sigemptyset(&ending);
    ::sigaddset(&ending, SIGTERM);
    ::sigaddset(&ending, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::string folder(sock_dir);
    if (const auto error = prepare_root_folder(folder)) {
        std::printf("ERROR: Installer core has not started wih ID %s\n", quoted(connect_id).c_str());
        std::printf("ErrorCode: (%u) %s \n", *error, os_error_message(*error).c_str());
        return *error;
    }
    const auto caller = engine_caller();
    remote_actions::register_remote_action(std::make_shared<TActionInstall>(caller));
    remote_actions::register_remote_action(std::make_shared<TActionRunAsUser>(caller));
    remote_actions::register_remote_action(std::make_shared<TActionDeleteFile>(caller));
    const auto core = TInstallerCore::create(connect_id, folder, caller);
    if (!core->start()) {
        std::printf("ERROR: Installer core has not started wih ID %s\n", quoted(core->server_name()).c_str());
        std::printf("ErrorCode: (%u) %s \n", core->exit_code(), os_error_message(core->exit_code()).c_str());
        return core->exit_code();
    }
    std::printf("Installer core started: connect_id \"%s\"\n", std::string(connect_id).c_str());
    std::printf("Waiting for client\n");
    std::jthread signals([core, ending](const std::stop_token& stop) {
        const timespec pause{0, 100'000'000};
        while (!stop.stop_requested()) {
            if (const int number = ::sigtimedwait(&ending, nullptr, &pause); number > 0) {
                core->interrupt(number);
            }
        }
    });
    core->wait();
    signals.request_stop();
    signals.join();
    return core->exit_code();
}

}  // namespace install_engine

}  // namespace zorv
