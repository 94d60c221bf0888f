#pragma once

// Lower-casing and set search over zero-terminated byte strings, as OpenSSL and the proxy's pages hand them over.
// Only ASCII letters change case.

#include <array>
#include <string>
#include <string_view>

namespace zorv {

inline constexpr std::array<char, 256> ascii_lower_table = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return table;
}();

/// `destination` becomes `source` with A-Z turned into a-z.
inline void ansi_lower_case(std::string& destination, std::string_view source) {
    destination.assign(source);
    for (char& c : destination) {
        c = ascii_lower_table[static_cast<unsigned char>(c)];
    }
}

/// Copies the zero-terminated `source`, its zero included, lowering A-Z. The two may be the same buffer.
inline void copy_lower_case_a(const char* source, char* destination) noexcept {
    do {
        *destination++ = ascii_lower_table[static_cast<unsigned char>(*source)];
    } while (*source++ != '\0');
}

/// The first byte of the zero-terminated `s` that occurs in the zero-terminated `set`; null when there is none or
/// either is null.
[[nodiscard]] inline const char* strpbrk_a(const char* s, const char* set) noexcept {
    if (s == nullptr || set == nullptr || *set == '\0') {
        return nullptr;
    }
    std::array<bool, 256> wanted{};
    for (const char* c = set; *c != '\0'; ++c) {
        wanted[static_cast<unsigned char>(*c)] = true;
    }
    for (; *s != '\0'; ++s) {
        if (wanted[static_cast<unsigned char>(*s)]) {
            return s;
        }
    }
    return nullptr;
}

}  // namespace zorv
