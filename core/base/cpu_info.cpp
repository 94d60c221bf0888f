#include "core/base/cpu_info.hpp"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/strings.hpp"
#include "core/base/utils.bitstream.hpp"
#include "core/base/utils.highres_time.hpp"

namespace zorv::cpu_info {
namespace {

using enum ESseFeature;
using enum EAvx512Feature;

constexpr std::uint32_t ext_base = 0x80000000;

[[nodiscard]] constexpr bool bit(std::uint32_t word, unsigned number) noexcept {
    return ((word >> number) & 1U) != 0;
}
// The registers are read on x86 only, whose words are little-endian, as the bit reader takes its bytes.
[[nodiscard]] std::uint32_t bits(std::uint32_t word, unsigned low, unsigned count) noexcept {
    return read_bits(std::as_bytes(std::span(&word, 1)), low, count);
}

// Intel's published leaf-2 descriptors, cache rows only: the TLB and prefetch rows say nothing that is used here.
enum class CacheKind : std::uint8_t { l1_instruction, l1_data, l2, l3 };
struct CacheDescriptor {
    std::uint8_t code;
    CacheKind kind;
    std::uint32_t size_kib;
    std::uint8_t ways;
    std::uint8_t line_size;
};
constexpr CacheDescriptor cache_descriptors[] = {
    {0x06, CacheKind::l1_instruction, 8, 4, 32},
    {0x08, CacheKind::l1_instruction, 16, 4, 32},
    {0x09, CacheKind::l1_instruction, 32, 4, 64},
    {0x0A, CacheKind::l1_data, 8, 2, 32},
    {0x0C, CacheKind::l1_data, 16, 4, 32},
    {0x0D, CacheKind::l1_data, 16, 4, 64},
    {0x0E, CacheKind::l1_data, 24, 6, 64},
    {0x1D, CacheKind::l2, 128, 2, 64},
    {0x21, CacheKind::l2, 256, 8, 64},
    {0x22, CacheKind::l3, 512, 4, 64},
    {0x23, CacheKind::l3, 1024, 8, 64},
    {0x24, CacheKind::l2, 1024, 16, 64},
    {0x25, CacheKind::l3, 2048, 8, 64},
    {0x29, CacheKind::l3, 4096, 8, 64},
    {0x2C, CacheKind::l1_data, 32, 8, 64},
    {0x30, CacheKind::l1_instruction, 32, 8, 64},
    {0x39, CacheKind::l2, 128, 4, 64},
    {0x3A, CacheKind::l2, 192, 6, 64},
    {0x3B, CacheKind::l2, 128, 2, 64},
    {0x3C, CacheKind::l2, 256, 4, 64},
    {0x3D, CacheKind::l2, 384, 6, 64},
    {0x3E, CacheKind::l2, 512, 4, 64},
    {0x41, CacheKind::l2, 128, 4, 32},
    {0x42, CacheKind::l2, 256, 4, 32},
    {0x43, CacheKind::l2, 512, 4, 32},
    {0x44, CacheKind::l2, 1024, 4, 32},
    {0x45, CacheKind::l2, 2048, 4, 32},
    {0x46, CacheKind::l3, 4096, 4, 64},
    {0x47, CacheKind::l3, 8192, 8, 64},
    {0x48, CacheKind::l2, 3072, 12, 64},
    {0x49, CacheKind::l2, 4096, 16, 64},
    {0x4A, CacheKind::l3, 6144, 12, 64},
    {0x4B, CacheKind::l3, 8192, 16, 64},
    {0x4C, CacheKind::l3, 12288, 12, 64},
    {0x4D, CacheKind::l3, 16384, 16, 64},
    {0x4E, CacheKind::l2, 6144, 24, 64},
    {0x60, CacheKind::l1_data, 16, 8, 64},
    {0x66, CacheKind::l1_data, 8, 4, 64},
    {0x67, CacheKind::l1_data, 16, 4, 64},
    {0x68, CacheKind::l1_data, 32, 4, 64},
    {0x78, CacheKind::l2, 1024, 4, 64},
    {0x79, CacheKind::l2, 128, 8, 64},
    {0x7A, CacheKind::l2, 256, 8, 64},
    {0x7B, CacheKind::l2, 512, 8, 64},
    {0x7C, CacheKind::l2, 1024, 8, 64},
    {0x7D, CacheKind::l2, 2048, 8, 64},
    {0x7F, CacheKind::l2, 512, 2, 64},
    {0x80, CacheKind::l2, 512, 8, 64},
    {0x82, CacheKind::l2, 256, 8, 32},
    {0x83, CacheKind::l2, 512, 8, 32},
    {0x84, CacheKind::l2, 1024, 8, 32},
    {0x85, CacheKind::l2, 2048, 8, 32},
    {0x86, CacheKind::l2, 512, 4, 64},
    {0x87, CacheKind::l2, 1024, 8, 64},
    {0xD0, CacheKind::l3, 512, 4, 64},
    {0xD1, CacheKind::l3, 1024, 4, 64},
    {0xD2, CacheKind::l3, 2048, 4, 64},
    {0xD6, CacheKind::l3, 1024, 8, 64},
    {0xD7, CacheKind::l3, 2048, 8, 64},
    {0xD8, CacheKind::l3, 4096, 8, 64},
    {0xDC, CacheKind::l3, 1536, 12, 64},
    {0xDD, CacheKind::l3, 3072, 12, 64},
    {0xDE, CacheKind::l3, 6144, 12, 64},
    {0xE2, CacheKind::l3, 2048, 16, 64},
    {0xE3, CacheKind::l3, 4096, 16, 64},
    {0xE4, CacheKind::l3, 8192, 16, 64},
    {0xEA, CacheKind::l3, 12288, 24, 64},
    {0xEB, CacheKind::l3, 18432, 24, 64},
    {0xEC, CacheKind::l3, 24576, 24, 64},
};

class Decoder {
public:
    explicit Decoder(const TCpuidSource& source) : source_(source) {}

