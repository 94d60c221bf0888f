// The kernels for the x86-64 baseline.
#define ZORV_KERNEL_NS sse2
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet sse2_kernels = [] {
    TKernelSet set = sse2::string_kernels<sse2::V16>();
    set.find_any_a16 = sse2::find_any16_k<sse2::V16>;
    set.copy_case_a = sse2::copy_case_k<sse2::V16>;
    sse2::add_memory_kernels<sse2::V16>(set);
    return set;
}();

}  // namespace zorv::fast_runtime
