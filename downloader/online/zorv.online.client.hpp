#pragma once

// Signed form requests to the online service, their verified answers and the service's reference time.
//
// A request is a form POST of ordered key/value parameters. The answer is a text of "key=value" lines that the service
// signs with RSA: "signki" names the key of "services.json" and "signd" holds the signature of every byte before the
// "signki" line. Only the signed lines count: whatever follows them is dropped. Signatures must be complete
// PKCS #1 v1.5 blocks under SHA-1 or SHA-2. The connection itself is verified by the HTTP client (chain, host name,
// TLS 1.2 or later).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/task_group.hpp"
#include "core/crypto/rsa.hpp"
#include "core/net/network.http_client.hpp"
#include "core/net/network.services.hpp"

namespace zorv {

ZORV_ENUM(EEncodingFormat, std::uint8_t, "zorv.online.client", EF_UNSPECIFIED, EF_URL, EF_BASE64, EF_BINARY);
ZORV_ENUM(ENetRequestCachePolicy, std::uint8_t, "zorv.online.client", ncp_cache_or_net, ncp_net_or_cache,
          ncp_cache_only, ncp_net_only);
ZORV_ENUM(ENetRequestStatus, std::uint8_t, "zorv.online.client", NRS_READY, NRS_PENDING, NRS_NO_ANSWER, NRS_BAD_ANSWER,
          NRS_VALID_ANSWER);
ZORV_ENUM(ESignatureStatus, std::uint8_t, "zorv.online.client", SS_UNSIGNED, SS_INVALID, SS_SIGNED);

/// A parameter of a request or of an answer.
struct TPostParam {
    std::int64_t index = 0;
    /// Offsets of the first key byte and just behind the value in the text it was encoded into or decoded from.
    std::int64_t start_pos = 0;
    std::int64_t next_pos = 0;
    EEncodingFormat Encoding = EEncodingFormat::EF_UNSPECIFIED;
    bool CacheKey = false;
    bool Unsigned = false;
    std::string Key;
    /// URL-encoded text, Base64 text, or the bytes themselves.
    std::string RawValue;

    void init() { *this = TPostParam(); }
    /// Stores `text` in the form of `Encoding`; raises `Exception` "[POST PARAMETER] Invalid encoding." for
    /// `EF_UNSPECIFIED`.
    void SetText(std::string_view text);
    void SetBinData(ByteView bytes);
    /// The value as text: decoded by its form; bytes that are not UTF-8 are read as Latin-1.
    [[nodiscard]] std::string GetText() const;
    [[nodiscard]] std::size_t AllocForEncoding() const noexcept;
    /// Appends the wire form "key=value" (binary values behind "[bin+LEN]") and records its offsets.
    void Encode(std::string& out);
    /// lookup3 of the wire form, 0 without `CacheKey`.
    [[nodiscard]] std::uint32_t KVHash() const;
};

/// Parameters kept sorted by key, by byte order or ignoring ASCII case.
class TpostParams {
public:
    [[nodiscard]] static TpostParams CreateCaseSens() { return TpostParams(false); }
    [[nodiscard]] static TpostParams CreateIgnoreCase() { return TpostParams(true); }

    [[nodiscard]] const std::vector<TPostParam>& items() const noexcept { return FItems; }
    [[nodiscard]] std::size_t count() const noexcept { return FItems.size(); }
    [[nodiscard]] bool changed() const noexcept { return FChanged; }
    [[nodiscard]] bool HaveParam(std::string_view key) const { return find(key) != nullptr; }
    [[nodiscard]] const TPostParam* find(std::string_view key) const;
    /// A new key is inserted in order with the next index; an existing one is replaced in place. True for a new key.
    bool AddOrSetParam(TPostParam param);
    bool RemoveParam(std::string_view key);
    void Clear() noexcept;
    [[nodiscard]] std::optional<std::string> ReadStrParam(std::string_view key) const;
    [[nodiscard]] std::optional<TBytes> ReadB64Param(std::string_view key) const;
    /// "k=v&k=v" in key order; marks the list unchanged.
    [[nodiscard]] std::string Encode();
    /// Reads answer lines: "key=value", "key==?URL?=value" or "key==?B64?=value"; a repeated key keeps its last value.
    /// Offsets count from the start of `body`. Marks the list unchanged.
    void Decode(std::string_view body);

private:
    explicit TpostParams(bool ignore_case) : FIgnoreCase(ignore_case) {}
    [[nodiscard]] bool less(std::string_view a, std::string_view b) const noexcept;

    bool FIgnoreCase;
    bool FChanged = false;
    std::vector<TPostParam> FItems;
};

class INetRequest;
/// Called once, with the first final status of a run.
using NetRequestNotificationCallback = std::function<void(INetRequest& request, ENetRequestStatus status)>;

/// Called on every status change.
class INetRequestNotifier {
public:
    virtual ~INetRequestNotifier() = default;
    virtual void notify(INetRequest& request, ENetRequestStatus status) = 0;
};

/// Raised by setters while a run is pending.
ZORV_EXCEPTION(ENetRequestPending, Exception);

/// One request and its answer. Setters raise `ENetRequestPending` while the status is `NRS_PENDING`.
class INetRequest {
public:
    virtual ~INetRequest() = default;

