#pragma once

// The two sides of a long operation (a copy, a download, an installation, a program run): the watcher reads its
// progress and asks for pause, resume or cancel; the performer moves it. The remote-operation object implements both,
// also across processes; the file operations and the process runner only see these contracts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace zorv {

class TStream;

using TRemoteOperationParams = std::vector<std::pair<std::string, std::string>>;

class IRemoteOperationObserver {
public:
    virtual ~IRemoteOperationObserver() = default;

    [[nodiscard]] virtual std::string source() const = 0;
    [[nodiscard]] virtual std::string target() const = 0;
    [[nodiscard]] virtual std::uint32_t error() const = 0;
    [[nodiscard]] virtual bool completed() const = 0;
    [[nodiscard]] virtual std::int64_t min_value() const = 0;
    [[nodiscard]] virtual std::int64_t max_value() const = 0;
    [[nodiscard]] virtual std::int64_t cur_value() const = 0;
    [[nodiscard]] virtual std::string op_name() const = 0;
    [[nodiscard]] virtual std::string description() const = 0;
    [[nodiscard]] virtual bool started() const = 0;
    [[nodiscard]] virtual std::string ID() const = 0;
    [[nodiscard]] virtual std::int64_t Tag() const = 0;
    [[nodiscard]] virtual std::uint32_t ElapsedMS() const = 0;
    [[nodiscard]] virtual std::uint32_t RemainingMS() const = 0;
    [[nodiscard]] virtual float cur_normalized() const = 0;
    [[nodiscard]] virtual std::string report() const = 0;
    [[nodiscard]] virtual bool paused() const = 0;
    [[nodiscard]] virtual bool user_cancelled() const = 0;
    /// Empty when absent. Names compare exactly.
    [[nodiscard]] virtual std::string params(std::string_view name) const = 0;
    [[nodiscard]] virtual bool have_progress() const = 0;
    [[nodiscard]] virtual bool pausable() const = 0;
    [[nodiscard]] virtual bool cancelable() const = 0;
    /// The cancel flag itself (non-zero: cancelled), for a copy loop that watches it without locking.
    [[nodiscard]] virtual std::atomic<std::int32_t>* cancel_ptr() = 0;
    /// A number, or the words true and false in any letter case; false when absent.
    [[nodiscard]] virtual bool params_asbool(std::string_view name) const = 0;
    [[nodiscard]] virtual TBytes blob() const = 0;
    [[nodiscard]] virtual std::int64_t observer_tag() const = 0;
    virtual void set_observer_tag(std::int64_t tag) = 0;
    virtual bool get_progress(std::int64_t& progress, std::int64_t& min, std::int64_t& max) const = 0;
    [[nodiscard]] virtual std::int64_t get_progress_normalized(std::int64_t max_val) const = 0;
    [[nodiscard]] virtual double get_progress_normalized(double max_val) const = 0;
    virtual bool wait_completed(std::uint32_t timeout_ms) = 0;
    /// True when still paused at the end; a worker blocks here while the operation is paused.
    virtual bool wait_paused(std::uint32_t timeout_ms) = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool user_cancel() = 0;
};

class IRemoteOperationPerformer : public IRemoteOperationObserver {
public:
    using IRemoteOperationObserver::params;
    using IRemoteOperationObserver::params_asbool;

    virtual void set_source(std::string_view value) = 0;
    virtual void set_target(std::string_view value) = 0;
    virtual void set_error(std::uint32_t value) = 0;
    virtual void set_min_value(std::int64_t value) = 0;
    virtual void set_max_value(std::int64_t value) = 0;
    virtual void set_cur_value(std::int64_t value) = 0;
    virtual void set_op_name(std::string_view value) = 0;
    virtual void set_ID(std::string_view value) = 0;
    virtual void set_Tag(std::int64_t value) = 0;
    virtual void set_cur_normalized(float value) = 0;
    virtual void set_params(std::string_view name, std::string_view value) = 0;
    virtual void set_paused(bool value) = 0;
    virtual void set_pausable(bool value) = 0;
    virtual void set_cancelable(bool value) = 0;
    /// Stores "-1" or "0".
    virtual void set_params_asbool(std::string_view name, bool value) = 0;
    virtual void set_blob(TBytes value) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void set_progress(std::int64_t progress, std::int64_t min, std::int64_t max) = 0;
    virtual void add_report(std::string_view line) = 0;
    virtual void SetParamlist(const TRemoteOperationParams& params) = 0;
    /// The pairs whose name begins with `key_prefix`, which is cut off.
    virtual void GetParamList(TRemoteOperationParams& params, std::string_view key_prefix) const = 0;
    /// Called on cancel; the owner signals its own event there.
    virtual void SetCancelEvent(std::function<void()> signal) = 0;
    virtual void error_cancel() = 0;
    /// False when started already.
    virtual bool start_op(std::int64_t min, std::int64_t max) = 0;
    /// False when completed already.
    virtual bool stop_op(std::uint32_t err_code) = 0;
};

}  // namespace zorv
