#include "core/crypto/asn1.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/crypto/bigint.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.oid.hpp"

namespace zorv {

namespace {

constexpr int deepest_nesting = 32;
constexpr std::size_t longest_length_field = 8;

bool is_blank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

std::string TASN1BaseValue::AsOID() const {
    return oid_to_text(FData);
}

void TASN1BaseValue::set_AsOID(std::string_view text) {
    FData = text_to_oid(text);
}

std::uint64_t TASN1BaseValue::AsInteger() const noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < FData.size() && i < 8; ++i) {
        value |= std::uint64_t{std::to_integer<std::uint8_t>(FData[i])} << (8 * i);
    }
    return value;
}

void TASN1BaseValue::set_AsInteger(std::uint64_t value) {
    FData.clear();
    do {
        FData.push_back(static_cast<std::byte>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
}

void TASN1BaseValue::Write(BigInt& dest) const {
    dest.read(FData, ByteOrder::big_endian);
}

void TASN1BaseValue::Read(const BigInt& src) {
    FData = src.write(ByteOrder::big_endian);
}

void TASN1BaseValue::Clear() {
    FData.clear();
}

bool TASN1BaseValue::valid_tag(std::uint8_t tag) const noexcept {
    switch (tag) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 12:
        case 19:
        case 20:
        case 22:
        case 30:
            return true;
        default:
            return false;
    }
}

bool TASN1BaseValue::Parse(ByteView buffer, std::size_t offset) {
    if (offset >= buffer.size()) {
        return false;
    }
    ByteView rest = buffer.subspan(offset);
    while (rest.size() > 1 && rest.front() == std::byte{0}) {
        rest = rest.subspan(1);
    }
    return parse_ptr(rest);
}

bool TASN1BaseValue::parse_header_and_content(ByteView& rest, ByteView& content) {
    if (rest.size() < 2) {
        return false;
    }
    const auto tag = std::to_integer<std::uint8_t>(rest[0]);
    const auto first_length = std::to_integer<std::uint8_t>(rest[1]);
    std::size_t header = 2;
    std::uint64_t length = first_length;
    if (first_length >= 0x80) {
        const std::size_t length_bytes = first_length & 0x7F;  // 0 is the indefinite form: no content
        if (length_bytes > longest_length_field || rest.size() - header < length_bytes) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < length_bytes; ++i) {
            length = (length << 8) | std::to_integer<std::uint8_t>(rest[header + i]);
        }
        header += length_bytes;
    }
    // By subtraction, so that a huge announced length can't wrap around.
    if (length > rest.size() - header || !valid_tag(tag)) {
        return false;
    }
    FTag = tag;
    content = rest.subspan(header, static_cast<std::size_t>(length));
    FData.assign(content.begin(), content.end());
    rest = rest.subspan(header + static_cast<std::size_t>(length));
    return true;
}

bool TASN1BaseValue::parse_at(ByteView& rest, int /*depth*/) {
    ByteView content;
    return parse_header_and_content(rest, content);
}

void TASN1Sequence::Clear() {
    TASN1BaseValue::Clear();
    FValues.clear();
}

const TASN1BaseValue& TASN1Sequence::GetValues(std::size_t index) const {
    if (index >= FValues.size()) {
        throw std::out_of_range("The index " + std::to_string(index) + " lies outside the sequence");
    }
    return *FValues[index];
}

std::size_t TASN1Sequence::GetTagCount(std::uint8_t tag) const noexcept {
    return static_cast<std::size_t>(
        std::count_if(FValues.begin(), FValues.end(), [&](const auto& value) { return value->Tag() == tag; }));
}

const TASN1BaseValue* TASN1Sequence::GetTagValues(std::uint8_t tag, std::size_t index) const noexcept {
    for (const auto& value : FValues) {
        if (value->Tag() == tag && index-- == 0) {
            return value.get();
        }
    }
    return nullptr;
}

bool TASN1Sequence::parse_at(ByteView& rest, int depth) {
    if (depth >= deepest_nesting) {
        return false;
    }
    ByteView content;
    if (!parse_header_and_content(rest, content)) {
        return false;
    }
    while (!content.empty()) {
        const auto tag = std::to_integer<std::uint8_t>(content[0]);
        auto& child = FValues.emplace_back(tag == 0x30 || tag == 0x31 ? std::make_unique<TASN1Sequence>()
                                                                      : std::make_unique<TASN1BaseValue>());
        if (!child->parse_at(content, depth + 1)) {
            return false;
        }
    }
    return true;
}

bool pem_decode(std::string_view text, std::string& header, TASN1Sequence& sequence) {
    std::size_t at = 0;
    while (at < text.size() && text[at] >= 1 && text[at] <= 32) {
        ++at;
    }
    if (at < text.size() && text[at] == '-') {
        const std::size_t end = text.find_first_of(std::string_view("\0\t\n\r", 4), at);
        header = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end;
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
    }
    const std::size_t body_end = text.find('-', at);
    const DecodedBytes decoded =
        base64_decode(text.substr(at, body_end == std::string_view::npos ? std::string_view::npos : body_end - at));
    if (!decoded.valid) {
        return false;
    }
    sequence.Clear();
    return sequence.Parse(decoded.value, 0);
}

}  // namespace zorv
