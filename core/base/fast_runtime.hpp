#pragma once

// String and memory primitives for inner loops. Each routine has several forms (AVX-512, AVX2, SSE4.2, SSE2,
// plain); the first call picks the fastest that the processor and the kernel allow, and every form gives the same
// result. None of them raises or allocates, and none reads a memory page that holds no byte of its strings, so a
// string may end right before a guard page.
//
// Byte strings and wide (UTF-16) strings end at their first zero; a null pointer counts as the empty string where
// a routine says "nil". Counted strings are views. Letter case means the ASCII letters A-Z and a-z only. The wide
// routines also take UTF-8, for which they give what the byte routines give (positions in bytes): ASCII letters
// never occur inside a UTF-8 sequence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::fast_runtime {

[[nodiscard]] std::size_t strlen_a(const char* text) noexcept;
[[nodiscard]] std::size_t strlen_w(const char16_t* text) noexcept;
[[nodiscard]] std::size_t strlen_w(const char* text) noexcept;

/// The first `c`; searching for 0 finds the terminator. Nil gives nil, and so does a missing `c`.
[[nodiscard]] const char* scan_char_a(const char* text, char c) noexcept;
[[nodiscard]] const char16_t* scan_char_w(const char16_t* text, char16_t c) noexcept;
/// The first UTF-8 sequence of `c`.
[[nodiscard]] const char* scan_char_w(const char* text, char32_t c) noexcept;

/// The 0-based index of the first `c` at or after `start`; -1 when absent, for nil, or when `start` is outside.
[[nodiscard]] std::ptrdiff_t char_pos_a(char c, std::string_view text, std::ptrdiff_t start) noexcept;

/// The first occurrence of `part` in `text`, or null; an empty `part` gives `text`. Neither may be null.
[[nodiscard]] const char* strstr_a(const char* text, const char* part) noexcept;
[[nodiscard]] const char* stristr_a(const char* text, const char* part) noexcept;

/// The 1-based position of the first `part` at or after the 1-based `offset`; 0 when absent, when either is nil or
/// empty, when `offset` < 1, or when fewer characters than `part` remain.
[[nodiscard]] std::size_t pos_a(std::string_view part, std::string_view text, std::ptrdiff_t offset = 1) noexcept;
[[nodiscard]] std::size_t pos_a_ci(std::string_view part, std::string_view text, std::ptrdiff_t offset = 1) noexcept;
[[nodiscard]] std::size_t pos_w(std::u16string_view part, std::u16string_view text, std::ptrdiff_t offset = 1) noexcept;
[[nodiscard]] std::size_t pos_w_ci(std::u16string_view part, std::u16string_view text,
                                   std::ptrdiff_t offset = 1) noexcept;
[[nodiscard]] std::size_t pos_w(std::string_view part, std::string_view text, std::ptrdiff_t offset = 1) noexcept;
[[nodiscard]] std::size_t pos_w_ci(std::string_view part, std::string_view text, std::ptrdiff_t offset = 1) noexcept;

/// Negative, 0 or positive: the first string's character minus the second's at the first difference, by unsigned
/// order. Nil is the empty string.
[[nodiscard]] int compare_a(const char* a, const char* b) noexcept;
[[nodiscard]] int compare_w(const char16_t* a, const char16_t* b) noexcept;
[[nodiscard]] int compare_w(const char* a, const char* b) noexcept;
/// The letters compared in lower case.
[[nodiscard]] int compare_a_ci(const char* a, const char* b) noexcept;
[[nodiscard]] int compare_w_ci(const char16_t* a, const char16_t* b) noexcept;
[[nodiscard]] int compare_w_ci(const char* a, const char* b) noexcept;
/// 0 when the first `n` characters are equal, else the difference of the first that differ. Zeros are characters.
[[nodiscard]] int compare_n_w(const char16_t* a, const char16_t* b, std::size_t n) noexcept;

/// 1 when `prefix` begins `text`, else 0. An empty (or nil) prefix gives 1, a nil text 0.
[[nodiscard]] int starts_with_a(const char* text, const char* prefix) noexcept;
[[nodiscard]] int starts_with_a_ci(const char* text, const char* prefix) noexcept;
[[nodiscard]] int starts_with_w_ci(const char16_t* text, const char16_t* prefix) noexcept;
[[nodiscard]] int starts_with_w_ci(const char* text, const char* prefix) noexcept;

/// The 0-based index of the first byte of `text` that `set` holds; -1 when none or for nil.
[[nodiscard]] std::ptrdiff_t find_any_a(const char* text, const char* set) noexcept;
/// As `find_any_a`, for a set of at most 16 bytes.
[[nodiscard]] std::ptrdiff_t find_any_a16(const char* text, const char* set) noexcept;

/// Copies `source` with its terminator, a-z made A-Z. The two may be the same.
void copy_case_a(char* destination, const char* source) noexcept;
/// A copy with a-z made A-Z, all of it, also after a zero.
[[nodiscard]] std::string ansi_upper_case(std::string_view text);

/// The areas must not overlap.
void move_bytes(void* destination, const void* source, std::size_t n) noexcept;
void move_bytes_overlap(void* destination, const void* source, std::size_t n) noexcept;
void fill_bytes(void* destination, std::uint8_t value, std::size_t n) noexcept;
/// 0 when equal, else the first differing byte of `a` minus that of `b`.
[[nodiscard]] int compare_bytes(const void* a, const void* b, std::size_t n) noexcept;

/// Copies above this many bytes bypass the cache: half the level-3 cache, 0 for never.
[[nodiscard]] std::uint32_t non_temporal_threshold() noexcept;

/// Reads an integer after white space and one sign. Base 0 or 16 takes "0x" and "$" for hexadecimal; base 0 takes a
/// leading "0" for octal, else decimal. Digits go to "z" (35); the first that is none, or too big for the base,
/// ends the number. Too large a number gives the limit with its sign. `end` (when given) points behind the last
/// digit, or at `text` when there was none; nil gives 0 and leaves `end` alone.
[[nodiscard]] std::int32_t parse_int32(const char16_t* text, const char16_t** end, int base) noexcept;
[[nodiscard]] std::int64_t parse_int64(const char16_t* text, const char16_t** end, int base) noexcept;
[[nodiscard]] std::int32_t parse_int32(const char* text, const char** end, int base) noexcept;
[[nodiscard]] std::int64_t parse_int64(const char* text, const char** end, int base) noexcept;

}  // namespace zorv::fast_runtime
