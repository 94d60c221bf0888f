#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/base/cpu_info.hpp"
#include "core/base/strings.hpp"

namespace zorv {
namespace {

using namespace cpu_info;
using enum ESseFeature;

// What the kernel says of the first processor: "flags", "vendor_id", "model name"...
std::map<std::string, std::string> proc_cpuinfo() {
    std::ifstream file("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(file, line) && !line.empty();) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            fields[std::string(trim(std::string_view(line).substr(0, colon)))] =
                std::string(trim(std::string_view(line).substr(colon + 1)));
        }
    }
    return fields;
}

TEST(CpuInfo, DetectionAgreesWithTheKernel) {
    const TCPUInfo& cpu = record();
    auto kernel = proc_cpuinfo();
    const auto flag_list = split(kernel["flags"], " ", EmptyPieces::drop);
    const std::set<std::string_view> flags(flag_list.begin(), flag_list.end());

    EXPECT_EQ(cpu.vendor_id, kernel["vendor_id"]);
    EXPECT_EQ(std::to_string(cpu.family), kernel["cpu family"]);
    EXPECT_EQ(std::to_string(cpu.model), kernel["model"]);
    EXPECT_EQ(std::to_string(cpu.stepping), kernel["stepping"]);
    if (cpu.vendor != ECpuVendor::cv_unknown) {
        EXPECT_EQ(cpu.brand, kernel["model name"]);
    }
    // Both ways: what we detect the kernel shows, and what it shows we detect.
    const std::pair<std::string_view, bool> known[] = {
        {"mmx", cpu.mmx},
        {"cmov", cpu.cmov},
        {"sse", cpu.sse.contains(sf_sse)},
        {"sse2", cpu.sse.contains(sf_sse2)},
        {"pni", cpu.sse.contains(sf_sse3)},
        {"ssse3", cpu.sse.contains(sf_ssse3)},
        {"sse4_1", cpu.sse.contains(sf_sse41)},
        {"sse4_2", cpu.sse.contains(sf_sse42)},
        {"avx", cpu.sse.contains(sf_avx)},
        {"avx2", cpu.sse.contains(sf_avx2)},
        {"bmi1", cpu.sse.contains(sf_bmi1)},
        {"bmi2", cpu.sse.contains(sf_bmi2)},
        {"aes", cpu.aes},
        {"lm", cpu.long_mode},
        {"nx", cpu.no_execute},
    };
    if (cpu.vendor == ECpuVendor::cv_intel || cpu.vendor == ECpuVendor::cv_amd) {
        for (const auto& [flag, detected] : known) {
            EXPECT_EQ(flags.contains(flag), detected) << flag;
        }
    }
    // Only Intel's FMA3 and AVX-512 are read: the routines that would use them on AMD have no variants.
    if (cpu.vendor == ECpuVendor::cv_intel) {
        EXPECT_EQ(flags.contains("fma"), cpu.fma3);
        EXPECT_EQ(flags.contains("avx512f"), cpu.avx512.contains(EAvx512Feature::avx512_f));
        EXPECT_EQ(flags.contains("avx512bw"), cpu.avx512.contains(EAvx512Feature::avx512_bw));
    }
    if (cpu.vendor == ECpuVendor::cv_amd) {
        EXPECT_EQ(flags.contains("sse4a"), cpu.sse.contains(sf_sse4a));
        EXPECT_EQ(flags.contains("xop"), has_xop());
        EXPECT_EQ(flags.contains("abm"), cpu.lzcnt);
    }
    EXPECT_EQ(has_xop(), cpu.vendor == ECpuVendor::cv_amd && cpu.xop);
    EXPECT_EQ(features(), cpu.sse);
    EXPECT_GE(cpu.process_processors, 1U);
    EXPECT_LE(cpu.process_processors, cpu.system_processors);
    // The clock is measured against the monotonic clock, which the kernel also uses for its own figure.
    if (flags.contains("constant_tsc") && kernel.contains("cpu MHz")) {
        EXPECT_GT(cpu.clock.mhz, 0);
    }
    EXPECT_EQ(dispatch_bits(), dispatch_bits_of(cpu));
}

// A processor described by its leaves.
struct FakeCpu {
    std::map<std::pair<std::uint32_t, std::uint32_t>, TCpuidRegisters> leaves;
    std::uint64_t xcr0 = 0;
};
thread_local const FakeCpu* current_fake = nullptr;

TCPUInfo decode(const FakeCpu& fake) {
    current_fake = &fake;
    return decode_cpuid({[](std::uint32_t leaf, std::uint32_t sub_leaf) {
                             const auto found = current_fake->leaves.find({leaf, sub_leaf});
                             return found == current_fake->leaves.end() ? TCpuidRegisters{} : found->second;
                         },
                         [](std::uint32_t) { return current_fake->xcr0; }});
}

constexpr TCpuidRegisters intel_leaf0{7, 0x756E6547, 0x6C65746E, 0x49656E69};  // "GenuineIntel"

// Family 6 model 0x55, SSE to AVX with OSXSAVE; leaf 7 reports AVX2, BMI and AVX-512 F and BW.
FakeCpu intel_with_avx512(std::uint64_t xcr0, bool osxsave = true) {
    const std::uint32_t ecx = (1U << 0) | (1U << 9) | (1U << 19) | (1U << 20) | (1U << 28) | (osxsave ? 1U << 27 : 0);
    const std::uint32_t edx = (1U << 4) | (1U << 15) | (1U << 23) | (1U << 25) | (1U << 26);
    FakeCpu fake{{{{0, 0}, intel_leaf0},
                  {{1, 0}, {0x00050654, 0, ecx, edx}},
                  {{7, 0}, {0, (1U << 3) | (1U << 5) | (1U << 8) | (1U << 16) | (1U << 30), 0, 0}}},
                 xcr0};
    return fake;
}

TEST(CpuInfo, VectorInstructionsNeedTheirRegisterStateEnabled) {
    struct Case {
        std::uint64_t xcr0;
        bool osxsave;
        bool avx, avx2_bit, avx512_bit;
    };
    for (const Case& c : {Case{0xE7, true, true, true, true}, Case{0x67, true, true, true, false},
                          Case{0xA7, true, true, true, false}, Case{0x07, true, true, true, false},
                          Case{0x03, true, false, false, false}, Case{0xE7, false, false, false, false}}) {
        const TCPUInfo cpu = decode(intel_with_avx512(c.xcr0, c.osxsave));
        const std::uint64_t word = dispatch_bits_of(cpu);
        SCOPED_TRACE(c.xcr0);
        EXPECT_EQ(cpu.sse.contains(sf_avx), c.avx);
        EXPECT_TRUE(cpu.sse.contains(sf_avx2));  // the processor has it; the dispatch bits decide whether it runs
        EXPECT_EQ((word & dispatch_avx2) != 0, c.avx2_bit);
        EXPECT_EQ((word & dispatch_avx512) != 0, c.avx512_bit);
        EXPECT_EQ((word & dispatch_avx512_bw) != 0, c.avx512_bit);
        EXPECT_NE(word & dispatch_bmi2, 0U);
    }
    const TCPUInfo cpu = decode(intel_with_avx512(0xE7));
    EXPECT_EQ(cpu.vendor_name, "Intel");
    EXPECT_EQ(cpu.family, 6);
    EXPECT_EQ(cpu.model, 0x55);
    EXPECT_EQ(cpu.stepping, 4);
    EXPECT_EQ(features_text(cpu), "MMX,sse,sse2,sse3,ssse3,sse41,sse42,avx,avx2,bmi1,bmi2,avx512[f,bw]");
}

TEST(CpuInfo, CachesComeFromLeafFourOrElseTheDescriptorTable) {
    FakeCpu with_leaf4 = intel_with_avx512(0x7);
    // Level-1 data: 8 ways, 1 partition, 64-byte lines, 64 sets; level 3: 11 ways, 64-byte lines, 57344 sets.
    with_leaf4.leaves[{4, 0}] = {(3U << 26) | (1U << 5) | 1, (7U << 22) | 63, 63, 0};
    with_leaf4.leaves[{4, 1}] = {(3U << 5) | 3, (10U << 22) | 63, 57343, 0};
    TCPUInfo cpu = decode(with_leaf4);
    EXPECT_EQ(cpu.cores_per_package, 4);
    EXPECT_EQ(cpu.l1_data.size_kib, 32U);
    EXPECT_EQ(cpu.l1_data.line_size, 64);
    EXPECT_EQ(cpu.l3.size_kib, 11U * 64 * 57344 / 1024);
    EXPECT_EQ(cpu.l3_sets, 57344 & 0xFFFF);
    EXPECT_EQ(cache_size(cpu.cache_leaves[0]), 32768U);

    // A processor without leaf 4: 0x2C level-1 data 32 KiB, 0x30 level-1 code 32 KiB, 0x7D level 2 2 MiB,
    // 0x4D level 3 16 MiB; EDX has bit 31 set and holds nothing.
    FakeCpu old = intel_with_avx512(0x7);
    old.leaves[{0, 0}].eax = 2;
    old.leaves[{2, 0}] = {0x2C300001, 0x4D7D0000, 0, 0x80FFFFFF};
    cpu = decode(old);
    EXPECT_EQ(cpu.l1_data.size_kib, 32U);
    EXPECT_EQ(cpu.l1_instruction.size_kib, 32U);
    EXPECT_EQ(cpu.l2.size_kib, 2048U);
    EXPECT_EQ(cpu.l3.size_kib, 16384U);
    EXPECT_EQ(cpu.l3.associativity, 16);
    EXPECT_FALSE(cpu.sse.contains(sf_avx2));  // no leaf 7 below a maximum leaf of 7
    EXPECT_NE(dispatch_bits_of(cpu) & dispatch_l1_line_64, 0U);
}

TEST(CpuInfo, AmdReadsItsExtendedLeaves) {
    FakeCpu amd{{{{0, 0}, {0x10, 0x68747541, 0x444D4163, 0x69746E65}},  // "AuthenticAMD"
                 {{1, 0}, {0x00A00F11, 0, (1U << 9) | (1U << 20) | (1U << 27) | (1U << 28), (1U << 25) | (1U << 26)}},
                 {{7, 0}, {0, (1U << 5) | (1U << 8), 0, 0}},  // AVX2, and BMI2 without BMI1
                 {{0x80000000, 0}, {0x80000008, 0, 0, 0}},
                 {{0x80000001, 0}, {0x00A00F11, 0, (1U << 6) | (1U << 11) | (1U << 5), (1U << 29)}},
                 {{0x80000005, 0}, {0, 0, 0x20080140, 0x20080140}},
                 {{0x80000006, 0}, {0, 0, 0x02006140, 0x0100B140}},
                 {{0x80000008, 0}, {0, 0, 15, 0}}},
                0x7};
    const TCPUInfo cpu = decode(amd);
    EXPECT_EQ(cpu.vendor, ECpuVendor::cv_amd);
    EXPECT_EQ(cpu.family, 25);
    EXPECT_EQ(cpu.model, 1);
    EXPECT_EQ(cpu.cores_per_package, 16);
    EXPECT_EQ(cpu.l1_data.size_kib, 32U);
    EXPECT_EQ(cpu.l1_data.associativity, 8);
    EXPECT_EQ(cpu.l2.size_kib, 512U);
    EXPECT_EQ(cpu.l3.size_kib, 32768U);
    EXPECT_TRUE(cpu.sse.contains(sf_sse4a));
    EXPECT_TRUE(cpu.sse.contains(sf_avx2));
    EXPECT_FALSE(cpu.sse.contains(sf_bmi2));
    EXPECT_TRUE(cpu.lzcnt);
    EXPECT_TRUE(cpu.xop);
    EXPECT_TRUE(cpu.long_mode);
    EXPECT_EQ(cpu.brand, "");
}

TEST(CpuInfo, PredicatesSetTheirDispatchBits) {
    auto make = [](ECpuVendor vendor, int family, int model, TSseFeatures sse) {
        TCPUInfo cpu;
        cpu.vendor = vendor;
        cpu.family = static_cast<std::uint16_t>(family);
        cpu.model = static_cast<std::uint16_t>(model);
        cpu.sse = sse;
        return cpu;
    };
    using enum ECpuVendor;
    struct Case {
        TCPUInfo cpu;
        std::uint64_t mask;
        bool set;
    };
    const Case cases[] = {
        {make(cv_intel, 6, 28, {sf_sse2}), dispatch_intel_atom, true},
        {make(cv_intel, 6, 28, {sf_sse2}), dispatch_sse2_fast, false},
        {make(cv_intel, 6, 26, {sf_sse2}), dispatch_sse2_fast, true},
        {make(cv_intel, 6, 60, {sf_avx}), dispatch_avx_fast, true},
        {make(cv_intel, 6, 42, {sf_avx}), dispatch_avx_fast, false},
        {make(cv_amd, 22, 0, {sf_sse2}), dispatch_sse2_fast, false},
        {make(cv_amd, 23, 1, {sf_avx}), dispatch_avx_fast, false},
        {make(cv_amd, 23, 8, {sf_avx}), dispatch_avx_fast, true},
        {make(cv_amd, 20, 1, {sf_sse2, sf_sse4a}), dispatch_amd_family14h, true},
        {make(cv_amd, 20, 1, {sf_sse2, sf_sse4a}), dispatch_sse2_slow, true},
        {make(cv_intel, 6, 15, {sf_ssse3}), dispatch_early_core2, true},
        {make(cv_intel, 6, 23, {sf_ssse3}), dispatch_early_core2, false},
        {make(cv_intel, 6, 13, {sf_sse2}), dispatch_sse2_slow, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((dispatch_bits_of(c.cpu) & c.mask) == c.mask, c.set)
            << c.cpu.family << "/" << c.cpu.model << " " << std::hex << c.mask;
    }
    EXPECT_EQ(features_text(make(cv_intel, 6, 15, {sf_ssse3})), "ssse3 (slow)");
    EXPECT_EQ(features_text(make(cv_intel, 6, 15, {sf_ssse3, sf_sse42})), "ssse3,sse42");
    EXPECT_EQ(features_text(TCPUInfo{}), "");
}

TEST(CpuInfo, ClockIsRoundedToTheUsualSteps) {
    for (const auto& [measured, normal] : std::initializer_list<std::pair<int, int>>{
             {2394, 2390}, {2395, 2400}, {3333, 3333}, {1999, 2000}, {2710, 2720}, {1665, 1666}, {40, 33}}) {
        EXPECT_EQ(normalise_mhz(measured), normal) << measured;
    }
}

}  // namespace
}  // namespace zorv
