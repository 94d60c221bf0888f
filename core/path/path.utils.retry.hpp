#pragma once

// The time-out of the retry loops of file streams and file operations.

#include <chrono>
#include <cstdint>
#include <thread>

namespace zorv {

/// 0 runs out at once (one try), 0xFFFFFFFF never; other values once more milliseconds than that have passed.
class RetryTimer {
public:
    explicit RetryTimer(std::uint32_t timeout_ms) : timeout_ms_(timeout_ms), start_(Clock::now()) {}

    [[nodiscard]] bool expired() const {
        return timeout_ms_ != infinite && (timeout_ms_ == 0 || elapsed_ms() > timeout_ms_);
    }
    [[nodiscard]] std::uint32_t remaining_ms() const {
        if (timeout_ms_ == infinite) {
            return infinite;
        }
        const auto elapsed = elapsed_ms();
        return elapsed >= timeout_ms_ ? 0 : static_cast<std::uint32_t>(timeout_ms_ - elapsed);
    }
    /// A quarter of the time that remains, 10 to 500 ms.
    void sleep_slice() const {
        const std::uint32_t slice = remaining_ms() == infinite ? 500 : std::clamp(remaining_ms() / 4, 10U, 500U);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t infinite = 0xFFFF'FFFF;

    [[nodiscard]] std::int64_t elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }

    std::uint32_t timeout_ms_;
    Clock::time_point start_;
};

}  // namespace zorv
