#pragma once

// A performer of a long operation that keeps nothing and answers the defaults: a test's own performer derives from it
// and overrides only what it records or steers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/core_interfaces.remote_operation.hpp"

namespace zorv::test {

class NullPerformer : public IRemoteOperationPerformer {
public:
    std::string source() const override { return {}; }
    std::string target() const override { return {}; }
    std::uint32_t error() const override { return 0; }
    bool completed() const override { return false; }
    std::int64_t min_value() const override { return 0; }
    std::int64_t max_value() const override { return 0; }
    std::int64_t cur_value() const override { return 0; }
    std::string op_name() const override { return {}; }
    std::string description() const override { return {}; }
    bool started() const override { return false; }
    std::string ID() const override { return {}; }
    std::int64_t Tag() const override { return 0; }
    std::uint32_t ElapsedMS() const override { return 0; }
    std::uint32_t RemainingMS() const override { return 0; }
    float cur_normalized() const override { return 0; }
    std::string report() const override { return {}; }
    bool paused() const override { return false; }
    bool user_cancelled() const override { return false; }
    std::string params(std::string_view) const override { return {}; }
    bool have_progress() const override { return false; }
    bool pausable() const override { return false; }
    bool cancelable() const override { return false; }
    std::atomic<std::int32_t>* cancel_ptr() override { return nullptr; }
    bool params_asbool(std::string_view) const override { return false; }
    TBytes blob() const override { return {}; }
    std::int64_t observer_tag() const override { return 0; }
    void set_observer_tag(std::int64_t) override {}
    bool get_progress(std::int64_t&, std::int64_t&, std::int64_t&) const override { return false; }
    std::int64_t get_progress_normalized(std::int64_t) const override { return 0; }
    double get_progress_normalized(double) const override { return 0; }
    bool wait_completed(std::uint32_t) override { return completed(); }
    bool wait_paused(std::uint32_t) override { return false; }
    bool pause() override { return false; }
    bool resume() override { return false; }
    bool user_cancel() override { return false; }

    void set_source(std::string_view) override {}
    void set_target(std::string_view) override {}
    void set_error(std::uint32_t) override {}
    void set_min_value(std::int64_t) override {}
    void set_max_value(std::int64_t) override {}
    void set_cur_value(std::int64_t) override {}
    void set_op_name(std::string_view) override {}
    void set_ID(std::string_view) override {}
    void set_Tag(std::int64_t) override {}
    void set_cur_normalized(float) override {}
    void set_params(std::string_view, std::string_view) override {}
    void set_paused(bool) override {}
    void set_pausable(bool) override {}
    void set_cancelable(bool) override {}
    void set_params_asbool(std::string_view, bool) override {}
    void set_blob(TBytes) override {}
    void SaveToStream(TStream&) override {}
    void lock() override {}
    void unlock() override {}
    void set_progress(std::int64_t, std::int64_t, std::int64_t) override {}
    void add_report(std::string_view) override {}
    void SetParamlist(const TRemoteOperationParams&) override {}
    void GetParamList(TRemoteOperationParams&, std::string_view) const override {}
    void SetCancelEvent(std::function<void()>) override {}
    void error_cancel() override {}
    bool start_op(std::int64_t, std::int64_t) override { return false; }
    bool stop_op(std::uint32_t) override { return false; }
};

}  // namespace zorv::test
