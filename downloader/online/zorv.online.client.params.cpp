#include <fmt/format.h>

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/storage/hash.lookup3.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "core/text/utils.text.raw.hpp"
#include "downloader/online/zorv.online.client.hpp"

namespace zorv {

namespace {

constexpr std::string_view url_marker = "=?URL?=";
constexpr std::string_view b64_marker = "=?B64?=";
constexpr std::size_t binary_overhead = 22;

[[noreturn]] void invalid_encoding() {
    throw Exception("[POST PARAMETER] Invalid encoding.");
}

std::string latin1_or_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

bool is_key_start(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '_' || is_ascii_digit(c) || is_ascii_letter(c);
}

bool ends_value(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

void TPostParam::SetText(std::string_view text) {
    switch (Encoding) {
        case EEncodingFormat::EF_URL:
            RawValue = url_encode_ansi(text);
            break;
        case EEncodingFormat::EF_BASE64:
            RawValue = base64_encode(bytes_of(text));
            break;
        case EEncodingFormat::EF_BINARY:
            RawValue = text;
            break;
        default:
            invalid_encoding();
    }
}

void TPostParam::SetBinData(ByteView bytes) {
    Encoding = EEncodingFormat::EF_BINARY;
    RawValue = text_of(bytes);
}

std::string TPostParam::GetText() const {
    switch (Encoding) {
        case EEncodingFormat::EF_UNSPECIFIED:
            return latin1_or_utf8(RawValue);
        case EEncodingFormat::EF_URL:
            return url_decode(RawValue);
        case EEncodingFormat::EF_BASE64: {
            const DecodedBytes decoded = base64_decode(RawValue);
            return decoded.valid ? latin1_or_utf8(text_of(decoded.value)) : std::string();
        }
        case EEncodingFormat::EF_BINARY:
            return to_valid_utf8(RawValue);
    }
    invalid_encoding();
}

std::size_t TPostParam::AllocForEncoding() const noexcept {
    return Key.size() + RawValue.size() + 1 + (Encoding == EEncodingFormat::EF_BINARY ? binary_overhead : 0);
}

void TPostParam::Encode(std::string& out) {
    start_pos = std::ssize(out);
    out += Key;
    out += '=';
    if (Encoding == EEncodingFormat::EF_BINARY) {
        out += "[bin+";
        if (!RawValue.empty()) {
            out += fmt::format("{:x}", RawValue.size());
        }
        out += ']';
    }
    out += RawValue;
    next_pos = std::ssize(out);
}

std::uint32_t TPostParam::KVHash() const {
    if (!CacheKey) {
        return 0;
    }
    TPostParam copy = *this;
    std::string wire;
    copy.Encode(wire);
    return lookup3_hashlittle(bytes_of(wire), 0);
}

bool TpostParams::less(std::string_view a, std::string_view b) const noexcept {
    return (FIgnoreCase ? compare_text_raw(a, b) : compare_str_raw(a, b)) < 0;
}

const TPostParam* TpostParams::find(std::string_view key) const {
    const auto at = std::lower_bound(FItems.begin(), FItems.end(), key,
                                     [this](const TPostParam& item, std::string_view k) { return less(item.Key, k); });
    return at != FItems.end() && !less(key, at->Key) ? &*at : nullptr;
}

bool TpostParams::AddOrSetParam(TPostParam param) {
    FChanged = true;
    const auto at = std::lower_bound(FItems.begin(), FItems.end(), param.Key,
                                     [this](const TPostParam& item, std::string_view k) { return less(item.Key, k); });
    if (at != FItems.end() && !less(param.Key, at->Key)) {
        param.index = at->index;
        *at = std::move(param);
        return false;
    }
    param.index = std::ssize(FItems);
    FItems.insert(at, std::move(param));
    return true;
}

bool TpostParams::RemoveParam(std::string_view key) {
    const TPostParam* found = find(key);
    if (found == nullptr) {
        return false;
    }
    FItems.erase(FItems.begin() + (found - FItems.data()));
    FChanged = true;
    return true;
}

void TpostParams::Clear() noexcept {
    FItems.clear();
    FChanged = true;
}

std::optional<std::string> TpostParams::ReadStrParam(std::string_view key) const {
    const TPostParam* found = find(key);
    return found == nullptr ? std::nullopt : std::optional(found->GetText());
}

std::optional<TBytes> TpostParams::ReadB64Param(std::string_view key) const {
    const TPostParam* found = find(key);
    if (found == nullptr) {
        return std::nullopt;
    }
    DecodedBytes decoded = base64_decode(found->RawValue);
    return decoded.valid ? std::optional(std::move(decoded.value)) : std::nullopt;
}

std::string TpostParams::Encode() {
    std::size_t size = 0;
    for (const TPostParam& item : FItems) {
        size += item.AllocForEncoding() + 1;
    }
    std::string out;
    out.reserve(size);
    for (TPostParam& item : FItems) {
        if (&item != &FItems.front()) {
            out += '&';
        }
        item.Encode(out);
    }
    FChanged = false;
    return out;
}

void TpostParams::Decode(std::string_view body) {
    FItems.clear();
    std::size_t at = 0;
    std::int64_t order = 0;
    while (true) {
        while (at < body.size() && !is_key_start(body[at])) {
            ++at;
        }
        if (at >= body.size()) {
            break;
        }
        TPostParam param;
        param.start_pos = static_cast<std::int64_t>(at);
        const std::size_t key_end = std::min(body.find_first_of(std::string_view("=\r\n\0", 4), at), body.size());
        param.Key = body.substr(at, key_end - at);
        std::size_t value_start = std::min(key_end + 1, body.size());
        if (key_end < body.size() && body[key_end] == '=') {
            const std::string_view behind = body.substr(key_end + 1);
            if (behind.starts_with(url_marker)) {
                param.Encoding = EEncodingFormat::EF_URL;
                value_start += url_marker.size();
            } else if (behind.starts_with(b64_marker)) {
                param.Encoding = EEncodingFormat::EF_BASE64;
                value_start += b64_marker.size();
            }
        } else {
            value_start = key_end;
        }
        std::size_t value_end = value_start;
        while (value_end < body.size() && !ends_value(body[value_end])) {
            ++value_end;
        }
        param.RawValue = body.substr(value_start, value_end - value_start);
        param.next_pos = static_cast<std::int64_t>(value_end);
        param.index = order++;
        at = value_end;
        while (at < body.size() && ends_value(body[at])) {
            ++at;
        }
        const std::string key = param.Key;
        AddOrSetParam(std::move(param));
        // The answer's own order stays the index, also for a repeated key.
        FItems[static_cast<std::size_t>(find(key) - FItems.data())].index = order - 1;
    }
    FChanged = false;
}

}  // namespace zorv
