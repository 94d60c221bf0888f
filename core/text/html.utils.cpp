#include "core/text/html.utils.hpp"

#include <vector>

#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

constexpr std::size_t max_name_length = 8;
constexpr char32_t max_code_point = 0x10FFFF;

/// The named references by name length, in table order.
const std::array<std::vector<const TCharEntity*>, max_name_length + 1>& buckets() {
    static const auto table = [] {
        std::array<std::vector<const TCharEntity*>, max_name_length + 1> result;
        for (const TCharEntity& entity : html_entities) {
            result[entity.name.size()].push_back(&entity);
        }
        return result;
    }();
    return table;
}

const TCharEntity& ampersand() {
    static const TCharEntity* const found = [] {
        for (const TCharEntity* entity : buckets()[3]) {
            if (entity->name == "amp") {
                return entity;
            }
        }
        return static_cast<const TCharEntity*>(nullptr);
    }();
    return *found;
}

/// What an undecodable reference gives in each mode.
std::optional<TCharEntity> refuse(std::size_t& position, std::size_t at, EHtmlDecodeMode mode,
                                  std::size_t stop_position, const char* message) {
    switch (mode) {
        case EHtmlDecodeMode::hdm_keep:
            position = at + 1;
            return ampersand();
        case EHtmlDecodeMode::hdm_raise:
            throw EHtmlException(message);
        case EHtmlDecodeMode::hdm_stop:
            break;
    }
    position = stop_position;
    return std::nullopt;
}

bool is_surrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDFFF;
}

/// Appends code points and code units, joining surrogate pairs; a lone surrogate becomes U+FFFD.
class Utf8Builder {
public:
    void add(char32_t c) {
        if (pending_ != 0) {
            if (c >= 0xDC00 && c <= 0xDFFF) {
                append_utf8(text_, 0x10000 + ((pending_ - 0xD800) << 10) + (c - 0xDC00));
                pending_ = 0;
                return;
            }
            flush();
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            pending_ = c;
        } else {
            append_utf8(text_, is_surrogate(c) ? replacement_character : c);
        }
    }
    void add(std::string_view bytes) {
        flush();
        text_ += bytes;
    }
    void add(char byte) { add(std::string_view(&byte, 1)); }
    std::string take() {
        flush();
        return std::move(text_);
    }

private:
    void flush() {
        if (pending_ != 0) {
            append_utf8(text_, replacement_character);
            pending_ = 0;
        }
    }

    std::string text_;
    char32_t pending_ = 0;
};

/// The code unit of the four hexadecimal digits at `at`, if they are there.
std::optional<char32_t> four_hex_digits(std::string_view text, std::size_t at) noexcept {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<char32_t>(digit);
    }
    return value;
}

std::optional<TCharEntity> decode_numeric(std::string_view name, std::size_t at, std::size_t& position,
                                          std::size_t after, EHtmlDecodeMode mode) {
    const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
    std::uint64_t value = 0;
    for (const char c : name.substr(hex ? 2 : 1)) {
        const int digit = hex ? hex_digit_value(c) : is_ascii_digit(c) ? c - '0' : -1;
        if (digit < 0) {
            if (mode != EHtmlDecodeMode::hdm_stop) {
                return refuse(position, at, mode, after,
                              hex ? "invalid character in hex entity" : "invalid character in decimal entity");
            }
            break;
        }
        // At most eight characters: the value cannot overflow.
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    if (value > max_code_point) {
        if (mode != EHtmlDecodeMode::hdm_stop) {
            return refuse(position, at, mode, after, "unreachable codepoint in hex entity");
        }
        value = replacement_character;
    }
    position = after;
    return TCharEntity{hex ? "hex" : "dec", static_cast<char32_t>(value), EXHTMLStandard::HTML_NONSTANDARD};
}

/// Replaces every match of `pattern` by what `replace` makes of it.
template <class Replace>
std::pair<std::string, int> replace_matches(std::string_view text, const Regex& pattern, Replace replace) {
    std::string result;
    int count = 0;
    std::size_t done = 0;
    for (const RegexMatch& match : pattern.search_all(text)) {
        result.append(text.substr(done, match.begin() - done));
        result += replace(match, count);
        done = match.end();
    }
    result.append(text.substr(done));
    return {std::move(result), count};
}

constexpr RegexOptions fragment_options = {RegexOption::multi_line, RegexOption::not_empty};

}  // namespace

