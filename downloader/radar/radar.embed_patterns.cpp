#include "downloader/radar/radar.embed_patterns.hpp"

#include <algorithm>

namespace zorv {

const std::vector<Regex>& embed_patterns() {
    static const std::vector<Regex> compiled = [] {
        std::vector<Regex> made;
        for (std::string_view text : embed_pattern_texts()) {
            if (std::optional<Regex> pattern = Regex::compile(text, RegexOptions{RegexOption::bytes})) {
                made.push_back(std::move(*pattern));
            }
        }
        return made;
    }();
    return compiled;
}

bool page_has_player(std::string_view page) {
    const std::vector<Regex>& patterns = embed_patterns();
    return std::any_of(patterns.begin(), patterns.end(), [&](const Regex& pattern) { return pattern.is_match(page); });
}

}  // namespace zorv