    [[nodiscard]] virtual ENetRequestStatus Status() const = 0;
    [[nodiscard]] virtual int HttpStatusCode() const = 0;
    [[nodiscard]] virtual std::string HttpStatusText() const = 0;
    [[nodiscard]] virtual std::string Url() const = 0;
    virtual void SetUrl(std::string url) = 0;
    [[nodiscard]] virtual bool HttpRequestPending() const = 0;
    /// Sent before the form's own Content-Type; by default "User-Agent" and "Accept".
    [[nodiscard]] virtual std::vector<HttpHeader> HttpHeaders() const = 0;
    virtual void SetHttpHeaders(std::vector<HttpHeader> headers) = 0;
    /// Milliseconds, 15000 each by default.
    [[nodiscard]] virtual std::int32_t ConnectionTimeout() const = 0;
    virtual void SetConnectionTimeout(std::int32_t ms) = 0;
    [[nodiscard]] virtual std::int32_t ResponseTimeout() const = 0;
    virtual void SetResponseTimeout(std::int32_t ms) = 0;
    /// The answer's signing time in Unix seconds, when the answer is valid.
    [[nodiscard]] virtual std::int64_t ResponseTime() const = 0;
    [[nodiscard]] virtual ESignatureStatus SignatureStatus() const = 0;
    [[nodiscard]] virtual bool OptionalSignature() const = 0;
    virtual void SetOptionalSignature(bool optional) = 0;
    [[nodiscard]] virtual bool ResponseFronCache() const = 0;
    [[nodiscard]] virtual bool CacheIsRotten() const = 0;
    [[nodiscard]] virtual std::string session_id() const = 0;
    virtual void set_session_id(std::string_view value) = 0;
    /// Answers the notifier installed before.
    virtual std::shared_ptr<INetRequestNotifier> RegisterNotifier(std::shared_ptr<INetRequestNotifier> notifier) = 0;

    virtual void ClearPostParams() = 0;
    virtual void ClearPostParam(std::string_view key) = 0;
    virtual void SetPostParam(std::string_view key, std::string_view value, bool cache_key,
                              EEncodingFormat encoding) = 0;
    /// Pairs up to the shorter list.
    virtual void SetPostParams(std::span<const std::string> keys, std::span<const std::string> values, bool cache_key,
                               EEncodingFormat encoding) = 0;
    /// Copies the parameters of `source`.
    virtual void AssignPostParams(const INetRequest& source) = 0;
    [[nodiscard]] virtual std::string GetPostValue(std::string_view key, std::string_view fallback) const = 0;
    [[nodiscard]] virtual const TpostParams& PostParams() const = 0;
    [[nodiscard]] virtual const TpostParams& RespParams() const = 0;

    /// Empties the answer and makes the request ready again.
    virtual void ClearResponse() = 0;
    [[nodiscard]] virtual bool HaveResponse(std::string_view name) const = 0;
    /// The answer's value; for "error" after a status other than 200, "HTTP Status N: TEXT".
    [[nodiscard]] virtual std::optional<std::string> GetResponse(std::string_view name) const = 0;
    [[nodiscard]] virtual std::string GetResponseValue(std::string_view name, std::string_view fallback) const = 0;
    [[nodiscard]] virtual std::optional<TBytes> GetResponseBytes(std::string_view name) const = 0;
    [[nodiscard]] virtual std::vector<std::string> GetResponseList() const = 0;

    /// The cache file of the current parameters; nothing without a base name.
    [[nodiscard]] virtual std::optional<std::string> BuildCachePath() const = 0;
    virtual void SetCacheBaseName(std::string_view name, std::shared_ptr<class IExeVersion> exe_version) = 0;
    virtual void ClearCacheBaseName() = 0;
    virtual void DeleteCached() = 0;
    /// Deletes every cache file of the base name; answers the count.
    virtual std::int32_t ClearAllLocalCache() = 0;
    /// True when the file holds a private key, which then signs every request.
    virtual bool SetSignKey(std::string_view key_file) = 0;
    virtual void ClearSignKey() = 0;

    /// Back to `NRS_READY`; false while pending.
    virtual bool init() = 0;
    /// Runs the request unless one is pending or finished. Synchronous: true for a valid answer. Asynchronous: true
    /// when started; the callback and the notifier tell the end.
    virtual bool execute(bool async, ENetRequestCachePolicy policy, NetRequestNotificationCallback callback) = 0;
    /// The cached answer alone.
    virtual bool load_cached(bool async) = 0;
};

/// A request that verifies answers with the keys of `services`, and trusts its extra anchor.
[[nodiscard]] std::shared_ptr<INetRequest> create_net_request(const TServiceConfig& services);
/// The same with the configuration of this user or machine.
[[nodiscard]] std::shared_ptr<INetRequest> create_net_request();

/// The hello request's address on `update_server`.
[[nodiscard]] std::string hello_url(std::string_view update_server);

// The service's clock, fetched once per process and advanced by a local stopwatch.

/// Sends the hello request through `request` unless a fetch was made already; true when a reference is held.
bool fetch_reference_time(INetRequest* request);
/// `fetch_reference_time` through a request of the configured service; false when none is configured.
bool ensure_reference_time();
/// The reference now; without one 0 when `server_only`, else the local clock.
[[nodiscard]] std::int64_t reference_unix_now(bool server_only);
/// Takes `seconds` as the reference unless one is held; true when taken.
bool set_reference_time(std::int64_t seconds);
/// Forgets the reference and allows a new fetch; with `refetch` fetches at once. Answers whether one was fetched.
bool reset_reference_time(bool refetch);
/// Installs the process-wide provider of the reference time over the functions above.
void install_reference_time_provider();

}  // namespace zorv
