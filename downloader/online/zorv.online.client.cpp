#include "downloader/online/zorv.online.client.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <thread>

#include "core/base/core_interfaces.hpp"
#include "core/base/date_time.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/net/network.http_client.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.walk.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "core/text/utils.text.stream.hpp"

namespace zorv {

namespace {

constexpr std::string_view begin_marker = "-----BEGIN ZRV RESPONSE-----";
constexpr std::string_view end_marker = "------END ZRV RESPONSE------";
constexpr std::array<std::string_view, 5> signature_hashes = {"sha1", "sha224", "sha256", "sha384", "sha512"};
constexpr std::size_t min_key_bytes = 1024 / 8;
constexpr std::size_t max_key_bytes = 4096 / 8;
constexpr std::int64_t three_years = 94608000;
constexpr std::int64_t clock_slack = 3600;
constexpr std::uint32_t cache_delete_retry_ms = 200;
constexpr int status_network_error = 600;
constexpr int status_other_error = 601;
/// The answer began (its status arrived) and broke off while it was read.
constexpr int status_read_error = 605;

std::optional<std::int64_t> as_int64(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t local_unix_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

struct VerificationKey {
    std::shared_ptr<TRSAKey> key;
    std::size_t modulus_bytes = 0;
};

// Keys that cannot be read, or are not RSA public keys of 1024 to 4096 bits, are left out.
std::map<std::string, VerificationKey, std::less<>> load_keys(const std::map<std::string, std::string>& files) {
    std::map<std::string, VerificationKey, std::less<>> keys;
    for (const auto& [name, path] : files) {
        auto key = std::make_shared<TRSAKey>();
        try {
            if (!key->LoadFromFile(path) || !key->have_public_key()) {
                continue;
            }
        } catch (const Exception&) {
            continue;
        }
        const std::size_t bytes = key->modulus().size();
        if (bytes >= min_key_bytes && bytes <= max_key_bytes) {
            keys.emplace(name, VerificationKey{key, bytes});
        }
    }
    return keys;
}

class TInternetPostRequest final : public INetRequest, public std::enable_shared_from_this<TInternetPostRequest> {
public:
    explicit TInternetPostRequest(const TServiceConfig& services)
        : FKeys(load_keys(services.keys)), Fca_file(services.ca_file) {}

    ~TInternetPostRequest() override { FTasks.stop(); }

    ENetRequestStatus Status() const override {
        std::lock_guard lock(FLock);
        return FCurrentStatus;
    }
    int HttpStatusCode() const override {
        std::lock_guard lock(FLock);
        return FHttpStatusCode;
    }
    std::string HttpStatusText() const override {
        std::lock_guard lock(FLock);
        return FHttpStatusText;
    }
    std::string Url() const override {
        std::lock_guard lock(FLock);
        return FUrl;
    }
    void SetUrl(std::string url) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FUrl = std::move(url);
    }
    bool HttpRequestPending() const override { return Status() == ENetRequestStatus::NRS_PENDING; }
    std::vector<HttpHeader> HttpHeaders() const override {
        std::lock_guard lock(FLock);
        return FHttpHeaders;
    }
    void SetHttpHeaders(std::vector<HttpHeader> headers) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FHttpHeaders = std::move(headers);
    }
    std::int32_t ConnectionTimeout() const override {
        std::lock_guard lock(FLock);
        return Fconnect_timeout;
    }
    void SetConnectionTimeout(std::int32_t ms) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        Fconnect_timeout = ms;
    }
    std::int32_t ResponseTimeout() const override {
        std::lock_guard lock(FLock);
        return Fresponse_timeout;
    }
    void SetResponseTimeout(std::int32_t ms) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        Fresponse_timeout = ms;
    }
    std::int64_t ResponseTime() const override {
        std::lock_guard lock(FLock);
        return FCurrentStatus == ENetRequestStatus::NRS_VALID_ANSWER ? FResponseTime : 0;
    }
    ESignatureStatus SignatureStatus() const override {
        std::lock_guard lock(FLock);
        return FCurrentStatus == ENetRequestStatus::NRS_BAD_ANSWER ||
                       FCurrentStatus == ENetRequestStatus::NRS_VALID_ANSWER
                   ? FSignatureStatus
                   : ESignatureStatus::SS_UNSIGNED;
    }
    bool OptionalSignature() const override {
        std::lock_guard lock(FLock);
        return FOptionalSignature;
    }
    void SetOptionalSignature(bool optional) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FOptionalSignature = optional;
    }
    bool ResponseFronCache() const override {
        std::lock_guard lock(FLock);
        return FFromCache;
    }
    bool CacheIsRotten() const override {
        std::lock_guard lock(FLock);
        return FRottenCache;
    }
    std::string session_id() const override {
        std::lock_guard lock(FLock);
        return FSession;
    }
    void set_session_id(std::string_view value) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FSession = value;
    }
    std::shared_ptr<INetRequestNotifier> RegisterNotifier(std::shared_ptr<INetRequestNotifier> notifier) override {
        std::lock_guard lock(FLock);
        return std::exchange(FNotifier, std::move(notifier));
    }

    void ClearPostParams() override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FPostParams.Clear();
    }
    void ClearPostParam(std::string_view key) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FPostParams.RemoveParam(key);
    }
    void SetPostParam(std::string_view key, std::string_view value, bool cache_key, EEncodingFormat encoding) override {
        TPostParam param;
        param.Key = key;
        param.CacheKey = cache_key;
        param.Encoding = encoding;
        param.SetText(value);
        std::lock_guard lock(FLock);
        check_not_pending();
        FPostParams.AddOrSetParam(std::move(param));
    }
    void SetPostParams(std::span<const std::string> keys, std::span<const std::string> values, bool cache_key,
                       EEncodingFormat encoding) override {
        for (std::size_t i = 0; i < std::min(keys.size(), values.size()); ++i) {
            SetPostParam(keys[i], values[i], cache_key, encoding);
        }
    }
    void AssignPostParams(const INetRequest& source) override {
        if (&source == this) {
            return;
        }
        TpostParams copy = TpostParams::CreateCaseSens();
        for (const TPostParam& param : source.PostParams().items()) {
            copy.AddOrSetParam(param);
        }
        std::lock_guard lock(FLock);
        check_not_pending();
        FPostParams = std::move(copy);
    }
    std::string GetPostValue(std::string_view key, std::string_view fallback) const override {
        std::lock_guard lock(FLock);
        return FPostParams.ReadStrParam(key).value_or(std::string(fallback));
    }
    const TpostParams& PostParams() const override { return FPostParams; }
    const TpostParams& RespParams() const override { return FRespParams; }

    void ClearResponse() override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FRespParams.Clear();
        FCurrentStatus = ENetRequestStatus::NRS_READY;
    }
    bool HaveResponse(std::string_view name) const override {
        std::lock_guard lock(FLock);
        return FRespParams.HaveParam(name);
    }
    std::optional<std::string> GetResponse(std::string_view name) const override {
        std::lock_guard lock(FLock);
        if (std::optional<std::string> value = FRespParams.ReadStrParam(name)) {
            return value;
        }
        if (name == "error" && FHttpStatusCode != 200) {
            return fmt::format("HTTP Status {}: {}", FHttpStatusCode, FHttpStatusText);
        }
        return std::nullopt;
    }
    std::string GetResponseValue(std::string_view name, std::string_view fallback) const override {
        return GetResponse(name).value_or(std::string(fallback));
    }
    std::optional<TBytes> GetResponseBytes(std::string_view name) const override {
        std::lock_guard lock(FLock);
        return FRespParams.ReadB64Param(name);
    }
    std::vector<std::string> GetResponseList() const override {
        std::lock_guard lock(FLock);
        std::vector<std::string> list;
        for (const TPostParam& param : FRespParams.items()) {
            list.push_back(param.Key + "=" + param.GetText());
        }
        return list;
    }

    std::optional<std::string> BuildCachePath() const override {
        std::lock_guard lock(FLock);
        return cache_path();
    }
    void SetCacheBaseName(std::string_view name, std::shared_ptr<IExeVersion> exe_version) override {
        std::lock_guard lock(FLock);
        check_not_pending();
        // The name becomes a file name in the cache folder and nothing else.
        FCacheBaseName = name.find('/') == std::string_view::npos && name != "." && name != ".." ? name : "";
        FExeVersion = std::move(exe_version);
    }
    void ClearCacheBaseName() override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FCacheBaseName.clear();
    }
    void DeleteCached() override {
        std::lock_guard lock(FLock);
        delete_cache_file();
    }
    std::int32_t ClearAllLocalCache() override {
        std::lock_guard lock(FLock);
        if (FCacheBaseName.empty()) {
            return 0;
        }
        std::vector<std::string> files;
        find_files(files, cache_folder(), FCacheBaseName + "*", false);
        std::int32_t count = 0;
        for (const std::string& file : files) {
            count += delete_file_retry(file, cache_delete_retry_ms) ? 1 : 0;
        }
        return count;
    }
    bool SetSignKey(std::string_view key_file) override {
        auto key = std::make_shared<TRSAKey>();
        bool loaded = false;
        try {
            loaded = key->LoadFromFile(key_file) && key->have_private_key();
        } catch (const Exception&) {
            loaded = false;
        }
        std::lock_guard lock(FLock);
        check_not_pending();
        FSignKey = loaded ? key : nullptr;
        Fsign_changed = true;
        return loaded;
    }
    void ClearSignKey() override {
        std::lock_guard lock(FLock);
        check_not_pending();
        FSignKey.reset();
        Fsign_changed = true;
    }

    bool init() override {
        std::lock_guard lock(FLock);
        if (FCurrentStatus == ENetRequestStatus::NRS_PENDING) {
            return false;
        }
        FRespParams.Clear();
        FCurrentStatus = ENetRequestStatus::NRS_READY;
        return true;
    }

    bool execute(bool async, ENetRequestCachePolicy policy, NetRequestNotificationCallback callback) override {
        {
            std::lock_guard lock(FLock);
            if (FCurrentStatus != ENetRequestStatus::NRS_READY) {
                return false;
            }
            FSignatureStatus = ESignatureStatus::SS_UNSIGNED;
            FCallback = std::move(callback);
        }
        set_status(ENetRequestStatus::NRS_PENDING);
        if (async) {
            auto self = shared_from_this();
            FTasks.run("net request", [self, policy](const std::stop_token&) { self->run_request(policy); });
            return true;
        }
        return run_request(policy) == ENetRequestStatus::NRS_VALID_ANSWER;
    }

    bool load_cached(bool async) override {
        {
            std::lock_guard lock(FLock);
            if (FCurrentStatus != ENetRequestStatus::NRS_READY) {
                return false;
            }
            FSignatureStatus = ESignatureStatus::SS_UNSIGNED;
        }
        set_status(ENetRequestStatus::NRS_PENDING);
        const auto run = [this] {
            const bool loaded = load_from_cache();
            set_status(loaded ? ENetRequestStatus::NRS_VALID_ANSWER : ENetRequestStatus::NRS_NO_ANSWER);
            return loaded;
        };
        if (async) {
            auto self = shared_from_this();
            FTasks.run("net cache", [self, run](const std::stop_token&) { run(); });
            return true;
        }
        return run();
    }

    /// Checks an answer and keeps what it may say; true when accepted.
    bool check_response(std::string_view answer, bool from_cache);

