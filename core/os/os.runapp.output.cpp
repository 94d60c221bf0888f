#include "core/os/os.runapp.output.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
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

void TOutputLines::clear() {
    while (!Flines.empty()) {
        if (Fspare_bytes + Flines.back().capacity() <= kept_limit) {
            Fspare_bytes += Flines.back().capacity();
            Fspare.push_back(std::move(Flines.back()));
        }
        Flines.pop_back();
    }
}

std::string& TOutputLines::add() {
    if (Fspare.empty()) {
        return Flines.emplace_back();
    }
    Fspare_bytes -= Fspare.back().capacity();
    std::string& line = Flines.emplace_back(std::move(Fspare.back()));
    Fspare.pop_back();
    line.clear();
    return line;
}

bool split_output_chunk(std::string_view chunk, TFragEntry& frag, TOutputLines& lines) {
    if (chunk.empty()) {
        if (!frag.last || !frag.split || frag.value.empty()) {
            return false;
        }
        lines.clear();
        lines.add().swap(frag.value);
        return true;
    }
    lines.clear();
    if (!frag.split) {
        lines.add().assign(chunk);
        return true;
    }
    // The two kinds of line end are looked for apart, each with memchr, which is what keeps long outputs cheap.
    const char* const data = chunk.data();
    const std::size_t size = chunk.size();
    const auto next_of = [&](char wanted, std::size_t from) {
        const void* found = from < size ? std::memchr(data + from, wanted, size - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
    };
    std::size_t next_lf = next_of('\n', 0);
    std::size_t next_cr = next_of('\r', 0);
    std::size_t begin = 0;
    while (std::min(next_lf, next_cr) < size) {
        const std::size_t at = std::min(next_lf, next_cr);
        const std::size_t end = at + line_end_length(chunk, at);
        std::string& line = lines.add();
        if (!frag.value.empty()) {
            // The beginning that the chunks before left; the fragment keeps the line's old storage.
            line.swap(frag.value);
            frag.value.clear();
        }
        line.append(chunk.substr(begin, end - begin));
        begin = end;
        if (next_lf < end) {
            next_lf = next_of('\n', end);
        }
        if (next_cr < end) {
            next_cr = next_of('\r', end);
        }
    }
    frag.value.append(chunk.substr(begin));
    if (frag.last && !frag.value.empty()) {
        lines.add().swap(frag.value);
        frag.value.clear();
    }
    return true;
}

std::optional<std::vector<std::string>> split_output_chunk(std::string_view chunk, TFragEntry& frag) {
    TOutputLines lines;
    if (!split_output_chunk(chunk, frag, lines)) {
        return std::nullopt;
    }
    return lines.lines();
}

void carry_fragment(std::string_view chunk, TFragEntry& frag) {
    if (!frag.split) {
        return;
    }
    const std::size_t end = chunk.find_last_of("\r\n");
    if (end == std::string_view::npos) {
        frag.value.append(chunk);
    } else {
        frag.value.assign(chunk.substr(end + 1));
    }
    if (frag.last) {
        frag.value.clear();
    }
}

namespace {

/// The number right before the "%" at `percent`, when there is one.
std::optional<float> number_before(std::string_view chunk, std::size_t percent) {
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

}  // namespace

std::optional<float> parse_progress(std::string_view chunk) {
    chunk = chunk.substr(0, chunk.find('\0'));
    const std::size_t percent = chunk.find('%');
    if (percent == std::string_view::npos || percent == 0) {
        return std::nullopt;
    }
    return number_before(chunk, percent);
}

}  // namespace zorv
