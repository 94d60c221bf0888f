#pragma once

// The base of the proxy's objects that log: the server, its control connection and the TLS connections. Warnings
// and worse are always logged; other events only for the categories that the configuration switches on.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.hpp"

namespace zorv {

class TInterfacedObjectWithProxyLog : public TInterfacedObjectWithLog {
public:
    TInterfacedObjectWithProxyLog() = default;

    using TInterfacedObjectWithLog::AddLog;
    /// Makes the event in the process's log and hands it back uncommitted when the kind is a warning or worse or
    /// the category is switched on; otherwise hands back nothing and answers false.
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                std::string_view category) override;

    /// The category is one of `log_set`, compared exactly.
    [[nodiscard]] bool is_logged(std::string_view category) const;
    [[nodiscard]] std::vector<std::string> log_set() const;
    void set_log_set(std::vector<std::string> categories);

protected:
    /// The monitor of the derived class; the same thread may take it again.
    mutable std::recursive_mutex Fsync;

private:
    [[nodiscard]] bool wanted(Tlog_kind kind, std::string_view category) const;

    std::vector<std::string> Flog_set;
};

}  // namespace zorv
