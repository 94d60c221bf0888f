#pragma once

// The base of the proxy's objects that log: a lock for the derived class and the log categories that are switched on.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.hpp"

namespace zorv {

class TInterfacedObjectWithProxyLog : public TInterfacedObjectWithLog {
public:
    /// Only a warning or worse, or an event of a category that is switched on; every `AddLog` form asks this first.
    [[nodiscard]] bool log_wanted(Tlog_kind kind, std::string_view category) override;

    [[nodiscard]] bool is_logged(std::string_view category);
    [[nodiscard]] std::vector<std::string> log_set();
    void set_log_set(std::vector<std::string> categories);

protected:
    std::recursive_mutex Fsync;
    std::vector<std::string> Flog_set;
};

}  // namespace zorv
