#pragma once

// The expressions that mark a page as holding a player: the embedded players of outside services that the installed
// engine knows (generated at build time), a few of our own, then the generic video and audio elements and player
// set-ups, in that order.

#include <span>
#include <string_view>
#include <vector>

#include "core/base/regex.hpp"

namespace zorv {

/// The expressions' source texts.
[[nodiscard]] std::span<const std::string_view> embed_pattern_texts();

/// The expressions, compiled on the first call (a text that PCRE2 refuses is left out). Case-sensitive unless an
/// expression says otherwise.
[[nodiscard]] const std::vector<Regex>& embed_patterns();

/// Whether `page` holds a match of any embed expression. Bytes that are no valid UTF-8 are matched as they are.
[[nodiscard]] bool page_has_player(std::string_view page);

}  // namespace zorv
