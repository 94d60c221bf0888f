// Memory through the 64-byte registers of AVX-512 with its byte and word instructions.
#define ZORV_KERNEL_NS avx512bw
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet avx512bw_kernels = [] {
    TKernelSet set;
    avx512bw::add_memory_kernels<avx512bw::V64>(set);
    return set;
}();

}  // namespace zorv::fast_runtime
