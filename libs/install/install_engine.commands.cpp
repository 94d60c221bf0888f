#include "libs/install/install_engine.hpp"

#include <array>

#include "core/base/stream.hpp"
#include "core/os/os.runapp.hpp"
#include "core/platform/os_error.hpp"
#include "libs/install/install_engine.operations.hpp"

namespace zorv {

namespace {

using Code = EOperation_code;
using Result = EOperation_result;

struct TOperationKind {
    Code code;
    bool pausable;
    bool cancelable;
    /// The parameters that the operation needs, in the order they are asked for.
    std::array<std::string_view, 2> required;
};

constexpr std::array<TOperationKind, 9> operation_kinds{{
    {Code::opcode_copy, false, true, {"source_path", "target_path"}},
    {Code::opcode_move, false, true, {"source_path", "target_path"}},
    {Code::opcode_delete, false, false, {"source_path", ""}},
    {Code::opcode_execute, false, true, {"command_line", ""}},
    {Code::opcode_download, true, true, {"source_url", "target_path"}},
    {Code::opcode_install, false, true, {"", ""}},
    {Code::opcode_update, false, false, {"installer_path", ""}},
    {Code::opcode_cert_install, false, false, {"cert_path", "cert_store"}},
    {Code::opcode_cert_remove, false, false, {"cert_path", "cert_store"}},
}};

const TOperationKind* kind_of(Code code) {
    for (const auto& kind : operation_kinds) {
        if (kind.code == code) {
            return &kind;
        }
    }
    return nullptr;
}

void answer(TInstallerMessage& reply, Result result, std::string infos) {
    reply.response = result;
    reply.infos = std::move(infos);
}

// Addresses keep their percent escapes: only "$(name)" is replaced in them.
bool is_address(std::string_view name) {
    return name == "source_url";
}

}  // namespace

bool TInstallerCore::new_operation(const TInstallerMessage& request, TInstallerMessage& reply,
                                   std::shared_ptr<TRemoteOperation>& started) {
    const TOperationKind* kind = kind_of(request.command);
    for (const std::string_view name : kind->required) {
        if (!name.empty() && !request.param(name)) {
            answer(reply, Result::opres_missing_parameter, "missing mandatory parameter \"" + std::string(name) + "\"");
            return false;
        }
    }
    if (kind->code == Code::opcode_install && request.blob.empty()) {
        answer(reply, Result::opres_missing_parameter, "missing mandatory installer blob");
        return false;
    }
    // Request headers go to the server as they are; a line break would add a header of the sender's choosing.
    for (const auto& [name, value] : request.params) {
        if (name.starts_with("_hdr_") &&
            (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)) {
            answer(reply, Result::opres_invalid_parameter, "Invalid header " + name);
            return false;
        }
    }
    auto operation = new_server_operation(kind->pausable, kind->cancelable);
    const bool copy_or_move = kind->code == Code::opcode_copy || kind->code == Code::opcode_move;
    operation->set_op_name(copy_or_move ? request.infos : std::string(install_engine::operation_name(kind->code)));
    operation->set_Tag(static_cast<std::int64_t>(kind->code));
    const auto expanded = [&](std::string_view name) -> std::optional<std::string> {
        const std::string value = request.param(name).value_or(std::string());
        return is_address(name) ? expand_variables(value) : expand_path(value);
    };
    std::string_view source;
    std::string_view target;
    switch (kind->code) {
        case Code::opcode_copy:
        case Code::opcode_move:
            source = "source_path";
            target = "target_path";
            break;
        case Code::opcode_delete:
            source = "source_path";
            break;
        case Code::opcode_execute:
            source = "command_line";
            target = request.param("application_name") ? "application_name" : "";
            break;
        case Code::opcode_download:
            source = "source_url";
            target = "target_path";
            break;
        case Code::opcode_cert_install:
        case Code::opcode_cert_remove:
            source = "cert_path";
            target = "cert_store";
            break;
        default:
            break;
    }
    if (kind->code == Code::opcode_update) {
        // The update's paths are used as the program sent them.
        operation->set_source(request.param("installer_path").value_or(std::string()));
        operation->set_target(request.param("exe_path").value_or(std::string()));
    }
    for (const auto& [name, setter] :
         {std::pair(source, &TRemoteOperation::set_source), std::pair(target, &TRemoteOperation::set_target)}) {
        if (name.empty()) {
            continue;
        }
        const auto value = expanded(name);
        if (!value) {
            answer(reply, Result::opres_invalid_parameter, "Too many variable replacements in " + std::string(name));
            return false;
        }
        ((*operation).*setter)(*value);
    }
    TRemoteOperationParams params;
    for (const auto& [name, value] : request.params) {
        params.emplace_back(name, value);
    }
    operation->SetParamlist(params);
    if (kind->code == Code::opcode_install) {
        operation->set_blob(request.blob);
    }
    {
        const std::lock_guard guard(FSync);
        FOps.emplace(operation->ID(), operation);
    }
    answer(reply, Result::opres_pending, operation->ID());
    started = std::move(operation);
    return true;
}

void TInstallerCore::handle(const TInstallerMessage& request, TInstallerMessage& reply, bool& stop,
                            std::shared_ptr<TRemoteOperation>& started) {
    switch (request.command) {
        case Code::opcode_getversion: {
            answer(reply, Result::opres_success, "Zorv headless installer Version 0.2");
            reply.add_param("major", std::to_string(install_engine::version_major));
            reply.add_param("minor", std::to_string(install_engine::version_minor));
            reply.blob.assign(16, std::byte{0});
            reply.blob[4] = std::byte{install_engine::version_minor};
            return;
        }
        case Code::opcode_getvar: {
            std::map<std::string, std::string, std::less<>> values;
            {
                const std::lock_guard guard(Fvariables_lock);
                for (const auto& [name, ignored] : request.params) {
                    const auto found = Fvariables.find(name);
                    values[name] = found == Fvariables.end() ? std::string() : found->second;
                }
            }
            answer(reply, Result::opres_success, "get_var(s)");
            reply.params.assign(values.begin(), values.end());
            return;
        }
        case Code::opcode_setvar: {
            {
                const std::lock_guard guard(Fvariables_lock);
                for (const auto& [name, value] : request.params) {
                    Fvariables[name] = value;
                }
            }
            answer(reply, Result::opres_success, "set_var(s)");
            return;
        }
        case Code::opcode_getop: {
            const auto operation = find_operation(request.infos);
            if (!operation) {
                answer(reply, Result::opres_unknown_operation, "Unknown operation ID: " + request.infos);
                return;
            }
            TMemoryStream stream;
            operation->SaveToStream(stream);
            reply.response = Result::opres_success;
            reply.blob = stream.take();
            return;
        }
        case Code::opcode_action: {
            const auto operation = find_operation(request.infos);
            if (!operation) {
                answer(reply, Result::opres_unknown_operation, "Unknown operation ID: " + request.infos);
                return;
            }
            const auto action = request.param("action");
            if (!action) {
                answer(reply, Result::opres_missing_parameter, "Missing mandatory parameter \"action\"");
                return;
            }
            struct TAction {
                std::string_view name;
                bool (TRemoteOperation::*call)();
                std::string_view failure;
            };
            static constexpr std::array<TAction, 3> actions{{
                {"cancel", &TRemoteOperation::user_cancel, "Cancel request failed (task already finished ?)"},
                {"pause", &TRemoteOperation::pause,
                 "Pause request failed (task is already paused or maybe unpausable ?)"},
                {"resume", &TRemoteOperation::resume,
                 "resume request failed (task is not paused or maybe unpausable ?)"},
            }};
            for (const auto& each : actions) {
                if (each.name == *action) {
                    if (((*operation).*each.call)()) {
                        answer(reply, Result::opres_success, operation->ID());
                    } else {
                        answer(reply, Result::opres_action_failed, std::string(each.failure));
                    }
                    return;
                }
            }
            answer(reply, Result::opres_invalid_parameter, "Unknown action " + *action);
            return;
        }
        case Code::opcode_shutdown:
            FAppExitcode = 0;
            stop = true;
            return;
        default:
            if (kind_of(request.command) != nullptr) {
                new_operation(request, reply, started);
                return;
            }
            answer(reply, Result::opres_unknown_opcode, "Invalid opcode: " + request.infos);
            return;
    }
}

// The command line is cut first, quoted stretches whole, and each piece expanded on its own: a value can't add
// arguments. The program runs as root with the engine's own environment, never through a shell.
void TInstallerCore::run_execute(const std::shared_ptr<TRemoteOperation>& operation) {
    std::vector<std::string> arguments;
    for (const std::string& piece : split_command_line(operation->params("command_line"))) {
        auto expanded = expand_path(piece);
        if (!expanded) {
            operation->start_op(0, 0);
            operation->stop_op(os_error::invalid_parameter);
            return;
        }
        arguments.push_back(std::move(*expanded));
    }
    if (arguments.empty()) {
        operation->start_op(0, 0);
        operation->stop_op(os_error::invalid_parameter);
        return;
    }
    const auto folder = expand_path(operation->params("current_directory"));
    const auto run = new_run_app_argv(arguments, operation->target(), folder.value_or(std::string()));
    run->register_sink(std::static_pointer_cast<IRemoteOperationPerformer>(operation));
    if (!run->run(false) && !operation->completed()) {
        const OsError error = last_os_error();
        if (!operation->started()) {
            operation->start_op(0, 0);
        }
        operation->stop_op(error == os_error::success ? os_error::file_not_found : error);
    }
}

void TInstallerCore::run_operation(const std::shared_ptr<TRemoteOperation>& operation, const TCallerSession& session) {
    // The program may cancel before the work has begun, right after it got the operation's id.
    if (operation->cancelable() && operation->user_cancelled()) {
        operation->start_op(0, 0);
        operation->stop_op(os_error::request_aborted);
        return;
    }
    try {
        switch (static_cast<Code>(operation->Tag())) {
            case Code::opcode_delete:
                operation->start_op(0, 0);
                operation->stop_op(install_engine::delete_path(operation->source(), *Fcaller));
                return;
            case Code::opcode_copy:
            case Code::opcode_move: {
                const OsError error = install_engine::copy_path(
                    *operation, *Fcaller, operation->Tag() == static_cast<int>(Code::opcode_move));
                if (!operation->started()) {
                    operation->start_op(0, 0);
                }
                operation->stop_op(error);
                return;
            }
            case Code::opcode_execute:
                run_execute(operation);
                return;
            case Code::opcode_install:
                operation->stop_op(install_engine::run_install(*operation, *Fcaller));
                return;
            case Code::opcode_update:
                operation->stop_op(install_engine::run_update(*operation, *Fcaller, session));
                return;
            case Code::opcode_download: {
                const OsError error = install_engine::download_path(*operation, *Fcaller);
                if (!operation->started()) {
                    operation->start_op(0, 0);
                }
                operation->stop_op(error);
                return;
            }
            case Code::opcode_cert_install:
                operation->stop_op(install_engine::install_certificate(*operation, *Fcaller));
                return;
            case Code::opcode_cert_remove:
                operation->stop_op(install_engine::remove_certificate(*operation, *Fcaller));
                return;
            default:
                operation->start_op(0, 0);
                operation->add_report("This operation is not available in this engine");
                operation->stop_op(os_error::not_supported);
                return;
        }
    } catch (const std::exception& error) {
        operation->add_report(error.what());
        operation->stop_op(os_error::invalid_data);
    }
}

}  // namespace zorv
