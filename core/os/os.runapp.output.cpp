#include "core/os/os.runapp.output.hpp"

#include <charconv>
#include <utility>

namespace zorv {
namespace {

/// The length of the line end at `at`, or 0.
std::size_t line_end_length(std::string_view chunk, std::size_t at) {
    const char here = chunk[at];
    if (here != '\n' && here != '\r') {
        return 0;
    }
    const char pair = here == '\n' ? '\r' : '\n';
    return at + 1 < chunk.size() && chunk[at + 1] == pair ? 2 : 1;
}

}  // namespace

std::optional<std::vector<std::string>> split_output_chunk(std::string_view chunk, TFragEntry& frag) {
    std::vector<std::string> lines;
    if (chunk.empty()) {
        if (!frag.last || !frag.split || frag.value.empty()) {
            return std::nullopt;
        }
        lines.push_back(std::exchange(frag.value, {}));
        return lines;
    }
    if (!frag.split) {
        lines.emplace_back(chunk);
        return lines;
    }
    std::size_t begin = 0;
    for (std::size_t at = 0; at < chunk.size();) {
        const std::size_t end_length = line_end_length(chunk, at);
        if (end_length == 0) {
            ++at;
            continue;
        }
        at += end_length;
        frag.value.append(chunk.substr(begin, at - begin));
        lines.push_back(std::exchange(frag.value, {}));
        begin = at;
    }
    frag.value.append(chunk.substr(begin));
    if (frag.last && !frag.value.empty()) {
        lines.push_back(std::exchange(frag.value, {}));
    }
    return lines;
}

std::optional<float> parse_progress(std::string_view chunk) {
    chunk = chunk.substr(0, chunk.find('\0'));
    const std::size_t percent = chunk.find('%');
    if (percent == std::string_view::npos || percent == 0) {
        return std::nullopt;
    }
    std::size_t at = percent;
    while (at > 0 && (chunk[at - 1] == ' ' || chunk[at - 1] == '\t')) {
        --at;
    }
    std::string reversed;
    bool have_point = false;
    for (; at > 0; --at) {
        const char byte = chunk[at - 1];
        if (byte >= '0' && byte <= '9') {
            reversed.push_back(byte);
        } else if (byte == '.' || byte == ',') {
            if (!have_point) {
                reversed.push_back('.');
                have_point = true;
            }
        } else {
            break;
        }
    }
    const std::string number(reversed.rbegin(), reversed.rend());
    float value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || (end != number.data() + number.size() && std::string_view(end) != ".")) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zorv
