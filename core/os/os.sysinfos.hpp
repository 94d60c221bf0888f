#pragma once

// Facts about the machine: its processes as /proc shows them, a 64-bit machine identifier that the online services
// know a machine by, the hardware UUID of the firmware and the computer's name.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace zorv {

struct TprocessInfo {
    /// The real argument vector joined with blanks; `Arguments` holds it as it is.
    std::string CommandLine;
    /// Local time, "YYYY-MM-DD HH:MM:SS".
    std::string CreationDate;
    /// Empty where the system doesn't show it (another user's process).
    std::string ExecutablePath;
    std::uint16_t ExecutionState = 0;
    std::uint32_t HandleCount = 0;
    /// The file name of the executable (never the 15-byte short name), else of argv[0].
    std::string Name;
    std::uint32_t Priority = 0;
    std::uint32_t ProcessId = 0;
    std::uint32_t ParentProcessID = 0;
    /// The state letter of the kernel ("R", "S", ...).
    std::string Status;
    std::uint32_t ThreadCount = 0;
    std::uint64_t VirtualSize = 0;
    std::uint64_t WorkingSetSize = 0;
    std::uint64_t PeakVirtualSize = 0;
    std::vector<std::string> Arguments;
    uid_t UserID = 0;
};

/// Every process, zombies left out, in the order of their ids.
[[nodiscard]] std::vector<TprocessInfo> get_process_list();
/// The arguments that a process was given, argv[0] first, each as it is (empty ones too); empty when they can't be
/// read.
[[nodiscard]] std::vector<std::string> process_arguments(pid_t pid);
/// This process's own arguments.
[[nodiscard]] std::vector<std::string> own_arguments();
/// One process, or nothing once it has gone or has become a zombie.
[[nodiscard]] std::optional<TprocessInfo> read_process_info(pid_t pid);
[[nodiscard]] bool find_process_info(const std::vector<TprocessInfo>& list, std::uint32_t pid, TprocessInfo& info);
/// The direct children, in list order.
[[nodiscard]] std::vector<TprocessInfo> get_child_processes(const std::vector<TprocessInfo>& list,
                                                            std::uint32_t parent_pid);

/// h := rotl(h, 5) xor each UTF-16 code unit but the last; "abc" gives 0xC42.
[[nodiscard]] std::uint64_t machine_id_hash(std::string_view text);
/// From the firmware; empty where only root may read it.
[[nodiscard]] std::string get_baseboard_serial();
/// "aa:bb:cc:dd:ee:ff" of the first network interface that is up, by name; empty without one.
[[nodiscard]] std::string get_first_mac_address();
/// Upper case, 0-9 and A-F only; empty where only root may read it.
[[nodiscard]] std::string get_product_uuid();
/// The hash of "{" + /etc/machine-id as 8-4-4-4-12 + "}", else of the baseboard serial, else of the MAC address.
[[nodiscard]] std::uint64_t get_computer_uid();
/// The 16 bytes of the first System Information structure (type 1) of an SMBIOS table, as 32 upper-case
/// hexadecimal digits; empty when the table holds none. Lengths are checked against the table.
[[nodiscard]] std::string smbios_uuid_of(ByteView table);
/// From /sys/firmware/dmi/tables/DMI, which only root reads; else `get_product_uuid`.
[[nodiscard]] std::string get_smbios_uuid();
/// At least 24 characters with an entropy of at least 1.5 bits each, so that place-holders are refused.
[[nodiscard]] bool get_hw_uuid(std::string& uuid);
/// The fully qualified host name; asks the resolver, so it may wait for the network: not on the main thread.
[[nodiscard]] std::string get_computer_name();

}  // namespace zorv