std::optional<TCharEntity> decode_entity(std::string_view text, std::size_t& position, EHtmlDecodeMode mode) {
    const std::size_t at = position;
    if (at >= text.size() || text[at] != '&') {
        return std::nullopt;
    }
    std::size_t end = at + 2;
    while (end < text.size() && text[end] != ';' && text[end] != '\0' && end - at - 1 < max_name_length) {
        ++end;
    }
    const std::size_t text_end = std::min(text.find('\0', at), text.size());
    if (end >= text.size() || text[end] != ';' || at + 1 >= text_end) {
        return refuse(position, at, mode, text_end, "unterminated entity. \";\" expected");
    }
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (name.starts_with('#')) {
        return decode_numeric(name, at, position, end + 1, mode);
    }
    if (name.size() >= 2) {
        for (const TCharEntity* entity : buckets()[name.size()]) {
            if (entity->name == name) {
                position = end + 1;
                return *entity;
            }
        }
    }
    return refuse(position, at, mode, end + 1, "unknown entity");
}

Decoded<std::string> decode_entities(std::string_view text, EHtmlDecodeMode mode) {
    Utf8Builder out;
    bool valid = true;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            const char other = c == '\n' ? '\r' : '\n';
            i += i + 1 < text.size() && text[i + 1] == other ? 2 : 1;
            out.add('\n');
        } else if (c == '&') {
            const std::optional<TCharEntity> entity = decode_entity(text, i, mode);
            if (!entity) {
                valid = false;
                break;
            }
            out.add(entity->value);
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
            if (const std::optional<char32_t> unit = four_hex_digits(text, i + 2)) {
                out.add(*unit);
                i += 6;
            } else if (mode == EHtmlDecodeMode::hdm_keep) {
                out.add(c);
                ++i;
            } else {
                valid = false;
                break;
            }
        } else {
            out.add(c);
            ++i;
        }
    }
    return {out.take(), valid};
}

std::size_t unescape_u_sequences(std::string& text) {
    Utf8Builder out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::optional<char32_t> unit =
            text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' ? four_hex_digits(text, i + 2) : std::nullopt;
        if (unit) {
            out.add(*unit);
            i += 6;
        } else {
            out.add(text[i++]);
        }
    }
    text = out.take();
    return text.size();
}

std::pair<std::string, int> replace_links(std::string_view text, bool rewrite) {
    // Lazy, so that two links on a line stay two; the address stops before a closing quote.
    static const Regex link(R"re(<a[^>]+href="?([^ >"]+)"?>(.*?)<\/a>)re", fragment_options);
    return replace_matches(text, link, [&](const RegexMatch& match, int& count) {
        ++count;
        const std::string_view address = match.group(1);
        const std::string_view label = match.group(2);
        return rewrite && !label.empty() ? std::string(label) + "(" + std::string(address) + ")" : std::string(address);
    });
}

std::pair<std::string, int> replace_tags(std::string_view text, std::string_view tag, bool keep_inside) {
    const std::string name = Regex::escape(tag);
    const Regex element("<" + name + "[^>]+>(.*?)<\\/" + name + ">", fragment_options);
    return replace_matches(text, element, [&](const RegexMatch& match, int& count) {
        ++count;
        return keep_inside ? std::string(match.group(1)) : std::string();
    });
}

std::string replace_br(std::string_view text, std::string_view line_break) {
    static const Regex br(R"re(<br(?> \/)?>)re", {RegexOption::multi_line});
    return replace_matches(text, br, [&](const RegexMatch&, int&) { return std::string(line_break); }).first;
}

std::string html_to_text(std::string_view html, std::string_view line_break) {
    std::string text = replace_links(html, true).first;
    for (const std::string_view tag : {"meta", "link", "script", "style"}) {
        text = replace_tags(text, tag, false).first;
    }
    text = replace_tags(text, "title", true).first;
    text = decode_entities(text, EHtmlDecodeMode::hdm_keep).value;
    text = replace_br(text, line_break);
    return std::string(trim(text));
}

std::string wrap_in_tag(std::string_view content, std::string_view tag, std::span<const TKeyValue> attributes) {
    if (tag.empty()) {
        return std::string(content);
    }
    std::string result = "<" + std::string(tag);
    for (const TKeyValue& attribute : attributes) {
        result += " " + attribute.key + "=" + quote_text(attribute.value);
    }
    result += ">";
    result += content;
    result += "</" + std::string(tag.substr(0, tag.find(' '))) + ">";
    return result;
}

std::string wrap_in_div(std::string_view content, std::string_view id) {
    return (id.empty() ? std::string("<div>") : "<div id=" + quote_text(id) + ">") + std::string(content) + "</div>";
}

}  // namespace zorv
