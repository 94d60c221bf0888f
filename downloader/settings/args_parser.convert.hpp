#pragma once

// The element types of the lists that list arguments collect.

#include <cstdint>
#include <vector>

#include "core/base/type_registry.hpp"

namespace zorv {

/// The list of Booleans, one byte each (0 or 1): a bit vector has no elements that a type description can reach.
using TArgBoolList = std::vector<std::uint8_t>;

}  // namespace zorv
