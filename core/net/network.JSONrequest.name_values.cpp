#include <cstring>

#include "core/base/exception.hpp"
#include "core/base/guid.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/crypto/hash.hmac.hpp"
#include "core/net/network.JSONrequest.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.url.hpp"

namespace zorv {
namespace {

constexpr std::string_view sign_name = "sign";
constexpr std::string_view line_end = "\r\n";

TBytes bytes_for(std::string_view text, EValueFormat format) {
    const auto copy = [](ByteView bytes) { return TBytes(bytes.begin(), bytes.end()); };
    switch (format) {
        case EValueFormat::vfmt_default:
        case EValueFormat::vfmt_ansi:  // the system's code page is UTF-8
        case EValueFormat::vfmt_utf8:
            return copy(bytes_of(text));
        case EValueFormat::vfmt_url:
            return url_encode_bytes(text);
        case EValueFormat::vfmt_b64:
            return base64_encode_to_bytes(bytes_of(text));
        case EValueFormat::vfmt_bin:
            return utf8_to_utf16_bytes(text, ByteOrder::little_endian);
    }
    return {};
}

void append(TBytes& body, std::string_view text) {
    const ByteView bytes = bytes_of(text);
    body.insert(body.end(), bytes.begin(), bytes.end());
}

void append_part(TBytes& body, std::string_view boundary, const TNameValue& item) {
    append(body, "--");
    append(body, boundary);
    append(body, line_end);
    append(body, "Content-Disposition: form-data; name=\"");
    append(body, replace_all(item.name, "\"", "\"\""));
    append(body, "\"");
    append(body, line_end);
    if (!item.content_type.empty()) {
        append(body, "Content-Type: ");
        append(body, item.content_type);
        append(body, line_end);
    }
    append(body, line_end);
    body.insert(body.end(), item.value.begin(), item.value.end());
    append(body, line_end);
}

class TNameValueDict final : public INameValueDict {
public:
    [[nodiscard]] std::string secret() const override { return Fsecret; }
    [[nodiscard]] bool sign() const override { return Fsign; }
    void set_secret(std::string_view secret) override { Fsecret = secret; }
    void set_sign(bool sign) override { Fsign = sign; }
    [[nodiscard]] std::int32_t count() const override { return static_cast<std::int32_t>(Flist.size()); }

    [[nodiscard]] TNameValue getitems(std::int32_t index) const override {
        if (index < 0 || index >= count()) {
            throw EInvalidArgument("No parameter at index " + std::to_string(index));
        }
        return Flist[static_cast<std::size_t>(index)];
    }

    [[nodiscard]] std::string boundary() override {
        if (Fboundary.empty()) {
            const TGUID guid = new_guid();
            std::array<std::byte, sizeof(TGUID)> raw{};
            std::memcpy(raw.data(), &guid, sizeof guid);
            Fboundary = "-------Zorv-Boundary--" + base64_encode(raw);
        }
        return Fboundary;
    }

    [[nodiscard]] TNameValue GenerateSignature() override {
        TBytes message;
        for (const TNameValue& item : Flist) {
            append(message, item.name);
            message.insert(message.end(), item.value.begin(), item.value.end());
        }
        const TBytes mac = hmac("sha256", bytes_of(Fsecret), message);
        TNameValue item{count(), std::string(sign_name), EValueFormat::vfmt_b64, {}, {}};
        append(item.value, base64_encode(mac));
        return item;
    }

    [[nodiscard]] std::string GetmimeTypeHeader(bool utf8) override {
        return (utf8 ? "multipart/form-data; charset=utf-8; boundary=" : "multipart/form-data; boundary=") + boundary();
    }

    [[nodiscard]] std::optional<TNameValue> FindValue(std::string_view name) const override {
        const auto found = std::ranges::find(Flist, name, &TNameValue::name);
        return found == Flist.end() ? std::nullopt : std::optional(*found);
    }

    std::int32_t AddNameValue(std::string_view name, std::string_view text, EValueFormat format) override {
        return store(name, bytes_for(text, format), format);
    }

    std::int32_t AddBinValue(std::string_view name, ByteView bytes, EValueFormat format) override {
        return store(name, TBytes(bytes.begin(), bytes.end()), format);
    }

    [[nodiscard]] std::unique_ptr<TMemoryStream> build_stream() override {
        const std::string mark = boundary();
        TBytes body;
        for (const TNameValue& item : Flist) {
            append_part(body, mark, item);
        }
        if (Fsign) {
            append_part(body, mark, GenerateSignature());
        }
        append(body, "--");
        append(body, mark);
        append(body, "--");
        append(body, line_end);
        return std::make_unique<TMemoryStream>(std::move(body));
    }

    void clear() override { Flist.clear(); }

private:
    std::int32_t store(std::string_view name, TBytes value, EValueFormat format) {
        if (name == sign_name) {
            return -1;
        }
        const auto found = std::ranges::find(Flist, name, &TNameValue::name);
        if (found != Flist.end()) {
            found->value = std::move(value);
            found->value_fmt = format;
            return found->index;
        }
        Flist.push_back({count(), std::string(name), format, std::move(value), {}});
        return Flist.back().index;
    }

    std::vector<TNameValue> Flist;
    std::string Fsecret;
    bool Fsign = false;
    std::string Fboundary;
};

}  // namespace

std::shared_ptr<INameValueDict> create_name_value_dict() {
    return std::make_shared<TNameValueDict>();
}

}  // namespace zorv
