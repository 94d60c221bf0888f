#pragma once

// RSA keys made ahead of the hosts that will need them, so that a host's first certificate is only signed, not
// waited for. Each key serves one host only: it leaves the stock when it is taken and is never handed out again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "libs/openssl/openssl_lib.hpp"

namespace zorv {

class TKeyStock {
public:
    /// The class of the thread that makes the keys.
    enum class EPriority {
        idle,    ///< the lowest there is: it runs only while the processors have nothing else to do
        normal,  ///< a share of busy processors like any other thread's, for a stock that must fill on a busy machine
    };

    /// Keys of `bits`, at most `size` of them kept; nothing is made before `fill`. A key taken stops the making of
    /// keys until none has been taken for `calm`: while a page's new hosts take their keys, their handshakes and the
    /// rest of the traffic have the processors and their caches to themselves.
    TKeyStock(std::size_t size, unsigned bits, std::chrono::milliseconds calm = std::chrono::seconds(2),
              EPriority priority = EPriority::idle);
    /// Waits for a key in the making, if any.
    ~TKeyStock();
    TKeyStock(const TKeyStock&) = delete;
    TKeyStock& operator=(const TKeyStock&) = delete;

    /// Makes keys until the stock is full, and again once the takes have calmed down, on a thread of its own at the
    /// stock's priority: at the idle one a busy program never waits for it.
    void fill();
    /// A key from the stock, or none when it holds no key of `bits`.
    [[nodiscard]] PKeyPtr take(unsigned bits);
    [[nodiscard]] std::size_t count() const;
    /// The keys handed out so far, for statistics and tests.
    [[nodiscard]] std::size_t taken() const;
    /// Waits until the stock is full or `timeout` has passed; true when full.
    bool wait_full(std::chrono::milliseconds timeout) const;

private:
    void make_keys(const std::stop_token& stop);

    const std::size_t Fsize;
    const unsigned Fbits;
    const std::chrono::milliseconds Fcalm;
    const EPriority Fpriority;
    mutable std::mutex Fsync;
    mutable std::condition_variable_any Fchanged;
    std::deque<PKeyPtr> Fkeys;
    std::size_t Ftaken = 0;
    std::optional<std::chrono::steady_clock::time_point> Flast_take;  ///< of the last key taken, if any
    std::jthread Fmaker;
};

/// A new RSA key of `bits`; none when making it failed, or when `wanted` (if any), asked now and then while the key
/// is being made, answered false.
[[nodiscard]] PKeyPtr new_rsa_key(unsigned bits, const std::function<bool()>& wanted = {});

/// The program's stock, which the certificate factories take their keys from; none (the default): each key is made
/// when it is needed.
void set_key_stock(std::shared_ptr<TKeyStock> stock);
[[nodiscard]] std::shared_ptr<TKeyStock> key_stock();

}  // namespace zorv
