#pragma once

// The forms behind the dispatched routines, for tests and benchmarks that check each form the processor allows.
// A form takes what its routine takes after the nil and range checks: non-null strings, and for the searches a
// part of at least one character that is not longer than the text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv::fast_runtime {

using StrlenA = std::size_t(const char*) noexcept;
using StrlenW = std::size_t(const char16_t*) noexcept;
using ScanCharA = const char*(const char*, char) noexcept;
using ScanCharW = const char16_t*(const char16_t*, char16_t) noexcept;
/// text, length, character: the index of the first, or -1.
using FindCharA = std::ptrdiff_t(const char*, std::size_t, char) noexcept;
/// text, length, part, its length: the index of the first occurrence, or -1.
using SearchA = std::ptrdiff_t(const char*, std::size_t, const char*, std::size_t) noexcept;
using SearchW = std::ptrdiff_t(const char16_t*, std::size_t, const char16_t*, std::size_t) noexcept;
using CompareA = int(const char*, const char*) noexcept;
using CompareW = int(const char16_t*, const char16_t*) noexcept;
using FindAnyA = std::ptrdiff_t(const char*, const char*) noexcept;
using CopyCaseA = void(char*, const char*) noexcept;
using MoveBytes = void(void*, const void*, std::size_t) noexcept;
using FillBytes = void(void*, std::uint8_t, std::size_t) noexcept;
using CompareBytes = int(const void*, const void*, std::size_t) noexcept;

/// One way of doing a routine's work, and the dispatch bits that it needs.
template <class Fn>
struct TVariant {
    std::string_view name;
    std::uint64_t needs = 0;
    Fn* entry = nullptr;
};

/// All forms of one routine, fastest first; the last needs nothing beyond the x86-64 baseline.
struct TVariantTable {
    std::span<const TVariant<StrlenA>> strlen_a;
    std::span<const TVariant<StrlenW>> strlen_w;
    std::span<const TVariant<ScanCharA>> scan_char_a;
    std::span<const TVariant<ScanCharW>> scan_char_w;
    std::span<const TVariant<FindCharA>> char_pos_a;
    std::span<const TVariant<SearchA>> strstr_a, stristr_a, pos_a, pos_a_ci;
    std::span<const TVariant<SearchW>> pos_w, pos_w_ci;
    std::span<const TVariant<CompareA>> compare_a, compare_a_ci, starts_with_a, starts_with_a_ci;
    std::span<const TVariant<CompareW>> compare_w, compare_w_ci, starts_with_w_ci;
    std::span<const TVariant<FindAnyA>> find_any_a, find_any_a16;
    std::span<const TVariant<CopyCaseA>> copy_case_a;
    std::span<const TVariant<MoveBytes>> move_bytes, move_bytes_overlap;
    std::span<const TVariant<FillBytes>> fill_bytes;
    std::span<const TVariant<CompareBytes>> compare_bytes;
};

[[nodiscard]] const TVariantTable& variants() noexcept;

/// Whether this processor may run a form.
[[nodiscard]] bool allowed(std::uint64_t needs) noexcept;

}  // namespace zorv::fast_runtime
