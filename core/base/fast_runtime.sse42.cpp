// The kernels for processors with SSE4.2: 16-byte registers, built for that instruction set.
#define ZORV_KERNEL_NS sse42
#include "core/base/fast_runtime.kernels.hpp"

namespace zorv::fast_runtime {

constinit const TKernelSet sse42_kernels = [] {
    TKernelSet set = sse42::string_kernels<sse42::V16>();
    set.find_any_a16 = sse42::find_any16_k<sse42::V16>;
    set.copy_case_a = sse42::copy_case_k<sse42::V16>;
    return set;
}();

}  // namespace zorv::fast_runtime