    TCPUInfo run() {
        record_.cpuid_available = true;  // every x86-64 processor has it
        const TCpuidRegisters leaf0 = read(0);
        max_leaf_ = leaf0.eax;
        for (const std::uint32_t word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) {
            for (unsigned shift = 0; shift < 32; shift += 8) {
                record_.vendor_id += static_cast<char>((word >> shift) & 0xFF);
            }
        }
        max_ext_ = read(ext_base).eax;
        if (max_ext_ < ext_base || max_ext_ > ext_base + 0xFFFF) {
            max_ext_ = 0;
        }
        constexpr std::pair<std::string_view, ECpuVendor> vendors[] = {{"GenuineIntel", ECpuVendor::cv_intel},
                                                                       {"AuthenticAMD", ECpuVendor::cv_amd},
                                                                       {"CyrixInstead", ECpuVendor::cv_cyrix},
                                                                       {"CentaurHauls", ECpuVendor::cv_via},
                                                                       {"GenuineTMx86", ECpuVendor::cv_transmeta}};
        const auto* found =
            std::ranges::find(vendors, record_.vendor_id, &std::pair<std::string_view, ECpuVendor>::first);
        switch (found == std::end(vendors) ? ECpuVendor::cv_unknown : found->second) {
            case ECpuVendor::cv_intel:
                intel();
                break;
            case ECpuVendor::cv_amd:
                amd();
                break;
            case ECpuVendor::cv_via:
                via();
                break;
            case ECpuVendor::cv_cyrix:
                other(ECpuVendor::cv_cyrix, "Cyrix");
                break;
            case ECpuVendor::cv_transmeta:
                other(ECpuVendor::cv_transmeta, "Transmeta");
                break;
            case ECpuVendor::cv_unknown:
                leaf1(false);
                break;
        }
        if (record_.vendor == ECpuVendor::cv_unknown) {
            record_.vendor_name = "Unknown";
            record_.brand = "Unknown";
        }
        record_.filled = true;
        return record_;
    }

private:
    TCpuidRegisters read(std::uint32_t leaf, std::uint32_t sub_leaf = 0) const { return source_.cpuid(leaf, sub_leaf); }
    bool has_ext(std::uint32_t leaf) const { return max_ext_ >= leaf; }

