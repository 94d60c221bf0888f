// The kernels for processors with AVX2: 32-byte registers.
#define ZORV_KERNEL_NS avx2
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet avx2_kernels = [] {
    TKernelSet set = avx2::string_kernels<avx2::V32>();
    avx2::add_memory_kernels<avx2::V32>(set);
    return set;
}();

}  // namespace zorv::fast_runtime
