#pragma once

// The kernels of the dispatched routines, written once over the register width. Each file that includes this header
// is built for one instruction set and names its own namespace in ZORV_KERNEL_NS, so that no function compiled for
// a wider set can stand in for a narrower one at link time. For the same reason nothing here uses a library
// template.
//
// Page rule: a zero-terminated string is read in aligned blocks (an aligned block never crosses a page), or in
// unaligned blocks only while the block ends before the page does; counted strings are never read beyond their end.

#ifndef ZORV_KERNEL_NS
#error "define ZORV_KERNEL_NS before including this header"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/base/fast_runtime.kernel_set.hpp"

namespace zorv::fast_runtime {
std::uint32_t non_temporal_threshold() noexcept;
}

namespace zorv::fast_runtime::ZORV_KERNEL_NS {

using u8 = unsigned char;
using Mask = std::uint64_t;

constexpr std::uintptr_t page_size = 4096;

// A scan reads whole blocks, which may reach past the end of a string but never into another page. The address
// sanitizer can't know that such a read is harmless, so the block loads go without its checks.
#define ZORV_WHOLE_BLOCK_LOAD __attribute__((no_sanitize_address))

inline int first_bit(Mask mask) noexcept {
    return __builtin_ctzll(mask);
}

template <class E>
constexpr E lower(E c) noexcept {
    return c >= E('A') && c <= E('Z') ? E(c + 32) : c;
}
template <class E>
constexpr E upper(E c) noexcept {
    return c >= E('a') && c <= E('z') ? E(c - 32) : c;
}
template <class E>
constexpr int unsigned_value(E c) noexcept {
    if constexpr (sizeof(E) == 1) {
        return static_cast<u8>(c);
    } else {
        return static_cast<int>(static_cast<std::uint16_t>(c));
    }
}

// Registers of 16 bytes: the x86-64 baseline, available in every build.
struct V16 {
    using reg = __m128i;
    static constexpr std::size_t width = 16;
    static constexpr Mask all = 0xFFFF;

    ZORV_WHOLE_BLOCK_LOAD static reg load(const void* p) noexcept {
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
    }
    ZORV_WHOLE_BLOCK_LOAD static reg load_aligned(const void* p) noexcept {
        return _mm_load_si128(static_cast<const __m128i*>(p));
    }
    static void store(void* p, reg v) noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void store_aligned(void* p, reg v) noexcept { _mm_store_si128(static_cast<__m128i*>(p), v); }
    static void stream(void* p, reg v) noexcept { _mm_stream_si128(static_cast<__m128i*>(p), v); }
    static reg splat(char c) noexcept { return _mm_set1_epi8(c); }
    static reg splat(char16_t c) noexcept { return _mm_set1_epi16(static_cast<short>(c)); }
    static reg splat_byte(u8 c) noexcept { return _mm_set1_epi8(static_cast<char>(c)); }
    /// A bit per byte; for 16-bit elements only the lower bit of each.
    template <class E>
    static Mask eq(reg a, reg b) noexcept {
        if constexpr (sizeof(E) == 1) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        } else {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, b))) & 0x5555U;
        }
    }
    template <class E>
    static constexpr Mask full() noexcept {
        return sizeof(E) == 1 ? all : 0x5555;
    }
    /// A-Z made a-z.
    template <class E>
    static reg fold(reg v) noexcept {
        if constexpr (sizeof(E) == 1) {
            const reg shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - 'A')));
            const reg is_upper = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(26 - 128)), shifted);
            return _mm_or_si128(v, _mm_and_si128(is_upper, _mm_set1_epi8(0x20)));
        } else {
            const reg shifted = _mm_add_epi16(v, _mm_set1_epi16(static_cast<short>(32768 - 'A')));
            const reg is_upper = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(26 - 32768)), shifted);
            return _mm_or_si128(v, _mm_and_si128(is_upper, _mm_set1_epi16(0x20)));
        }
    }
    /// a-z made A-Z.
    static reg raise(reg v) noexcept {
        const reg shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - 'a')));
        const reg is_lower = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(26 - 128)), shifted);
        return _mm_andnot_si128(_mm_and_si128(is_lower, _mm_set1_epi8(0x20)), v);
    }
    static bool differ(reg a, reg b) noexcept { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) != 0xFFFF; }
    static void fence() noexcept { _mm_sfence(); }
};

