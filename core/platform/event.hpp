#pragma once

#include <atomic>
#include <chrono>

#include "core/platform/descriptor.hpp"

namespace zorv {

/// A flag that threads can wait for, alone or in a `poll` beside other descriptors.
class TEvent {
public:
    enum class Reset {
        manual,     ///< stays set until `reset`
        automatic,  ///< the one wait that it ends resets it
    };

    /// Raises when the process is out of descriptors.
    explicit TEvent(Reset mode = Reset::manual, bool initially_set = false);

    /// May be called from a signal handler.
    void set() noexcept;
    void reset() noexcept;
    /// False after the time-out.
    bool wait(std::chrono::milliseconds timeout = no_timeout);
    /// Looks without resetting.
    [[nodiscard]] bool is_set() const;

    /// Readable while the event is set. Who polls an automatic event takes it with `wait(0ms)`.
    [[nodiscard]] int handle() const noexcept { return descriptor_.get(); }

private:
    bool take() noexcept;

    Reset mode_;
    Descriptor descriptor_;
    /// Makes what a thread did before `set` visible to the threads that it wakes.
    std::atomic<unsigned> sets_ = 0;
};

}  // namespace zorv