private:
    void check_not_pending() const {
        if (FCurrentStatus == ENetRequestStatus::NRS_PENDING) {
            throw ENetRequestPending("This operation is not allowed when the request is pending");
        }
    }

    std::string cache_folder() const { return known_folder_path(Tknown_folder::KF_USER_APPDATA) + "/Zorv/Online"; }
    std::optional<std::string> cache_path() const {
        if (FCacheBaseName.empty()) {
            return std::nullopt;
        }
        std::uint32_t hash = 0;
        for (const TPostParam& param : FPostParams.items()) {
            hash ^= param.KVHash();
        }
        return cache_folder() + "/" + FCacheBaseName + (hash != 0 ? fmt::format("_{:08X}", hash) : std::string());
    }
    void delete_cache_file() const {
        if (const std::optional<std::string> path = cache_path()) {
            delete_file_retry(*path, 0);
        }
    }

    std::string encode_body() {
        std::lock_guard lock(FLock);
        if (FPostParams.changed() || Fsign_changed || FPostData.DataString().empty()) {
            FPostData.SetString(FPostParams.Encode());
            if (FSignKey) {
                std::string signing;
                for (const TPostParam& param : FPostParams.items()) {
                    signing += param.Key + "=" + param.GetText() + "\n";
                }
                const TBytes signature = FSignKey->sign(signing, "sha1");
                FPostData.AddString("&sign=" + url_encode_ansi(base64_encode(signature)));
            }
            Fsign_changed = false;
        }
        return FPostData.DataString();
    }

    void set_status(ENetRequestStatus status) {
        NetRequestNotificationCallback callback;
        std::shared_ptr<INetRequestNotifier> notifier;
        {
            std::lock_guard lock(FLock);
            if (FCurrentStatus == status) {
                return;
            }
            FCurrentStatus = status;
            if (status != ENetRequestStatus::NRS_READY && status != ENetRequestStatus::NRS_PENDING) {
                callback = std::exchange(FCallback, nullptr);
            }
            notifier = FNotifier;
        }
        if (callback) {
            try {
                callback(*this, status);
            } catch (...) {  // NOLINT(bugprone-empty-catch): a callback's failure is its own
            }
        }
        if (notifier) {
            try {
                notifier->notify(*this, status);
            } catch (...) {
                std::lock_guard lock(FLock);
                if (FNotifier == notifier) {
                    FNotifier.reset();
                }
            }
        }
    }

    ENetRequestStatus run_request(ENetRequestCachePolicy policy);
    ENetRequestStatus post_to_service(const std::string& body);
    bool load_from_cache();
    bool check_cached_bindings(std::int64_t signts);

    mutable std::mutex FLock;
    std::map<std::string, VerificationKey, std::less<>> FKeys;
    std::string Fca_file;
    std::string FUrl;
    std::vector<HttpHeader> FHttpHeaders = {{"User-Agent", "ZORV-SOFTWARE-CLIENT/1.0"}, {"Accept", "text/utf-8, */*"}};
    std::int32_t Fconnect_timeout = 15000;
    std::int32_t Fresponse_timeout = 15000;
    int FHttpStatusCode = 0;
    std::string FHttpStatusText;
    TpostParams FPostParams = TpostParams::CreateCaseSens();
    TpostParams FRespParams = TpostParams::CreateCaseSens();
    TUtf8StringStream FPostData;
    bool Fsign_changed = true;
    std::int64_t FResponseTime = 0;
    bool FOptionalSignature = false;
    std::string FCacheBaseName;
    ENetRequestCachePolicy FcachePolicy = ENetRequestCachePolicy::ncp_net_only;
    std::shared_ptr<IExeVersion> FExeVersion;
    std::shared_ptr<TRSAKey> FSignKey;
    bool FFromCache = false;
    bool FRottenCache = false;
    ENetRequestStatus FCurrentStatus = ENetRequestStatus::NRS_READY;
    ESignatureStatus FSignatureStatus = ESignatureStatus::SS_UNSIGNED;
    std::shared_ptr<INetRequestNotifier> FNotifier;
    NetRequestNotificationCallback FCallback;
    std::string FSession;
    TaskGroup FTasks;  // last, so that a running request ends before the rest goes
};

