#pragma once

// What each instruction-set build of the kernels offers; null where it offers nothing.

#include "core/base/fast_runtime.variants.hpp"

namespace zorv::fast_runtime {

struct TKernelSet {
    StrlenA* strlen_a = nullptr;
    StrlenW* strlen_w = nullptr;
    ScanCharA* scan_char_a = nullptr;
    ScanCharW* scan_char_w = nullptr;
    FindCharA* find_char_a = nullptr;
    SearchA* search_a = nullptr;
    SearchA* search_a_ci = nullptr;
    SearchW* search_w = nullptr;
    SearchW* search_w_ci = nullptr;
    CompareA* compare_a = nullptr;
    CompareA* compare_a_ci = nullptr;
    CompareW* compare_w = nullptr;
    CompareW* compare_w_ci = nullptr;
    CompareA* starts_with_a = nullptr;
    CompareA* starts_with_a_ci = nullptr;
    CompareW* starts_with_w_ci = nullptr;
    FindAnyA* find_any_a = nullptr;
    FindAnyA* find_any_a16 = nullptr;  ///< sets of at most 16 bytes
    CopyCaseA* copy_case_a = nullptr;
    MoveBytes* move_bytes = nullptr;
    MoveBytes* move_bytes_overlap = nullptr;
    FillBytes* fill_bytes = nullptr;
    CompareBytes* compare_bytes = nullptr;
};

// Each is built with its own instruction set, in a file of its own.
extern const TKernelSet plain_kernels;
extern const TKernelSet sse2_kernels;
extern const TKernelSet sse42_kernels;
extern const TKernelSet avx_kernels;
extern const TKernelSet avx2_kernels;
extern const TKernelSet avx512_kernels;
extern const TKernelSet avx512bw_kernels;

}  // namespace zorv::fast_runtime
