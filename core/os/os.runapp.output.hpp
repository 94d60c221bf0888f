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

/// One output pipe's lines of its latest chunk. Kept from chunk to chunk, so that a long output reuses the storage of
/// the lines before instead of allocating each line anew.
class TOutputLines {
public:
    /// The lines of the latest chunk, as `split_output_chunk` left them.
    [[nodiscard]] const std::vector<std::string>& lines() const { return Flines; }

    /// Empties the list, keeping the lines' storage for the next ones up to `kept_limit` bytes in all, so that one
    /// very long line is not held for the rest of a run.
    void clear();
    /// A new empty line at the end of the list.
    [[nodiscard]] std::string& add();
    /// The storage kept for lines that are not in the list.
    [[nodiscard]] std::size_t kept_bytes() const { return Fspare_bytes; }

    static constexpr std::size_t kept_limit = 1 << 20;

private:
    std::vector<std::string> Flines;
    /// Lines no longer in the list, whose storage `add` hands out again.
    std::vector<std::string> Fspare;
    std::size_t Fspare_bytes = 0;
};

/// The lines that `chunk` completes, each with its line end (LF, LF CR, CR or CR LF), bytes unchanged, NUL bytes too,
/// in place of what `lines` held. False (and `lines` untouched) when the chunk is to be ignored altogether (empty, and
/// no last line to flush).
[[nodiscard]] bool split_output_chunk(std::string_view chunk, TFragEntry& frag, TOutputLines& lines);

/// The same lines as a list of their own.
[[nodiscard]] std::optional<std::vector<std::string>> split_output_chunk(std::string_view chunk, TFragEntry& frag);

/// What `split_output_chunk` leaves in `frag`, for a chunk whose lines nobody wants.
void carry_fragment(std::string_view chunk, TFragEntry& frag);

/// The number right before the chunk's first "%" (blanks between allowed; "," or "." as the decimal point), as in
/// "12.5 %" or "1,5%". The chunk ends at its first NUL byte. Nothing when that "%" has no number before it: a later
/// "%" of the same read is not looked at.
[[nodiscard]] std::optional<float> parse_progress(std::string_view chunk);

}  // namespace zorv
