#include <gtest/gtest.h>

#include "core/net/network.JSONrequest.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::HttpPeer;
using test::Sandbox;

TEST(JsonRequest, ReadsTheObjectOfAnAnswer) {
    const Sandbox home;
    const HttpPeer peer(home);
    const struct {
        std::string_view answer;
        bool result;
        std::int32_t code;
        std::string_view member_a;  // the text of member "a" of the object read
    } cases[] = {
        {"-----BEGIN JSON DATA-----\r\n\r\n  {\"a\": \"x\"}", true, 0, "x"},
        {"PHP notice: something\n-----BEGIN JSON DATA-----\n{\"a\": 1}", true, 0, "1"},
        {"junk before {\"a\": \"y\"} and after", true, 0, "y"},
        {"{\"a\": \"\\u0022C:\\\\users\\u0041\", /* lenient */ \"b\": [1,2,],}", true, 0, "\"C:\\usersA"},
        {" \r\n\t ", false, 0, ""},
        {"-----BEGIN JSON DATA----- \n ", false, 0, ""},
        {"", false, 444, ""},
        {"[1, 2]", false, 422, ""},
        {"no json here", false, 422, ""},
        {std::string_view("\0{", 2), false, 204, ""},
    };
    int number = 0;
    for (const auto& [answer, result, code, member_a] : cases) {
        const std::string name = "answer" + std::to_string(++number);
        peer.write(name, answer);
        const auto request = create_json_request(peer.url("status/500/" + name), "get");
        request->set_Uri(peer.url(name));
        EXPECT_EQ(request->execute(), result) << answer;
        EXPECT_EQ(request->error_code(), code) << answer;
        EXPECT_EQ(request->error_text().empty(), code == 0) << answer;
        const JsonObject object = request->JSONObject();
        if (result) {
            EXPECT_EQ(JsonView(object)["a"].text(), member_a) << answer;
        } else {
            EXPECT_EQ(object, (JsonObject{{"success", false}, {"comment", "No JSON returned"}}));
        }
    }
    peer.write("error.json", R"({"success": false, "comment": "refused"})");
    const auto refused = create_json_request(peer.url("status/403/error.json"), "GET");
    EXPECT_FALSE(refused->execute()) << "the test server's own text is no JSON";
    EXPECT_EQ(refused->error_code(), 422);

    const auto unreachable = create_json_request("http://127.0.0.1:" + std::to_string(test::free_port()) + "/", "post");
    EXPECT_FALSE(unreachable->execute());
    EXPECT_EQ(unreachable->error_code(), 408);
    EXPECT_FALSE(unreachable->error_text().empty());
}

