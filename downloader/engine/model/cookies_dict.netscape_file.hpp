#pragma once

#include <string_view>

namespace zorv {

/// A line of the Netscape cookie-file format: seven TAB-separated fields, the fifth (the expiry) a whole number or
/// empty. "#HttpOnly_" before the domain marks a cookie, not a comment.
[[nodiscard]] bool is_netscape_cookie_line(std::string_view line);
/// True when the file holds at least one such line.
[[nodiscard]] bool is_netscape_cookies_file(std::string_view path);

}  // namespace zorv
