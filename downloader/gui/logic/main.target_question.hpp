#pragma once

// What the question about a finished download's target says and offers, without a window. The converted file waits
// in the work folder until an answer moves it: no answer of this question ever removes it while it is the only copy.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/os_error.hpp"

namespace zorv {

/// Why the move into the target failed, as far as the user can act on it.
enum class ETargetProblem : std::uint8_t {
    exists,         ///< a file of that name is there: rename, replace or keep it
    folder_exists,  ///< a folder of that name is there: rename, or choose another place; never replaced or kept
    no_space,       ///< the target's disk is full, or can't hold a file this large
    not_writable,   ///< the folder may not be written (rights, a read-only volume)
    other,          ///< anything else, in the system's words
};

[[nodiscard]] ETargetProblem target_problem(OsError move_error) noexcept;

struct TTargetQuestion {
    ETargetProblem problem = ETargetProblem::other;
    std::string title;
    std::string heading;
    std::string text;
    /// What "Save as" offers: a free name beside an existing file, the same path where the folder only lacks room, a
    /// path in a folder that can be written where this one can't.
    std::string proposal;
};

/// The question for the move of a file of `size` bytes to `target` that failed with `move_error`.
[[nodiscard]] TTargetQuestion target_question(std::string_view target, OsError move_error, std::int64_t size);

/// A folder to save in instead of `refused_folder`: the user's download folder when it can be written (or made), else
/// the home folder; never `refused_folder` itself while another is there.
[[nodiscard]] std::string writable_folder_instead_of(std::string_view refused_folder);

}  // namespace zorv
