#include "downloader/engine/model/cookies_dict.netscape_file.hpp"

#include "core/base/strings.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

bool is_netscape_cookie_line(std::string_view line) {
    if (line.starts_with("#HttpOnly_")) {
        line.remove_prefix(10);
    } else if (line.starts_with('#')) {
        return false;
    }
    const std::vector<std::string_view> fields = split(line, "\t");
    if (fields.size() != 7 || fields[0].empty()) {
        return false;
    }
    const std::string_view expiry = trim(fields[4]);
    return expiry.empty() || parse_integer(expiry).has_value();
}

bool is_netscape_cookies_file(std::string_view path) {
    const std::optional<std::string> text = read_file(path);
    if (!text) {
        return false;
    }
    for (const std::string_view line : split_lines(*text)) {
        if (is_netscape_cookie_line(line)) {
            return true;
        }
    }
    return false;
}

}  // namespace zorv
