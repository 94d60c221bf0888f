#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/utils.gui_wait.hpp"

namespace zorv {
namespace {

// A message loop of its own: other threads post messages, which the waiting thread handles.
class TestPump final : public IGuiMessagePump {
public:
    void post(std::function<void()> message) {
        {
            const std::scoped_lock lock(mutex_);
            messages_.push_back(std::move(message));
        }
        changed_.notify_all();
    }
    bool HandleMessage() override {
        std::function<void()> message;
        {
            const std::scoped_lock lock(mutex_);
            if (messages_.empty()) {
                return false;
            }
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        message();
        ++handled;
        return true;
    }
    void WaitMessage() override { wait_message_for(std::chrono::hours(1)); }
    void wait_message_for(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return woken_ || !messages_.empty(); });
        woken_ = false;
    }
    void wake() override {
        {
            const std::scoped_lock lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool is_terminated() const override { return terminated; }

    std::atomic<bool> terminated = false;
    int handled = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> messages_;
    bool woken_ = false;
};

TEST(GuiWait, CompletionIsSignalledOnceWithItsFlagAndValue) {
    const auto plain = utils::gui_wait::new_wait();
    EXPECT_EQ(plain->Wait(0), EWaitResult::wr_timeout);
    EXPECT_FALSE(plain->finished());
    std::jthread completer([plain] { plain->complete(true); });
    EXPECT_EQ(plain->Wait(wait_infinite), EWaitResult::wr_signaled);
    EXPECT_TRUE(plain->success());
    plain->complete(false);
    EXPECT_TRUE(plain->success()) << "a second completion changed the first";

    const auto valued = utils::gui_wait::new_wait_with_result();
    valued->set_return_value(3);
    EXPECT_EQ(valued->return_value(), 3);
    std::jthread([valued] { valued->complete(false, 7); }).join();
    valued->complete(true, 9);
    EXPECT_EQ(valued->Wait(0), EWaitResult::wr_signaled);
    EXPECT_FALSE(valued->success());
    EXPECT_EQ(valued->return_value(), 7);
}

TEST(GuiWait, AReactiveWaitHandlesMessagesUntilItsCompletion) {
    const auto pump = std::make_shared<TestPump>();
    const auto wait = utils::gui_wait::new_wait_with_result();
    int seen = 0;
    // Messages come in while the worker runs; the last one is posted before the completion.
    std::jthread worker([&] {
        for (int i = 0; i < 5; ++i) {
            pump->post([&seen] { ++seen; });
        }
        wait->complete(true, 42);
    });
    EXPECT_EQ(wait->GuiReactiveWait(pump, wait_infinite), EWaitResult::wr_signaled);
    worker.join();
    EXPECT_EQ(wait->return_value(), 42);
    // Messages posted before the completion were handled, or are still there for the loop; none is lost.
    while (pump->HandleMessage()) {
    }
    EXPECT_EQ(seen, 5);
}

TEST(GuiWait, AReactiveWaitEndsAtItsTimeOutOrWhenTheProgramEnds) {
    const auto pump = std::make_shared<TestPump>();
    const auto wait = utils::gui_wait::new_wait();
    EXPECT_EQ(wait->GuiReactiveWait(pump, 20), EWaitResult::wr_timeout);
    std::jthread ender([&] {
        pump->terminated = true;
        pump->wake();
    });
    EXPECT_EQ(wait->GuiReactiveWait(pump, wait_infinite), EWaitResult::wr_abandoned);
    ender.join();

    // Without a processor and without a factory the wait is a plain one.
    set_gui_message_processor_factory({});
    EXPECT_EQ(wait->GuiReactiveWait(nullptr, 0), EWaitResult::wr_timeout);
    // NOLINTNEXTLINE(performance-no-automatic-move): each call hands out the one shared pump
    set_gui_message_processor_factory([pump] { return pump; });
    pump->terminated = false;
    pump->post([wait] { wait->complete(true); });
    EXPECT_EQ(wait->GuiReactiveWait(nullptr, wait_infinite), EWaitResult::wr_signaled);
    EXPECT_EQ(pump->handled, 1);
    set_gui_message_processor_factory({});
}

TEST(GuiWait, CompletionCallbacksRunOnceWhereTheyWereAskedFor) {
    const auto main = std::make_shared<TManualMainThread>();
    install_main_thread(main);
    const auto wait = utils::gui_wait::new_wait_with_result();
    std::thread::id background;
    std::thread::id on_main;
    std::int32_t value = 0;
    int calls = 0;
    wait->InstallCompletionCallback(
        [&](const std::shared_ptr<IGenericWaitClient>&) {
            background = std::this_thread::get_id();
            ++calls;
        },
        false);
    wait->InstallCompletionCallback(
        [&](const std::shared_ptr<IGenericWaitClientWithResult<std::int32_t>>& done, const std::int32_t& result) {
            on_main = std::this_thread::get_id();
            value = result;
            EXPECT_TRUE(done->finished());
            ++calls;
        },
        true);
    std::thread::id completer_id;
    std::jthread([&] {
        completer_id = std::this_thread::get_id();
        wait->complete(true, 5);
    }).join();
    EXPECT_EQ(background, completer_id);
    EXPECT_EQ(calls, 1) << "the main-thread callback ran before the main thread asked";
    EXPECT_TRUE(main->run_until([&] { return calls == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(on_main, std::this_thread::get_id());
    EXPECT_EQ(value, 5);

    // Installed after the completion, a callback runs at once.
    wait->InstallCompletionCallback([&](const std::shared_ptr<IGenericWaitClient>&) { ++calls; }, false);
    EXPECT_EQ(calls, 3);
    install_main_thread(nullptr);
}

}  // namespace
}  // namespace zorv
