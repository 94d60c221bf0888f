// The program update: stop the user's program, run the setup as root from a copy that nobody else can change, and
// start the program again as the user.

#include "libs/install/install_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/spawn.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"
#include "libs/install/install_engine.run_as_user.hpp"

namespace zorv::install_engine {

namespace {

constexpr std::uint32_t default_kill_timeout = 60000;

}  // namespace

OsError private_setup_copy(const std::string& setup, const TEngineCaller& caller, std::string& copy) {
    TEnginePath source;
    if (const OsError error = open_engine_path(setup, caller, false, source)) {
        return error;
    }
    Descriptor input;
    struct stat status {};
    if (const OsError error = open_engine_source(source, caller, input, status)) {
        return error;
    }
    // Outside root's folders only a file of root or the caller that nobody else may change is run.
    if (!S_ISREG(status.st_mode) ||
        (!source.root_only && ((status.st_uid != 0 && status.st_uid != caller.uid) || (status.st_mode & S_IWOTH)))) {
        return os_error::access_denied;
    }
    ::mkdir(setup_cache_dir.data(), 0700);
    std::string folder = std::string(setup_cache_dir) + "/run-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return os_error_from_errno();
    }
    copy = folder + "/" + source.name;
    Descriptor output(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!output) {
        return os_error_from_errno();
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = retry_on_interrupt([&] { return ::read(input.get(), buffer.data(), buffer.size()); });
        if (got < 0) {
            return os_error_from_errno();
        }
        if (got == 0) {
            break;
        }
        if (const OsError error = write_all(output.get(), bytes_of({buffer.data(), static_cast<std::size_t>(got)}));
            error != os_error::success) {
            return error;
        }
    }
    return ::fsync(output.get()) == 0 ? os_error::success : os_error_from_errno(errno, Transfer::write);
}

void remove_private_copy(const std::string& copy) {
    if (!copy.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ignored);
    }
}

int stop_processes_by_path(std::string_view path, uid_t owner, std::uint32_t timeout_ms, bool kill) {
    std::vector<Descriptor> handles;
    for (const TprocessInfo& process : get_process_list()) {
        if (process.ProcessId <= 1 || process.UserID != owner || process.ExecutablePath != path) {
            continue;
        }
        if (Descriptor handle = open_process(static_cast<pid_t>(process.ProcessId))) {
            handles.push_back(std::move(handle));
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (const auto& handle : handles) {
        pollfd wait{handle.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0 && kill) {
            signal_process(handle.get(), SIGKILL);
        }
    }
    return static_cast<int>(handles.size());
}

OsError run_update(IRemoteOperationPerformer& operation, const TEngineCaller& caller, const TCallerSession& session) {
    const std::string setup = operation.source();
    const std::string program = operation.target();
    const auto timeout = parse_integer<std::int64_t>(operation.params("kill_timeout"));
    operation.start_op(0, 4);
    if (!program.empty()) {
        stop_processes_by_path(program, caller.uid,
                               timeout && *timeout >= 0 ? static_cast<std::uint32_t>(*timeout) : default_kill_timeout,
                               true);
    }
    operation.set_cur_value(1);
    std::string copy;
    OsError result = private_setup_copy(setup, caller, copy);
    if (result == os_error::success) {
        std::vector<std::string> arguments{copy};
        for (const std::string& piece : split_command_line(operation.params("installer_params"))) {
            arguments.push_back(piece);
        }
        const auto run = new_run_app_argv(arguments);
        result = run->run(false) ? run->exit_code() : std::max<OsError>(last_os_error(), 1);
        if (result == 0) {
            operation.set_cur_value(2);
            (void)delete_path(setup, caller);
        } else {
            operation.add_report("ERROR: the setup ended with " + std::to_string(result));
        }
    } else {
        operation.add_report("ERROR: the setup \"" + setup + "\" can't be run");
    }
    remove_private_copy(copy);
    operation.set_cur_value(3);
    // The program starts again, whatever the setup did, in the session that it was asked from.
    if (!program.empty()) {
        if (!session) {
            operation.add_report("WARNING: the program's session could not be read; it starts without it");
        }
        if (const OsError error =
                shell_execute_as_desktop_user(caller, program, {}, program.substr(0, program.rfind('/') + 1),
                                              session.value_or(std::vector<std::string>()))) {
            operation.add_report("ERROR: the program \"" + program + "\" can't be started again (" +
                                 std::to_string(error) + ")");
        }
    }
    return result;
}

}  // namespace zorv::install_engine
