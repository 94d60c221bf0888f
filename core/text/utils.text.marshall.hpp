#pragma once

// A text that keeps its UTF-16 and its UTF-8 form side by side, building the missing one on demand. A getter may fill
// in the missing form, so a record that threads share needs guarding by its user.

#include <string>
#include <string_view>

#include "core/base/unicode.hpp"

namespace zorv {

class TUTF8Marshall {
public:
    TUTF8Marshall() = default;
    /// From UTF-8 bytes; both forms are set.
    TUTF8Marshall(std::string_view utf8) : uni_str(utf8_to_utf16(utf8)), utf_str(utf8) {}
    TUTF8Marshall(const char* utf8) : uni_str(utf8 != nullptr ? utf8_to_utf16(utf8) : std::u16string()) {}
    TUTF8Marshall(const char16_t* utf16)
        : utf_str(utf16 != nullptr ? utf16_to_utf8(std::u16string_view(utf16)) : std::string()) {}
    TUTF8Marshall(std::u16string_view utf16) : uni_str(utf16), utf_str(utf16_to_utf8(utf16)) {}

    [[nodiscard]] const std::u16string& GetAsUnicodeString() const {
        if (uni_str.empty() && !utf_str.empty()) {
            uni_str = utf8_to_utf16(utf_str);
        }
        return uni_str;
    }
    [[nodiscard]] const std::string& GetAsUTF8String() const {
        if (utf_str.empty() && !uni_str.empty()) {
            utf_str = utf16_to_utf8(uni_str);
        }
        return utf_str;
    }
    [[nodiscard]] const std::string& GetAsString() const { return GetAsUTF8String(); }
    /// Null when both forms are empty.
    [[nodiscard]] const char16_t* GetAsPWideChar() const {
        return GetAsUnicodeString().empty() ? nullptr : uni_str.c_str();
    }
    [[nodiscard]] const char* GetAsPUTF8Char() const { return GetAsUTF8String().empty() ? nullptr : utf_str.c_str(); }

    void SetAsUnicodeString(std::u16string_view text) {
        uni_str = text;
        utf_str.clear();
    }
    void SetAsPWideChar(const char16_t* text) { SetAsUnicodeString(text != nullptr ? text : u""); }
    void SetAsUTF8String(std::string_view text) {
        utf_str = text;
        uni_str.clear();
    }
    void SetAsString(std::string_view text) { SetAsUTF8String(text); }
    void SetAsPUTF8Char(const char* text) { SetAsUTF8String(text != nullptr ? text : ""); }

    operator const std::string&() const { return GetAsUTF8String(); }
    operator const std::u16string&() const { return GetAsUnicodeString(); }
    operator const char*() const { return GetAsPUTF8Char(); }
    operator const char16_t*() const { return GetAsPWideChar(); }

private:
    mutable std::u16string uni_str;
    mutable std::string utf_str;
};

}  // namespace zorv