ENetRequestStatus TInternetPostRequest::run_request(ENetRequestCachePolicy policy) {
    {
        std::lock_guard lock(FLock);
        FHttpStatusCode = 0;
        FHttpStatusText.clear();
        FcachePolicy = policy;
        FRottenCache = false;
    }
    const std::string body = encode_body();
    bool rotten = false;
    if (policy == ENetRequestCachePolicy::ncp_cache_or_net || policy == ENetRequestCachePolicy::ncp_cache_only) {
        const bool loaded = load_from_cache();
        rotten = CacheIsRotten();
        if (loaded && (policy == ENetRequestCachePolicy::ncp_cache_only || !rotten)) {
            set_status(ENetRequestStatus::NRS_VALID_ANSWER);
            return ENetRequestStatus::NRS_VALID_ANSWER;
        }
        if (!loaded && policy == ENetRequestCachePolicy::ncp_cache_only) {
            set_status(ENetRequestStatus::NRS_NO_ANSWER);
            return ENetRequestStatus::NRS_NO_ANSWER;
        }
    }
    ENetRequestStatus status = post_to_service(body);
    if (status != ENetRequestStatus::NRS_VALID_ANSWER &&
        (policy == ENetRequestCachePolicy::ncp_net_or_cache || rotten) && load_from_cache()) {
        status = ENetRequestStatus::NRS_VALID_ANSWER;
    }
    set_status(status);
    return status;
}

