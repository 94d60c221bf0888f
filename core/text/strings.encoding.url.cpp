#include "core/text/strings.encoding.url.hpp"

#include <array>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

/// The number of characters that each byte becomes.
constexpr std::array<std::uint8_t, 256> url_class = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(3);
    constexpr std::string_view unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_. ";
    for (const char c : unreserved) {
        table[static_cast<unsigned char>(c)] = 1;
    }
    return table;
}();

constexpr std::string_view lower_hex = "0123456789abcdef";

template <class Bytes>
void encode_into(std::string_view text, Bytes& out) {
    using Unit = typename Bytes::value_type;
    out.resize(url_encoded_length(text));
    std::size_t o = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (url_class[byte] == 1) {
            out[o++] = static_cast<Unit>(c == ' ' ? '+' : c);
        } else {
            out[o++] = static_cast<Unit>('%');
            out[o++] = static_cast<Unit>(lower_hex[byte >> 4]);
            out[o++] = static_cast<Unit>(lower_hex[byte & 0xF]);
        }
    }
}

}  // namespace

std::size_t url_encoded_length(std::string_view text) noexcept {
    std::size_t length = 0;
    for (const char c : text) {
        length += url_class[static_cast<unsigned char>(c)];
    }
    return length;
}

std::string url_encode_ansi(std::string_view text) {
    std::string result;
    encode_into(text, result);
    return result;
}

TBytes url_encode_bytes(std::string_view text) {
    TBytes result;
    encode_into(text, result);
    return result;
}

std::string url_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit_value(text[i + 1]) << 4 | hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return to_valid_utf8(bytes);
}

std::string url_query_value(std::string_view address, std::string_view name) {
    const std::size_t query = address.find('?');
    if (query == std::string_view::npos) {
        return {};
    }
    std::size_t start = query + 1;
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find('&', start), address.size());
        const std::string_view parameter = address.substr(start, end - start);
        if (parameter.size() > name.size() && parameter.starts_with(name) && parameter[name.size()] == '=') {
            return url_decode(parameter.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return {};
}

}  // namespace zorv
