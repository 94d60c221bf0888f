#pragma once

// A performer that records what a file operation tells it and lets a test pause or cancel it.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "tests/support/null_performer.hpp"

namespace zorv::test {

class RecordingPerformer : public NullPerformer {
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
    std::int64_t max_value() const override { return max_; }
    std::int64_t cur_value() const override { return current_; }
    bool started() const override { return starts > 0; }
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
    bool get_progress(std::int64_t& progress, std::int64_t& min, std::int64_t& max) const override {
        progress = current_;
        min = 0;
        max = max_;
        return true;
    }
    bool user_cancel() override {
        cancel_ = -1;
        return true;
    }

    void set_source(std::string_view value) override { source_ = value; }
    void set_target(std::string_view value) override { target_ = value; }
    void set_max_value(std::int64_t value) override { max_ = value; }
    void set_cur_value(std::int64_t value) override { report_progress(value); }
    void set_params(std::string_view name, std::string_view value) override { parameters[std::string(name)] = value; }
    void set_params_asbool(std::string_view name, bool value) override { set_params(name, value ? "-1" : "0"); }
    void set_progress(std::int64_t progress, std::int64_t, std::int64_t max) override {
        max_ = max;
        report_progress(progress);
    }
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
