#pragma once

#include <utility>

namespace zorv {

/// Runs a function when the scope is left, unless it was dismissed. The function must not throw.
template <class Function>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Function function) : function_(std::move(function)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) {
            function_();
        }
    }

    void dismiss() noexcept { armed_ = false; }

private:
    Function function_;
    bool armed_ = true;
};

}  // namespace zorv
