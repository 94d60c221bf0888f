#include "core/text/strings.encoding.html.hpp"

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

}  // namespace zorv