    void set_identity(std::uint32_t eax) {
        record_.processor_type = static_cast<std::uint8_t>(bits(eax, 12, 2));
        const std::uint32_t base_family = bits(eax, 8, 4);
        record_.family = static_cast<std::uint16_t>(base_family == 15 ? 15 + bits(eax, 20, 8) : base_family);
        record_.model = static_cast<std::uint16_t>(bits(eax, 4, 4) + 16 * bits(eax, 16, 4));
        record_.stepping = static_cast<std::uint8_t>(bits(eax, 0, 4));
    }

    void leaf1(bool full) {
        const TCpuidRegisters leaf = read(1);
        set_identity(leaf.eax);
        record_.leaf1_edx = leaf.edx;
        if (full) {
            record_.leaf1_ecx = leaf.ecx;
            record_.leaf1_ebx = leaf.ebx;
            record_.hyper_threading = bit(leaf.edx, 28);
            if (record_.hyper_threading) {
                record_.logical_per_package = static_cast<std::uint16_t>(std::max(1U, bits(leaf.ebx, 16, 8)));
            }
        }
        if (max_leaf_ > 1) {
            record_.leaf2 = read(2);
            record_.ext_cache_info = true;
        }
    }

    void brand() {
        if (!has_ext(ext_base + 4)) {
            return;
        }
        std::string text;
        for (std::uint32_t leaf = ext_base + 2; leaf <= ext_base + 4; ++leaf) {
            const TCpuidRegisters r = read(leaf);
            for (const std::uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
                for (unsigned shift = 0; shift < 32; shift += 8) {
                    text += static_cast<char>((word >> shift) & 0xFF);
                }
            }
        }
        record_.brand = std::string(trim(std::string_view(text).substr(0, text.find('\0'))));
    }

    void extended_words() {
        record_.ext_leaves = true;
        const TCpuidRegisters ext1 = read(ext_base + 1);
        record_.ext1_ecx = ext1.ecx;
        record_.ext1_edx = ext1.edx;
        record_.lzcnt = bit(ext1.ecx, 5);
    }

    void common_sse() {
        const std::uint32_t ecx = record_.leaf1_ecx;
        const std::uint32_t edx = record_.leaf1_edx;
        record_.aes = bit(ecx, 25);
        record_.mmx = bit(edx, 23);
        record_.cmov = bit(edx, 15);
        record_.sse.set(sf_sse, bit(edx, 25));
        record_.sse.set(sf_sse2, bit(edx, 26));
        record_.sse.set(sf_sse3, bit(ecx, 0));
        record_.sse.set(sf_ssse3, bit(ecx, 9));
    }

    // The AVX register state must be enabled by the kernel before any VEX instruction may run.
    void avx_state() {
        if (bit(record_.leaf1_ecx, 27)) {
            record_.xcr0 = source_.read_xcr(0);
        }
        record_.sse.set(sf_avx, bit(record_.leaf1_ecx, 27) && (record_.xcr0 & 0x6) == 0x6);
    }

    void intel_caches() {
        if (max_leaf_ > 3) {
            for (std::size_t index = 0; index < record_.cache_leaves.size(); ++index) {
                const TCpuidRegisters leaf = read(4, static_cast<std::uint32_t>(index));
                if (cache_type(leaf) == 0) {
                    break;
                }
                record_.cache_leaves[index] = leaf;
                if (index == 0) {
                    record_.cores_per_package = static_cast<std::uint16_t>(bits(leaf.eax, 26, 6) + 1);
                }
                TCacheLevel level{static_cast<std::uint32_t>(cache_size(leaf) / 1024),
                                  static_cast<std::uint16_t>(cache_line_size(leaf)),
                                  static_cast<std::uint16_t>(cache_ways(leaf))};
                switch (cache_level(leaf)) {
                    case 1:
                        (cache_type(leaf) == 2 ? record_.l1_instruction : record_.l1_data) = level;
                        break;
                    case 2:
                        record_.l2 = level;
                        break;
                    case 3:
                        record_.l3 = level;
                        record_.l3_sets = static_cast<std::uint16_t>(cache_sets(leaf));
                        break;
                    default:
                        break;
                }
            }
        }
    }

