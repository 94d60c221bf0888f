#pragma once

// What the processor is and which of its instruction sets the system may use. The process-wide record is filled on
// first use and never changes afterwards; every thread may read it. An instruction set whose register state the
// kernel has not enabled counts as absent for AVX and AVX-512, and the dispatch bits never choose a routine that
// would need such state.

#include <array>
#include <cstdint>
#include <string>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

// The ordinals are the bit numbers of `TCPUInfo::sse`; bit 7 is never set.
ZORV_ENUM(ESseFeature, std::uint8_t, "cpu_info", sf_sse, sf_sse2, sf_sse3, sf_ssse3, sf_sse41, sf_sse42, sf_sse4a,
          sf_reserved, sf_avx, sf_avx2, sf_bmi1, sf_bmi2);
using TSseFeatures = EnumSet<ESseFeature, std::uint16_t>;

ZORV_ENUM(EAvx512Feature, std::uint8_t, "cpu_info", avx512_f, avx512_dq, avx512_ifma, avx512_pf, avx512_er, avx512_cd,
          avx512_bw, avx512_vl, avx512_vbmi);
using TAvx512Features = EnumSet<EAvx512Feature, std::uint16_t>;

ZORV_ENUM(ECpuVendor, std::uint8_t, "cpu_info", cv_unknown, cv_intel, cv_amd, cv_via, cv_cyrix, cv_transmeta);

struct TCpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    friend bool operator==(const TCpuidRegisters&, const TCpuidRegisters&) = default;
};

struct TCpuClock {
    std::int64_t mhz = 0;
    /// `mhz` with its last two digits moved to the nearest of 0, 20, 33, 50, 60, 66, 80, 90 and 100.
    std::int64_t normalised_mhz = 0;
    std::int64_t total_ticks = 0;         ///< time-stamp ticks counted while measuring
    std::int64_t total_microseconds = 0;  ///< how long the measurement counted
};

struct TCacheLevel {
    std::uint32_t size_kib = 0;
    std::uint16_t line_size = 0;
    std::uint16_t associativity = 0;  ///< ways, or the maker's associativity code where only that is given
};

/// Fields that a leaf does not give stay 0 (the processor counts 1).
struct TCPUInfo {
    bool cpuid_available = false;
    bool prefetchwt1 = false, rdseed = false, sha = false;
    bool aes = false, mmx = false, cmov = false, ex_mmx = false, amd_3dnow = false, ex_3dnow = false;
    TSseFeatures sse;
    TAvx512Features avx512;
    bool tbm = false, xop = false, fma3 = false, fma4 = false;
    bool amd_ext_bit18 = false;  ///< extended leaf ECX bit 18
    bool lzcnt = false;
    bool filled = false;
    bool long_mode = false, no_execute = false;
    bool ext_cache_info = false, ext_leaves = false;

    std::uint8_t processor_type = 0;
    std::uint16_t family = 0, model = 0;
    std::uint8_t stepping = 0;
    std::uint32_t leaf1_edx = 0;

    TCpuClock clock;

    TCacheLevel l1_data, l1_instruction, l2, l3;
    std::uint16_t l3_sets = 0;

    std::uint16_t logical_per_package = 1;
    std::uint16_t cores_per_package = 1;
    bool hyper_threading = false;

    /// The first 64 processors; the counts cover all of them.
    std::uint64_t process_affinity = 0, system_affinity = 0;
    std::uint32_t process_processors = 1, system_processors = 1;

    std::uint64_t xcr0 = 0;

    ECpuVendor vendor = ECpuVendor::cv_unknown;
    std::string vendor_id;    ///< the 12 characters of leaf 0
    std::string vendor_name;  ///< "Intel", "AMD", ... or "Unknown"
    std::string brand;        ///< without the blanks that pad it

    std::array<TCpuidRegisters, 8> cache_leaves{};  ///< leaf 4, until the first without a cache
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf1_ebx = 0;
    TCpuidRegisters leaf2, ext5, ext6, ext7, ext8;
    std::uint32_t ext1_ecx = 0, ext1_edx = 0;
    std::array<TCpuidRegisters, 8> maker_leaves{};  ///< Via's 0xC0000001, Transmeta's 0x80860000...
};

namespace cpu_info {

/// Where detection reads the processor: the instructions themselves, or a table in tests.
struct TCpuidSource {
    TCpuidRegisters (*cpuid)(std::uint32_t leaf, std::uint32_t sub_leaf);
    std::uint64_t (*read_xcr)(std::uint32_t number);
};

[[nodiscard]] TCpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t sub_leaf = 0) noexcept;
/// Only when leaf 1 reports OSXSAVE; otherwise the instruction faults.
[[nodiscard]] std::uint64_t read_xcr(std::uint32_t number) noexcept;
[[nodiscard]] std::uint64_t read_tsc() noexcept;
/// The counter's low half XOR its high half.
[[nodiscard]] std::uint32_t read_tsc_folded() noexcept;

/// Reads the leaves into a cleared record: identity, features, caches. Measures nothing.
[[nodiscard]] TCPUInfo decode_cpuid(const TCpuidSource& source);
/// Everything: the leaves, then the clock (about 2 ms) and the processors this process may run on.
[[nodiscard]] TCPUInfo fill_cpu_record();

/// The clock's whole MHz with its last two digits moved to the nearest step; ties go up.
[[nodiscard]] std::int64_t normalise_mhz(std::int64_t mhz) noexcept;

