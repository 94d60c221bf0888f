#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>

#include "core/base/scope_exit.hpp"

namespace zorv {
namespace {

std::vector<char*> to_pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool is_well_formed(const SpawnRequest& request) {
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    return !request.arguments.empty() && std::ranges::none_of(request.arguments, has_nul) &&
           !has_nul(request.program) && !has_nul(request.folder) &&
           (!request.environment || std::ranges::none_of(*request.environment, has_nul));
}

void add_file_actions(posix_spawn_file_actions_t& actions, const SpawnRequest& request) {
    const std::array streams = {request.input, request.output, request.error};
    for (int number = 0; number < 3; ++number) {
        if (streams[number] == null_stream) {
            posix_spawn_file_actions_addopen(&actions, number, "/dev/null", O_RDWR, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, streams[number], number);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
    }
}

void set_attributes(posix_spawnattr_t& attributes) {
    // An ignored signal would stay ignored in the child, which then could not be interrupted.
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int reap(pid_t id) {
    int status = 0;
    if (retry_on_interrupt([&] { return ::waitpid(id, &status, 0); }) < 0) {
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string content_of(const Descriptor& file) {
    std::string content(static_cast<std::size_t>(std::max<off_t>(::lseek(file.get(), 0, SEEK_END), 0)), '\0');
    const ssize_t count = ::pread(file.get(), content.data(), content.size(), 0);
    content.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    return content;
}

// The executable that `execvp` would run, searched on our PATH in the parent: between vfork and exec the child must
// not allocate.
std::optional<std::string> find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t end = rest.find(':');
        const std::string_view folder = rest.substr(0, end);
        std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end + 1);
    }
}

struct ChildStart {
    const char* path = nullptr;
    char* const* arguments = nullptr;
    char* const* environment = nullptr;
    std::array<int, 3> streams{};
    const char* folder = nullptr;
    pid_t parent = 0;
    /// The write end of the pipe on which the child reports why it could not run the program; closed by its exec.
    int report = -1;
};

[[noreturn]] void fail_child(int report) {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Runs in the child of vfork, which shares our memory until its exec: system calls only.
[[noreturn]] __attribute__((noinline)) void start_child(ChildStart& start) {
    ::setsid();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        ::sigaction(number, &action, nullptr);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was set.
    if (::getppid() != start.parent) {
        ::_exit(127);
    }
    // The report stays clear of the three standard streams and of the descriptors that are closed below.
    int report = start.report;
    if (report < 3) {
        report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (report < 0) {
            ::_exit(127);
        }
    }
    for (int number = 0; number < 3; ++number) {
        int source = start.streams[number];
        if (source == null_stream) {
            source = ::open("/dev/null", O_RDWR);
            if (source < 0) {
                fail_child(report);
            }
        }
        if (source == number) {
            ::fcntl(number, F_SETFD, 0);
        } else if (::dup2(source, number) < 0) {
            fail_child(report);
        }
    }
    if (report > 3) {
        ::syscall(SYS_close_range, 3U, static_cast<unsigned>(report - 1), 0U);
    }
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0U, 0U);
    if (start.folder != nullptr && ::chdir(start.folder) != 0) {
        fail_child(report);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.arguments, start.environment);
    fail_child(report);
}

// posix_spawn can't set the parent-death signal: this child is made as posix_spawn makes its own, by vfork.
std::optional<pid_t> spawn_ending_with_parent(const SpawnRequest& request, const std::string& program,
                                              char* const* arguments, char* const* environment, int& error) {
    const std::optional<std::string> path = find_program(program);
    if (!path) {
        error = ENOENT;
        return std::nullopt;
    }
    // The failure comes back through a pipe rather than through the memory that vfork shares, which a child made by
    // fork, as under the thread sanitizer, does not share.
    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    const Descriptor report_read(report[0]);
    Descriptor report_write(report[1]);
    ChildStart start{.path = path->c_str(),
                     .arguments = arguments,
                     .environment = environment,
                     .streams = {request.input, request.output, request.error},
                     .folder = request.folder.empty() ? nullptr : request.folder.c_str(),
                     .parent = ::getpid(),
                     .report = report_write.get()};
    // No handler of ours may run in the child while it shares our memory.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // vfork on purpose: posix_spawn makes its child the same way, and a fork would copy a large parent's page tables.
    const pid_t id = ::vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (id == 0) {
        // The child runs system calls alone until its exec or _exit (see start_child).
        start_child(start);  // NOLINT(clang-analyzer-unix.Vfork)
    }
    const int vfork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (id < 0) {
        error = vfork_error;
        return std::nullopt;
    }
    report_write.reset();
    int reported = 0;
    // Nothing to read: the exec closed the pipe.
    if (retry_on_interrupt([&] { return ::read(report_read.get(), &reported, sizeof reported); }) ==
        static_cast<ssize_t>(sizeof reported)) {
        error = reported;
        reap(id);
        return std::nullopt;
    }
    return id;
}

}  // namespace

Descriptor open_process(pid_t id) {
    // glibc 2.36 declares its wrappers of the pidfd calls without C linkage.
    return Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
}

bool signal_process(int handle, int number) {
    return ::syscall(SYS_pidfd_send_signal, handle, number, nullptr, 0) == 0;
}

std::optional<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    if (!is_well_formed(request)) {
        set_last_os_error(os_error::invalid_parameter);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const ScopeExit release([&] {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    });
    add_file_actions(actions, request);
    set_attributes(attributes);

    const std::string& program = request.program.empty() ? request.arguments.front() : request.program;
    const std::vector<char*> environment =
        request.environment ? to_pointers(*request.environment) : std::vector<char*>();
    const std::vector<char*> arguments = to_pointers(request.arguments);
    char* const* variables = request.environment ? environment.data() : environ;
    pid_t id = 0;
    if (request.end_with_parent) {
        int error = 0;
        const std::optional<pid_t> started =
            spawn_ending_with_parent(request, program, arguments.data(), variables, error);
        if (!started) {
            set_last_os_error(os_error_for_path(program, error));
            return std::nullopt;
        }
        id = *started;
    } else if (const int error =
                   posix_spawnp(&id, program.c_str(), &actions, &attributes, arguments.data(), variables)) {
        set_last_os_error(os_error_for_path(program, error));
        return std::nullopt;
    }
    Descriptor handle = open_process(id);
    if (!handle) {
        set_last_os_error(os_error_from_errno());
        ::kill(-id, SIGKILL);
        reap(id);
        return std::nullopt;
    }
    return ChildProcess(id, std::move(handle));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    std::swap(id_, other.id_);
    std::swap(handle_, other.handle_);
    std::swap(exit_code_, other.exit_code_);
    return *this;
}

ChildProcess::~ChildProcess() {
    if (handle_ && !wait(std::chrono::milliseconds(0)) && signal_group(SIGKILL)) {
        wait();
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (!exit_code_ && handle_ && wait_readable(handle(), timeout)) {
        exit_code_ = reap(id_);
    }
    return exit_code_;
}

pid_t ChildProcess::detach() noexcept {
    handle_.reset();
    return id_;
}

bool ChildProcess::signal(int number) {
    return handle_ && !exit_code_ && signal_process(handle(), number);
}

bool ChildProcess::signal_group(int number) {
    return handle_ && !exit_code_ && ::kill(-id_, number) == 0;
}

ProgramResult run_program(SpawnRequest request, std::string_view input, std::chrono::milliseconds timeout) {
    // Files in memory, unlike pipes, neither fill up nor stay open for a grandchild.
    std::array<Descriptor, 3> streams;
    for (Descriptor& stream : streams) {
        stream.reset(::memfd_create("zorv-stream", MFD_CLOEXEC));
        if (!stream) {
            return {.error = os_error_from_errno()};
        }
    }
    if (const OsError error = write_all(streams[0].get(), bytes_of(input))) {
        return {.error = error};
    }
    ::lseek(streams[0].get(), 0, SEEK_SET);
    request.input = streams[0].get();
    request.output = streams[1].get();
    request.error = streams[2].get();

    std::optional<ChildProcess> child = ChildProcess::spawn(request);
    if (!child) {
        return {.error = last_os_error()};
    }
    const std::optional<int> exit_code = child->wait(timeout);
    child.reset();
    return {.error = exit_code ? os_error::success : os_error::timeout,
            .exit_code = exit_code.value_or(-1),
            .output = content_of(streams[1]),
            .error_output = content_of(streams[2])};
}

}  // namespace zorv