    void intel_descriptor_caches() {
        bool l2_from_leaf = false;
        if (record_.ext6.ecx != 0) {
            record_.l2 = {bits(record_.ext6.ecx, 16, 16), static_cast<std::uint16_t>(bits(record_.ext6.ecx, 0, 8)),
                          static_cast<std::uint16_t>(bits(record_.ext6.ecx, 12, 4))};
            l2_from_leaf = true;
        }
        const TCpuidRegisters& leaf = record_.leaf2;
        std::vector<std::uint8_t> codes;
        for (const std::uint32_t word : {leaf.eax, leaf.ebx, leaf.ecx, leaf.edx}) {
            if (bit(word, 31)) {
                continue;  // holds no descriptors
            }
            for (unsigned shift = 0; shift < 32; shift += 8) {
                codes.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        if (!bit(leaf.eax, 31) && !codes.empty()) {
            codes.erase(codes.begin());  // the low byte of EAX is the number of reads, not a descriptor
        }
        for (const std::uint8_t code : codes) {
            const auto* row = std::ranges::find(cache_descriptors, code, &CacheDescriptor::code);
            if (code == 0 || row == std::end(cache_descriptors)) {
                continue;
            }
            auto add = [&](TCacheLevel& level) {
                level.size_kib += row->size_kib;
                level.line_size = row->line_size;
                level.associativity = row->ways;
            };
            switch (row->kind) {
                case CacheKind::l1_instruction:
                    add(record_.l1_instruction);
                    break;
                case CacheKind::l1_data:
                    add(record_.l1_data);
                    break;
                case CacheKind::l2:
                    if (!l2_from_leaf) {
                        add(record_.l2);
                    }
                    break;
                case CacheKind::l3:
                    add(record_.l3);
                    record_.l3_sets =
                        static_cast<std::uint16_t>(std::uint64_t{row->size_kib} * 1024 / (row->ways * row->line_size));
                    break;
            }
        }
    }

    void intel() {
        record_.vendor = ECpuVendor::cv_intel;
        record_.vendor_name = "Intel";
        leaf1(true);
        intel_caches();
        if (has_ext(ext_base + 1)) {
            extended_words();
        }
        brand();
        if (has_ext(ext_base + 6)) {
            record_.ext6 = read(ext_base + 6);
        }
        if (has_ext(ext_base + 8)) {
            record_.ext8 = read(ext_base + 8);
        }
        if (record_.ext_cache_info && record_.l1_data.size_kib == 0) {
            intel_descriptor_caches();
        }
        common_sse();
        const std::uint32_t ecx = record_.leaf1_ecx;
        record_.sse.set(sf_sse41, bit(ecx, 19));
        record_.sse.set(sf_sse42, bit(ecx, 20));
        record_.fma3 = bit(ecx, 12);
        if (bit(ecx, 28)) {
            avx_state();
            if (max_leaf_ > 6) {
                const TCpuidRegisters leaf7 = read(7);
                record_.sse.set(sf_avx2, bit(leaf7.ebx, 5));
                record_.sse.set(sf_bmi1, bit(leaf7.ebx, 3));
                record_.sse.set(sf_bmi2, bit(leaf7.ebx, 8));
                constexpr std::pair<EAvx512Feature, unsigned> ebx_bits[] = {
                    {avx512_f, 16},  {avx512_dq, 17}, {avx512_ifma, 21}, {avx512_pf, 26},
                    {avx512_er, 27}, {avx512_cd, 28}, {avx512_bw, 30},   {avx512_vl, 31}};
                for (const auto& [feature, number] : ebx_bits) {
                    record_.avx512.set(feature, bit(leaf7.ebx, number));
                }
                record_.avx512.set(avx512_vbmi, bit(leaf7.ecx, 1));
                record_.prefetchwt1 = bit(leaf7.ecx, 0);
                record_.rdseed = bit(leaf7.ebx, 18);
                record_.sha = bit(leaf7.ebx, 29);
            }
        }
        if (record_.ext_leaves) {
            record_.long_mode = bit(record_.ext1_edx, 29);
            record_.no_execute = bit(record_.ext1_edx, 20);
        }
    }

    static TCacheLevel amd_l1(std::uint32_t word) {
        return {bits(word, 24, 8), static_cast<std::uint16_t>(bits(word, 0, 8)),
                static_cast<std::uint16_t>(bits(word, 16, 8))};
    }

    void amd() {
        record_.vendor = ECpuVendor::cv_amd;
        record_.vendor_name = "AMD";
        const TCpuidRegisters leaf = read(1);
        record_.leaf1_ecx = leaf.ecx;
        record_.leaf1_ebx = leaf.ebx;
        if (max_ext_ <= ext_base) {
            leaf1(true);
        } else {
            record_.leaf1_edx = leaf.edx;
            record_.processor_type = static_cast<std::uint8_t>(bits(leaf.eax, 12, 2));
            record_.hyper_threading = bit(leaf.edx, 28);
            if (record_.hyper_threading) {
                record_.logical_per_package = static_cast<std::uint16_t>(std::max(1U, bits(leaf.ebx, 16, 8)));
            }
            extended_words();
            set_identity(read(ext_base + 1).eax);
            brand();
            ext_caches();
            if (has_ext(ext_base + 6)) {
                const std::uint32_t ecx = record_.ext6.ecx;
                const std::uint32_t edx = record_.ext6.edx;
                record_.l2 = {bits(ecx, 16, 16), static_cast<std::uint16_t>(bits(ecx, 0, 8)),
                              static_cast<std::uint16_t>(bits(ecx, 12, 4))};
                record_.l3 = {bits(edx, 18, 14) * 512, static_cast<std::uint16_t>(bits(edx, 0, 8)),
                              static_cast<std::uint16_t>(bits(edx, 12, 4))};
            }
            if (has_ext(ext_base + 7)) {
                record_.ext7 = read(ext_base + 7);
            }
            if (has_ext(ext_base + 8)) {
                record_.ext8 = read(ext_base + 8);
                record_.cores_per_package = static_cast<std::uint16_t>(bits(record_.ext8.ecx, 0, 8) + 1);
            }
        }
        common_sse();
        const std::uint32_t ecx = record_.ext1_ecx;
        const std::uint32_t edx = record_.ext1_edx;
        record_.ex_mmx = bit(edx, 22);
        record_.amd_3dnow = bit(edx, 31);
        record_.ex_3dnow = bit(edx, 30);
        record_.long_mode = bit(edx, 29);
        record_.no_execute = bit(edx, 20);
        record_.fma4 = bit(ecx, 16);
        record_.amd_ext_bit18 = bit(ecx, 18);
        record_.xop = bit(ecx, 11);
        record_.tbm = bit(ecx, 21);
        if (record_.ext_leaves) {
            record_.sse.set(sf_sse4a, bit(ecx, 6));
            record_.sse.set(sf_sse41, bit(record_.leaf1_ecx, 19));
            record_.sse.set(sf_sse42, bit(record_.leaf1_ecx, 20));
            if (bit(record_.leaf1_ecx, 28)) {
                avx_state();
                if (max_leaf_ > 6) {
                    const TCpuidRegisters leaf7 = read(7);
                    record_.sse.set(sf_avx2, bit(leaf7.ebx, 5));
                    record_.sse.set(sf_bmi1, bit(leaf7.ebx, 3));
                    record_.sse.set(sf_bmi2, bit(leaf7.ebx, 3) && bit(leaf7.ebx, 8));
                }
            }
        }
    }

    void via() {
        record_.vendor = ECpuVendor::cv_via;
        record_.vendor_name = "Via";
        record_.leaf1_edx = read(1).edx;
        if (max_ext_ > ext_base) {
            record_.ext_leaves = true;
            const TCpuidRegisters ext1 = read(ext_base + 1);
            record_.ext1_ecx = ext1.ecx;
            record_.ext1_edx = ext1.edx;
            record_.family = static_cast<std::uint16_t>(bits(ext1.eax, 8, 4));
            record_.model = static_cast<std::uint16_t>(bits(ext1.eax, 4, 4));
            record_.stepping = static_cast<std::uint8_t>(bits(ext1.eax, 0, 4));
            brand();
            ext_caches();
            const std::uint32_t maker = read(0xC0000000).eax;
            if (maker > 0xC0000000 && maker <= 0xC000FFFF) {
                record_.maker_leaves[0] = read(0xC0000001);
            }
        } else {
            leaf1(false);
        }
        record_.mmx = bit(record_.leaf1_edx, 23);
        record_.sse.set(sf_sse, bit(record_.leaf1_edx, 25));
        record_.amd_3dnow = bit(record_.ext1_edx, 31);
    }

    void ext_caches() {
        if (has_ext(ext_base + 5)) {
            record_.ext_cache_info = true;
            record_.ext5 = read(ext_base + 5);
            record_.l1_data = amd_l1(record_.ext5.ecx);
            record_.l1_instruction = amd_l1(record_.ext5.edx);
        }
        if (has_ext(ext_base + 6)) {
            record_.ext6 = read(ext_base + 6);
        }
    }

    void other(ECpuVendor vendor, std::string_view name) {
        record_.vendor = vendor;
        record_.vendor_name = name;
        leaf1(false);
        if (max_ext_ > ext_base) {
            record_.ext_leaves = true;
            const TCpuidRegisters ext1 = read(ext_base + 1);
            record_.ext1_ecx = ext1.ecx;
            record_.ext1_edx = ext1.edx;
            brand();
            ext_caches();
        }
        if (vendor == ECpuVendor::cv_transmeta) {
            const std::uint32_t maker = read(0x80860000).eax;
            for (std::uint32_t index = 0; index < record_.maker_leaves.size(); ++index) {
                if (0x80860000 + index <= maker && maker <= 0x8086FFFF) {
                    record_.maker_leaves[index] = read(0x80860000 + index);
                }
            }
        }
        record_.mmx = bit(record_.leaf1_edx, 23);
    }

    const TCpuidSource& source_;
    TCPUInfo record_;
    std::uint32_t max_leaf_ = 0;
    std::uint32_t max_ext_ = 0;
};

void measure_clock(TCPUInfo& record) {
    std::vector<std::int64_t> passes;
    std::int64_t total_ticks = 0;
    std::int64_t total_counter = 0;
    for (int pass = 0; pass < 20; ++pass) {
        const std::int64_t begin = THRTimeStamp::GetTimeStamp();
        while (THRTimeStamp::GetTimeStamp() - begin < 50) {
        }
        const std::uint64_t tsc_start = read_tsc();
        const std::int64_t start = THRTimeStamp::GetTimeStamp();
        std::int64_t now = start;
        while (now - start < 1000) {
            now = THRTimeStamp::GetTimeStamp();
        }
        const auto tsc = static_cast<std::int64_t>(read_tsc() - tsc_start);
        const std::int64_t counted = now - start;
        total_ticks += tsc;
        total_counter += counted;
        passes.push_back(std::llround(static_cast<double>(tsc) / (static_cast<double>(counted) / 10.0)));
        if (passes.size() >= 3) {
            const std::int64_t sum = passes.end()[-1] + passes.end()[-2] + passes.end()[-3];
            if (std::all_of(passes.end() - 3, passes.end(),
                            [&](std::int64_t f) { return std::abs(3 * f - sum) <= 3; })) {
                break;
            }
        }
    }
    record.clock.total_ticks = total_ticks;
    record.clock.total_microseconds = total_counter / 10;
    if (record.clock.total_microseconds > 0) {
        record.clock.mhz =
            std::llround(static_cast<double>(total_ticks) / static_cast<double>(record.clock.total_microseconds));
    }
    record.clock.normalised_mhz = normalise_mhz(record.clock.mhz);
}

void count_processors(TCPUInfo& record) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        record.process_processors = record.system_processors = 1;
        record.process_affinity = record.system_affinity = 0;
        return;
    }
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            record.process_affinity |= std::uint64_t{1} << cpu;
        }
    }
    record.process_processors = static_cast<std::uint32_t>(std::max(1, CPU_COUNT(&set)));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    record.system_processors = static_cast<std::uint32_t>(std::max(1L, online));
    record.system_affinity = online >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << std::max(1L, online)) - 1;
}

