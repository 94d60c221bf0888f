#include "libs/openssl/proxy.base.log_object.hpp"

#include <algorithm>

namespace zorv {

bool TInterfacedObjectWithProxyLog::wanted(Tlog_kind kind, std::string_view category) {
    return kind < LK_HINT || is_logged(category);
}

bool TInterfacedObjectWithProxyLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text,
                                           std::string_view category) {
    le.reset();
    return wanted(kind, category) && TInterfacedObjectWithLog::AddLog(le, kind, text, category);
}

bool TInterfacedObjectWithProxyLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                                           std::string_view category) {
    le.reset();
    return wanted(kind, category) && TInterfacedObjectWithLog::AddLog(le, kind, format, params, category);
}

bool TInterfacedObjectWithProxyLog::is_logged(std::string_view category) {
    const std::lock_guard lock(Fsync);
    return std::find(Flog_set.begin(), Flog_set.end(), category) != Flog_set.end();
}

std::vector<std::string> TInterfacedObjectWithProxyLog::log_set() {
    const std::lock_guard lock(Fsync);
    return Flog_set;
}

void TInterfacedObjectWithProxyLog::set_log_set(std::vector<std::string> categories) {
    const std::lock_guard lock(Fsync);
    Flog_set = std::move(categories);
}

}  // namespace zorv
