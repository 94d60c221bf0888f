#pragma once

// Completions that one side signals and another waits for: plainly, while keeping the windows alive, or through a
// callback. The waits themselves know no toolkit; the windows register the message pump that GUI-reactive waits use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/core_interfaces.waits.hpp"

namespace zorv {

/// A message processor that another thread can wake and whose wait can be bounded; the windows' processor is one.
/// A GUI-reactive wait over it sleeps until a message arrives or its completion wakes it, and never spins.
class IGuiMessagePump : public IGuiMessageProcessor {
public:
    /// Makes a pending or the next `wait_message_for` return; safe from any thread.
    virtual void wake() = 0;
    /// Blocks until a message arrives, `wake` is called or `limit` passes.
    virtual void wait_message_for(std::chrono::milliseconds limit) = 0;
};

/// Makes the processor that a GUI-reactive wait uses when it is given none; an empty function removes it. Without
/// one, such a wait is a plain wait.
void set_gui_message_processor_factory(std::function<std::shared_ptr<IGuiMessageProcessor>()> factory);
[[nodiscard]] std::shared_ptr<IGuiMessageProcessor> new_gui_message_processor();

/// The time-out of every bit set: no limit.
inline constexpr std::uint32_t wait_infinite = 0xFFFFFFFFU;

namespace utils::gui_wait {

/// A new completion. Its completion callback runs once: on the completing thread (or at once on the installing
/// thread when the completion came first), or posted to the main thread when asked.
[[nodiscard]] std::shared_ptr<IGenericWaitInitiator> new_wait();
/// A new completion carrying an integer, returned as a wait handle; the first `complete` wins, later ones are
/// ignored.
[[nodiscard]] std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> new_wait_with_result();

}  // namespace utils::gui_wait

}  // namespace zorv
