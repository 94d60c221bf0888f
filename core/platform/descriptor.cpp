#include "core/platform/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace zorv {

Descriptor Descriptor::open(std::string_view path, int flags, mode_t mode) {
    if (path.find('\0') != std::string_view::npos) {
        set_last_os_error(os_error::invalid_name);
        return {};
    }
    const std::string terminated(path);
    Descriptor opened(retry_on_interrupt([&] { return ::open(terminated.c_str(), flags | O_CLOEXEC, mode); }));
    if (!opened) {
        set_last_os_error(os_error_for_path(path));
    }
    return opened;
}

void Descriptor::reset(int descriptor) noexcept {
    if (descriptor_ >= 0) {
        const int saved = errno;
        ::close(descriptor_);
        errno = saved;
    }
    descriptor_ = descriptor;
}

std::optional<Pipe> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        set_last_os_error(os_error_from_errno());
        return std::nullopt;
    }
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

OsError write_all(int descriptor, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t count = retry_on_interrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
        if (count <= 0) {
            return count < 0 ? os_error_from_errno(errno, Transfer::write) : os_error::write_fault;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return os_error::success;
}

int poll_descriptors(std::span<pollfd> descriptors, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::min(timeout, no_timeout);
    return retry_on_interrupt([&] {
        const std::int64_t left = std::max<std::int64_t>(std::chrono::nanoseconds(deadline - Clock::now()).count(), 0);
        const timespec limit{.tv_sec = left / 1'000'000'000, .tv_nsec = left % 1'000'000'000};
        return ::ppoll(descriptors.data(), descriptors.size(), timeout >= no_timeout ? nullptr : &limit, nullptr);
    });
}

bool wait_readable(int descriptor, std::chrono::milliseconds timeout) {
    pollfd entry{.fd = descriptor, .events = POLLIN};
    return poll_descriptors({&entry, 1}, timeout) > 0;
}

}  // namespace zorv
