#include "core/text/utils.text.versions.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/base/strings.hpp"

namespace zorv {
namespace {

constexpr std::string_view separators = " \t\n\r.,:/_-";
constexpr std::string_view words = "privatealphabetarcrelease";

/// The part, or the number of the word that it stands for.
std::string_view mapped(std::string_view part) noexcept {
    struct Word {
        std::size_t position;
        std::string_view value;
    };
    constexpr Word table[] = {{0, "-5"}, {7, "-4"}, {12, "-3"}, {16, "0"}, {18, "1"}};
    const std::size_t found = find_nocase(words, part);
    for (const Word& word : table) {
        if (found == word.position) {
            return word.value;
        }
    }
    return part;
}

int compare_parts(std::string_view a, std::string_view b) noexcept {
    const auto x = parse_integer<std::int64_t>(a);
    const auto y = parse_integer<std::int64_t>(b);
    if (x && y) {
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    }
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int difference =
            static_cast<unsigned char>(ascii_upper(a[i])) - static_cast<unsigned char>(ascii_upper(b[i]));
        if (difference != 0) {
            return difference;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) noexcept {
    std::vector<std::string_view> left;
    std::vector<std::string_view> right;
    try {
        left = split(a, separators, EmptyPieces::drop);
        right = split(b, separators, EmptyPieces::drop);
    } catch (...) {
        return 0;
    }
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string_view x = i < left.size() ? mapped(left[i]) : "0";
        const std::string_view y = i < right.size() ? mapped(right[i]) : "0";
        if (const int result = compare_parts(x, y)) {
            return result;
        }
    }
    return 0;
}

}  // namespace zorv
