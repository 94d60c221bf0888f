#include "libs/install/install_engine.run_as_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/install/install_engine.hpp"
#include "libs/install/install_engine.paths.hpp"

namespace zorv::install_engine {

std::optional<std::vector<std::string>> peer_environment(const TEngineCaller& caller, const TPipePeer& peer) {
    if (peer.pid <= 0 || peer.uid != caller.uid || (caller.pid && *caller.pid != peer.pid)) {
        return std::nullopt;
    }
    const Descriptor handle = open_process(peer.pid);
    if (!handle) {
        return std::nullopt;
    }
    const std::string folder = "/proc/" + std::to_string(peer.pid);
    // A process that has ended leaves nothing to read (and a stream's reader would throw).
    const std::optional<std::string> all = read_file(folder + "/environ");
    struct stat status {};
    const bool owned = ::stat(folder.c_str(), &status) == 0 && status.st_uid == caller.uid;
    // While the process lives its number names nobody else: what was read is its own.
    if (!all || all->empty() || !owned || !signal_process(handle.get(), 0)) {
        return std::nullopt;
    }
    std::vector<std::string> environment;
    std::size_t start = 0;
    while (start < all->size()) {
        const std::size_t end = all->find('\0', start);
        const std::size_t stop = end == std::string::npos ? all->size() : end;
        if (stop > start) {
            environment.push_back(all->substr(start, stop - start));
        }
        start = stop + 1;
    }
    return environment;
}

std::vector<std::string> caller_environment(const TEngineCaller& caller) {
    if (!caller.pid || *caller.pid <= 0) {
        return {};
    }
    return peer_environment(caller, TPipePeer{.pid = *caller.pid, .uid = caller.uid, .gid = caller.gid})
        .value_or(std::vector<std::string>());
}

OsError shell_execute_as_desktop_user(const TEngineCaller& caller, const std::string& file,
                                      const std::vector<std::string>& arguments, const std::string& folder,
                                      std::vector<std::string> environment) {
    if (file.empty() || file.front() != '/') {
        return os_error::invalid_parameter;
    }
    // Everything is prepared before the fork: the child only makes system calls.
    const std::vector<gid_t> groups = caller_groups(caller);
    std::vector<std::string> words{file};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size());
    for (auto& each : environment) {
        envp.push_back(each.data());
    }
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return os_error_from_errno();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return os_error_from_errno();
    }
    if (child == 0) {
        const auto fail = [&] {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof(error));
            ::_exit(127);
        };
        // A grandchild runs the program, so that the engine never waits for it.
        const pid_t runner = ::fork();
        if (runner < 0) {
            fail();
        }
        if (runner > 0) {
            ::_exit(0);
        }
        // The engine's blocked and ignored signals are its own, not the program's.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) {
            ::sigaction(number, &fallback, nullptr);
        }
        if (::setsid() < 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
            ::setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
            ::setresuid(caller.uid, caller.uid, caller.uid) != 0) {
            fail();
        }
        uid_t real = 0, effective = 0, saved = 0;
        if (::getresuid(&real, &effective, &saved) != 0 || real != caller.uid || effective != caller.uid ||
            saved != caller.uid) {
            errno = EPERM;
            fail();
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            fail();
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
            fail();
        }
        // The report pipe stays as descriptor 3, closed by a successful exec like every other one.
        if ((report[1] != 3 && ::dup3(report[1], 3, O_CLOEXEC) != 3) || ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
            fail();
        }
        report[1] = 3;
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        ::execve(file.c_str(), argv.data(), envp.data());
        fail();
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int error = 0;
    const ssize_t got = ::read(report[0], &error, sizeof(error));
    ::close(report[0]);
    if (got == sizeof(error)) {
        return os_error_from_errno(error);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? os_error::success : os_error::access_denied;
}

bool is_admin_member() {
    return ::geteuid() == 0;
}

}  // namespace zorv::install_engine
