#pragma once

// The pool that accepts the browsers' connections and serves them on a few worker threads.
//
// The socket layer's event thread accepts on every listener and reads each new connection's request head (up to
// 4032 bytes: the first within the listener's data time-out, the whole head within `head_timeout_ms` of them), so a
// silent or trickling connection costs no worker. Each connection is then served as a fiber of one of
// `thread_count` workers (the least loaded), which waits for its sockets through the worker's epoll loop: a
// connection that waits holds no thread. A worker held up inside one connection (a lock, a name resolution, a
// long computation) gets no new connection; those handed to it and not begun go to another worker, and when every
// worker is held up one more is added, up to `max_thread_count`. An extra worker ends after 5 s idle. When the
// process runs short of descriptors, new connections are refused as they are accepted (a warning, once per such
// episode), so that those already accepted can still open their server connections.

#include <cstdint>

#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"

namespace zorv::socket_zorv {

/// `thread_count` 0 stands for the number of processors; the maximum of threads starts at 2048 (or `thread_count` if
/// larger).
[[nodiscard]] izorv_worker_pool_ref new_worker_pool(const izorv_connect_notify_ref& notify, std::int32_t thread_count);

}  // namespace zorv::socket_zorv
