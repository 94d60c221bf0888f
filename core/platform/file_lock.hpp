#pragma once

// Locks on whole files that belong to an open file, not to a process: two threads exclude each other as two processes
// do, and a lock ends with its holder however that ends.

#include <chrono>
#include <optional>
#include <string_view>

#include "core/platform/descriptor.hpp"

namespace zorv {

enum class LockMode { shared, exclusive };

/// Takes or converts the lock of an open file. Answers `os_error::sharing_violation` when the time runs out.
[[nodiscard]] OsError lock_descriptor(int descriptor, LockMode mode, std::chrono::milliseconds timeout);
void unlock_descriptor(int descriptor) noexcept;
/// Whether another open file holds a lock of either mode. Asking takes none.
[[nodiscard]] bool is_locked_by_other(int descriptor) noexcept;

/// The lock of `flock`, which other programs and the `flock` tool take too; it never meets the locks above. With a
/// timeout of 0 it tries once. Answers `os_error::sharing_violation` when another holder keeps it, and
/// `os_error::not_supported` where the file system has no such locks.
[[nodiscard]] OsError flock_descriptor(int descriptor, LockMode mode, std::chrono::milliseconds timeout);
void unflock_descriptor(int descriptor) noexcept;

/// A held lock on a file that exists for that purpose.
class FileLock {
public:
    /// Creates the file (0600) when it is missing, and follows no link. Nothing after a failure, and `last_os_error`
    /// says why.
    [[nodiscard]] static std::optional<FileLock> acquire(std::string_view path, LockMode mode = LockMode::exclusive,
                                                         std::chrono::milliseconds timeout = no_timeout);
    [[nodiscard]] static bool is_held(std::string_view path);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();

    [[nodiscard]] int descriptor() const noexcept { return file_.get(); }

private:
    explicit FileLock(Descriptor file) : file_(std::move(file)) {}

    Descriptor file_;
};

}  // namespace zorv
