#pragma once

// The socket layer's event thread: one Asio event loop for the process, which stands for the system's completion
// port. It runs the pool's accepts and first reads and the completions of receives posted with a completion
// interface. Only sources of the proxy's libraries include this header.

#include <boost/asio/io_context.hpp>

#include <functional>

namespace zorv::socket_reactor {

/// The loop, started on first use; it runs until the process ends.
[[nodiscard]] boost::asio::io_context& context();
/// Calls `ready` on the event thread once `descriptor` is readable, has ended or failed. The descriptor is
/// watched through a duplicate, so that the owner may close it meanwhile.
void when_readable(int descriptor, std::function<void()> ready);

}  // namespace zorv::socket_reactor

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "core/base/bytes.hpp"

namespace zorv::socket_reactor {

/// The first bytes of a connection that the event thread accepted.
struct TFirstData {
    int descriptor = -1;  ///< owned by the receiver; -1 when the connection ended or stayed silent
    TBytes data;
};

/// Reads the request head of `peer` on the event thread, then calls `done` there: its first bytes must come within
/// `timeout_ms`, and the rest of the head (up to a blank line, or `limit` bytes) within `head_timeout_ms` of them;
/// with a `head_timeout_ms` of 0 the first bytes are enough.
/// A peer that closes after some bytes is handed over with them; one that is silent, fails or runs out of time
/// gives no data. The result cancels the read when called on the event thread: `done` then hears of no data.
std::function<void()> read_first_data(boost::asio::ip::tcp::socket peer, std::size_t limit, std::uint32_t timeout_ms,
                                      std::uint32_t head_timeout_ms, std::function<void(TFirstData)> done);

/// Runs `work` on the event thread and waits for it; at once when called there.
void run_on_events(const std::function<void()>& work);

}  // namespace zorv::socket_reactor
