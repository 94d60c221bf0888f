#include "core/text/strings.encoding.base64.hpp"

#include <array>
#include <cstdint>

#include "core/base/unicode.hpp"

namespace zorv {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t skipped = -1;
constexpr std::int8_t padding = -2;
constexpr std::int8_t invalid = -3;

constexpr std::array<std::int8_t, 256> decoding_table = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < standard_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(standard_alphabet[i])] = static_cast<std::int8_t>(i);
        table[static_cast<unsigned char>(url_safe_alphabet[i])] = static_cast<std::int8_t>(i);
    }
    table['='] = padding;
    for (const char blank : {'\t', '\n', '\r', ' '}) {
        table[static_cast<unsigned char>(blank)] = skipped;
    }
    return table;
}();

template <class Char>
std::int8_t value_of(Char c) noexcept {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code < 256 ? decoding_table[code] : invalid;
}

template <class Char>
bool is_blank(Char c) noexcept {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

template <class Char>
std::basic_string_view<Char> trim_blanks(std::basic_string_view<Char> text) noexcept {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// Where the data ended: `stop` is the index of the character that ended it, or the text's length.
struct CoreResult {
    std::size_t written = 0;
    std::size_t stop = 0;
};

/// Decodes until the data ends, the output is full, or `max_values` characters of the alphabets were read.
template <class Char>
CoreResult decode_core(std::basic_string_view<Char> text, std::span<std::byte> out,
                       std::size_t max_values = SIZE_MAX) noexcept {
    CoreResult result;
    std::uint32_t group = 0;
    unsigned count = 0;
    std::size_t values = 0;
    const auto put = [&](std::uint32_t byte) {
        if (result.written < out.size()) {
            out[result.written++] = static_cast<std::byte>(byte & 0xFF);
        }
    };
    std::size_t i = 0;
    for (; i < text.size() && values < max_values; ++i) {
        const std::int8_t value = value_of(text[i]);
        if (value == skipped) {
            continue;
        }
        if (value < skipped) {
            break;
        }
        ++values;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            put(group >> 16);
            put(group >> 8);
            put(group);
            group = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        group <<= 6 * (4 - count);
        put(group >> 16);
        if (count == 3) {
            put(group >> 8);
        }
    }
    result.stop = i;
    return result;
}

/// Whether the character at `index` is one of `followers`; the end of the text counts as a zero character.
template <class Char>
bool followed_by(std::basic_string_view<Char> text, std::size_t index, std::string_view followers) noexcept {
    if (index >= text.size()) {
        return true;
    }
    const Char c = text[index];
    return c == 0 || (c < 128 && followers.find(static_cast<char>(c)) != std::string_view::npos);
}

/// The data ran to the end or to a zero character, or stopped at "=" with one of `after_padding` after it.
template <class Char>
bool ended_properly(std::basic_string_view<Char> text, std::size_t stop, std::string_view after_padding) noexcept {
    if (stop >= text.size() || text[stop] == 0) {
        return true;
    }
    return text[stop] == '=' && followed_by(text, stop + 1, after_padding);
}

template <class Char>
DecodedBytes decode_whole(std::basic_string_view<Char> text, std::string_view after_padding) {
    DecodedBytes result{TBytes(text.size() / 4 * 3 + 3), false};
    const CoreResult core = decode_core(text, result.value);
    result.value.resize(core.written);
    result.valid = ended_properly(text, core.stop, after_padding);
    return result;
}

template <class Bytes>
void encode_into(ByteView bytes, Base64Alphabet alphabet, Bytes& out) {
    const std::string_view digits = alphabet == Base64Alphabet::url_safe ? url_safe_alphabet : standard_alphabet;
    using Unit = typename Bytes::value_type;
    out.resize(base64_encoded_length(bytes.size()));
    std::size_t o = 0;
    const auto emit = [&](std::uint32_t six) { out[o++] = static_cast<Unit>(digits[six & 0x3F]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16 |
                                    std::to_integer<std::uint32_t>(bytes[i + 1]) << 8 |
                                    std::to_integer<std::uint32_t>(bytes[i + 2]);
        emit(group >> 18);
        emit(group >> 12);
        emit(group >> 6);
        emit(group);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16;
        if (rest == 2) {
            group |= std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
        }
        emit(group >> 18);
        emit(group >> 12);
        if (rest == 2) {
            emit(group >> 6);
        } else {
            out[o++] = static_cast<Unit>('=');
        }
        out[o++] = static_cast<Unit>('=');
    }
}

}  // namespace

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet) {
    std::string text;
    encode_into(bytes, alphabet, text);
    return text;
}

std::string base64_encode_raw(std::string_view bytes, Base64Alphabet alphabet) {
    return base64_encode(bytes_of(bytes), alphabet);
}

TBytes base64_encode_to_bytes(ByteView bytes, Base64Alphabet alphabet) {
    TBytes result;
    encode_into(bytes, alphabet, result);
    return result;
}

TBytes base64_encode_text(std::string_view text, ETextEncoding encoding, Base64Alphabet alphabet) {
    switch (encoding) {
        case ETextEncoding::te_8bit:
            return base64_encode_to_bytes(bytes_of(utf8_to_windows1252(text)), alphabet);
        case ETextEncoding::te_utf16le:
            return base64_encode_to_bytes(utf8_to_utf16_bytes(text, ByteOrder::little_endian), alphabet);
        case ETextEncoding::te_utf16be:
            return base64_encode_to_bytes(utf8_to_utf16_bytes(text, ByteOrder::big_endian), alphabet);
        default:
            return base64_encode_to_bytes(bytes_of(text), alphabet);
    }
}

DecodedBytes base64_decode(std::string_view text) {
    return decode_whole(trim_blanks(text), "=-");
}

DecodedBytes base64_decode(std::u16string_view text) {
    return decode_whole(trim_blanks(text), "=-");
}

DecodedBytes base64_decode_raw_string(std::string_view bytes) {
    return decode_whole(bytes, "=");
}

Decoded<std::string> base64_decode_text_to_raw(std::string_view text) {
    DecodedBytes decoded = decode_whole(text, "=-");
    return {std::string(text_of(decoded.value)), decoded.valid};
}

bool base64_decode_into(std::string_view text, std::span<std::byte> bytes) {
    const CoreResult core = decode_core(text, bytes, (bytes.size() * 8 + 5) / 6);
    return core.written == bytes.size();
}

DecodedBytes base64_decode_at(std::string_view text, std::size_t offset, std::size_t expected) {
    const std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view();
    DecodedBytes result;
    if ((rest.size() + 3) / 4 * 3 < expected) {
        return result;
    }
    result.value.resize(rest.size() / 4 * 3 + 3);
    const CoreResult core = decode_core(rest, result.value);
    result.value.resize(core.written);
    // The data ends at "=" or at a zero character; a padded block ("==") ends properly too.
    const bool stopped_well = core.stop >= rest.size() || rest[core.stop] == '\0' || rest[core.stop] == '=';
    result.valid = stopped_well && followed_by(rest, core.stop + 1, "\t\n\r -=") && core.written == expected;
    return result;
}

}  // namespace zorv
