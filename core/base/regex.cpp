#include "core/base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/core.h>
#include <pcre2.h>

#include <array>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t match_limit = 10'000'000;
constexpr std::uint32_t heap_limit_kib = 64 * 1024;
constexpr std::size_t jit_stack_limit = 8 << 20;
constexpr std::size_t npos = std::string_view::npos;

template <auto release>
struct Releaser {
    void operator()(auto* object) const noexcept { release(object); }
};

/// What a match writes to. Each thread keeps one, so that a search allocates nothing.
class Scratch {
public:
    Scratch() {
        pcre2_set_match_limit(context(), match_limit);
        pcre2_set_heap_limit(context(), heap_limit_kib);
    }

    pcre2_match_context* context() { return context_.get(); }

    pcre2_match_data* data(std::uint32_t groups) {
        if (!data_ || pcre2_get_ovector_count(data_.get()) < groups) {
            data_.reset(pcre2_match_data_create(groups, nullptr));
        }
        return data_.get();
    }

    /// Replaces the small default stack of the machine code. False when that has been done before.
    bool grow_stack() {
        if (stack_) {
            return false;
        }
        stack_.reset(pcre2_jit_stack_create(64 << 10, jit_stack_limit, nullptr));
        pcre2_jit_stack_assign(context(), nullptr, stack_.get());
        return true;
    }

private:
    std::unique_ptr<pcre2_match_context, Releaser<pcre2_match_context_free>> context_{
        pcre2_match_context_create(nullptr)};
    std::unique_ptr<pcre2_match_data, Releaser<pcre2_match_data_free>> data_;
    std::unique_ptr<pcre2_jit_stack, Releaser<pcre2_jit_stack_free>> stack_;
};

PCRE2_SPTR units(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
}

std::uint32_t compile_flags(RegexOptions options) {
    constexpr std::array<std::pair<RegexOption, std::uint32_t>, 5> table = {{
        {RegexOption::ignore_case, PCRE2_CASELESS},
        {RegexOption::multi_line, PCRE2_MULTILINE},
        {RegexOption::dot_all, PCRE2_DOTALL},
        {RegexOption::extended, PCRE2_EXTENDED},
        {RegexOption::anchored, PCRE2_ANCHORED},
    }};
    std::uint32_t flags =
        PCRE2_DUPNAMES | (options.contains(RegexOption::bytes) ? 0 : PCRE2_MATCH_INVALID_UTF | PCRE2_UTF);
    for (const auto& [option, flag] : table) {
        flags |= options.contains(option) ? flag : 0;
    }
    return flags;
}

}  // namespace

struct Regex::Compiled {
    std::string pattern;
    RegexOptions options;
    std::unique_ptr<pcre2_code, Releaser<pcre2_code_free>> code;
    std::uint32_t groups = 1;

    /// The offsets of the groups, valid until this thread's next match; null without a match.
    const std::size_t* match(std::string_view subject, std::size_t start, std::uint32_t flags) const {
        thread_local Scratch scratch;
        pcre2_match_data* data = scratch.data(groups);
        flags |= options.contains(RegexOption::not_empty) ? PCRE2_NOTEMPTY : 0;
        int result = 0;
        do {
            result = pcre2_match(code.get(), units(subject), subject.size(), start, flags, data, scratch.context());
        } while (result == PCRE2_ERROR_JIT_STACKLIMIT && scratch.grow_stack());
        return result > 0 ? pcre2_get_ovector_pointer(data) : nullptr;
    }
};

Regex::Regex(std::string_view pattern, RegexOptions options) {
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = pattern;
    compiled->options = options;

    int error = 0;
    std::size_t offset = 0;
    compiled->code.reset(
        pcre2_compile(units(pattern), pattern.size(), compile_flags(options), &error, &offset, nullptr));
    if (!compiled->code) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error, message.data(), message.size());
        throw ERegularExpressionError(fmt::format("Error in regular expression at offset {}: {}", offset,
                                                  reinterpret_cast<const char*>(message.data())));
    }
    pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
    ++compiled->groups;
    if (!options.contains(RegexOption::no_jit)) {
        // Where this fails the interpreter takes over.
        pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE);
    }
    compiled_ = std::move(compiled);
}

std::optional<Regex> Regex::compile(std::string_view pattern, RegexOptions options, std::string* error) {
    try {
        return Regex(pattern, options);
    } catch (const ERegularExpressionError& failure) {
        if (error != nullptr) {
            *error = failure.what();
        }
        return std::nullopt;
    }
}

std::string Regex::escape(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}-# \t\r\n").find(c) != npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

const std::string& Regex::pattern() const noexcept {
    return compiled_->pattern;
}

bool Regex::is_match(std::string_view subject) const {
    return compiled_->match(subject, 0, 0) != nullptr;
}

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t start, std::uint32_t flags) const {
    const std::size_t* offsets = compiled_->match(subject, start, flags);
    if (offsets == nullptr) {
        return std::nullopt;
    }
    RegexMatch match;
    match.compiled_ = compiled_;
    match.subject_ = subject;
    match.offsets_.assign(offsets, offsets + std::size_t{2} * compiled_->groups);
    return match;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    return run(subject, start, 0);
}

std::optional<RegexMatch> Regex::match_whole(std::string_view subject) const {
    auto match = run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    // The library anchors to the valid stretches of a subject that holds invalid UTF-8.
    return match && match->group().size() == subject.size() ? match : std::nullopt;
}

std::vector<RegexMatch> Regex::search_all(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    for (std::size_t start = 0; auto match = search(subject, start);) {
        start = match->end();
        matches.push_back(std::move(*match));
        if (!matches.back().group().empty()) {
            continue;
        }
        if (start == subject.size()) {
            break;
        }
        if (compiled_->options.contains(RegexOption::bytes)) {
            ++start;
        } else {
            static_cast<void>(next_code_point(subject, start));
        }
    }
    return matches;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement) const {
    std::string result;
    std::size_t copied = 0;
    for (const RegexMatch& match : search_all(subject)) {
        result += subject.substr(copied, match.begin() - copied);
        copied = match.end();
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char next = replacement[i] == '$' && i + 1 < replacement.size() ? replacement[i + 1] : '\0';
            if (is_ascii_digit(next)) {
                result += match.group(replacement[++i] - '0');
            } else {
                result += replacement[next == '$' ? ++i : i];
            }
        }
    }
    return result.append(subject.substr(copied));
}

bool RegexMatch::has(std::size_t group) const noexcept {
    return begin(group) != npos;
}

std::string_view RegexMatch::group(std::size_t group) const noexcept {
    return has(group) ? subject_.substr(begin(group), end(group) - begin(group)) : std::string_view();
}

std::size_t RegexMatch::begin(std::size_t group) const noexcept {
    return group < group_count() ? offsets_[2 * group] : npos;
}

std::size_t RegexMatch::end(std::size_t group) const noexcept {
    return group < group_count() ? offsets_[2 * group + 1] : npos;
}

std::size_t RegexMatch::index_of(std::string_view name) const {
    // Several groups may share a name; each table entry begins with its group's number, high byte first.
    PCRE2_SPTR entry = nullptr;
    PCRE2_SPTR last = nullptr;
    const std::string terminated(name);
    const int entry_size = pcre2_substring_nametable_scan(compiled_->code.get(), units(terminated), &entry, &last);
    for (; entry_size > 0 && entry <= last; entry += entry_size) {
        if (const std::size_t index = entry[0] << 8 | entry[1]; has(index)) {
            return index;
        }
    }
    return npos;
}

}  // namespace zorv