TEST(JsonRequest, PostsParametersOrItsContentType) {
    const Sandbox home;
    const HttpPeer peer(home);
    const auto plain = create_json_request(peer.url("echo"), "post");
    plain->set_UserAgent("TZorvRepStarter");
    ASSERT_TRUE(plain->execute()) << plain->error_text();
    JsonObject echo = plain->JSONObject();
    EXPECT_EQ(JsonView(echo)["method"].text(), "POST");
    EXPECT_EQ(JsonView(echo)["headers"]["Content-Type"].text(), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(JsonView(echo)["headers"]["User-Agent"].text(), "TZorvRepStarter");
    EXPECT_EQ(JsonView(echo)["body"].text(), "");
    EXPECT_EQ(plain->have_PostParams(), nullptr);

    const auto with_params = create_json_request(peer.url("echo"), "POST");
    with_params->set_utf8(false);
    const auto params = with_params->PostParams();
    EXPECT_EQ(with_params->have_PostParams(), nullptr) << "an empty list sends no body";
    params->AddNameValue("version", "6.0", EValueFormat::vfmt_utf8);
    ASSERT_TRUE(with_params->execute()) << with_params->error_text();
    echo = with_params->JSONObject();
    EXPECT_EQ(JsonView(echo)["headers"]["Content-Type"].text(), params->GetmimeTypeHeader(false));
    EXPECT_EQ(JsonView(echo)["body"].text(), params->build_stream()->text());
}

TEST(JsonRequest, QueryPairsAreTheAddresss) {
    const auto request = create_json_request("https://t.example/list.php?lang=fr&q=a%20b", "get");
    EXPECT_EQ(request->GetParams(), (TQueryPairs{{"lang", "fr"}, {"q", "a b"}}));
    request->set_GetParams({{"lang", "de"}, {"name", "R&D"}});
    EXPECT_EQ(request->GetParams(), (TQueryPairs{{"lang", "de"}, {"name", "R&D"}}));
    EXPECT_EQ(request->Uri().substr(0, 29), "https://t.example/list.php?la");
}

TEST(NameValueDict, AddsReplacesAndRefusesTheSignName) {
    const auto dict = create_name_value_dict();
    EXPECT_EQ(dict->AddNameValue("a", "x y~é", EValueFormat::vfmt_url), 0);
    EXPECT_EQ(dict->AddNameValue("b", "hi", EValueFormat::vfmt_b64), 1);
    EXPECT_EQ(dict->AddNameValue("c", "hé", EValueFormat::vfmt_bin), 2);
    EXPECT_EQ(dict->AddNameValue("d", "é", static_cast<EValueFormat>(9)), 3);
    EXPECT_EQ(dict->AddNameValue("sign", "forged", EValueFormat::vfmt_utf8), -1);
    EXPECT_EQ(dict->AddBinValue("sign", bytes_of("forged"), EValueFormat::vfmt_bin), -1);
    EXPECT_EQ(text_of(dict->getitems(0).value), "x+y%7e%c3%a9");
    EXPECT_EQ(text_of(dict->getitems(1).value), "aGk=");
    EXPECT_EQ(text_of(dict->getitems(2).value), std::string_view("h\0\xe9\0", 4));
    EXPECT_TRUE(dict->getitems(3).value.empty());
    EXPECT_EQ(dict->AddBinValue("a", bytes_of("raw"), EValueFormat::vfmt_bin), 0);
    EXPECT_EQ(dict->count(), 4);
    const auto a = dict->FindValue("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(text_of(a->value), "raw");
    EXPECT_EQ(a->value_fmt, EValueFormat::vfmt_bin);
    EXPECT_FALSE(dict->FindValue("A"));
    EXPECT_THROW((void)dict->getitems(4), EInvalidArgument);
    EXPECT_EQ(dict->boundary(), dict->boundary());
    EXPECT_EQ(dict->boundary().size(), 22U + 24U);
    EXPECT_NE(dict->boundary(), create_name_value_dict()->boundary());
}

// Python's email parser reads the body and hmac recomputes the "sign" part.
constexpr std::string_view read_multipart = R"(
import base64, email.parser, hmac, hashlib, json, sys
mime, secret = sys.argv[1], sys.argv[2]
body = sys.stdin.buffer.read()
message = email.parser.BytesParser().parsebytes(b"Content-Type: " + mime.encode() + b"\r\n\r\n" + body)
parts = [(part.get_param("name", header="content-disposition"), part.get_payload(decode=True)) for part in message.get_payload()]
signed = b"".join(name.replace("\"\"", "\"").encode() + value for name, value in parts if name != "sign")
mac = base64.b64encode(hmac.new(secret.encode(), signed, hashlib.sha256).digest())
print(json.dumps(dict(names=[name for name, _ in parts], values=[value.hex() for _, value in parts],
                      sign_ok=dict(parts).get("sign") == mac, ends=body.endswith(b"--\r\n"))))
)";

TEST(NameValueDict, BuildsAMultipartBodyThatPythonReads) {
    for (const bool with_items : {true, false}) {
        const auto dict = create_name_value_dict();
        dict->set_secret("k3y");
        dict->set_sign(true);
        if (with_items) {
            dict->AddNameValue("os", "linux", EValueFormat::vfmt_default);
            dict->AddNameValue("say \"hi\"", "é\r\nline", EValueFormat::vfmt_utf8);
            dict->AddBinValue("blob", bytes_of(std::string_view("\0\xff-", 3)), EValueFormat::vfmt_bin);
        }
        const std::string body(dict->build_stream()->text());
        const auto read = parse_json(test::python_output(read_multipart, {dict->GetmimeTypeHeader(true), "k3y"}, body));
        ASSERT_TRUE(read) << body;
        const JsonView view(*read);
        EXPECT_TRUE(view["sign_ok"].boolean()) << body;
        EXPECT_TRUE(view["ends"].boolean());
        if (with_items) {
            EXPECT_EQ(view["names"].texts(), (std::vector<std::string>{"os", "say \"\"hi\"\"", "blob", "sign"}))
                << "inner quotes are doubled, which Python reads back as they stand";
            EXPECT_EQ(view["values"][1].text(), "c3a90d0a6c696e65");
            EXPECT_EQ(view["values"][2].text(), "00ff2d");
        } else {
            EXPECT_EQ(view["names"].texts(), std::vector<std::string>{"sign"});
        }
        EXPECT_EQ(dict->GenerateSignature().index, dict->count());
    }
}

}  // namespace
}  // namespace zorv
