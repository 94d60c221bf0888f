#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_set.hpp"
#include "core/base/exception.hpp"

namespace zorv {

ZORV_EXCEPTION(ERegularExpressionError, Exception);

enum class RegexOption {
    ignore_case,
    multi_line,  ///< "^" and "$" match at every line
    dot_all,     ///< "." matches a line end too
    extended,    ///< blanks and comments in the pattern are ignored
    anchored,    ///< a match must begin where the search does
    not_empty,   ///< an empty match does not count
    bytes,       ///< pattern and subject are bytes, not UTF-8
    no_jit,      ///< for a pattern that is used too seldom to repay compiling it to machine code
};
using RegexOptions = EnumSet<RegexOption>;

class RegexMatch;

/// A Perl-compatible regular expression. Copies share the compiled form, and any number of threads may match at once.
/// Invalid UTF-8 in a subject matches nothing but is no error. A search that takes too many steps counts as no match.
class Regex {
public:
    /// Raises `ERegularExpressionError` with the reason and its offset.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    /// For patterns from outside: nothing when the pattern is invalid, with the reason in `error`.
    [[nodiscard]] static std::optional<Regex> compile(std::string_view pattern, RegexOptions options = {},
                                                      std::string* error = nullptr);
    /// A pattern that matches exactly `text`.
    [[nodiscard]] static std::string escape(std::string_view text);

    [[nodiscard]] const std::string& pattern() const noexcept;

    /// Whether the pattern matches anywhere in `subject`.
    [[nodiscard]] bool is_match(std::string_view subject) const;
    /// The first match at or after `start`. It views `subject`.
    [[nodiscard]] std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    /// A match of the whole of `subject`.
    [[nodiscard]] std::optional<RegexMatch> match_whole(std::string_view subject) const;
    [[nodiscard]] std::vector<RegexMatch> search_all(std::string_view subject) const;
    /// Replaces every match. In `replacement`, "$0" to "$9" stand for groups and "$$" for "$".
    [[nodiscard]] std::string replace(std::string_view subject, std::string_view replacement) const;

private:
    friend class RegexMatch;
    struct Compiled;

    [[nodiscard]] std::optional<RegexMatch> run(std::string_view subject, std::size_t start, std::uint32_t flags) const;

    std::shared_ptr<const Compiled> compiled_;
};

/// One match. Its texts view the subject; group 0 is the whole match.
class RegexMatch {
public:
    /// The number of groups in the pattern, group 0 included.
    [[nodiscard]] std::size_t group_count() const noexcept { return offsets_.size() / 2; }
    /// Whether the group exists and took part in the match.
    [[nodiscard]] bool has(std::size_t group) const noexcept;
    [[nodiscard]] bool has(std::string_view name) const { return has(index_of(name)); }
    /// Empty for a group that took no part.
    [[nodiscard]] std::string_view group(std::size_t group = 0) const noexcept;
    [[nodiscard]] std::string_view group(std::string_view name) const { return group(index_of(name)); }
    /// Byte offsets in the subject; `npos` for a group that took no part.
    [[nodiscard]] std::size_t begin(std::size_t group = 0) const noexcept;
    [[nodiscard]] std::size_t end(std::size_t group = 0) const noexcept;

private:
    friend class Regex;

    [[nodiscard]] std::size_t index_of(std::string_view name) const;

    std::shared_ptr<const Regex::Compiled> compiled_;
    std::string_view subject_;
    std::vector<std::size_t> offsets_;
};

}  // namespace zorv