#if defined(__AVX__)
// Registers of 32 bytes for moving data; comparing them needs AVX2.
struct V32 {
    using reg = __m256i;
    static constexpr std::size_t width = 32;
    static constexpr Mask all = 0xFFFFFFFF;

    ZORV_WHOLE_BLOCK_LOAD static reg load(const void* p) noexcept {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }
    ZORV_WHOLE_BLOCK_LOAD static reg load_aligned(const void* p) noexcept {
        return _mm256_load_si256(static_cast<const __m256i*>(p));
    }
    static void store(void* p, reg v) noexcept { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static void store_aligned(void* p, reg v) noexcept { _mm256_store_si256(static_cast<__m256i*>(p), v); }
    static void stream(void* p, reg v) noexcept { _mm256_stream_si256(static_cast<__m256i*>(p), v); }
    static reg splat_byte(u8 c) noexcept { return _mm256_set1_epi8(static_cast<char>(c)); }
    static void fence() noexcept { _mm_sfence(); }
#if defined(__AVX2__)
    static reg splat(char c) noexcept {
        return _mm256_set1_epi8(c);
    }
    static reg splat(char16_t c) noexcept {
        return _mm256_set1_epi16(static_cast<short>(c));
    }
    template <class E>
    static Mask eq(reg a, reg b) noexcept {
        if constexpr (sizeof(E) == 1) {
            return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
        } else {
            return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b))) & 0x55555555U;
        }
    }
    template <class E>
    static constexpr Mask full() noexcept {
        return sizeof(E) == 1 ? all : 0x55555555;
    }
    template <class E>
    static reg fold(reg v) noexcept {
        if constexpr (sizeof(E) == 1) {
            const reg shifted = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(128 - 'A')));
            const reg is_upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(26 - 128)), shifted);
            return _mm256_or_si256(v, _mm256_and_si256(is_upper, _mm256_set1_epi8(0x20)));
        } else {
            const reg shifted = _mm256_add_epi16(v, _mm256_set1_epi16(static_cast<short>(32768 - 'A')));
            const reg is_upper = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(26 - 32768)), shifted);
            return _mm256_or_si256(v, _mm256_and_si256(is_upper, _mm256_set1_epi16(0x20)));
        }
    }
    static bool differ(reg a, reg b) noexcept {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b))) != 0xFFFFFFFFU;
    }
#endif
};
#endif

#if defined(__AVX512F__)
// Registers of 64 bytes for moving, filling and comparing memory.
struct V64 {
    using reg = __m512i;
    static constexpr std::size_t width = 64;

    ZORV_WHOLE_BLOCK_LOAD static reg load(const void* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(void* p, reg v) noexcept { _mm512_storeu_si512(p, v); }
    static void store_aligned(void* p, reg v) noexcept { _mm512_store_si512(p, v); }
    static void stream(void* p, reg v) noexcept { _mm512_stream_si512(static_cast<__m512i*>(p), v); }
    static reg splat_byte(u8 c) noexcept { return _mm512_set1_epi32(static_cast<int>(c * 0x01010101U)); }
    static bool differ(reg a, reg b) noexcept { return _mm512_cmpneq_epi32_mask(a, b) != 0; }
    static void fence() noexcept { _mm_sfence(); }
};
#endif

// ---- zero-terminated strings ----

template <class V, class E>
std::size_t strlen_k(const E* text) noexcept {
    constexpr std::uintptr_t width = V::width;
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const auto* block = reinterpret_cast<const E*>(address & ~(width - 1));
    const typename V::reg zero = V::splat(E(0));
    Mask mask = V::template eq<E>(V::load_aligned(block), zero) >> (address & (width - 1));
    if (mask != 0) {
        return static_cast<std::size_t>(first_bit(mask)) / sizeof(E);
    }
    for (;;) {
        block += width / sizeof(E);
        mask = V::template eq<E>(V::load_aligned(block), zero);
        if (mask != 0) {
            return static_cast<std::size_t>(block - text) + static_cast<std::size_t>(first_bit(mask)) / sizeof(E);
        }
    }
}

template <class V, class E>
const E* scan_char_k(const E* text, E c) noexcept {
    constexpr std::uintptr_t width = V::width;
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const auto* block = reinterpret_cast<const E*>(address & ~(width - 1));
    const typename V::reg zero = V::splat(E(0));
    const typename V::reg wanted = V::splat(c);
    typename V::reg v = V::load_aligned(block);
    Mask mask = (V::template eq<E>(v, zero) | V::template eq<E>(v, wanted)) >> (address & (width - 1));
    const E* base = text;
    while (mask == 0) {
        block += width / sizeof(E);
        v = V::load_aligned(block);
        mask = V::template eq<E>(v, zero) | V::template eq<E>(v, wanted);
        base = block;
    }
    const E* found = base + first_bit(mask) / static_cast<int>(sizeof(E));
    return *found == c ? found : nullptr;
}

// Whether an unaligned block at `p` ends in the page where it starts.
template <class V>
bool block_fits_page(const void* p) noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) & (page_size - 1)) <= page_size - V::width;
}

