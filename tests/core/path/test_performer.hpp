#pragma once

// A performer that records what a file operation tells it and lets a test pause or cancel it.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "core/base/core_interfaces.remote_operation.hpp"

namespace zorv::test {

class RecordingPerformer : public IRemoteOperationPerformer {
public:
    /// Called with the progress on every report; may call `user_cancel`.
    std::function<void(std::int64_t done, std::int64_t total)> on_progress;
    std::map<std::string, std::string, std::less<>> parameters;
    int starts = 0;
    int stops = 0;
    std::uint32_t stopped_with = 0;
    std::int64_t progress_reports = 0;

    std::string source() const override { return source_; }
    std::string target() const override { return target_; }
    std::uint32_t error() const override { return stopped_with; }
    bool completed() const override { return stops > 0; }
    std::int64_t min_value() const override { return 0; }
    std::int64_t max_value() const override { return max_; }
    std::int64_t cur_value() const override { return current_; }
    std::string op_name() const override { return {}; }
    std::string description() const override { return {}; }
    bool started() const override { return starts > 0; }
    std::string ID() const override { return {}; }
    std::int64_t Tag() const override { return 0; }
    std::uint32_t ElapsedMS() const override { return 0; }
    std::uint32_t RemainingMS() const override { return 0; }
    float cur_normalized() const override { return 0; }
    std::string report() const override { return {}; }
    bool paused() const override { return false; }
    bool user_cancelled() const override { return cancel_.load() != 0; }
    std::string params(std::string_view name) const override {
        const auto found = parameters.find(name);
        return found == parameters.end() ? std::string() : found->second;
    }
    bool have_progress() const override { return true; }
    bool pausable() const override { return true; }
    bool cancelable() const override { return true; }
    std::atomic<std::int32_t>* cancel_ptr() override { return &cancel_; }
    bool params_asbool(std::string_view name) const override { return params(name) == "-1"; }
    TBytes blob() const override { return {}; }
    std::int64_t observer_tag() const override { return 0; }
    void set_observer_tag(std::int64_t) override {}
    bool get_progress(std::int64_t& progress, std::int64_t& min, std::int64_t& max) const override {
        progress = current_;
        min = 0;
        max = max_;
        return true;
    }
    std::int64_t get_progress_normalized(std::int64_t) const override { return 0; }
    double get_progress_normalized(double) const override { return 0; }
    bool wait_completed(std::uint32_t) override { return completed(); }
    bool wait_paused(std::uint32_t) override { return false; }
    bool pause() override { return false; }
    bool resume() override { return false; }
    bool user_cancel() override {
        cancel_ = -1;
        return true;
    }

    void set_source(std::string_view value) override { source_ = value; }
    void set_target(std::string_view value) override { target_ = value; }
    void set_error(std::uint32_t) override {}
    void set_min_value(std::int64_t) override {}
    void set_max_value(std::int64_t value) override { max_ = value; }
    void set_cur_value(std::int64_t value) override { report_progress(value); }
    void set_op_name(std::string_view) override {}
    void set_ID(std::string_view) override {}
    void set_Tag(std::int64_t) override {}
    void set_cur_normalized(float) override {}
    void set_params(std::string_view name, std::string_view value) override { parameters[std::string(name)] = value; }
    void set_paused(bool) override {}
    void set_pausable(bool) override {}
    void set_cancelable(bool) override {}
    void set_params_asbool(std::string_view name, bool value) override { set_params(name, value ? "-1" : "0"); }
    void set_blob(TBytes) override {}
    void SaveToStream(TStream&) override {}
    void lock() override {}
    void unlock() override {}
    void set_progress(std::int64_t progress, std::int64_t, std::int64_t max) override {
        max_ = max;
        report_progress(progress);
    }
    void add_report(std::string_view) override {}
    void SetParamlist(const TRemoteOperationParams&) override {}
    void GetParamList(TRemoteOperationParams&, std::string_view) const override {}
    void SetCancelEvent(std::function<void()>) override {}
    void error_cancel() override {}
    bool start_op(std::int64_t, std::int64_t max) override {
        max_ = max;
        return ++starts == 1;
    }
    bool stop_op(std::uint32_t code) override {
        stopped_with = code;
        return ++stops == 1;
    }

private:
    void report_progress(std::int64_t value) {
        current_ = value;
        ++progress_reports;
        if (on_progress) {
            on_progress(value, max_);
        }
    }

    std::string source_;
    std::string target_;
    std::int64_t max_ = 0;
    std::int64_t current_ = 0;
    std::atomic<std::int32_t> cancel_ = 0;
};

}  // namespace zorv::test
