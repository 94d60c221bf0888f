#include "core/os/os.runapp.services.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "core/base/strings.hpp"
#include "core/path/path.utils.texts.hpp"

namespace zorv {
namespace {

std::shared_mutex services_lock;
TRunAppServices services_value;

}  // namespace

void install_runapp_services(const TRunAppServices& services) {
    const std::unique_lock lock(services_lock);
    const auto take = [](auto& target, const auto& source) {
        if (source) {
            target = source;
        }
    };
    take(services_value.process_list, services.process_list);
    take(services_value.windows_of, services.windows_of);
    take(services_value.request_close, services.request_close);
    take(services_value.file_version, services.file_version);
    take(services_value.run_in_main_thread, services.run_in_main_thread);
    take(services_value.report_fault, services.report_fault);
}

TRunAppServices runapp_services() {
    const std::shared_lock lock(services_lock);
    return services_value;
}

std::vector<TRunningProcess> running_processes() {
    const auto source = runapp_services().process_list;
    return source ? source() : std::vector<TRunningProcess>();
}

std::uint32_t find_process_id(std::string_view exe_name, bool exact) {
    if (exe_name.empty()) {
        return static_cast<std::uint32_t>(::getpid());
    }
    const std::string want = extract_filename(exe_name);
    const std::string want_upper = ascii_upper(want);
    for (const TRunningProcess& process : running_processes()) {
        const std::string have = extract_filename(process.ExecutablePath);
        // Loosely, a part of the name in any letter case will do ("yt-dlp" finds "yt-dlp_linux").
        if (have == want || (!exact && ascii_upper(have).find(want_upper) != std::string::npos)) {
            return process.ProcessId;
        }
    }
    return 0xFFFFFFFF;
}

void report_runapp_fault(std::string_view where, std::string_view what) {
    if (const auto report = runapp_services().report_fault) {
        report(where, what);
    } else {
        fmt::print(stderr, "{}: {}\n", where, what);
    }
}

}  // namespace zorv