// The first index where the strings differ or `a` ends, both read together.
template <class V, class E, bool fold>
std::size_t first_difference(const E* a, const E* b) noexcept {
    constexpr std::size_t step = V::width / sizeof(E);
    const typename V::reg zero = V::splat(E(0));
    std::size_t i = 0;
    for (;;) {
        if (block_fits_page<V>(a + i) && block_fits_page<V>(b + i)) {
            typename V::reg va = V::load(a + i);
            typename V::reg vb = V::load(b + i);
            if constexpr (fold) {
                va = V::template fold<E>(va);
                vb = V::template fold<E>(vb);
            }
            const Mask mask = (~V::template eq<E>(va, vb) & V::template full<E>()) | V::template eq<E>(va, zero);
            if (mask != 0) {
                return i + static_cast<std::size_t>(first_bit(mask)) / sizeof(E);
            }
            i += step;
        } else {
            const E ca = fold ? lower(a[i]) : a[i];
            const E cb = fold ? lower(b[i]) : b[i];
            if (ca != cb || ca == E(0)) {
                return i;
            }
            ++i;
        }
    }
}

template <class V, class E, bool fold>
int compare_k(const E* a, const E* b) noexcept {
    const std::size_t i = first_difference<V, E, fold>(a, b);
    return fold ? unsigned_value(lower(a[i])) - unsigned_value(lower(b[i]))
                : unsigned_value(a[i]) - unsigned_value(b[i]);
}

template <class V, class E, bool fold>
int starts_with_k(const E* text, const E* prefix) noexcept {
    // Where the prefix ends or the texts differ; only an end of the prefix is a match.
    return prefix[first_difference<V, E, fold>(prefix, text)] == E(0) ? 1 : 0;
}

template <class V>
std::ptrdiff_t find_any16_k(const char* text, const char* set) noexcept {
    typename V::reg wanted[16];
    int count = 0;
    for (; set[count] != 0 && count < 16; ++count) {
        wanted[count] = V::splat(set[count]);
    }
    constexpr std::uintptr_t width = V::width;
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const auto* block = reinterpret_cast<const char*>(address & ~(width - 1));
    const typename V::reg zero = V::splat(char(0));
    Mask mask = 0;
    for (std::uintptr_t skip = address & (width - 1);; skip = 0) {
        const typename V::reg v = V::load_aligned(block);
        mask = V::template eq<char>(v, zero);
        for (int k = 0; k < count; ++k) {
            mask |= V::template eq<char>(v, wanted[k]);
        }
        mask = mask >> skip << skip;
        if (mask != 0) {
            break;
        }
        block += width;
    }
    const char* found = block + first_bit(mask);
    return *found == 0 ? -1 : found - text;
}

