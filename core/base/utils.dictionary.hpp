#pragma once

// A set that remembers the values it was given, in order, and tells whether it has seen one. A report walks a tree
// with it so that nothing is printed twice.

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zorv {

template <class Value>
class IDuplicateDictionary {
public:
    virtual ~IDuplicateDictionary() = default;
    /// False when `value` was there already.
    virtual bool add(const Value& value) = 0;
    [[nodiscard]] virtual bool value_exist(const Value& value) const = 0;
    /// In the order they were first added.
    [[nodiscard]] virtual std::vector<Value> values() const = 0;
};

/// Safe for several threads at once. `Value` needs `std::hash` and `==`.
template <class Value>
class TDuplicateDictionary final : public IDuplicateDictionary<Value> {
public:
    bool add(const Value& value) override {
        const std::scoped_lock lock(mutex_);
        if (!seen_.insert(value).second) {
            return false;
        }
        order_.push_back(value);
        return true;
    }
    [[nodiscard]] bool value_exist(const Value& value) const override {
        const std::scoped_lock lock(mutex_);
        return seen_.contains(value);
    }
    [[nodiscard]] std::vector<Value> values() const override {
        const std::scoped_lock lock(mutex_);
        return order_;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<Value> seen_;
    std::vector<Value> order_;
};

template <class Value>
[[nodiscard]] std::shared_ptr<IDuplicateDictionary<Value>> new_duplicate_dictionary() {
    return std::make_shared<TDuplicateDictionary<Value>>();
}

}  // namespace zorv
