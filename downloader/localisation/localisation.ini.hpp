#pragma once

// The INI files of earlier program generations: read, never written. The text is decoded by its byte-order mark,
// else as UTF-8 when it is valid, else in the file's own "code_page" (Windows-1252 without one).

#include <map>
#include <string>
#include <string_view>

namespace zorv {

/// Sections and their keys, both exact.
using TIniSections = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

[[nodiscard]] TIniSections parse_ini_text(std::string_view text);
/// Nothing readable gives no section.
[[nodiscard]] TIniSections read_legacy_ini(std::string_view file_name);
/// The value of `key` in `section`, as it stands; empty when either is missing.
[[nodiscard]] std::string ini_value(const TIniSections& ini, std::string_view section, std::string_view key);
/// A value in single quotes loses them, and a doubled quote inside stands for one.
[[nodiscard]] std::string unquote_ini_value(std::string_view value);

}  // namespace zorv
