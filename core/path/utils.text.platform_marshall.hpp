#pragma once

// One text on its way into a system call, and the buffer for a call that writes text. The text is UTF-8.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

/// Keep one record per text argument alive until the call returns: the pointers it hands out point into it.
class TPlatformMarshall {
public:
    TPlatformMarshall() = default;
    /// Through `Build`.
    TPlatformMarshall(std::string_view text) { Build(text); }  // NOLINT(google-explicit-constructor)
    TPlatformMarshall(const char* text) : TPlatformMarshall(std::string_view(text != nullptr ? text : "")) {}

    [[nodiscard]] static TPlatformMarshall Create(std::string_view text) { return TPlatformMarshall(text); }
    /// A record that holds `path` prepared by `Build_Path`, which may raise.
    [[nodiscard]] static TPlatformMarshall PathCreate(std::string_view path);

    /// Stores the path as the system gets it. Raises `EPathException` for an empty path or one that holds a zero
    /// byte, and `EPathTooLongException` for one of more than 32766 bytes; the record then still holds the text.
    const char* Build_Path(std::string_view path);
    /// Stores the text unchanged.
    const char* Build(std::string_view text);

    operator std::string() const { return Str; }                   // NOLINT(google-explicit-constructor)
    operator const char*() const noexcept { return Str.c_str(); }  // NOLINT(google-explicit-constructor)

    /// Null for an empty text, so that an empty argument reaches the system as none.
    [[nodiscard]] const char* path_pchar() const noexcept { return Str.empty() ? nullptr : Str.c_str(); }
    [[nodiscard]] std::string get_text() const { return Str; }
    /// The stored length; after `Alloc` the number of bytes before the first zero byte, which is then stored.
    [[nodiscard]] std::int32_t get_len();

    /// Empties the text and gives a buffer of `max_size` bytes (260 when `max_size` is 0 or less) for the system to
    /// fill. The length is measured later.
    char* Alloc(std::int32_t max_size);
    /// As `Alloc`, with every byte zero.
    char* Allocz(std::int32_t max_size);
    /// Resizes the text to `maxlen` bytes (261 when `maxlen` is 0 or less); the length is measured later.
    void Allocate(std::int32_t maxlen);
    /// After the system wrote into the buffer: cuts the text to `len` bytes, or before its first zero byte when `len`
    /// is negative, and gives the length.
    std::int32_t adjustsize(std::int32_t len);

    /// Copies the text without a terminator and gives the number of bytes copied.
    std::size_t Copy(char* dest);
    /// Null when the text is empty.
    [[nodiscard]] char* GetOffset(std::size_t offset) noexcept { return Str.empty() ? nullptr : Str.data() + offset; }
    /// Keeps the buffer where it is, so that pointers into it stay good.
    void ZeroAll() noexcept { std::fill(Str.begin(), Str.end(), '\0'); }
    /// The text up to its first zero byte.
    [[nodiscard]] std::string ZTToString() const;
    [[nodiscard]] std::string AsSubString(std::size_t len) const { return Str.substr(0, len); }

    /// -1 while the length is still to be measured.
    std::int32_t m_len = 0;
    std::string Str;
};

}  // namespace zorv