template <class V>
void copy_case_k(char* destination, const char* source) noexcept {
    constexpr std::uintptr_t width = V::width;
    while ((reinterpret_cast<std::uintptr_t>(source) & (width - 1)) != 0) {
        const char c = *source++;
        *destination++ = upper(c);
        if (c == 0) {
            return;
        }
    }
    const typename V::reg zero = V::splat(char(0));
    for (;;) {
        const typename V::reg v = V::load_aligned(source);
        if (V::template eq<char>(v, zero) != 0) {
            break;  // the rest byte by byte: nothing may be written behind the terminator
        }
        V::store(destination, V::raise(v));
        source += width;
        destination += width;
    }
    for (;;) {
        const char c = *source++;
        *destination++ = upper(c);
        if (c == 0) {
            return;
        }
    }
}

// ---- counted strings ----

template <class V, class E>
std::ptrdiff_t find_k(const E* text, std::size_t length, E c) noexcept {
    constexpr std::size_t step = V::width / sizeof(E);
    const typename V::reg wanted = V::splat(c);
    std::size_t i = 0;
    for (; i + step <= length; i += step) {
        const Mask mask = V::template eq<E>(V::load(text + i), wanted);
        if (mask != 0) {
            return static_cast<std::ptrdiff_t>(i + static_cast<std::size_t>(first_bit(mask)) / sizeof(E));
        }
    }
    for (; i < length; ++i) {
        if (text[i] == c) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

template <class E, bool fold>
bool same_k(const E* a, const E* b, std::size_t n) noexcept {
    if constexpr (!fold && sizeof(E) == 1) {
        return __builtin_memcmp(a, b, n) == 0;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if ((fold ? lower(a[i]) : a[i]) != (fold ? lower(b[i]) : b[i])) {
                return false;
            }
        }
        return true;
    }
}

// The candidates among `count` positions from `i`: where both the part's first and last character stand.
template <class V, class E, bool fold>
[[gnu::always_inline]] inline std::ptrdiff_t search_block(const E* text, std::size_t i, const E* part,
                                                          std::size_t part_length, typename V::reg first_v,
                                                          typename V::reg last_v) noexcept {
    typename V::reg a = V::load(text + i);
    typename V::reg b = V::load(text + i + part_length - 1);
    if constexpr (fold) {
        a = V::template fold<E>(a);
        b = V::template fold<E>(b);
    }
    Mask mask = V::template eq<E>(a, first_v) & V::template eq<E>(b, last_v);
    while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(first_bit(mask)) / sizeof(E);
        if (part_length <= 2 || same_k<E, fold>(text + at + 1, part + 1, part_length - 2)) {
            return static_cast<std::ptrdiff_t>(at);
        }
        mask &= mask - 1;
    }
    return -1;
}

template <class V, class E, bool fold>
std::ptrdiff_t search_k(const E* text, std::size_t length, const E* part, std::size_t part_length) noexcept {
    if (part_length == 1 && !fold) {
        return find_k<V, E>(text, length, part[0]);
    }
    constexpr std::size_t step = V::width / sizeof(E);
    const std::size_t positions = length - part_length + 1;
    if (positions < step) {
        if constexpr (V::width > V16::width) {
            return search_k<V16, E, fold>(text, length, part, part_length);
        } else {
            const E first = fold ? lower(part[0]) : part[0];
            for (std::size_t i = 0; i < positions; ++i) {
                if ((fold ? lower(text[i]) : text[i]) == first && same_k<E, fold>(text + i, part, part_length)) {
                    return static_cast<std::ptrdiff_t>(i);
                }
            }
            return -1;
        }
    }
    const typename V::reg first_v = V::splat(fold ? lower(part[0]) : part[0]);
    const typename V::reg last_v = V::splat(fold ? lower(part[part_length - 1]) : part[part_length - 1]);
    std::size_t i = 0;
    for (; i + step <= positions; i += step) {
        const std::ptrdiff_t at = search_block<V, E, fold>(text, i, part, part_length, first_v, last_v);
        if (at >= 0) {
            return at;
        }
    }
    // The last positions in one block that overlaps the ones seen, which held no match.
    return i < positions ? search_block<V, E, fold>(text, positions - step, part, part_length, first_v, last_v) : -1;
}

