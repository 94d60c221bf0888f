#pragma once

// The address patterns of the installed engine's site extractors, generated at build time.

#include <span>
#include <string_view>

namespace zorv {

/// The engine's own patterns, the catch-all one left out; empty when the build found no engine package.
[[nodiscard]] std::span<const std::string_view> extractor_patterns();

/// True when one of the patterns matches the start of `url` (as the engine matches them). The patterns are compiled
/// on the first call; one that PCRE2 refuses is skipped. Never raises.
[[nodiscard]] bool url_has_extractor(std::string_view url) noexcept;

}  // namespace zorv
