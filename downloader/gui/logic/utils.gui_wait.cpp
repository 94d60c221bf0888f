#include "downloader/gui/logic/utils.gui_wait.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "downloader/gui/logic/gui.main_thread.hpp"

namespace zorv {

namespace {

std::mutex factory_lock;
std::function<std::shared_ptr<IGuiMessageProcessor>()> processor_factory;

using clock = std::chrono::steady_clock;

// A processor that can't be woken is looked at this often.
constexpr std::chrono::milliseconds unwakeable_slice{10};
// Without a deadline a pump waits this long at the most per round: a pump that hands its limit to a clock's wait
// would overflow on the largest duration.
constexpr std::chrono::milliseconds undated_slice = std::chrono::hours(24);

std::optional<clock::time_point> deadline_of(std::uint32_t timeout) {
    if (timeout == wait_infinite) {
        return std::nullopt;
    }
    return clock::now() + std::chrono::milliseconds(timeout);
}

// The shared state of both completion kinds. `Handle` is the public interface handed to callbacks.
template <class Handle, class Value>
class TWaitCore : public Handle, public std::enable_shared_from_this<TWaitCore<Handle, Value>> {
public:
    using Callback = std::function<void(const std::shared_ptr<TWaitCore>& self)>;
    using Handle::InstallCompletionCallback;

    [[nodiscard]] bool finished() const override {
        const std::scoped_lock lock(mutex_);
        return finished_;
    }
    [[nodiscard]] bool success() const override {
        const std::scoped_lock lock(mutex_);
        return success_;
    }

    EWaitResult Wait(std::uint32_t timeout) override {
        std::unique_lock lock(mutex_);
        const auto deadline = deadline_of(timeout);
        if (!deadline) {
            changed_.wait(lock, [this] { return finished_; });
            return EWaitResult::wr_signaled;
        }
        return changed_.wait_until(lock, *deadline, [this] { return finished_; }) ? EWaitResult::wr_signaled
                                                                                  : EWaitResult::wr_timeout;
    }

    EWaitResult GuiReactiveWait(std::shared_ptr<IGuiMessageProcessor> processor, std::uint32_t timeout) override {
        if (!processor) {
            processor = new_gui_message_processor();
        }
        if (!processor) {
            return Wait(timeout);
        }
        const auto pump = std::dynamic_pointer_cast<IGuiMessagePump>(processor);
        const auto deadline = deadline_of(timeout);
        if (pump) {
            const std::scoped_lock lock(mutex_);
            pumps_.push_back(pump);
        }
        const EWaitResult result = pump_until_done(*processor, pump.get(), deadline);
        if (pump) {
            const std::scoped_lock lock(mutex_);
            std::erase(pumps_, pump);
        }
        return result;
    }

    void InstallCompletionCallback(TGenericWaitCompletionCallback callback, bool call_in_main_thread) override {
        if (!callback) {
            return;
        }
        add_callback([callback = std::move(callback)](const std::shared_ptr<TWaitCore>& self) { callback(self); },
                     call_in_main_thread);
    }

protected:
    void add_callback(Callback callback, bool call_in_main_thread) {
        Callback call = call_in_main_thread ? to_main_thread(std::move(callback)) : std::move(callback);
        {
            const std::scoped_lock lock(mutex_);
            if (!finished_) {
                callbacks_.push_back(std::move(call));
                return;
            }
        }
        call(this->shared_from_this());
    }

    /// Marks the completion once; later calls change nothing.
    void finish(bool success, const std::optional<Value>& value) {
        std::vector<Callback> callbacks;
        std::vector<std::shared_ptr<IGuiMessagePump>> pumps;
        {
            const std::scoped_lock lock(mutex_);
            if (finished_) {
                return;
            }
            finished_ = true;
            success_ = success;
            if (value) {
                value_ = *value;
                have_value_ = true;
            }
            callbacks.swap(callbacks_);
            pumps = pumps_;
        }
        changed_.notify_all();
        for (const auto& pump : pumps) {
            pump->wake();
        }
        const auto self = this->shared_from_this();
        for (const Callback& callback : callbacks) {
            callback(self);
        }
    }

    mutable std::mutex mutex_;
    Value value_{};
    bool have_value_ = false;

private:
    static Callback to_main_thread(Callback callback) {
        return [callback = std::move(callback)](const std::shared_ptr<TWaitCore>& self) {
            post_to_main_thread([callback, self] { callback(self); });
        };
    }

    EWaitResult pump_until_done(IGuiMessageProcessor& processor, IGuiMessagePump* pump,
                                const std::optional<clock::time_point>& deadline) {
        for (;;) {
            while (!finished() && processor.HandleMessage()) {
            }
            if (finished()) {
                return EWaitResult::wr_signaled;
            }
            if (processor.is_terminated()) {
                return EWaitResult::wr_abandoned;
            }
            const auto now = clock::now();
            if (deadline && now >= *deadline) {
                return EWaitResult::wr_timeout;
            }
            const auto left = deadline ? std::chrono::ceil<std::chrono::milliseconds>(*deadline - now) : undated_slice;
            if (pump) {
                pump->wait_message_for(left);
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::min(left, unwakeable_slice), [this] { return finished_; });
            }
        }
    }

    std::condition_variable changed_;
    bool finished_ = false;
    bool success_ = false;
    std::vector<Callback> callbacks_;
    std::vector<std::shared_ptr<IGuiMessagePump>> pumps_;
};

struct TNoValue {};

class TGenericWait final : public TWaitCore<IGenericWaitInitiator, TNoValue> {
public:
    void complete(bool success) override { finish(success, std::nullopt); }
};

class TGenericWaitWithResult final : public TWaitCore<IGenericWaitInitiatorWithResult<std::int32_t>, std::int32_t> {
public:
    using TWaitCore::InstallCompletionCallback;

    void InstallCompletionCallback(TGenericWaitWithResultCompletionCallback<std::int32_t> callback,
                                   bool call_in_main_thread) override {
        if (!callback) {
            return;
        }
        add_callback([callback = std::move(callback)](
                         const std::shared_ptr<TWaitCore>& self) { callback(self, self->return_value()); },
                     call_in_main_thread);
    }
    [[nodiscard]] std::int32_t return_value() const override {
        const std::scoped_lock lock(mutex_);
        return value_;
    }
    void set_return_value(std::int32_t value) override {
        const std::scoped_lock lock(mutex_);
        value_ = value;
        have_value_ = true;
    }
    void complete(bool success) override { finish(success, std::nullopt); }
    void complete(bool success, std::int32_t value) override { finish(success, value); }
};

}  // namespace

void set_gui_message_processor_factory(std::function<std::shared_ptr<IGuiMessageProcessor>()> factory) {
    const std::scoped_lock lock(factory_lock);
    processor_factory = std::move(factory);
}

std::shared_ptr<IGuiMessageProcessor> new_gui_message_processor() {
    std::function<std::shared_ptr<IGuiMessageProcessor>()> factory;
    {
        const std::scoped_lock lock(factory_lock);
        factory = processor_factory;
    }
    return factory ? factory() : nullptr;
}

namespace utils::gui_wait {

std::shared_ptr<IGenericWaitInitiator> new_wait() {
    return std::make_shared<TGenericWait>();
}

std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> new_wait_with_result() {
    return std::make_shared<TGenericWaitWithResult>();
}

}  // namespace utils::gui_wait

}  // namespace zorv