ENetRequestStatus TInternetPostRequest::post_to_service(const std::string& body) {
    HttpRequest request;
    {
        std::lock_guard lock(FLock);
        request.method = "POST";
        request.url = FUrl;
        for (const HttpHeader& header : FHttpHeaders) {
            if (equals_nocase(header.name, "User-Agent")) {
                request.user_agent = header.value;
            } else {
                request.headers.push_back(header);
            }
        }
        request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
        if (!FSession.empty()) {
            request.headers.push_back({"Cookie", "PHPSESSID=" + FSession});
        }
        request.connect_timeout = std::chrono::milliseconds(Fconnect_timeout);
        request.stall_timeout = std::chrono::milliseconds(Fresponse_timeout);
        request.ca_file = Fca_file;
    }
    request.body = body;
    if (!is_allowed_service_address(request.url)) {
        std::lock_guard lock(FLock);
        FHttpStatusCode = status_other_error;
        FHttpStatusText = "The service address is not allowed";
        return ENetRequestStatus::NRS_NO_ANSWER;
    }
    HttpResponse response;
    try {
        response = http_perform(request);
    } catch (const std::exception& error) {
        std::lock_guard lock(FLock);
        FHttpStatusCode = status_other_error;
        FHttpStatusText = error.what();
        return ENetRequestStatus::NRS_NO_ANSWER;
    }
    {
        std::lock_guard lock(FLock);
        if (!response.complete()) {
            FHttpStatusCode = response.outcome != HttpOutcome::failed ? status_other_error
                              : response.status != 0                  ? status_read_error
                                                                      : status_network_error;
            FHttpStatusText = response.error.empty() ? "cancelled" : response.error;
            return ENetRequestStatus::NRS_NO_ANSWER;
        }
        FHttpStatusCode = response.status;
        FHttpStatusText = response.reason;
        if (response.status != 200) {
            return ENetRequestStatus::NRS_BAD_ANSWER;
        }
        for (const HttpHeader& header : response.headers) {
            if (!equals_nocase(header.name, "Set-Cookie")) {
                continue;
            }
            std::string_view cookie = header.value;
            cookie = cookie.substr(0, cookie.find(';'));
            if (cookie.starts_with("PHPSESSID=")) {
                FSession = cookie.substr(10);
                break;
            }
        }
    }
    return check_response(response.body, false) ? ENetRequestStatus::NRS_VALID_ANSWER
                                                : ENetRequestStatus::NRS_BAD_ANSWER;
}

