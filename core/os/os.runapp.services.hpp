#pragma once

// What the process runner asks of the machine-facts and window units: the process list, the windows of processes,
// and the version recorded in an executable. Those units install their answers here when they start; until then the
// answers are empty, so that a search finds nothing and a window request reaches nobody.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

/// One process of the machine as a search sees it.
struct TRunningProcess {
    std::uint32_t ProcessId = 0;
    std::uint32_t ParentProcessID = 0;
    std::string ExecutablePath;
    /// The real argument vector, argv[0] first.
    std::vector<std::string> Arguments;
};

/// A top-level window and the process that owns it.
struct TProcessWindow {
    std::uint64_t window = 0;
    std::uint32_t process_id = 0;
};

struct TRunAppServices {
    /// The processes that the caller may see.
    std::function<std::vector<TRunningProcess>()> process_list;
    /// The top-level windows of these processes, in the order of the ids.
    std::function<std::vector<TProcessWindow>(std::span<const std::uint32_t> process_ids)> windows_of;
    /// Asks a window to close, as its close button does; false when it is gone.
    std::function<bool(std::uint64_t window)> request_close;
    /// The version recorded in an executable file, without running it.
    std::function<std::optional<std::string>(std::string_view path)> file_version;
    /// Runs `call` on the main thread and returns once it has run. Without it, calls are made where they arise.
    std::function<void(const std::function<void()>& call)> run_in_main_thread;
    /// Where an exception that left a callback is told: the program's log. Without it, standard error.
    std::function<void(std::string_view where, std::string_view what)> report_fault;
};

/// Replaces the services that are set in `services`; the others stay. Safe while runners work.
void install_runapp_services(const TRunAppServices& services);
[[nodiscard]] TRunAppServices runapp_services();

/// The process list, or nothing without a service.
[[nodiscard]] std::vector<TRunningProcess> running_processes();
/// The first process whose executable file has the name of `exe_name` (a name or a path), in any letter case unless
/// `exact`. 0xFFFFFFFF for none.
[[nodiscard]] std::uint32_t find_process_id(std::string_view exe_name, bool exact);

/// Tells `report_fault` of an exception that left a callback.
void report_runapp_fault(std::string_view where, std::string_view what);

/// Calls a callback of a client; what it raises is reported, never passed on to the thread that called.
template <class Call>
void call_guarded(std::string_view where, const Call& call) {
    try {
        call();
    } catch (const std::exception& error) {
        report_runapp_fault(where, error.what());
    } catch (...) {
        report_runapp_fault(where, "unknown exception");
    }
}

}  // namespace zorv
