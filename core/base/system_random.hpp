#pragma once

#include <cstddef>
#include <span>

namespace zorv {

/// Fills `buffer` from the kernel's generator, good for keys. Raises when that fails; there is no weaker fallback.
void fill_system_random(std::span<std::byte> buffer);

}  // namespace zorv
