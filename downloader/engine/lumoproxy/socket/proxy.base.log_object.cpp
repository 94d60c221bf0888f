#include "downloader/engine/lumoproxy/socket/proxy.base.log_object.hpp"

#include <algorithm>

namespace zorv {

bool TInterfacedObjectWithProxyLog::wanted(Tlog_kind kind, std::string_view category) const {
    return kind < LK_HINT || is_logged(category);
}

bool TInterfacedObjectWithProxyLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text,
                                           std::string_view category) {
    le.reset();
    return wanted(kind, category) && add_global_log_event(le, kind, text, category);
}

bool TInterfacedObjectWithProxyLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                                           std::string_view category) {
    le.reset();
    return wanted(kind, category) && add_global_log_event_fmt(le, kind, format, params, category);
}

bool TInterfacedObjectWithProxyLog::is_logged(std::string_view category) const {
    const std::scoped_lock lock(Fsync);
    return std::ranges::find(Flog_set, category) != Flog_set.end();
}

std::vector<std::string> TInterfacedObjectWithProxyLog::log_set() const {
    const std::scoped_lock lock(Fsync);
    return Flog_set;
}

void TInterfacedObjectWithProxyLog::set_log_set(std::vector<std::string> categories) {
    const std::scoped_lock lock(Fsync);
    Flog_set = std::move(categories);
}

}  // namespace zorv
