#pragma once

// Writes a run of block-function steps out in full: `unroll<N>(step)` calls step(std::integral_constant<size_t, I>)
// for I = 0 to N - 1 in order, so every table index inside the step is a constant.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace zorv::block_words {

template <std::size_t First, typename Step, std::size_t... I>
inline __attribute__((always_inline)) void unroll_from(Step&& step, std::index_sequence<I...> /*unused*/) {
    (step(std::integral_constant<std::size_t, First + I>{}), ...);
}

template <std::size_t Count, std::size_t First = 0, typename Step>
inline __attribute__((always_inline)) void unroll(Step&& step) {
    unroll_from<First>(std::forward<Step>(step), std::make_index_sequence<Count>{});
}

}  // namespace zorv::block_words
