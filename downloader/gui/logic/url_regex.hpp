#pragma once

// The expression of absolute web addresses that the address field, the clipboard watcher and the radar share. An
// address begins with "http://" or "https://" (any letter case) and ends at white space, `"`, `<` or `>`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/regex.hpp"

namespace zorv::url_regex {

/// The compiled expression, with the named groups SCHEME, HOSTNAME, PORT, PATH, QUERY and FRAGMENT. A user name
/// and password before the host belong to no group.
[[nodiscard]] const Regex& expression();

/// The parts of one address; an absent part is empty. PATH keeps its leading "/", QUERY and FRAGMENT lose their
/// "?" and "#".
struct TUrlParts {
    std::string scheme;
    std::string hostname;
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

/// The parts when the whole of `text` is one absolute address.
[[nodiscard]] std::optional<TUrlParts> match_url(std::string_view text);
[[nodiscard]] inline bool is_url(std::string_view text) {
    return match_url(text).has_value();
}
/// Every address found inside `text`, in order.
[[nodiscard]] std::vector<std::string> find_urls(std::string_view text);
/// The text before the first "?" when the "?" is not its first character, else the whole text.
[[nodiscard]] std::string strip_query(std::string_view text);

}  // namespace zorv::url_regex
