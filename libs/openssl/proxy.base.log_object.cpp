#include "libs/openssl/proxy.base.log_object.hpp"

#include <algorithm>

namespace zorv {

bool TInterfacedObjectWithProxyLog::log_wanted(Tlog_kind kind, std::string_view category) {
    return kind < LK_HINT || is_logged(category);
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
