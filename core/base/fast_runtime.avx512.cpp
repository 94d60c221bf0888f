// Memory through the 64-byte registers of AVX-512 F.
#define ZORV_KERNEL_NS avx512
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet avx512_kernels = [] {
    TKernelSet set;
    avx512::add_memory_kernels<avx512::V64>(set);
    return set;
}();

}  // namespace zorv::fast_runtime
