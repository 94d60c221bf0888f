#pragma once

// A request whose answer is a JSON object, and the multipart/form-data parameters that it may send.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/json.hpp"
#include "core/base/stream.hpp"

namespace zorv {

/// How a parameter's bytes were made from the caller's text. The ordinals are what callers pass.
ZORV_ENUM(EValueFormat, std::uint8_t, "network.JSONrequest", vfmt_default, vfmt_ansi, vfmt_utf8, vfmt_url, vfmt_b64,
          vfmt_bin);

/// One parameter.
struct TNameValue {
    std::int32_t index = 0;
    std::string name;
    EValueFormat value_fmt = EValueFormat::vfmt_default;
    TBytes value;
    /// When not empty, the part's "Content-Type" line.
    std::string content_type;
};

/// Parameters in insertion order, sent as a multipart/form-data body, optionally with an HMAC-SHA-256 "sign" part.
class INameValueDict {
public:
    virtual ~INameValueDict() = default;

    [[nodiscard]] virtual std::string secret() const = 0;
    [[nodiscard]] virtual bool sign() const = 0;
    /// The key of the "sign" part's MAC.
    virtual void set_secret(std::string_view secret) = 0;
    /// Whether `build_stream` adds the "sign" part.
    virtual void set_sign(bool sign) = 0;
    [[nodiscard]] virtual std::int32_t count() const = 0;
    /// Raises `EInvalidArgument` outside 0 to `count` - 1.
    [[nodiscard]] virtual TNameValue getitems(std::int32_t index) const = 0;
    /// "-------Zorv-Boundary--" and the Base64 of a new GUID's bytes, made on first use and kept.
    [[nodiscard]] virtual std::string boundary() = 0;
    /// The "sign" part: the MAC over each name's bytes followed directly by its value's bytes, in list order.
    [[nodiscard]] virtual TNameValue GenerateSignature() = 0;
    /// The Content-Type of the body, with "charset=utf-8" when `utf8`.
    [[nodiscard]] virtual std::string GetmimeTypeHeader(bool utf8) = 0;
    /// The first parameter of exactly that name.
    [[nodiscard]] virtual std::optional<TNameValue> FindValue(std::string_view name) const = 0;
    /// Adds a parameter or replaces the value of the one of that name in place, and answers its index; -1, adding
    /// nothing, for the reserved name "sign". The bytes are the text as UTF-8 (`vfmt_default`, `vfmt_ansi`,
    /// `vfmt_utf8`), URL-encoded (`vfmt_url`), Base64 (`vfmt_b64`) or UTF-16LE (`vfmt_bin`).
    virtual std::int32_t AddNameValue(std::string_view name, std::string_view text, EValueFormat format) = 0;
    /// The same with bytes stored as given.
    virtual std::int32_t AddBinValue(std::string_view name, ByteView bytes, EValueFormat format) = 0;
    /// A new stream holding the body.
    [[nodiscard]] virtual std::unique_ptr<TMemoryStream> build_stream() = 0;
    virtual void clear() = 0;
};

[[nodiscard]] std::shared_ptr<INameValueDict> create_name_value_dict();

using TQueryPairs = std::vector<std::pair<std::string, std::string>>;

/// Codes of `IJSONRequest::error_code`.
namespace json_request_error {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t empty_content = 204;
inline constexpr std::int32_t network = 408;
inline constexpr std::int32_t malformed = 422;
inline constexpr std::int32_t empty_response = 444;
}  // namespace json_request_error

/// One request whose answer is read as a JSON object. The HTTP status is not examined: a service answers its errors
/// in the object. An object belongs to one thread at a time.
class IJSONRequest {
public:
    virtual ~IJSONRequest() = default;

    /// Created empty on first use; parameters make the request send a multipart body.
    [[nodiscard]] virtual std::shared_ptr<INameValueDict> PostParams() = 0;
    /// Milliseconds that the answer may stay silent; 300000 at creation.
    [[nodiscard]] virtual std::uint32_t ReadWriteTimeout() const = 0;
    [[nodiscard]] virtual std::string UserAgent() const = 0;
    virtual void set_ReadWriteTimeout(std::uint32_t timeout_ms) = 0;
    virtual void set_UserAgent(std::string_view user_agent) = 0;
    /// Sent without parameters; "application/x-www-form-urlencoded" at creation.
    [[nodiscard]] virtual std::string ContentType() const = 0;
    virtual void set_ContentType(std::string_view content_type) = 0;
    [[nodiscard]] virtual std::string Uri() const = 0;
    /// Takes effect with the next `execute`.
    virtual void set_Uri(std::string_view uri) = 0;
    /// The address's query pairs, decoded.
    [[nodiscard]] virtual TQueryPairs GetParams() const = 0;
    virtual void set_GetParams(const TQueryPairs& pairs) = 0;
    /// A PEM file of trust anchors beside the system's, for a private service; empty for none.
    [[nodiscard]] virtual std::string ca_file() const = 0;
    virtual void set_ca_file(std::string_view path) = 0;
    /// The answer's object; without one, {"success": false, "comment": "No JSON returned"}.
    [[nodiscard]] virtual JsonObject JSONObject() const = 0;
    /// 0, or one of `json_request_error`.
    [[nodiscard]] virtual std::int32_t error_code() const = 0;
    /// Empty while `error_code` is 0.
    [[nodiscard]] virtual std::string error_text() const = 0;
    /// Whether "charset=utf-8" is sent; true at creation.
    [[nodiscard]] virtual bool utf8() const = 0;
    virtual void set_utf8(bool utf8) = 0;
    /// The parameters when there are any.
    [[nodiscard]] virtual std::shared_ptr<INameValueDict> have_PostParams() const = 0;
    /// Sends the request and reads the answer: true when it held a JSON object. Network failures are no exception:
    /// they give `error_code` 408 and the failure's message.
    virtual bool execute() = 0;
};

/// `method` is a method name in any letter case ("post", "get").
[[nodiscard]] std::shared_ptr<IJSONRequest> create_json_request(std::string_view uri, std::string_view method);

/// Where the JSON data of an answer begins: after leading blanks, and after the marker "-----BEGIN JSON DATA-----"
/// and the blanks that follow it when the answer holds one. Nothing when no data is left.
[[nodiscard]] std::optional<std::string_view> json_answer_data(std::string_view answer);

}  // namespace zorv
