#pragma once

// One-way byte pipes with both ends in this process, for a child's standard streams. A non-blocking ("overlapped")
// read end is driven from one thread's `poll`: arm a read, wait until `read_pipe` is readable, let `read_done` take the
// bytes, then collect them with `read_completed`.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

class iOverlapedPipe {
public:
    virtual ~iOverlapedPipe() = default;

    [[nodiscard]] virtual std::uint32_t buffer_size() const = 0;
    [[nodiscard]] virtual bool read_overlaped() const = 0;
    /// The descriptors of the two ends; -1 when absent. Both close on exec.
    [[nodiscard]] virtual int read_pipe() const = 0;
    [[nodiscard]] virtual int write_pipe() const = 0;
    [[nodiscard]] virtual bool write_overlaped() const = 0;
    /// "Anonymized." with this process's id and a counter, each as 8 upper-case hexadecimal digits; only a label.
    [[nodiscard]] virtual std::string uname() const = 0;
    [[nodiscard]] virtual bool opened() const = 0;
    /// The error of the last read: 0, `os_error::io_pending` while one is armed, `os_error::broken_pipe` at the end.
    [[nodiscard]] virtual OsError last_error() const = 0;

    /// Non-blocking end: arms a read (false while one is armed). Blocking end: reads what the pipe holds now.
    virtual bool start_ovp_read() = 0;
    /// Completes an armed read once `read_pipe` is readable: takes up to `max(buffer_size, 4096)` bytes. False when no
    /// read was armed or the pipe has nothing yet (the read stays armed).
    virtual bool read_done() = 0;
    /// The bytes of the last completed read; false (and nothing) while a read is armed or after a failed one.
    virtual bool read_completed(TBytes& buffer) = 0;
    virtual bool read_completed(std::string& buffer) = 0;
    /// The same bytes where they lie, without a copy: valid until the next read. Empty when
    /// `read_completed` would be false.
    [[nodiscard]] virtual std::string_view read_view() const = 0;
    /// Disarms a read; false when none was armed. A later `read_completed` is false.
    virtual bool cancel_read() = 0;
    /// Closes the end that a child was given, so that the other end sees the child's close alone.
    virtual void close_write_end() = 0;
    virtual void close_read_end() = 0;
    virtual void close() = 0;
};

/// Nothing is shared: the pipe lives as long as its last reference. See `opened` and `last_error` for failures.
[[nodiscard]] std::shared_ptr<iOverlapedPipe> new_overlapped_pipe(bool aRead_overlaped, bool aWrite_overlaped,
                                                                  std::uint32_t aSize,
                                                                  std::uint32_t aTimeout = 0xFFFFFFFF);

}  // namespace zorv
