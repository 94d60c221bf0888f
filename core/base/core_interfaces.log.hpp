#pragma once

// The contract of an object that owns a log group. The logging engine defines the types named here and implements
// the contract; code below the engine only passes such objects on.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/format.hpp"

namespace zorv {

enum class Tlog_kind : std::uint8_t;  // the event kinds, listed by the logging engine
enum class ELogGroupAssignMode : std::uint8_t { if_source_not_null, if_target_null, replace_always };

class ILogGroup;
class ILogEvent;
class ILogCategory;

class IObjectWithLog {
public:
    virtual ~IObjectWithLog() = default;

    [[nodiscard]] virtual std::shared_ptr<ILogGroup> log_group() const = 0;
    virtual bool log_group_init(std::shared_ptr<ILogGroup>& group, const std::shared_ptr<ILogGroup>& parent) = 0;
    virtual bool log_group_init(std::shared_ptr<ILogGroup>& group, std::string_view group_id,
                                const std::shared_ptr<ILogGroup>& parent) = 0;
    [[nodiscard]] virtual bool have_log_group(std::shared_ptr<ILogGroup>& group) const = 0;
    /// Takes the group of `source`, which may be null.
    virtual bool log_group_assign(const std::shared_ptr<ILogGroup>& source, ELogGroupAssignMode mode) = 0;
    virtual bool log_group_assign(const std::shared_ptr<IObjectWithLog>& source, ELogGroupAssignMode mode) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view text, const std::shared_ptr<ILogCategory>& category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view format, FormatArgs params,
                        const std::shared_ptr<ILogCategory>& category) = 0;
    /// These two leave the new event uncommitted in `event` for the caller to complete.
    virtual bool AddLog(std::shared_ptr<ILogEvent>& event, Tlog_kind kind, std::string_view text,
                        const std::shared_ptr<ILogCategory>& category) = 0;
    virtual bool AddLog(std::shared_ptr<ILogEvent>& event, Tlog_kind kind, std::string_view format, FormatArgs params,
                        const std::shared_ptr<ILogCategory>& category) = 0;
    [[nodiscard]] virtual std::string log_generate_report(bool html) const = 0;
};

}  // namespace zorv
