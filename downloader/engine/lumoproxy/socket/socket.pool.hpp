#pragma once

// The pool that accepts the browsers' connections and serves each on a worker thread of its own.
//
// The socket layer's event thread accepts on every listener and reads each new connection's request head (up to
// 4032 bytes: the first within the listener's data time-out, the whole head within `head_timeout_ms` of them), so a
// silent or trickling connection holds no worker. Workers are `thread_count`
// at the start; one more is added whenever a connection is queued and none is idle, up to `max_thread_count`, and
// an extra one ends after 5 s idle. Beyond the maximum connections wait; none is dropped. When the process runs
// short of descriptors, new connections are refused as they are accepted (a warning, once per such episode), so
// that those already accepted can still open their server connections.

#include <cstdint>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv::socket_zorv {

/// `thread_count` 0 stands for the number of processors; the maximum starts at 2048 (or `thread_count` if larger).
[[nodiscard]] izorv_worker_pool_ref new_worker_pool(const izorv_connect_notify_ref& notify, std::int32_t thread_count);

}  // namespace zorv::socket_zorv
