#pragma once

// What the classifier and the dig interpreter share inside the radar.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "downloader/radar/radar.interfaces.records.hpp"

namespace zorv {

/// "Range" in any letter case.
[[nodiscard]] bool is_range_header(std::string_view name) noexcept;

/// An http or https address, or the "zorv://dzr:" form: the only ones that page content may hand over.
[[nodiscard]] bool is_handed_over_address(std::string_view url) noexcept;

/// The address up to its first "?"; the whole address when it has none or begins with one.
[[nodiscard]] std::string address_without_query(std::string_view url);

/// Whether a non-empty entry occurs in the address: one without "/" in its host, one with "/" in its host and
/// path together.
[[nodiscard]] bool address_matches_any(std::string_view url, const std::vector<std::string>& entries);

/// Appends an item when its address may be handed over.
void add_item(TRadarFindings& findings, std::string url, std::string content_type, TRadarHeaders headers);

}  // namespace zorv
