#pragma once

// One wait over several events.

#include <cstdint>
#include <span>

#include "core/base/core_interfaces.waits.hpp"
#include "core/platform/event.hpp"

namespace zorv {

struct TMultipleWait {
    EWaitResult result = EWaitResult::wr_error;
    /// The event that ended a wait for any; null otherwise.
    TEvent* signaled = nullptr;
};

/// Waits up to `timeout_ms` (all bits set: no limit) for every event when `wait_all`, else for the first one; an
/// automatic event that ends the wait is reset by it. No events at all is an error.
[[nodiscard]] TMultipleWait wait_for_multiple(std::span<TEvent* const> events, std::uint32_t timeout_ms, bool wait_all);

}  // namespace zorv
