#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/base/bytes.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

/// Owns a file descriptor and closes it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    /// `open` with `O_CLOEXEC`. After a failure the result is empty and `last_os_error` says why.
    [[nodiscard]] static Descriptor open(std::string_view path, int flags, mode_t mode = 0666);

    [[nodiscard]] int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    [[nodiscard]] int release() noexcept { return std::exchange(descriptor_, -1); }
    /// Leaves errno as it was.
    void reset(int descriptor = -1) noexcept;

private:
    int descriptor_ = -1;
};

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

/// Both ends close on exec. Nothing after a failure, and `last_os_error` says why.
[[nodiscard]] std::optional<Pipe> make_pipe();

/// Writes until everything is out or the system refuses. The descriptor must be a blocking one.
[[nodiscard]] OsError write_all(int descriptor, ByteView bytes);

/// The time-out that stands for no limit, in the 32-bit form that settings and messages hold. Longer ones do too.
inline constexpr std::uint32_t infinite_timeout_ms = 0xFFFF'FFFF;
inline constexpr std::chrono::milliseconds no_timeout{infinite_timeout_ms};
/// A time-out in that 32-bit form as a duration; `infinite_timeout_ms` gives `no_timeout`.
[[nodiscard]] constexpr std::chrono::milliseconds timeout_of(std::uint32_t timeout_ms) noexcept {
    return std::chrono::milliseconds(timeout_ms);
}

/// `poll` that outlasts signals. Answers the number of ready descriptors, 0 after the time-out, or -1.
int poll_descriptors(std::span<pollfd> descriptors, std::chrono::milliseconds timeout);
/// Whether a read would not block: there is data, an end or an error.
[[nodiscard]] bool wait_readable(int descriptor, std::chrono::milliseconds timeout);

}  // namespace zorv