// ---- memory ----

template <std::size_t size>
inline void copy_pair(u8* d, const u8* s, std::size_t n) noexcept {
    // Both halves are read before either is written, so overlapping areas come out right.
    u8 head[size];
    u8 tail[size];
    __builtin_memcpy(head, s, size);
    __builtin_memcpy(tail, s + n - size, size);
    __builtin_memcpy(d, head, size);
    __builtin_memcpy(d + n - size, tail, size);
}

inline void copy_small(u8* d, const u8* s, std::size_t n) noexcept {
    if (n >= 32) {
        copy_pair<32>(d, s, n);
    } else if (n >= 16) {
        copy_pair<16>(d, s, n);
    } else if (n >= 8) {
        copy_pair<8>(d, s, n);
    } else if (n >= 4) {
        copy_pair<4>(d, s, n);
    } else if (n >= 2) {
        copy_pair<2>(d, s, n);
    } else if (n == 1) {
        *d = *s;
    }
}

// Aligned stores in between; the unaligned head and tail cover the ends.
template <class V>
void move_forward(u8* d, const u8* s, std::size_t n) noexcept {
    constexpr std::size_t width = V::width;
    const typename V::reg head = V::load(s);
    const typename V::reg tail = V::load(s + n - width);
    std::size_t i = width - (reinterpret_cast<std::uintptr_t>(d) & (width - 1));
    const std::size_t end = n - width;
    const std::uint32_t limit = n > 65536 ? non_temporal_threshold() : 0;
    if (limit != 0 && n > limit) {
        for (; i < end; i += width) {
            V::stream(d + i, V::load(s + i));
        }
        V::fence();
    } else {
        for (; i + 3 * width < end; i += 4 * width) {
            const typename V::reg a = V::load(s + i);
            const typename V::reg b = V::load(s + i + width);
            const typename V::reg c = V::load(s + i + 2 * width);
            const typename V::reg e = V::load(s + i + 3 * width);
            V::store_aligned(d + i, a);
            V::store_aligned(d + i + width, b);
            V::store_aligned(d + i + 2 * width, c);
            V::store_aligned(d + i + 3 * width, e);
        }
        for (; i < end; i += width) {
            V::store_aligned(d + i, V::load(s + i));
        }
    }
    V::store(d, head);
    V::store(d + end, tail);
}

// For a destination above an overlapping source: from the end down, each block read before it is overwritten.
template <class V>
void move_backward(u8* d, const u8* s, std::size_t n) noexcept {
    constexpr std::size_t width = V::width;
    const typename V::reg head = V::load(s);
    const typename V::reg tail = V::load(s + n - width);
    // `i` is the aligned end of the next block down.
    std::size_t i = n - (reinterpret_cast<std::uintptr_t>(d + n) & (width - 1));
    for (; i > 4 * width; i -= 4 * width) {
        const typename V::reg a = V::load(s + i - width);
        const typename V::reg b = V::load(s + i - 2 * width);
        const typename V::reg c = V::load(s + i - 3 * width);
        const typename V::reg e = V::load(s + i - 4 * width);
        V::store_aligned(d + i - width, a);
        V::store_aligned(d + i - 2 * width, b);
        V::store_aligned(d + i - 3 * width, c);
        V::store_aligned(d + i - 4 * width, e);
    }
    for (; i > width; i -= width) {
        V::store_aligned(d + i - width, V::load(s + i - width));
    }
    V::store(d + n - width, tail);
    V::store(d, head);
}

template <class V, bool overlap>
void move_k(void* destination, const void* source, std::size_t n) noexcept {
    auto* d = static_cast<u8*>(destination);
    const auto* s = static_cast<const u8*>(source);
    constexpr std::size_t width = V::width;
    if (n < width) {
        copy_small(d, s, n);
    } else if (n <= 2 * width) {
        const typename V::reg a = V::load(s);
        const typename V::reg b = V::load(s + n - width);
        V::store(d, a);
        V::store(d + n - width, b);
    } else if (n <= 4 * width) {
        const typename V::reg a = V::load(s);
        const typename V::reg b = V::load(s + width);
        const typename V::reg c = V::load(s + n - 2 * width);
        const typename V::reg e = V::load(s + n - width);
        V::store(d, a);
        V::store(d + width, b);
        V::store(d + n - 2 * width, c);
        V::store(d + n - width, e);
    } else if (!overlap || reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(s) >= n) {
        move_forward<V>(d, s, n);
    } else {
        move_backward<V>(d, s, n);
    }
}

