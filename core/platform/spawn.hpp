#pragma once

// The one place where child processes start. A child gets an argument vector, never a shell line.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/descriptor.hpp"

namespace zorv {

/// For a standard stream of a child: /dev/null.
inline constexpr int null_stream = -1;

struct SpawnRequest {
    /// With argv[0].
    std::vector<std::string> arguments;
    /// The file to run when that is not argv[0]. A name without "/" is searched on this process's PATH.
    std::string program;
    /// The child's current folder when that is not ours.
    std::string folder;
    /// The whole environment, as "NAME=value", when that is not ours.
    std::optional<std::vector<std::string>> environment;
    /// What the child gets as its standard streams. It inherits no other descriptor.
    int input = null_stream;
    int output = null_stream;
    int error = null_stream;
    /// The child is killed (SIGKILL) when the thread that spawns it ends, and so with this process however it ends:
    /// that thread must outlive the child. The child's own children are not covered.
    bool end_with_parent = false;
};

/// A child that leads a session and process group of its own, with every signal at its default.
/// One that still runs when this object goes is killed with its group; none is left as a zombie.
/// Calls on one object must not overlap, but any thread may poll `handle`.
class ChildProcess {
public:
    /// Nothing after a failure, and `last_os_error` says why.
    [[nodiscard]] static std::optional<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    [[nodiscard]] pid_t id() const noexcept { return id_; }
    /// A pidfd: readable once the child has ended.
    [[nodiscard]] int handle() const noexcept { return handle_.get(); }

    /// The exit code, or 128 + the signal that ended the child; nothing after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = no_timeout);
    /// These answer false once `wait` has seen the end, when the id may have become another process's.
    bool signal(int number);
    bool signal_group(int number);
    /// Lets the child outlive this object, which neither kills nor reaps it any more: for a child that takes over
    /// from this process, which ends soon after. Returns the child's id.
    pid_t detach() noexcept;

private:
    ChildProcess(pid_t id, Descriptor handle) : id_(id), handle_(std::move(handle)) {}

    pid_t id_ = 0;
    Descriptor handle_;
    std::optional<int> exit_code_;
};

/// A pidfd for any process: it keeps meaning that process even when the id is given out again.
[[nodiscard]] Descriptor open_process(pid_t id);
bool signal_process(int handle, int number);

struct ProgramResult {
    /// Why the program could not be started, or `os_error::timeout` when it was killed for taking too long.
    OsError error = os_error::success;
    int exit_code = -1;
    std::string output;
    std::string error_output;

    [[nodiscard]] bool succeeded() const noexcept { return error == os_error::success && exit_code == 0; }
};

/// Runs a short-lived tool to its end, with `input` as its standard input, and collects what it prints.
/// The streams of `request` are ignored.
[[nodiscard]] ProgramResult run_program(SpawnRequest request, std::string_view input = {},
                                        std::chrono::milliseconds timeout = no_timeout);

}  // namespace zorv
