#pragma once

// Waiting for a completion, with or without keeping the windows alive. The GUI implements these.

#include <cstdint>
#include <functional>
#include <memory>

namespace zorv {

enum class EWaitResult : std::uint8_t {
    wr_signaled,
    wr_timeout,
    wr_abandoned,  ///< the program is ending
    wr_error,
};

/// Lets a waiting thread keep the windows alive.
class IGuiMessageProcessor {
public:
    virtual ~IGuiMessageProcessor() = default;
    /// Handles one pending message; false when there was none.
    virtual bool HandleMessage() = 0;
    /// Blocks until a message arrives.
    virtual void WaitMessage() = 0;
    [[nodiscard]] virtual bool is_terminated() const = 0;
};

class IGenericWaitClient;
using TGenericWaitCompletionCallback = std::function<void(const std::shared_ptr<IGenericWaitClient>& wait)>;

/// The waiting side of a completion. Time-outs are milliseconds; all bits set waits without limit.
class IGenericWaitClient {
public:
    virtual ~IGenericWaitClient() = default;
    [[nodiscard]] virtual bool finished() const = 0;
    [[nodiscard]] virtual bool success() const = 0;
    /// Waits while handling messages through `processor`, or through a fresh one when it is null.
    virtual EWaitResult GuiReactiveWait(std::shared_ptr<IGuiMessageProcessor> processor, std::uint32_t timeout) = 0;
    virtual EWaitResult Wait(std::uint32_t timeout) = 0;
    /// Calls `callback` once the completion is signalled, on a background thread or on the main thread.
    virtual void InstallCompletionCallback(TGenericWaitCompletionCallback callback, bool call_in_main_thread) = 0;
};

/// The completing side.
class IGenericWaitInitiator : public IGenericWaitClient {
public:
    /// Records the success flag, marks the wait completed and signals it.
    virtual void complete(bool success) = 0;
};

template <class T>
class IGenericWaitClientWithResult;

template <class T>
using TGenericWaitWithResultCompletionCallback =
    std::function<void(const std::shared_ptr<IGenericWaitClientWithResult<T>>& wait, const T& value)>;

template <class T>
class IGenericWaitClientWithResult : public IGenericWaitClient {
public:
    using IGenericWaitClient::InstallCompletionCallback;
    virtual void InstallCompletionCallback(TGenericWaitWithResultCompletionCallback<T> callback,
                                           bool call_in_main_thread) = 0;
    [[nodiscard]] virtual T return_value() const = 0;
};

template <class T>
class IGenericWaitInitiatorWithResult : public IGenericWaitClientWithResult<T> {
public:
    /// Stores the value and marks it present.
    virtual void set_return_value(T value) = 0;
    virtual void complete(bool success) = 0;
    /// Stores value and success, marks the wait completed and signals it.
    virtual void complete(bool success, T value) = 0;
};

}  // namespace zorv
