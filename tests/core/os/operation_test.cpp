// A runner that reports into a long operation: its progress, its end and a cancel from the watching side.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/os/os.runapp.hpp"
#include "tests/support/null_performer.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

/// Keeps what the runner reports; the watching side is `user_cancel`.
class Operation final : public test::NullPerformer {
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
    bool completed() const override { return stopped_with.has_value(); }
    bool started() const override { return starts > 0; }
    std::string params(std::string_view name) const override { return name == "current_directory" ? folder : ""; }
    bool have_progress() const override { return !progress.empty(); }
    bool pausable() const override { return pause_allowed; }
    bool cancelable() const override { return cancel_allowed; }
    bool wait_completed(std::uint32_t /*timeout_ms*/) override { return false; }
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
    void set_pausable(bool value) override { pause_allowed = value; }
    void set_cancelable(bool value) override { cancel_allowed = value; }
    void set_progress(std::int64_t value, std::int64_t min, std::int64_t max) override {
        const std::scoped_lock lock(mutex);
        progress.emplace_back(value, min, max);
    }
    void SetCancelEvent(std::function<void()> signal) override {
        const std::scoped_lock lock(mutex);
        cancel_signal = std::move(signal);
    }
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
