#include "downloader/engine/lumoproxy/http/proxy.chunk_store.hpp"

#include <algorithm>

#include "core/base/strings.hpp"

namespace zorv {

void TchunkEntry::prepare(const TchunkEntry& prev) {
    *this = {};
    offset = prev.offset + std::max<std::int64_t>(prev.size, prev.recv);
    index = prev.index + 1;
    raw_data = prev.raw_data;
}

namespace {

// The most room a stored copy takes ahead of its bytes: limits set far higher must not ask the system for all of it
// before any of it came.
constexpr std::size_t max_room_ahead = 64 * 1024 * 1024;

}  // namespace

void TchunkEntry::take(std::string_view bytes, std::int64_t& budget) {
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(budget, 0, std::ssize(bytes)));
    if (data.size() + kept > data.capacity()) {
        // Never past what the entry may still keep or what its size says is left: the stored copies of many large
        // bodies cost what they hold. With the size known, the room for all of it (up to a bound) is taken at once:
        // growing by doubling would copy what is kept again at every step, each time into memory that is new to the
        // process.
        std::size_t most = data.size() + static_cast<std::size_t>(std::max<std::int64_t>(budget, 0));
        const bool known = size_valid && size >= recv;
        if (known) {
            most = std::min(most, data.size() + static_cast<std::size_t>(size - recv));
        }
        const std::size_t doubled = std::min(2 * data.capacity(), most);
        data.reserve(std::max({data.size() + kept, doubled, known ? std::min(most, data.size() + max_room_ahead) : 0}));
    }
    data.append(bytes.substr(0, kept));
    budget -= static_cast<std::int64_t>(kept);
    recv += std::ssize(bytes);
}

bool extract_line(std::string_view data, std::size_t& position, std::string_view& line) {
    if (position >= data.size()) {
        return false;
    }
    const std::size_t end = data.find_first_of(std::string_view("\n\0", 2), position);
    if (end == std::string_view::npos || data[end] == '\0') {
        return false;
    }
    line = data.substr(position, end - position);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    position = end + 1;
    return true;
}

std::optional<std::int64_t> parse_chunk_size(std::string_view line) noexcept {
    std::size_t digits = 0;
    std::int64_t value = 0;
    while (digits < line.size() && hex_digit_value(line[digits]) >= 0) {
        if (value > (INT64_MAX >> 4)) {
            return std::nullopt;
        }
        value = (value << 4) | hex_digit_value(line[digits]);
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() != ';') {
        return std::nullopt;
    }
    return value;
}

}  // namespace zorv
