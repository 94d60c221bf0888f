#pragma once

// Escaping for HTML text and attribute values.

#include <string>
#include <string_view>

namespace zorv {

/// `"` becomes "&quot;", `&` "&amp;", `'` "&#39;", `<` "&lt;" and `>` "&gt;"; every other byte, a zero byte included,
/// is copied, and the whole input is escaped.
[[nodiscard]] std::string html_encode_raw(std::string_view bytes);
/// The same for a UTF-8 text.
[[nodiscard]] inline std::string html_encode(std::string_view text) {
    return html_encode_raw(text);
}
/// A text escaped as `html_encode` does, then each line end (CR LF, CR or LF) as `line_break`, so that the breaks are
/// the only markup.
[[nodiscard]] std::string html_encode_lines(std::string_view text, std::string_view line_break);

}  // namespace zorv
