#pragma once

// The engines that a test starts end with the test, pass or fail: one that a failed check leaves behind would go on
// running as root with the work that it was given (a program run, say) long after the test.

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/os/os.sysinfos.hpp"

namespace zorv::test {

/// Kills every process that `chosen` picks and everything that descends from them; how many there were. Repeated
/// until none is left, since a process may start another while the others go.
inline std::size_t end_process_trees(const std::function<bool(const TprocessInfo&)>& chosen) {
    std::size_t ended = 0;
    for (int pass = 0; pass < 10; ++pass) {
        const std::vector<TprocessInfo> list = get_process_list();
        std::vector<std::uint32_t> doomed;
        for (const TprocessInfo& process : list) {
            if (chosen(process)) {
                doomed.push_back(process.ProcessId);
            }
        }
        for (std::size_t at = 0; at < doomed.size(); ++at) {
            for (const TprocessInfo& child : get_child_processes(list, doomed[at])) {
                if (std::find(doomed.begin(), doomed.end(), child.ProcessId) == doomed.end()) {
                    doomed.push_back(child.ProcessId);
                }
            }
        }
        if (doomed.empty()) {
            break;
        }
        // The youngest first, so that nothing is handed to another parent before its turn.
        for (auto each = doomed.rbegin(); each != doomed.rend(); ++each) {
            ::kill(static_cast<pid_t>(*each), SIGKILL);
        }
        ended += doomed.size();
    }
    return ended;
}

/// Whether a process was given `argument`, as an engine is given its client's connect id.
[[nodiscard]] inline bool has_argument(const TprocessInfo& process, std::string_view argument) {
    return std::find(process.Arguments.begin(), process.Arguments.end(), argument) != process.Arguments.end();
}

}  // namespace zorv::test
