#include "core/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <thread>

namespace zorv {
namespace {

constexpr std::chrono::milliseconds retry_pause{5};

struct flock whole_file(short type) {
    return {.l_type = type, .l_whence = SEEK_SET};
}

}  // namespace

OsError lock_descriptor(int descriptor, LockMode mode, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::min(timeout, no_timeout);
    auto request = whole_file(mode == LockMode::shared ? F_RDLCK : F_WRLCK);
    // The kernel can wait without limit or not at all; anything between is a series of tries.
    const int command = timeout >= no_timeout ? F_OFD_SETLKW : F_OFD_SETLK;
    while (retry_on_interrupt([&] { return ::fcntl(descriptor, command, &request); }) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            return os_error_from_errno();
        }
        if (Clock::now() >= deadline) {
            return os_error::sharing_violation;
        }
        std::this_thread::sleep_for(retry_pause);
    }
    return os_error::success;
}

void unlock_descriptor(int descriptor) noexcept {
    auto request = whole_file(F_UNLCK);
    ::fcntl(descriptor, F_OFD_SETLK, &request);
}

bool is_locked_by_other(int descriptor) noexcept {
    auto probe = whole_file(F_WRLCK);
    return ::fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

OsError flock_descriptor(int descriptor, LockMode mode, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::min(timeout, no_timeout);
    const int operation = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | (timeout >= no_timeout ? 0 : LOCK_NB);
    while (retry_on_interrupt([&] { return ::flock(descriptor, operation); }) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            return os_error::not_supported;
        }
        if (errno != EWOULDBLOCK) {
            return os_error_from_errno();
        }
        if (Clock::now() >= deadline) {
            return os_error::sharing_violation;
        }
        std::this_thread::sleep_for(retry_pause);
    }
    return os_error::success;
}

void unflock_descriptor(int descriptor) noexcept {
    ::flock(descriptor, LOCK_UN);
}

std::optional<FileLock> FileLock::acquire(std::string_view path, LockMode mode, std::chrono::milliseconds timeout) {
    Descriptor file = Descriptor::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!file || set_last_os_error(lock_descriptor(file.get(), mode, timeout)) != os_error::success) {
        return std::nullopt;
    }
    return FileLock(std::move(file));
}

bool FileLock::is_held(std::string_view path) {
    const Descriptor file = Descriptor::open(path, O_RDONLY | O_NOFOLLOW);
    return file && is_locked_by_other(file.get());
}

FileLock::~FileLock() {
    // Closing is not enough while a child that is being started still has its copy of the descriptor.
    if (file_) {
        unlock_descriptor(file_.get());
    }
}

}  // namespace zorv