TCpuidRegisters real_cpuid(std::uint32_t leaf, std::uint32_t sub_leaf) {
    return cpuid(leaf, sub_leaf);
}
std::uint64_t real_xcr(std::uint32_t number) {
    return read_xcr(number);
}

}  // namespace

TCpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t sub_leaf) noexcept {
    TCpuidRegisters r;
    __cpuid_count(leaf, sub_leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t read_xcr(std::uint32_t number) noexcept {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(number));
    return (std::uint64_t{high} << 32) | low;
}

std::uint64_t read_tsc() noexcept {
    return __rdtsc();
}

std::uint32_t read_tsc_folded() noexcept {
    const std::uint64_t tsc = read_tsc();
    return static_cast<std::uint32_t>(tsc) ^ static_cast<std::uint32_t>(tsc >> 32);
}

TCPUInfo decode_cpuid(const TCpuidSource& source) {
    return Decoder(source).run();
}

TCPUInfo fill_cpu_record() {
    TCPUInfo record = decode_cpuid({real_cpuid, real_xcr});
    if (bit(record.leaf1_edx, 4)) {
        measure_clock(record);
    }
    count_processors(record);
    return record;
}

std::int64_t normalise_mhz(std::int64_t mhz) noexcept {
    constexpr std::int64_t steps[] = {0, 20, 33, 50, 60, 66, 80, 90, 100};
    const std::int64_t hundreds = mhz - mhz % 100;
    const std::int64_t rest = mhz % 100;
    std::int64_t best = 0;
    for (const std::int64_t step : steps) {
        if (std::abs(step - rest) <= std::abs(best - rest)) {
            best = step;  // later steps are higher, so a tie goes up
        }
    }
    return hundreds + best;
}

std::string features_text(const TCPUInfo& r) {
    const TSseFeatures s = r.sse;
    const std::pair<bool, std::string_view> names[] = {
        {r.mmx, "MMX"},
        {r.ex_mmx, "ExMMX"},
        {r.amd_3dnow, "3DNow!"},
        {r.ex_3dnow, "Ex3DNow"},
        {s.contains(sf_sse), "sse"},
        {s.contains(sf_sse2), sse2_slow(r) ? "sse2 (slow)" : "sse2"},
        {s.contains(sf_sse3), "sse3"},
        {s.contains(sf_ssse3), ssse3_slow(r) ? "ssse3 (slow)" : "ssse3"},
        {s.contains(sf_sse41), "sse41"},
        {s.contains(sf_sse42), "sse42"},
        {s.contains(sf_sse4a), "sse4A"},
        {s.contains(sf_avx), "avx"},
        {s.contains(sf_avx2), "avx2"},
        {s.contains(sf_bmi1), "bmi1"},
        {s.contains(sf_bmi2), "bmi2"},
        {r.aes, "aes"},
        {r.tbm, "tbm"},
        {r.xop, "xop"},
        {r.fma3, "Fma3"},
        {r.fma4, "Fma4"},
    };
    std::vector<std::string_view> present;
    for (const auto& [has, name] : names) {
        if (has) {
            present.push_back(name);
        }
    }
    std::string text = join(present, ",");
    if (!r.avx512.empty()) {
        std::vector<std::string_view> parts;
        for (const auto& [feature, name] :
             std::initializer_list<std::pair<EAvx512Feature, std::string_view>>{{avx512_f, "f"},
                                                                                {avx512_dq, "dq"},
                                                                                {avx512_ifma, "fma"},
                                                                                {avx512_pf, "pf"},
                                                                                {avx512_er, "er"},
                                                                                {avx512_cd, "cd"},
                                                                                {avx512_bw, "bw"},
                                                                                {avx512_vl, "vl"},
                                                                                {avx512_vbmi, "vbmi"}}) {
            if (r.avx512.contains(feature)) {
                parts.push_back(name);
            }
        }
        text += (text.empty() ? "" : ",") + ("avx512[" + join(parts, ",") + "]");
    }
    return text;
}

bool ssse3_slow(const TCPUInfo& r) noexcept {
    return (r.sse.contains(sf_ssse3) || r.sse.contains(sf_sse4a)) && !r.sse.contains(sf_sse42);
}

bool is_amd_family14h(const TCPUInfo& r) noexcept {
    return r.sse.contains(sf_sse4a) && r.family == 20;
}

bool prefer_ssse3(const TCPUInfo& r) noexcept {
    if (r.vendor == ECpuVendor::cv_amd && r.sse.contains(sf_sse4a)) {
        return r.family == 20;
    }
    return r.sse.contains(sf_ssse3) || r.sse.contains(sf_sse4a);
}

bool sse2_slow(const TCPUInfo& r) noexcept {
    const bool amd = r.vendor == ECpuVendor::cv_amd;
    return (amd && r.family == 20 && r.sse.contains(sf_sse4a)) ||
           (amd && r.sse.contains(sf_sse2) && !prefer_ssse3(r)) ||
           (r.vendor == ECpuVendor::cv_intel && r.family == 6 && (r.model == 9 || r.model == 13 || r.model == 14));
}

bool sse2_fast(const TCPUInfo& r) noexcept {
    if (!r.sse.contains(sf_sse2)) {
        return false;
    }
    switch (r.vendor) {
        case ECpuVendor::cv_intel:
            return r.family >= 6 && r.model >= 26 && r.model != 28;
        case ECpuVendor::cv_amd:
            return !is_amd_family14h(r) && r.family >= 16 && r.family != 22;
        case ECpuVendor::cv_via:
            return r.family > 14;
        default:
            return true;
    }
}

bool avx_fast(const TCPUInfo& r) noexcept {
    if (!r.sse.contains(sf_avx)) {
        return false;
    }
    switch (r.vendor) {
        case ECpuVendor::cv_intel:
            return r.family != 6 || r.model >= 59;
        case ECpuVendor::cv_amd:
            return r.family >= 22 && r.model >= 5;
        default:
            return true;
    }
}

bool is_early_core2(const TCPUInfo& r) noexcept {
    return r.vendor == ECpuVendor::cv_intel && r.sse.contains(sf_ssse3) && !r.sse.contains(sf_sse41) && r.model < 23;
}

bool is_intel_atom(const TCPUInfo& r) noexcept {
    return r.vendor == ECpuVendor::cv_intel && r.family == 6 && r.model == 28;
}

bool os_avx512_enabled(const TCPUInfo& r) noexcept {
    constexpr std::uint64_t zmm_state = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
    return r.avx512.contains(avx512_f) && (r.xcr0 & zmm_state) == zmm_state;
}

std::uint64_t dispatch_bits_of(const TCPUInfo& r) noexcept {
    const TSseFeatures s = r.sse;
    const std::pair<bool, std::uint64_t> table[] = {
        {r.cmov, dispatch_cmov},
        {r.mmx, dispatch_mmx},
        {r.ex_mmx, dispatch_ex_mmx},
        {s.contains(sf_sse), dispatch_sse},
        {s.contains(sf_sse2), dispatch_sse2},
        {s.contains(sf_sse3), dispatch_sse3},
        {s.contains(sf_ssse3), dispatch_ssse3},
        {s.contains(sf_sse41), dispatch_sse41},
        {s.contains(sf_sse42), dispatch_sse42},
        {r.lzcnt, dispatch_lzcnt},
        {s.contains(sf_avx), dispatch_avx},
        {r.xop, dispatch_xop},
        {r.fma4, dispatch_fma4},
        {s.contains(sf_avx2) && s.contains(sf_avx), dispatch_avx2},
        {r.fma3, dispatch_fma3},
        {s.contains(sf_bmi1), dispatch_bmi1},
        {s.contains(sf_bmi2), dispatch_bmi2},
        {r.l1_data.line_size == 32, dispatch_l1_line_32},
        {r.l1_data.line_size == 64, dispatch_l1_line_64},
        {sse2_slow(r), dispatch_sse2_slow},
        {prefer_ssse3(r), dispatch_prefer_ssse3},
        {is_early_core2(r), dispatch_early_core2},
        {is_intel_atom(r), dispatch_intel_atom},
        {is_amd_family14h(r), dispatch_amd_family14h},
        {sse2_fast(r), dispatch_sse2_fast},
        {avx_fast(r), dispatch_avx_fast},
        {os_avx512_enabled(r), dispatch_avx512},
        {os_avx512_enabled(r) && r.avx512.contains(avx512_bw), dispatch_avx512_bw},
    };
    std::uint64_t word = 0;
    for (const auto& [present, mask] : table) {
        word |= present ? mask : 0;
    }
    return word;
}

const TCPUInfo& record() {
    static const TCPUInfo instance = fill_cpu_record();
    return instance;
}

std::uint64_t dispatch_bits() {
    static const std::uint64_t word = dispatch_bits_of(record());
    return word;
}

TSseFeatures features() {
    return record().sse;
}

bool ssse3_slow() {
    return ssse3_slow(record());
}

bool has_xop() {
    return record().vendor == ECpuVendor::cv_amd && record().xop;
}

}  // namespace zorv::cpu_info
