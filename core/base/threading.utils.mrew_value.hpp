#pragma once

// A value guarded by a multi-reader lock: many readers at once, or one writer.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zorv {

/// The result of `call()`, made while `mutex` is held.
template <class Mutex, class Call>
auto locked(Mutex& mutex, const Call& call) {
    const std::scoped_lock lock(mutex);
    return call();
}

/// The result of `call()`, made while `mutex` is held for reading.
template <class Call>
auto read_locked(std::shared_mutex& mutex, const Call& call) {
    const std::shared_lock lock(mutex);
    return call();
}

template <class Value>
class IMREWValue {
public:
    virtual ~IMREWValue() = default;
    [[nodiscard]] virtual Value value() const = 0;
    virtual void set_value(Value value) = 0;
    /// The value, unless a writer holds the lock; never waits.
    [[nodiscard]] virtual std::optional<Value> TryRead() const = 0;
    /// Stores `value` unless anybody holds the lock; never waits.
    [[nodiscard]] virtual bool TryWrite(Value value) = 0;
};

template <class Value>
class TMREWValue : public IMREWValue<Value> {
public:
    explicit TMREWValue(Value initial) : FValue(std::move(initial)) {}

    [[nodiscard]] Value value() const override {
        const std::shared_lock lock(FLock);
        return FValue;
    }
    void set_value(Value value) override {
        const std::unique_lock lock(FLock);
        FValue = std::move(value);
    }
    [[nodiscard]] std::optional<Value> TryRead() const override {
        const std::shared_lock lock(FLock, std::try_to_lock);
        return lock.owns_lock() ? std::optional<Value>(FValue) : std::nullopt;
    }
    [[nodiscard]] bool TryWrite(Value value) override {
        const std::unique_lock lock(FLock, std::try_to_lock);
        if (lock.owns_lock()) {
            FValue = std::move(value);
        }
        return lock.owns_lock();
    }

protected:
    mutable std::shared_mutex FLock;

private:
    Value FValue;
};

[[nodiscard]] inline std::shared_ptr<IMREWValue<bool>> new_mrew_boolean(bool initial_value) {
    return std::make_shared<TMREWValue<bool>>(initial_value);
}

}  // namespace zorv
