#include "core/text/utils.text.replace.hpp"

#include <algorithm>

#include "core/base/strings.hpp"

namespace zorv {

std::size_t Tkeyval::establish_value(const TValueGetter& getter) {
    if (!value_established) {
        getter(index, key, value);
    }
    return value.size();
}

void TKvDictionnary::clear() noexcept {
    entries_.clear();
    first_bytes_.fill(false);
}

int TKvDictionnary::compare(std::string_view entry, std::string_view text, std::size_t n) const noexcept {
    entry = entry.substr(0, n);
    text = text.substr(0, n);
    const std::size_t common = std::min(entry.size(), text.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(case_sensitive_ ? entry[i] : ascii_upper(entry[i]));
        const auto b = static_cast<unsigned char>(case_sensitive_ ? text[i] : ascii_upper(text[i]));
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return entry.size() < text.size() ? -1 : entry.size() > text.size() ? 1 : 0;
}

TKvDictionnary::Found TKvDictionnary::find_key(std::string_view key) const noexcept {
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = std::ssize(entries_) - 1;
    while (low <= high) {
        const std::ptrdiff_t middle = (low + high) / 2;
        const int result = compare(entries_[static_cast<std::size_t>(middle)].key, key, key.size());
        if (result < 0) {
            low = middle + 1;
        } else if (result > 0) {
            high = middle - 1;
        } else {
            return {true, static_cast<std::size_t>(middle)};
        }
    }
    return {false, static_cast<std::size_t>(low)};
}

std::optional<std::size_t> TKvDictionnary::find_repl(std::string_view text) const noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    const char first = text.front();
    if (!first_bytes_[static_cast<unsigned char>(first)] &&
        (case_sensitive_ || (!first_bytes_[static_cast<unsigned char>(ascii_lower(first))] &&
                             !first_bytes_[static_cast<unsigned char>(ascii_upper(first))]))) {
        return std::nullopt;
    }
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = std::ssize(entries_) - 1;
    while (low <= high) {
        const std::ptrdiff_t middle = (low + high) / 2;
        const std::string_view key = entries_[static_cast<std::size_t>(middle)].key;
        const int result = compare(key, text, key.size());
        if (result < 0) {
            low = middle + 1;
        } else if (result > 0) {
            high = middle - 1;
        } else {
            return static_cast<std::size_t>(middle);
        }
    }
    return std::nullopt;
}

std::size_t TKvDictionnary::insert(std::string_view key, const std::optional<std::string>& value) {
    const Found found = find_key(key);
    if (found.found || key.empty()) {
        return found.index;
    }
    first_bytes_[static_cast<unsigned char>(key.front())] = true;
    Tkeyval entry{static_cast<int>(entries_.size()), key, value.value_or(std::string()), value.has_value()};
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(found.index), std::move(entry));
    return found.index;
}

std::size_t TKvDictionnary::add_key(std::string_view key) {
    return insert(key, std::nullopt);
}

std::size_t TKvDictionnary::add_keyval(std::string_view key, std::string value) {
    return insert(key, std::move(value));
}

std::string replace_keys(std::string_view text, std::span<const std::string_view> keys, const TValueGetter& getter) {
    TKvDictionnary dictionary;
    for (const std::string_view key : keys) {
        dictionary.add_key(key);
    }
    std::string result;
    result.reserve(text.size() + 128);
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::optional<std::size_t> found = dictionary.find_repl(text.substr(i))) {
            Tkeyval& entry = dictionary[*found];
            entry.establish_value(getter);
            result += entry.value;
            i += entry.key.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

namespace {

std::vector<std::size_t> occurrences(std::string_view text, std::string_view pattern, bool ignore_case) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0;; at += pattern.size()) {
        at = ignore_case ? find_nocase(text, pattern, at) : text.find(pattern, at);
        if (at == std::string_view::npos) {
            return found;
        }
        found.push_back(at);
    }
}

