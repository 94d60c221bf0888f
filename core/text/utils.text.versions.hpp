#pragma once

// Ordering of version texts such as "4.2.1", "2024.03.10", "1.0-beta" or "6.2 rc".

#include <string_view>

namespace zorv {

/// Negative when `a` is the older, 0 when they are equal, positive when `a` is the newer; never fails.
///
/// The texts are cut at space, TAB, LF, CR, ".", ",", ":", "/", "_" and "-", and empty parts are dropped. Parts compare
/// position by position, a missing part counting as "0": as numbers when both are, else as ASCII text without regard
/// to case. A part that first occurs in "privatealphabetarcrelease" where one of its words begins stands for that
/// word's number: private -5, alpha -4, beta -3, rc 0, release 1. So "1.0-rc" equals "1.0", "1.0-b" equals "1.0-beta",
/// and "1.0-beta2" is newer than "1.0".
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b) noexcept;

}  // namespace zorv