bool TInternetPostRequest::load_from_cache() {
    std::optional<std::string> path;
    {
        std::lock_guard lock(FLock);
        path = cache_path();
    }
    if (!path) {
        return false;
    }
    const std::optional<std::string> content = read_file(*path);
    return content && check_response(*content, true);
}

bool TInternetPostRequest::check_cached_bindings(std::int64_t signts) {
    const auto reject = [this] {
        delete_cache_file();
        return false;
    };
    FRottenCache = false;
    if (FRespParams.ReadStrParam("local") != "allow") {
        return false;
    }
    std::optional<std::int64_t> validity;
    if (const auto text = FRespParams.ReadStrParam("local_validity")) {
        validity = as_int64(text);
        if (!validity) {
            return reject();
        }
    } else if (const auto duration_text = FRespParams.ReadStrParam("local_duration")) {
        const std::optional<std::int64_t> duration = as_int64(duration_text);
        if (!duration) {
            return reject();
        }
        validity = signts + *duration;
    }
    std::int64_t now = reference_unix_time(EReferenceTimeFallback::rtf_local_clock);
    if (now + clock_slack < signts) {
        now = reference_unix_time(EReferenceTimeFallback::rtf_zero);
        if (now < signts) {
            return reject();
        }
    }
    if (validity && (*validity < signts || now > *validity)) {
        return reject();
    }
    if (const auto fresh = FRespParams.ReadStrParam("local_fresh")) {
        const std::optional<std::int64_t> until = as_int64(fresh);
        FRottenCache = !(until && *until >= signts && *until >= now);
    } else {
        FRottenCache = signts + three_years < now;
    }
    if (const auto hash = FRespParams.ReadStrParam("local_hash")) {
        if (!FExeVersion || !equals_nocase(FExeVersion->Hash(), *hash)) {
            return reject();
        }
    }
    if (const auto version = FRespParams.ReadStrParam("local_version")) {
        if (!FExeVersion || FExeVersion->Version() != *version) {
            return reject();
        }
    }
    if (const auto target = FRespParams.ReadStrParam("local_target")) {
        std::uint64_t machine = 0;
        const auto [end, error] = std::from_chars(target->data(), target->data() + target->size(), machine, 16);
        if (error != std::errc() || end != target->data() + target->size() || machine != get_computer_uid()) {
            return reject();
        }
    }
    return true;
}

