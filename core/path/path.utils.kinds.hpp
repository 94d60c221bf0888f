#pragma once

// The kind of a path text and the exceptions of the path functions. "/" is the only separator: a backslash, a colon
// or a drive letter is an ordinary character, and paths are bytes that compare case-sensitively.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/format.hpp"

namespace zorv {

/// The numbers are those that stored files and messages hold. Only `pk_relative` and `pk_rooted` occur here; the
/// other members stay so that the numbers keep their meaning.
enum class EPathKind : std::uint8_t {
    pk_relative = 0,
    pk_drive = 1,
    pk_rooted = 2,
    pk_drive_relative = 3,
    pk_unc = 4,
    pk_long = 5,
    pk_long_unc = 6,
};
ZORV_DESCRIBE_ENUM(EPathKind, "path.utils", pk_relative, pk_drive, pk_rooted, pk_drive_relative, pk_unc, pk_long,
                   pk_long_unc);

/// `pk_rooted` for a text that begins with "/", else `pk_relative` (the empty text too).
[[nodiscard]] EPathKind classify_path(std::string_view path) noexcept;

struct PathRoot {
    EPathKind kind = EPathKind::pk_relative;
    /// The part that splitting and normalising copy unchanged: always 0, since "/" is itself the first separator.
    std::size_t prefix_length = 0;
};
[[nodiscard]] PathRoot classify_path_root(std::string_view path) noexcept;
[[nodiscard]] std::size_t path_root_length(std::string_view path) noexcept;

/// A path that begins with "/" is absolute.
[[nodiscard]] bool is_absolute_path(std::string_view path) noexcept;
[[nodiscard]] bool is_relative_path(std::string_view path) noexcept;

/// The form in which a path reaches the system: the path itself, since the system has no separate long form.
[[nodiscard]] std::string long_path_form(std::string_view path, bool only_when_long = true);

/// An invalid path, with the error code of the failed step (os_error.hpp).
class EPathException : public Exception {
public:
    EPathException(std::int32_t error_code, const std::string& message) : Exception(message), error_code_(error_code) {}

    template <class... Args>
    [[nodiscard]] static EPathException CreateFmtWithError(std::int32_t error_code, std::string_view format,
                                                           Args&&... args) {
        return EPathException(error_code, format_text(format, std::forward<Args>(args)...));
    }

    [[nodiscard]] std::int32_t ErrorCode() const noexcept { return error_code_; }

private:
    std::int32_t error_code_;
};

/// A path longer than any that a system call is given.
ZORV_EXCEPTION(EPathTooLongException, Exception);

}  // namespace zorv
