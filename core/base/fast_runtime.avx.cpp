// Moving memory through the 32-byte registers of AVX.
#define ZORV_KERNEL_NS avx
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet avx_kernels = [] {
    TKernelSet set;
    set.move_bytes = avx::move_k<avx::V32, false>;
    set.move_bytes_overlap = avx::move_k<avx::V32, true>;
    return set;
}();

}  // namespace zorv::fast_runtime
