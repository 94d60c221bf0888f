#pragma once

// Two template engines that replace placeholder texts by values that a callback supplies. Keys and patterns have no
// syntax of their own; they must not be empty, and empty ones are ignored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

/// Called with a key's index and text to set the key's value.
using TValueGetter = std::function<void(int index, std::string_view key, std::string& value)>;

struct Tkeyval {
    /// The number of keys in the dictionary when this one was added.
    int index = 0;
    /// Owned by the caller, and must outlive the dictionary.
    std::string_view key;
    std::string value;
    /// The value came with the key; otherwise the getter is asked each time.
    bool value_established = false;

    /// Asks `getter` unless the value came with the key; returns the value's length.
    std::size_t establish_value(const TValueGetter& getter);
    void free() { value.clear(); }
};

/// Keys kept sorted for a bisection search, with a filter on their first bytes.
class TKvDictionnary {
public:
    TKvDictionnary() { first_bytes_.fill(false); }

    [[nodiscard]] bool case_sensitive() const noexcept { return case_sensitive_; }
    void set_case_sensitive(bool value) noexcept { case_sensitive_ = value; }

    void clear() noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] Tkeyval& operator[](std::size_t index) noexcept { return entries_[index]; }

    struct Found {
        bool found = false;
        /// The entry found, or where `key` belongs.
        std::size_t index = 0;
    };
    /// Compares over the length of `key`, so a key that begins an entry counts as present.
    [[nodiscard]] Found find_key(std::string_view key) const noexcept;
    /// The entry whose key begins `text`. Where one key begins another, the one that the search meets first wins.
    [[nodiscard]] std::optional<std::size_t> find_repl(std::string_view text) const noexcept;
    /// Adds `key` without a value unless `find_key` finds it; returns its index.
    std::size_t add_key(std::string_view key);
    std::size_t add_keyval(std::string_view key, std::string value);

private:
    [[nodiscard]] int compare(std::string_view entry, std::string_view text, std::size_t n) const noexcept;
    std::size_t insert(std::string_view key, const std::optional<std::string>& value);

    std::vector<Tkeyval> entries_;
    std::array<bool, 256> first_bytes_;
    bool case_sensitive_ = true;
};

/// Replaces, in one pass, every occurrence of any of `keys` by the value that `getter` gives for it (case-sensitive).
/// Whatever `getter` raises passes on.
[[nodiscard]] std::string replace_keys(std::string_view text, std::span<const std::string_view> keys,
                                       const TValueGetter& getter);

/// One occurrence of a pattern.
struct TStrReplaceRecW {
    /// The pattern's position in the list; -1 for an occurrence that is dropped.
    int index = 0;
    /// Its number among the occurrences of its pattern, from 1.
    int nb_found = 0;
    /// The byte offset of the occurrence.
    std::size_t position = 0;
    std::string_view searched;
    std::string replacement;
    /// Left set by the replacer, the replacement holds for every later occurrence of the pattern.
    bool forall = false;
};
using TStrReplaceProc = std::function<void(TStrReplaceRecW&)>;

enum class ReplacePass {
    single,      ///< all patterns are found in the given text; where occurrences overlap, the first one wins
    sequential,  ///< pattern after pattern, each over the text that the ones before it made
};

/// Asks `replacer` for the replacement of each occurrence of `patterns`. When the replacer raises, the error goes no
/// further: the occurrences that have no replacement yet keep their text.
[[nodiscard]] std::string str_replace_multi(std::string_view text, std::span<const std::string_view> patterns,
                                            const TStrReplaceProc& replacer, bool ignore_case,
                                            ReplacePass pass = ReplacePass::single);

}  // namespace zorv
