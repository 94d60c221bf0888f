#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"

#include <mutex>
#include <vector>

#include "core/base/regex.hpp"

namespace zorv {

namespace {

const std::vector<Regex>& compiled_patterns() {
    static const std::vector<Regex> compiled = [] {
        std::vector<Regex> list;
        for (std::string_view pattern : extractor_patterns()) {
            // Each pattern is used once per address: compiling it to machine code would not repay itself.
            if (auto regex = Regex::compile(pattern, RegexOptions{RegexOption::anchored, RegexOption::no_jit})) {
                list.push_back(std::move(*regex));
            }
        }
        return list;
    }();
    return compiled;
}

}  // namespace

bool url_has_extractor(std::string_view url) noexcept {
    try {
        for (const Regex& regex : compiled_patterns()) {
            if (regex.is_match(url)) {
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

}  // namespace zorv