/// `text` with each occurrence that has a replacement replaced.
std::string rebuild(std::string_view text, const std::vector<TStrReplaceRecW>& records,
                    const std::vector<bool>& resolved) {
    std::size_t length = text.size();
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (resolved[k]) {
            length = length - records[k].searched.size() + records[k].replacement.size();
        }
    }
    std::string result;
    result.reserve(length);
    std::size_t done = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!resolved[k]) {
            continue;
        }
        result.append(text.substr(done, records[k].position - done)).append(records[k].replacement);
        done = records[k].position + records[k].searched.size();
    }
    result.append(text.substr(done));
    return result;
}

/// Asks for the replacements in order; false when the replacer raised, leaving the rest unresolved.
bool resolve(std::vector<TStrReplaceRecW>& records, std::vector<bool>& resolved, const TStrReplaceProc& replacer) {
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (resolved[k]) {
            continue;
        }
        records[k].forall = true;
        try {
            replacer(records[k]);
        } catch (...) {
            return false;
        }
        resolved[k] = true;
        if (!records[k].forall) {
            continue;
        }
        for (std::size_t later = k + 1; later < records.size(); ++later) {
            if (records[later].index == records[k].index) {
                records[later].replacement = records[k].replacement;
                records[later].forall = true;
                resolved[later] = true;
            }
        }
    }
    return true;
}

std::string replace_single_pass(std::string_view text, std::span<const std::string_view> patterns,
                                const TStrReplaceProc& replacer, bool ignore_case) {
    std::vector<TStrReplaceRecW> found;
    found.reserve(32);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (patterns[p].empty()) {
            continue;
        }
        int number = 0;
        for (const std::size_t at : occurrences(text, patterns[p], ignore_case)) {
            found.push_back({static_cast<int>(p), ++number, at, patterns[p], {}, false});
        }
    }
    std::ranges::sort(found, [](const TStrReplaceRecW& a, const TStrReplaceRecW& b) {
        return a.position != b.position ? a.position < b.position : a.index < b.index;
    });
    std::vector<TStrReplaceRecW> kept;
    std::size_t kept_end = 0;
    for (TStrReplaceRecW& record : found) {
        if (!kept.empty() && record.position < kept_end) {
            record.index = -1;
            continue;
        }
        kept_end = record.position + record.searched.size();
        kept.push_back(std::move(record));
    }
    std::vector<bool> resolved(kept.size(), false);
    resolve(kept, resolved, replacer);
    return rebuild(text, kept, resolved);
}

std::string replace_sequentially(std::string_view text, std::span<const std::string_view> patterns,
                                 const TStrReplaceProc& replacer, bool ignore_case) {
    std::string current(text);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (patterns[p].empty()) {
            continue;
        }
        std::vector<TStrReplaceRecW> records;
        int number = 0;
        for (const std::size_t at : occurrences(current, patterns[p], ignore_case)) {
            records.push_back({static_cast<int>(p), ++number, at, patterns[p], {}, false});
        }
        if (records.empty()) {
            continue;
        }
        std::vector<bool> resolved(records.size(), false);
        // Each occurrence sees the replacement before it, so the replacer may vary it.
        bool asked = false;
        for (std::size_t k = 0; k < records.size(); ++k) {
            if (asked && records[k - 1].forall) {
                records[k].replacement = records[k - 1].replacement;
                records[k].forall = true;
                resolved[k] = true;
                continue;
            }
            if (k > 0) {
                records[k].replacement = records[k - 1].replacement;
            }
            records[k].forall = true;
            try {
                replacer(records[k]);
            } catch (...) {
                break;
            }
            asked = true;
            resolved[k] = true;
        }
        current = rebuild(current, records, resolved);
    }
    return current;
}

}  // namespace

std::string str_replace_multi(std::string_view text, std::span<const std::string_view> patterns,
                              const TStrReplaceProc& replacer, bool ignore_case, ReplacePass pass) {
    return pass == ReplacePass::single ? replace_single_pass(text, patterns, replacer, ignore_case)
                                       : replace_sequentially(text, patterns, replacer, ignore_case);
}

}  // namespace zorv
