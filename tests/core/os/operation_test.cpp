// A runner that reports into a long operation: its progress, its end and a cancel from the watching side.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/os/os.runapp.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

/// Keeps what the runner reports; the watching side is `user_cancel`.
class Operation final : public IRemoteOperationPerformer {
public:
    mutable std::mutex mutex;
    std::string source_text;
    std::string target_text;
    std::string folder;
    bool cancel_allowed = false;
    bool pause_allowed = true;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> progress;
    std::optional<std::uint32_t> stopped_with;
    int starts = 0;
    std::function<void()> cancel_signal;

    std::string source() const override { return source_text; }
    std::string target() const override { return target_text; }
    std::uint32_t error() const override { return 0; }
    bool completed() const override { return stopped_with.has_value(); }
    std::int64_t min_value() const override { return 0; }
    std::int64_t max_value() const override { return 0; }
    std::int64_t cur_value() const override { return 0; }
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
    bool user_cancelled() const override { return false; }
    std::string params(std::string_view name) const override { return name == "current_directory" ? folder : ""; }
    bool have_progress() const override { return !progress.empty(); }
    bool pausable() const override { return pause_allowed; }
    bool cancelable() const override { return cancel_allowed; }
    std::atomic<std::int32_t>* cancel_ptr() override { return nullptr; }
    bool params_asbool(std::string_view /*name*/) const override { return false; }
    TBytes blob() const override { return {}; }
    std::int64_t observer_tag() const override { return 0; }
    void set_observer_tag(std::int64_t /*tag*/) override {}
    bool get_progress(std::int64_t& /*progress*/, std::int64_t& /*min*/, std::int64_t& /*max*/) const override {
        return false;
    }
    std::int64_t get_progress_normalized(std::int64_t /*max_val*/) const override { return 0; }
    double get_progress_normalized(double /*max_val*/) const override { return 0; }
    bool wait_completed(std::uint32_t /*timeout_ms*/) override { return false; }
    bool wait_paused(std::uint32_t /*timeout_ms*/) override { return false; }
    bool pause() override { return false; }
    bool resume() override { return false; }
    bool user_cancel() override {
        std::function<void()> signal;
        {
            const std::scoped_lock lock(mutex);
            signal = cancel_signal;
        }
        if (signal) {
            signal();
        }
        return true;
    }
    void set_source(std::string_view value) override { source_text = value; }
    void set_target(std::string_view value) override { target_text = value; }
    void set_error(std::uint32_t /*value*/) override {}
    void set_min_value(std::int64_t /*value*/) override {}
    void set_max_value(std::int64_t /*value*/) override {}
    void set_cur_value(std::int64_t /*value*/) override {}
    void set_op_name(std::string_view /*value*/) override {}
    void set_ID(std::string_view /*value*/) override {}
    void set_Tag(std::int64_t /*value*/) override {}
    void set_cur_normalized(float /*value*/) override {}
    void set_params(std::string_view /*name*/, std::string_view /*value*/) override {}
    void set_paused(bool /*value*/) override {}
    void set_pausable(bool value) override { pause_allowed = value; }
    void set_cancelable(bool value) override { cancel_allowed = value; }
    void set_params_asbool(std::string_view /*name*/, bool /*value*/) override {}
    void set_blob(TBytes /*value*/) override {}
    void SaveToStream(TStream& /*stream*/) override {}
    void lock() override {}
    void unlock() override {}
    void set_progress(std::int64_t value, std::int64_t min, std::int64_t max) override {
        const std::scoped_lock lock(mutex);
        progress.emplace_back(value, min, max);
    }
    void add_report(std::string_view /*line*/) override {}
    void SetParamlist(const TRemoteOperationParams& /*params*/) override {}
    void GetParamList(TRemoteOperationParams& /*params*/, std::string_view /*key_prefix*/) const override {}
    void SetCancelEvent(std::function<void()> signal) override {
        const std::scoped_lock lock(mutex);
        cancel_signal = std::move(signal);
    }
    void error_cancel() override {}
    bool start_op(std::int64_t /*min*/, std::int64_t /*max*/) override {
        const std::scoped_lock lock(mutex);
        return ++starts == 1;
    }
    bool stop_op(std::uint32_t err_code) override {
        const std::scoped_lock lock(mutex);
        stopped_with = err_code;
        return true;
    }
};

TEST(Operation, TheRunReportsProgressAndItsExitCode) {
    const auto operation = std::make_shared<Operation>();
    operation->source_text = "sh -c \"printf ' 12.5 %%'; sleep 0.1; printf '250%%'; exit 5\"";
    operation->folder = "/";
    const auto app = new_run_app_argv({});
    app->set_id(77);
    ASSERT_EQ(app->register_sink(operation), 1);
    EXPECT_TRUE(operation->cancel_allowed);
    EXPECT_FALSE(operation->pause_allowed);
    EXPECT_EQ(app->default_dir(), "/");
    EXPECT_FALSE(app->run(false));
    const std::scoped_lock lock(operation->mutex);
    EXPECT_EQ(operation->starts, 1);
    EXPECT_EQ(operation->stopped_with, 5U);
    using Step = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
    EXPECT_THAT(operation->progress, ::testing::ElementsAre(Step{1250, 0, 10000}, Step{25000, 0, 25000}));
}

TEST(Operation, ACancelFromTheWatcherEndsTheRunAsCancelled) {
    const auto operation = std::make_shared<Operation>();
    const auto app = new_run_app_argv({"sh", "-c", "echo ready; sleep 99"});
    app->set_line_split(true);
    ASSERT_EQ(app->register_sink(operation), 1);
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return !app->stdout_rec().empty(); }));
    operation->user_cancel();
    app->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(app->exit_code(), os_error::request_aborted);
    EXPECT_TRUE(app->killed());
    const std::scoped_lock lock(operation->mutex);
    EXPECT_EQ(operation->stopped_with, os_error::request_aborted);
}

}  // namespace
}  // namespace zorv