template <class V>
void fill_k(void* destination, u8 value, std::size_t n) noexcept {
    auto* d = static_cast<u8*>(destination);
    constexpr std::size_t width = V::width;
    if (n < width) {
        __builtin_memset(d, value, n);  // short: the compiler's inline stores
        return;
    }
    const typename V::reg v = V::splat_byte(value);
    std::size_t i = width - (reinterpret_cast<std::uintptr_t>(d) & (width - 1));
    const std::size_t end = n - width;
    const std::uint32_t limit = n > 65536 ? non_temporal_threshold() : 0;
    if (limit != 0 && n > limit) {
        for (; i < end; i += width) {
            V::stream(d + i, v);
        }
        V::fence();
    } else {
        for (; i + 3 * width < end; i += 4 * width) {
            V::store_aligned(d + i, v);
            V::store_aligned(d + i + width, v);
            V::store_aligned(d + i + 2 * width, v);
            V::store_aligned(d + i + 3 * width, v);
        }
        for (; i < end; i += width) {
            V::store_aligned(d + i, v);
        }
    }
    V::store(d, v);
    V::store(d + end, v);
}

inline int first_byte_difference(const u8* a, const u8* b, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        __builtin_memcpy(&x, a + i, 8);
        __builtin_memcpy(&y, b + i, 8);
        if (x != y) {
            const int at = __builtin_ctzll(x ^ y) / 8;
            return int{a[i + at]} - int{b[i + at]};
        }
    }
    // 4, 2 and 1 bytes: what is left is shorter than a word.
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            return int{a[i]} - int{b[i]};
        }
    }
    return 0;
}

template <class V>
int compare_bytes_k(const void* first, const void* second, std::size_t n) noexcept {
    const auto* a = static_cast<const u8*>(first);
    const auto* b = static_cast<const u8*>(second);
    constexpr std::size_t width = V::width;
    std::size_t i = 0;
    for (; i + width <= n; i += width) {
        if (V::differ(V::load(a + i), V::load(b + i))) {
            return first_byte_difference(a + i, b + i, width);
        }
    }
    return first_byte_difference(a + i, b + i, n - i);
}

// ---- the sets ----

template <class V>
constexpr TKernelSet string_kernels() noexcept {
    TKernelSet set;
    set.strlen_a = strlen_k<V, char>;
    set.strlen_w = strlen_k<V, char16_t>;
    set.scan_char_a = scan_char_k<V, char>;
    set.scan_char_w = scan_char_k<V, char16_t>;
    set.find_char_a = find_k<V, char>;
    set.search_a = search_k<V, char, false>;
    set.search_a_ci = search_k<V, char, true>;
    set.search_w = search_k<V, char16_t, false>;
    set.search_w_ci = search_k<V, char16_t, true>;
    set.compare_a = compare_k<V, char, false>;
    set.compare_a_ci = compare_k<V, char, true>;
    set.compare_w = compare_k<V, char16_t, false>;
    set.compare_w_ci = compare_k<V, char16_t, true>;
    set.starts_with_a = starts_with_k<V, char, false>;
    set.starts_with_a_ci = starts_with_k<V, char, true>;
    set.starts_with_w_ci = starts_with_k<V, char16_t, true>;
    return set;
}

template <class V>
constexpr void add_memory_kernels(TKernelSet& set) noexcept {
    set.move_bytes = move_k<V, false>;
    set.move_bytes_overlap = move_k<V, true>;
    set.fill_bytes = fill_k<V>;
    set.compare_bytes = compare_bytes_k<V>;
}

}  // namespace zorv::fast_runtime::ZORV_KERNEL_NS
