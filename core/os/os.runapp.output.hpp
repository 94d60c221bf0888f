#pragma once

// How a child's output becomes lines and progress. Pure functions, so that the rules are tested alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

/// One output pipe's unfinished line.
struct TFragEntry {
    /// The beginning of a line that has no line end yet.
    std::string value;
    /// Cut chunks into lines; without it each chunk is one line.
    bool split = false;
    /// The chunk is the pipe's final one: what is left becomes a line too.
    bool last = false;
};

/// The lines that `chunk` completes, each with its line end (LF, LF CR, CR or CR LF), bytes unchanged, NUL bytes too.
/// Nothing when the chunk is to be ignored altogether (empty, and no last line to flush).
[[nodiscard]] std::optional<std::vector<std::string>> split_output_chunk(std::string_view chunk, TFragEntry& frag);

/// What `split_output_chunk` leaves in `frag`, for a chunk whose lines nobody wants.
void carry_fragment(std::string_view chunk, TFragEntry& frag);

/// The number right before the chunk's first "%" (blanks between allowed; "," or "." as the decimal point), as in
/// "12.5 %" or "1,5%". Nothing when a "%" has no number before it.
[[nodiscard]] std::optional<float> parse_progress(std::string_view chunk);

}  // namespace zorv
