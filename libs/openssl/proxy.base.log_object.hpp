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
    using TInterfacedObjectWithLog::AddLog;

    /// An event only for a warning or worse, or for a category that is switched on; the caller commits it.
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category = {}) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                std::string_view category = {}) override;

    [[nodiscard]] bool is_logged(std::string_view category);
    [[nodiscard]] std::vector<std::string> log_set();
    void set_log_set(std::vector<std::string> categories);

protected:
    std::recursive_mutex Fsync;
    std::vector<std::string> Flog_set;

private:
    [[nodiscard]] bool wanted(Tlog_kind kind, std::string_view category);
};

}  // namespace zorv
