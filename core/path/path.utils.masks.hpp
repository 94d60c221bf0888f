#pragma once

// File-name masks: "*", "?" and bracketed sets, or the same turned into a regular expression. Both ignore letter case
// and test the whole name; an empty mask and "*" match everything.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/regex.hpp"
#include "core/path/path.types.walk.hpp"

namespace zorv {

class TMaskFileMatcher : public IMaskMatcher {
public:
    explicit TMaskFileMatcher(std::string_view mask) { prepare(mask); }
    /// Takes a new mask; true.
    bool prepare(std::string_view mask);
    [[nodiscard]] std::string Getmask() const override { return FMask; }
    [[nodiscard]] bool match(std::string_view name) const override;

private:
    std::string FMask;
    bool FMatchAll = true;
    bool FPrepared = false;
};

class TMaskPcreFileMatcher : public IMaskMatcher {
public:
    explicit TMaskPcreFileMatcher(std::string_view mask) { TMaskPcreFileMatcher::prepare(mask); }
    ~TMaskPcreFileMatcher() override = default;
    /// Takes a new mask; whether it is not empty.
    virtual bool prepare(std::string_view mask);
    [[nodiscard]] std::string Getmask() const override { return Fmask; }
    [[nodiscard]] bool match(std::string_view name) const override;

    /// The expression that stands for a mask: "*" is ".*", "?" is ".", and every other character means itself.
    [[nodiscard]] static std::string mask_to_regex(std::string_view mask);

private:
    std::string Fmask;
    bool FMatchAll = true;
    bool FPrepared = false;
    std::optional<Regex> FRegEx;
};

[[nodiscard]] std::shared_ptr<IMaskMatcher> new_mask_matcher(std::string_view mask, bool use_regex = false);

}  // namespace zorv