bool TInternetPostRequest::check_response(std::string_view answer, bool from_cache) {
    std::lock_guard lock(FLock);
    FResponseTime = 0;
    FRespParams.Clear();
    FFromCache = from_cache;
    FSignatureStatus = ESignatureStatus::SS_UNSIGNED;
    if (answer.empty()) {
        return false;
    }
    std::string_view body = answer.substr(0, std::min(answer.find('\0'), answer.size()));
    bool found_body = true;
    if (const std::size_t begin = body.find(begin_marker); begin != std::string_view::npos) {
        body.remove_prefix(begin + begin_marker.size());
        const std::size_t end = body.find(end_marker);
        found_body = end != std::string_view::npos;
        body = found_body ? body.substr(0, end) : std::string_view();
    }
    bool accepted = false;
    if (found_body) {
        FRespParams.Decode(body);
        // An answer without a signing time counts as unsigned. The signature covers the bytes before the "signki"
        // line; only the lines among them may speak, so the signing time must stand there too.
        const TPostParam* signki = FRespParams.find("signki");
        const auto key = signki == nullptr ? FKeys.end() : FKeys.find(signki->GetText());
        if (as_int64(FRespParams.ReadStrParam("signts")) && key != FKeys.end()) {
            FSignatureStatus = ESignatureStatus::SS_INVALID;
            const auto signed_end = static_cast<std::size_t>(signki->start_pos);
            const std::optional<TBytes> signature = FRespParams.ReadB64Param("signd");
            if (signature && !signature->empty() && signature->size() <= key->second.modulus_bytes &&
                key->second.key->check_sign(bytes_of(body.substr(0, signed_end)), *signature, signature_hashes)) {
                TPostParam kept_signki = *signki;
                TPostParam kept_signd = *FRespParams.find("signd");
                FRespParams.Decode(body.substr(0, signed_end));
                FRespParams.AddOrSetParam(std::move(kept_signki));
                FRespParams.AddOrSetParam(std::move(kept_signd));
                if (as_int64(FRespParams.ReadStrParam("signts"))) {
                    FSignatureStatus = ESignatureStatus::SS_SIGNED;
                }
            }
        }
        const std::optional<std::int64_t> signts = as_int64(FRespParams.ReadStrParam("signts"));
        if (signts) {
            FResponseTime = *signts;
        }
        accepted = FSignatureStatus == ESignatureStatus::SS_SIGNED ||
                   (FOptionalSignature && FSignatureStatus == ESignatureStatus::SS_UNSIGNED);
        if (accepted && from_cache) {
            accepted = !signts || check_cached_bindings(*signts);
        }
        if (accepted && !from_cache) {
            if (FSignatureStatus == ESignatureStatus::SS_SIGNED && signts) {
                set_reference_time(*signts);
            }
            if (!FCacheBaseName.empty()) {
                FRottenCache = false;
                if (FRespParams.ReadStrParam("local") == "allow") {
                    if (const std::optional<std::string> path = cache_path()) {
                        // A cached answer is checked again when it is loaded, signed stretch and all.
                        force_file_directory(*path);
                        if (replace_file(*path, bytes_of(body), 0600) != os_error::success) {
                            delete_file_retry(*path, 0);
                        }
                    }
                } else {
                    delete_cache_file();
                }
            }
        }
    }
    if (!accepted) {
        FRespParams.Clear();
        TPostParam raw;
        raw.Key = "raw_response";
        raw.RawValue = answer;
        FRespParams.AddOrSetParam(std::move(raw));
    }
    return accepted;
}

}  // namespace