/// "MMX,sse,sse2,...": the present features in a fixed order.
[[nodiscard]] std::string features_text(const TCPUInfo& record);

[[nodiscard]] bool ssse3_slow(const TCPUInfo& record) noexcept;
[[nodiscard]] bool sse2_slow(const TCPUInfo& record) noexcept;
[[nodiscard]] bool sse2_fast(const TCPUInfo& record) noexcept;
[[nodiscard]] bool avx_fast(const TCPUInfo& record) noexcept;
[[nodiscard]] bool prefer_ssse3(const TCPUInfo& record) noexcept;
[[nodiscard]] bool is_early_core2(const TCPUInfo& record) noexcept;
[[nodiscard]] bool is_intel_atom(const TCPUInfo& record) noexcept;
[[nodiscard]] bool is_amd_family14h(const TCPUInfo& record) noexcept;
/// AVX-512 F, with the kernel saving the SSE, AVX, mask and upper ZMM registers (XCR0 bits 1, 2, 5, 6 and 7).
[[nodiscard]] bool os_avx512_enabled(const TCPUInfo& record) noexcept;

// The dispatch bits.
inline constexpr std::uint64_t dispatch_cmov = 0x1;
inline constexpr std::uint64_t dispatch_mmx = 0x2;
inline constexpr std::uint64_t dispatch_ex_mmx = 0x4;
inline constexpr std::uint64_t dispatch_sse = 0x8;
inline constexpr std::uint64_t dispatch_sse2 = 0x10;
inline constexpr std::uint64_t dispatch_sse3 = 0x20;
inline constexpr std::uint64_t dispatch_ssse3 = 0x40;
inline constexpr std::uint64_t dispatch_sse41 = 0x80;
inline constexpr std::uint64_t dispatch_sse42 = 0x100;
inline constexpr std::uint64_t dispatch_lzcnt = 0x200;
inline constexpr std::uint64_t dispatch_avx = 0x400;
inline constexpr std::uint64_t dispatch_xop = 0x800;
inline constexpr std::uint64_t dispatch_fma4 = 0x1000;
inline constexpr std::uint64_t dispatch_avx2 = 0x2000;  ///< only with the AVX register state enabled
inline constexpr std::uint64_t dispatch_fma3 = 0x4000;
inline constexpr std::uint64_t dispatch_bmi1 = 0x8000;
inline constexpr std::uint64_t dispatch_bmi2 = 0x10000;
inline constexpr std::uint64_t dispatch_l1_line_32 = 0x20000;
inline constexpr std::uint64_t dispatch_l1_line_64 = 0x40000;
inline constexpr std::uint64_t dispatch_sse2_slow = 0x80000;
inline constexpr std::uint64_t dispatch_prefer_ssse3 = 0x100000;
inline constexpr std::uint64_t dispatch_early_core2 = 0x200000;
inline constexpr std::uint64_t dispatch_intel_atom = 0x1000000 | 0x2000000;
inline constexpr std::uint64_t dispatch_amd_family14h = 0x4000000;
inline constexpr std::uint64_t dispatch_sse2_fast = 0x8000000;
inline constexpr std::uint64_t dispatch_avx_fast = 0x10000000;
inline constexpr std::uint64_t dispatch_avx512 = 0x20000000;
inline constexpr std::uint64_t dispatch_avx512_bw = 0x40000000;

[[nodiscard]] std::uint64_t dispatch_bits_of(const TCPUInfo& record) noexcept;

// Leaf-4 cache descriptors.
[[nodiscard]] constexpr std::uint32_t cache_type(const TCpuidRegisters& leaf) noexcept {
    return leaf.eax & 0x1F;  // 0 none, 1 data, 2 instruction, 3 unified
}
[[nodiscard]] constexpr std::uint32_t cache_level(const TCpuidRegisters& leaf) noexcept {
    return (leaf.eax >> 5) & 0x3;
}
[[nodiscard]] constexpr std::uint32_t cache_line_size(const TCpuidRegisters& leaf) noexcept {
    return (leaf.ebx & 0xFFF) + 1;
}
[[nodiscard]] constexpr std::uint32_t cache_partitions(const TCpuidRegisters& leaf) noexcept {
    return ((leaf.ebx >> 12) & 0x3FF) + 1;
}
[[nodiscard]] constexpr std::uint32_t cache_ways(const TCpuidRegisters& leaf) noexcept {
    return (leaf.ebx >> 22) + 1;
}
[[nodiscard]] constexpr std::uint64_t cache_sets(const TCpuidRegisters& leaf) noexcept {
    return std::uint64_t{leaf.ecx} + 1;
}
/// In bytes.
[[nodiscard]] constexpr std::uint64_t cache_size(const TCpuidRegisters& leaf) noexcept {
    return cache_ways(leaf) * cache_partitions(leaf) * cache_line_size(leaf) * cache_sets(leaf);
}

/// The process-wide record and its dispatch bits.
[[nodiscard]] const TCPUInfo& record();
[[nodiscard]] std::uint64_t dispatch_bits();

// Shorthands on the process-wide record, for code that picks a routine once.
[[nodiscard]] TSseFeatures features();
[[nodiscard]] bool ssse3_slow();
/// AMD's XOP; false on every other maker's processor.
[[nodiscard]] bool has_xop();

}  // namespace cpu_info
}  // namespace zorv
