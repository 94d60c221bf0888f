#include "core/text/strings.encoding.html.hpp"

#include "core/base/strings.hpp"

namespace zorv {

std::string html_encode_raw(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size() + bytes.size() / 8);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t special = bytes.find_first_of("\"&'<>", start);
        const std::size_t end = special == std::string_view::npos ? bytes.size() : special;
        result.append(bytes, start, end - start);
        if (special == std::string_view::npos) {
            break;
        }
        switch (bytes[special]) {
            case '"':
                result += "&quot;";
                break;
            case '&':
                result += "&amp;";
                break;
            case '\'':
                result += "&#39;";
                break;
            case '<':
                result += "&lt;";
                break;
            default:
                result += "&gt;";
                break;
        }
        start = special + 1;
    }
    return result;
}

std::string html_encode_lines(std::string_view text, std::string_view line_break) {
    std::string html = html_encode(text);
    for (const std::string_view end : {"\r\n", "\r", "\n"}) {
        html = replace_all(html, end, line_break);
    }
    return html;
}

}  // namespace zorv