std::shared_ptr<INetRequest> create_net_request(const TServiceConfig& services) {
    return std::make_shared<TInternetPostRequest>(services);
}

std::shared_ptr<INetRequest> create_net_request() {
    return create_net_request(load_service_config());
}

std::string hello_url(std::string_view update_server) {
    std::string url(update_server);
    while (url.ends_with('/')) {
        url.pop_back();
    }
    return url + "/secure/hello.php?m=hello";
}

// --- the reference time --------------------------------------------------------------------------------------------

namespace {

struct ReferenceTime {
    std::recursive_mutex lock;
    bool fetched = false;
    std::int64_t seconds = 0;
    THRTimeStamp taken;
};

ReferenceTime& reference() {
    static ReferenceTime state;
    return state;
}

class TreferenceTimeProvider final : public IReferenceTimeProvider {
public:
    std::optional<std::int64_t> unix_now() override {
        const std::int64_t now = reference_unix_now(true);
        return now != 0 ? std::optional(now) : std::nullopt;
    }
    std::optional<TDateTime> datetime_now() override {
        const std::optional<std::int64_t> now = unix_now();
        return now ? std::optional(unix_to_date_time(static_cast<double>(*now))) : std::nullopt;
    }
    void reset_reference() override { reset_reference_time(false); }
};

}  // namespace

bool fetch_reference_time(INetRequest* request) {
    if (request == nullptr) {
        return false;
    }
    ReferenceTime& state = reference();
    std::lock_guard lock(state.lock);
    if (state.fetched) {
        return state.seconds != 0;
    }
    const TServiceConfig services = load_service_config();
    request->SetUrl(hello_url(services.update_server));
    const bool valid =
        !services.update_server.empty() && request->execute(false, ENetRequestCachePolicy::ncp_cache_or_net, nullptr);
    const std::optional<std::int64_t> signts = valid ? as_int64(request->GetResponse("signts")) : std::nullopt;
    state.fetched = true;
    state.seconds = signts.value_or(0);
    state.taken = THRTimeStamp::Now();
    return state.seconds != 0;
}

bool ensure_reference_time() {
    ReferenceTime& state = reference();
    std::lock_guard lock(state.lock);
    if (state.fetched) {
        return state.seconds != 0;
    }
    const TServiceConfig services = load_service_config();
    if (!services.has_update_server() || services.keys.empty()) {
        // With no service there is nothing to ask, and nothing to wait for.
        state.fetched = true;
        state.seconds = 0;
        return false;
    }
    const std::shared_ptr<INetRequest> request = create_net_request(services);
    return fetch_reference_time(request.get());
}

std::int64_t reference_unix_now(bool server_only) {
    ReferenceTime& state = reference();
    std::lock_guard lock(state.lock);
    ensure_reference_time();
    if (state.seconds != 0) {
        return state.seconds + THRTimeStamp::Now().ElapsedSince(state.taken).Ticks / hr_frequency;
    }
    return server_only ? 0 : local_unix_now();
}

bool set_reference_time(std::int64_t seconds) {
    ReferenceTime& state = reference();
    std::lock_guard lock(state.lock);
    if (seconds < 1 || state.fetched) {
        return false;
    }
    state.seconds = seconds;
    state.taken = THRTimeStamp::Now();
    state.fetched = true;
    return true;
}

bool reset_reference_time(bool refetch) {
    ReferenceTime& state = reference();
    std::lock_guard lock(state.lock);
    const bool was = std::exchange(state.fetched, false);
    state.seconds = 0;
    return refetch ? ensure_reference_time() : was;
}

void install_reference_time_provider() {
    set_reference_time_provider(std::make_shared<TreferenceTimeProvider>());
}

}  // namespace zorv
