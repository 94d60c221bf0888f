#pragma once

// HTML character references and backslash-u escapes, small HTML fragments as plain text, and tags for dialog texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/exception.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {

/// The standard that introduced a named reference.
enum class EXHTMLStandard : std::uint8_t { XML_1, HTML_2_0, HTML_3_2, HTML_4_0, HTML_5_0, HTML_NONSTANDARD };

struct TCharEntity {
    /// 2 to 8 ASCII characters, case-sensitive; "hex" or "dec" for a numeric reference.
    std::string_view name;
    char32_t value = 0;
    EXHTMLStandard Standard = EXHTMLStandard::HTML_NONSTANDARD;
};

/// HTML 4.01's 252 named references, then "apos" and "vellip".
extern const std::array<TCharEntity, 254> html_entities;

/// What a decoder does with a reference that it cannot decode.
enum class EHtmlDecodeMode : std::uint8_t {
    hdm_stop,   ///< ends decoding and answers false
    hdm_keep,   ///< keeps the "&" or the backslash as a character and goes on
    hdm_raise,  ///< raises `EHtmlException`
};

ZORV_EXCEPTION(EHtmlException, Exception);

/// Decodes the reference at `position`, which holds "&", and moves `position` past what it used. Numeric references
/// give code points up to U+10FFFF, a surrogate as it stands. Nothing (false) when decoding must stop; in `hdm_keep`
/// what cannot be decoded gives the "&" entity one character on.
[[nodiscard]] std::optional<TCharEntity> decode_entity(std::string_view text, std::size_t& position,
                                                       EHtmlDecodeMode mode);

/// Decodes the references and backslash-u escapes of `text` up to its end or a zero character, joining escaped
/// surrogate pairs (a lone surrogate becomes U+FFFD), and turns LF, CR, CR LF and LF CR into LF. Invalid when decoding
/// stopped; `value` then holds what was decoded before.
[[nodiscard]] Decoded<std::string> decode_entities(std::string_view text, EHtmlDecodeMode mode);
[[nodiscard]] inline Decoded<std::string> decode_entities_range(std::string_view range, EHtmlDecodeMode mode) {
    return decode_entities(range, mode);
}

/// Replaces each backslash, "u" and four hexadecimal digits by that character, joining surrogate pairs; any other
/// backslash stays. Returns the new length.
std::size_t unescape_u_sequences(std::string& text);

/// Links become their text and address, as "text(address)", or the address alone when the text is empty or
/// `rewrite` is off. Returns the text and the number of links replaced.
[[nodiscard]] std::pair<std::string, int> replace_links(std::string_view text, bool rewrite);
/// Elements `tag` whose opening tag has attributes become their inner text, or nothing.
[[nodiscard]] std::pair<std::string, int> replace_tags(std::string_view text, std::string_view tag, bool keep_inside);
/// "<br>" and "<br />" become `line_break`.
[[nodiscard]] std::string replace_br(std::string_view text, std::string_view line_break);

/// A small HTML fragment as plain text: links rewritten, meta, link, script and style elements dropped, titles kept,
/// references decoded (what is no reference stays), "<br>" as `line_break`, and blanks trimmed at both ends.
[[nodiscard]] std::string html_to_text(std::string_view html, std::string_view line_break = "\n");

struct TKeyValue {
    std::string key;
    std::string value;
};

/// "<TAG KEY="VALUE"...>CONTENT</NAME>", NAME being `tag` up to its first space; `content` alone for an empty tag.
[[nodiscard]] std::string wrap_in_tag(std::string_view content, std::string_view tag,
                                      std::span<const TKeyValue> attributes = {});
/// "<div id="ID">CONTENT</div>", or without the id when it is empty.
[[nodiscard]] std::string wrap_in_div(std::string_view content, std::string_view id = {});

}  // namespace zorv
