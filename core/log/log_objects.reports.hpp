#pragma once

// The facts behind the memory and start-up reports, read from the system.

#include <cstdint>
#include <optional>
#include <string>

namespace zorv {

/// Sizes in bytes. Physical memory is /proc/meminfo's total and available; virtual memory is the address-space limit
/// (2^47 when unlimited) and what the process leaves of it; "memory" adds the swap space. Without `extended` only
/// the first five facts are known (from sysinfo).
struct TMemoryStatus {
    bool extended = false;
    std::uint64_t total_physical = 0;
    std::uint64_t available_physical = 0;
    std::uint32_t memory_load = 0;  ///< percent of physical memory in use
    std::uint64_t total_virtual = 0;
    std::uint64_t available_virtual = 0;
    std::uint64_t total_memory = 0;
    std::uint64_t available_memory = 0;
};

[[nodiscard]] std::optional<TMemoryStatus> read_memory_status();
/// "%1.2g Mb." below one MiB, else the whole number of MiB: 8 GiB is "8192 Mb.".
[[nodiscard]] std::string memory_size_text(std::uint64_t bytes);

}  // namespace zorv
