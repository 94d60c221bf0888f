#include "libs/install/utils.remote_actions.hpp"

#include <algorithm>
#include <mutex>

#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "libs/install/install_engine.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"
#include "libs/install/install_engine.run_as_user.hpp"

namespace zorv {

namespace remote_actions {

namespace {

std::mutex list_lock;

std::vector<std::shared_ptr<IRemoteAction>>& action_list() {
    static std::vector<std::shared_ptr<IRemoteAction>> list;
    return list;
}

}  // namespace

bool register_remote_action(const std::shared_ptr<IRemoteAction>& action) {
    const std::lock_guard guard(list_lock);
    auto& list = action_list();
    if (std::find(list.begin(), list.end(), action) != list.end()) {
        return false;
    }
    list.push_back(action);
    return true;
}

void clear_remote_actions() {
    const std::lock_guard guard(list_lock);
    action_list().clear();
}

std::vector<std::string> action_tokens(std::string_view text) {
    std::string whole(text);
    if (whole.size() >= 2 && whole.front() == '\'' && whole.back() == '\'') {
        whole = whole.substr(1, whole.size() - 2);
        for (std::size_t at = whole.find("''"); at != std::string::npos; at = whole.find("''", at + 1)) {
            whole.erase(at, 1);
        }
    }
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    for (const char each : whole) {
        if (each == '"') {
            quoted = !quoted;
        }
        if (!quoted && (each == ' ' || each == ',' || each == '\t')) {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        current += each;
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

bool perform_remote_actions(std::string_view text, IRemoteOperationPerformer* operation,
                            std::optional<std::string_view> target_path) {
    std::vector<std::string> tokens = action_tokens(text);
    if (target_path) {
        constexpr std::string_view reference = "$(target_path)";
        for (auto& token : tokens) {
            const std::size_t at = ascii_lower(token).find(reference);
            if (at != std::string::npos) {
                token.replace(at, reference.size(), *target_path);
                break;
            }
        }
    }
    std::vector<std::shared_ptr<IRemoteAction>> actions;
    {
        const std::lock_guard guard(list_lock);
        actions = action_list();
    }
    bool result = true;
    std::size_t offset = 0;
    while (offset < tokens.size()) {
        bool handled = false;
        for (const auto& action : actions) {
            if (offset >= tokens.size()) {
                break;
            }
            const EActionResult answer = action->perform(tokens, offset, operation);
            if (answer == EActionResult::action_unknown) {
                continue;
            }
            if (answer == EActionResult::action_error || answer == EActionResult::action_param_invalid) {
                result = false;
                continue;
            }
            handled = true;
            break;
        }
        if (!handled) {
            ++offset;
        }
    }
    return result;
}

}  // namespace remote_actions

namespace install_engine {

std::string unquoted(std::string_view token) {
    std::string text(trim(token));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
        for (std::size_t at = text.find("\"\""); at != std::string::npos; at = text.find("\"\"", at + 1)) {
            text.erase(at, 1);
        }
    }
    return text;
}

bool is_system_program(std::string_view path) {
    for (const std::string_view folder : {"/usr/", "/bin/", "/sbin/"}) {
        if (path.starts_with(folder)) {
            return true;
        }
    }
    return false;
}

bool TActionInstall::match(std::string_view id) const {
    return id == "install" || id == "install_full" || id == "sfx";
}

bool TActionInstall::take_arguments(const std::vector<std::string>& param_list, std::size_t& param_offset,
                                    std::string& argument, std::vector<std::string>& further) {
    Ferror = 997;
    ++param_offset;
    if (param_offset >= param_list.size() || param_list[param_offset] == "-") {
        return false;
    }
    argument = expand_known_names(unquoted(param_list[param_offset]));
    ++param_offset;
    while (param_offset < param_list.size() && param_list[param_offset] != "-") {
        further.push_back(expand_known_names(unquoted(param_list[param_offset])));
        ++param_offset;
    }
    return true;
}

EActionResult TActionInstall::perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                                      IRemoteOperationPerformer* RemoteOp) {
    if (param_offset >= param_list.size() || !match(param_list[param_offset])) {
        return EActionResult::action_unknown;
    }
    std::string program;
    std::vector<std::string> arguments;
    if (!take_arguments(param_list, param_offset, program, arguments)) {
        if (RemoteOp != nullptr) {
            RemoteOp->add_report("ERROR: missing argument of " + param_list[param_offset - 1]);
        }
        Ferror = os_error::invalid_parameter;
        return EActionResult::action_param_invalid;
    }
    // Among root's folders only root could change the setup; from anywhere else root runs a copy that nobody else
    // can change between the checks and the run.
    std::string copy = program;
    const bool copied = !install_engine::is_root_only(program);
    if (const OsError error = copied ? install_engine::private_setup_copy(program, *Fcaller, copy) : 0) {
        if (copied) {
            install_engine::remove_private_copy(copy);
        }
        if (RemoteOp != nullptr) {
            RemoteOp->add_report("ERROR: the setup \"" + program + "\" can't be run");
        }
        Ferror = error;
        return EActionResult::action_error;
    }
    const ScopeExit remove_copy([&] {
        if (copied) {
            install_engine::remove_private_copy(copy);
        }
    });
    arguments.insert(arguments.begin(), copy);
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const auto run = new_run_app_argv(arguments, {}, folder);
    run->set_record_stdout(false);
    run->set_record_stderr(RemoteOp != nullptr);
    run->set_stderr_to_stdout(false);
    run->set_line_split(true);
    const bool started = run->run(false);
    const std::uint32_t code = started ? run->exit_code() : std::max<std::uint32_t>(last_os_error(), 1);
    EActionResult result = EActionResult::action_completed;
    Ferror = code;
    if (code != 0) {
        result = EActionResult::action_error;
        if (RemoteOp != nullptr) {
            for (const std::string& line : run->stderr_rec_utf8()) {
                RemoteOp->add_report("ERROR: " + line);
            }
        }
    }
    // A system tool that the string named is kept.
    if (is_system_program(program) || (started && delete_path(program, *Fcaller) != os_error::success)) {
        if (RemoteOp != nullptr) {
            RemoteOp->add_report("WARNING: can't delete the file \"" + program + "\"");
        }
    }
    return result;
}

EActionResult TActionRunAsUser::perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                                        IRemoteOperationPerformer* RemoteOp) {
    if (param_offset >= param_list.size() || !match(param_list[param_offset])) {
        return EActionResult::action_unknown;
    }
    std::string program;
    std::vector<std::string> arguments;
    if (!take_arguments(param_list, param_offset, program, arguments)) {
        Ferror = os_error::invalid_parameter;
        return EActionResult::action_param_invalid;
    }
    Ferror = shell_execute_as_desktop_user(*Fcaller, program, arguments, program.substr(0, program.rfind('/') + 1),
                                           caller_environment(*Fcaller));
    if (Ferror != 0 && RemoteOp != nullptr) {
        RemoteOp->add_report("WARNING: can't start \"" + program + "\" as the user");
    }
    return EActionResult::action_completed;
}

EActionResult TActionDeleteFile::perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                                         IRemoteOperationPerformer* RemoteOp) {
    if (param_offset >= param_list.size() || !match(param_list[param_offset])) {
        return EActionResult::action_unknown;
    }
    std::string first;
    std::vector<std::string> names;
    if (!take_arguments(param_list, param_offset, first, names)) {
        if (RemoteOp != nullptr) {
            RemoteOp->add_report("ERROR: missing argument of delete_file");
        }
        Ferror = os_error::invalid_parameter;
        return EActionResult::action_param_invalid;
    }
    names.insert(names.begin(), first);
    Ferror = 0;
    for (const std::string& name : names) {
        if (const OsError error = delete_path(name, *Fcaller)) {
            Ferror = error;
        }
    }
    return EActionResult::action_completed;
}

}  // namespace install_engine

}  // namespace zorv
