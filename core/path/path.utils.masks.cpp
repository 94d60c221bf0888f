#include "core/path/path.utils.masks.hpp"

#include <fnmatch.h>

namespace zorv {
namespace {

bool matches_all(std::string_view mask) {
    return mask.empty() || mask == "*";
}

}  // namespace

bool TMaskFileMatcher::prepare(std::string_view mask) {
    if (FPrepared && mask == FMask) {
        return true;
    }
    FPrepared = true;
    FMask = mask;
    FMatchAll = matches_all(mask);
    return true;
}

bool TMaskFileMatcher::match(std::string_view name) const {
    // Backslashes are ordinary characters in names here, never escapes.
    return FMatchAll || ::fnmatch(FMask.c_str(), std::string(name).c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

std::string TMaskPcreFileMatcher::mask_to_regex(std::string_view mask) {
    static constexpr std::string_view special = "$%()+-.<>[]^{|}~@\\";
    std::string pattern = "^";
    for (const char c : mask) {
        if (c == '*') {
            pattern += ".*";
        } else if (c == '?') {
            pattern += '.';
        } else {
            if (special.find(c) != std::string_view::npos) {
                pattern += '\\';
            }
            pattern += c;
        }
    }
    return pattern + "$";
}

bool TMaskPcreFileMatcher::prepare(std::string_view mask) {
    if (FPrepared && mask == Fmask) {
        return !mask.empty();
    }
    FPrepared = true;
    Fmask = mask;
    FMatchAll = matches_all(mask);
    FRegEx.reset();
    if (!FMatchAll) {
        FRegEx = Regex::compile(mask_to_regex(mask), {RegexOption::ignore_case, RegexOption::anchored});
    }
    return !mask.empty();
}

bool TMaskPcreFileMatcher::match(std::string_view name) const {
    return FMatchAll || (FRegEx && FRegEx->is_match(name));
}

std::shared_ptr<IMaskMatcher> new_mask_matcher(std::string_view mask, bool use_regex) {
    if (use_regex) {
        return std::make_shared<TMaskPcreFileMatcher>(mask);
    }
    return std::make_shared<TMaskFileMatcher>(mask);
}

}  // namespace zorv
