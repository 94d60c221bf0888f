#include "core/net/network.JSONrequest.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/strings.hpp"
#include "core/net/network.http_client.hpp"

namespace zorv {
namespace {

constexpr std::string_view data_marker = "-----BEGIN JSON DATA-----";
constexpr std::string_view blanks = "\t\n\r ";

std::string_view skip_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

class TJSONRequest final : public IJSONRequest {
public:
    TJSONRequest(std::string_view uri, std::string_view method) : FUri(uri), FMethod(ascii_upper(method)) {}

    [[nodiscard]] std::shared_ptr<INameValueDict> PostParams() override {
        if (!FPostParams) {
            FPostParams = create_name_value_dict();
        }
        return FPostParams;
    }
    [[nodiscard]] std::uint32_t ReadWriteTimeout() const override { return FTimeout; }
    [[nodiscard]] std::string UserAgent() const override { return FUserAgent; }
    void set_ReadWriteTimeout(std::uint32_t timeout_ms) override { FTimeout = timeout_ms; }
    void set_UserAgent(std::string_view user_agent) override { FUserAgent = user_agent; }
    [[nodiscard]] std::string ContentType() const override { return FContentType; }
    void set_ContentType(std::string_view content_type) override { FContentType = content_type; }
    [[nodiscard]] std::string Uri() const override { return FUri; }
    void set_Uri(std::string_view uri) override { FUri = uri; }
    [[nodiscard]] std::string ca_file() const override { return Fca_file; }
    void set_ca_file(std::string_view path) override { Fca_file = path; }

    [[nodiscard]] TQueryPairs GetParams() const override {
        TQueryPairs pairs;
        if (const auto parsed = boost::urls::parse_uri_reference(FUri)) {
            for (const auto& param : parsed->params()) {
                pairs.emplace_back(param.key, param.value);
            }
        }
        return pairs;
    }

    void set_GetParams(const TQueryPairs& pairs) override {
        const auto parsed = boost::urls::parse_uri_reference(FUri);
        if (!parsed) {
            return;
        }
        boost::urls::url uri(*parsed);
        uri.remove_query();
        for (const auto& [key, value] : pairs) {
            uri.params().append({key, value});
        }
        FUri = std::string(uri.buffer());
    }

    [[nodiscard]] JsonObject JSONObject() const override {
        if (Fjo) {
            return *Fjo;
        }
        return JsonObject{{"success", false}, {"comment", "No JSON returned"}};
    }
    [[nodiscard]] std::int32_t error_code() const override { return Ferror_code; }
    [[nodiscard]] std::string error_text() const override { return Ferror_text; }
    [[nodiscard]] bool utf8() const override { return Futf8; }
    void set_utf8(bool utf8) override { Futf8 = utf8; }

    [[nodiscard]] std::shared_ptr<INameValueDict> have_PostParams() const override {
        return FPostParams && FPostParams->count() > 0 ? FPostParams : nullptr;
    }

    bool execute() override {
        Ferror_code = json_request_error::none;
        Ferror_text.clear();
        Fjo.reset();
        const HttpResponse answer = FWebClient.perform(make_request());
        if (!answer.complete()) {
            return fail(json_request_error::network, answer.error);
        }
        return read_answer(answer.body);
    }

private:
    [[nodiscard]] HttpRequest make_request() {
        HttpRequest request;
        request.method = FMethod;
        request.url = FUri;
        request.user_agent = FUserAgent;
        request.stall_timeout = std::chrono::milliseconds(FTimeout);
        request.ca_file = Fca_file;
        if (const auto params = have_PostParams()) {
            request.headers.push_back({"Content-Type", params->GetmimeTypeHeader(Futf8)});
            request.body = std::string(params->build_stream()->text());
        } else {
            request.headers.push_back({"Content-Type", FContentType + (Futf8 ? "; charset=utf-8" : "")});
        }
        return request;
    }

    bool fail(std::int32_t code, std::string text) {
        Ferror_code = code;
        Ferror_text = std::move(text);
        return false;
    }

    bool read_answer(std::string_view answer) {
        if (answer.empty()) {
            return fail(json_request_error::empty_response, "Server error: Server returned an empty response");
        }
        const std::optional<std::string_view> data = json_answer_data(answer);
        if (!data) {
            return false;
        }
        // The text reaches the parser as it came: escapes are the parser's to read.
        std::string_view text = *data;
        if (const std::size_t brace = text.find('{'); brace != std::string_view::npos) {
            text.remove_prefix(brace);
        }
        if (std::optional<JsonValue> value = take_json(text); value && value->is_object()) {
            Fjo = std::move(value->as_object());
            return true;
        }
        if (data->front() != '\0') {
            return fail(json_request_error::malformed, "Server error: Server returned a malformed JSON data");
        }
        return fail(json_request_error::empty_content, "Server error: Server returned an empty response");
    }

    std::string FUri;
    std::string FMethod;
    std::shared_ptr<INameValueDict> FPostParams;
    std::string FContentType = "application/x-www-form-urlencoded";
    std::string FUserAgent;
    std::uint32_t FTimeout = 300000;
    std::string Fca_file;
    HttpClient FWebClient;
    std::optional<JsonObject> Fjo;
    std::int32_t Ferror_code = 0;
    std::string Ferror_text;
    bool Futf8 = true;
};

}  // namespace

std::optional<std::string_view> json_answer_data(std::string_view answer) {
    std::string_view data = skip_blanks(answer);
    if (const std::size_t marker = data.find(data_marker); marker != std::string_view::npos) {
        data = skip_blanks(data.substr(marker + data_marker.size()));
    }
    return data.empty() ? std::nullopt : std::optional(data);
}

std::shared_ptr<IJSONRequest> create_json_request(std::string_view uri, std::string_view method) {
    return std::make_shared<TJSONRequest>(uri, method);
}

}  // namespace zorv
