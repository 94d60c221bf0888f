#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/core_interfaces.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "downloader/online/zorv.online.client.hpp"
#include "tests/downloader/online/signed_answers.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(OnlineClient, OnlySignedAnswersFromTrustedServersCount) {
    const test::Sandbox home;
    // The service's clock is held once per process, so each test that reads it starts by forgetting what a signed
    // answer of an earlier test set.
    reset_reference_time(false);
    const Keys keys(home);
    const test::TestCertificate certificate = test::make_test_certificate(home.make_folder("tls"));
    const test::TestCertificate stranger = test::make_test_certificate(home.make_folder("tls2"), "stranger");
    const test::HttpPeer peer(home, certificate);
    const test::HttpPeer untrusted(home, stranger);
    const std::string lines = "answer=yes\ndownload_link_0=https://example.invalid/a\nsignts=1700000000\n";
    const std::string good = signed_answer(home, lines);
    std::string changed = good;
    changed[changed.find("yes")] = 'Y';

    struct Case {
        std::string name;
        std::string answer;
        bool from_stranger_server = false;
        ENetRequestStatus status;
        std::string value_of_answer;  // empty: the answer holds no "answer"
    };
    const std::vector<Case> cases = {
        {"good", good, false, ENetRequestStatus::NRS_VALID_ANSWER, "yes"},
        {"changed byte", changed, false, ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"wrong key", signed_answer(home, lines, "stranger"), false, ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"unknown signki", signed_answer(home, lines, "service", "sha1", "7"), false, ENetRequestStatus::NRS_BAD_ANSWER,
         ""},
        {"no signature", std::string(begin_marker) + "\n" + lines + std::string(end_marker), false,
         ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"md5 signature", signed_answer(home, lines, "service", "md5"), false, ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"no end marker", good.substr(0, good.find(end_marker)), false, ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"untrusted certificate", good, true, ENetRequestStatus::NRS_NO_ANSWER, ""},
        {"signing time not signed",
         [&] {
             const std::string answer = signed_answer(home, "answer=yes\n");
             return answer.substr(0, answer.find(end_marker)) + "signts=1700000000\n" + std::string(end_marker);
         }(),
         false, ENetRequestStatus::NRS_BAD_ANSWER, ""},
        {"appended lines",
         good.substr(0, good.find(end_marker)) + "ok_action_0=rm -rf /\nanswer=no\n" + std::string(end_marker), false,
         ENetRequestStatus::NRS_VALID_ANSWER, "yes"},
    };
    TServiceConfig services;
    services.keys = {{"0", home.path("service.pub")}};
    services.ca_file = certificate.certificate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (c.from_stranger_server ? untrusted : peer).write("answer.txt", c.answer);
        const std::shared_ptr<INetRequest> request = create_net_request(services);
        request->SetUrl((c.from_stranger_server ? untrusted : peer).url("answer.txt"));
        request->SetPostParam("m", "check", false, EEncodingFormat::EF_URL);
        EXPECT_EQ(request->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr),
                  c.status == ENetRequestStatus::NRS_VALID_ANSWER);
        EXPECT_EQ(request->Status(), c.status);
        EXPECT_EQ(request->GetResponseValue("answer", ""), c.value_of_answer);
        EXPECT_FALSE(request->HaveResponse("ok_action_0"));
        if (c.status == ENetRequestStatus::NRS_VALID_ANSWER) {
            EXPECT_EQ(request->SignatureStatus(), ESignatureStatus::SS_SIGNED);
            EXPECT_EQ(request->ResponseTime(), 1700000000);
            EXPECT_EQ(request->GetResponseValue("download_link_0", ""), "https://example.invalid/a");
        } else if (c.status == ENetRequestStatus::NRS_BAD_ANSWER) {
            EXPECT_EQ(request->GetResponseValue("raw_response", ""), c.answer);
        }
        // A second run needs `init`.
        EXPECT_FALSE(request->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    }
    // The first fresh signed answer set the service's clock.
    EXPECT_GE(reference_unix_now(true), 1700000000);
    EXPECT_LT(reference_unix_now(true), 1700000000 + 600);
}

TEST(OnlineClient, LocalFailuresTellWhereTheyHappened) {
    const test::Sandbox home;
    const Keys keys(home);
    const test::TestCertificate certificate = test::make_test_certificate(home.make_folder("tls"));
    const test::HttpPeer peer(home, certificate);
    peer.write("answer.txt", signed_answer(home, "answer=yes\nsignts=1700000000\n") + std::string(4096, '\n'));
    TServiceConfig services;
    services.keys = {{"0", home.path("service.pub")}};
    services.ca_file = certificate.certificate;
    struct Case {
        std::string name;
        std::string url;
        int code;  // 600: no answer; 605: the answer broke off while it was read
    };
    const std::vector<Case> cases = {
        {"closed port", "https://127.0.0.1:" + std::to_string(test::free_port()) + "/answer.txt", 600},
        {"cut answer", peer.url("cut/answer.txt"), 605},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<INetRequest> request = create_net_request(services);
        request->SetUrl(c.url);
        request->SetPostParam("m", "check", false, EEncodingFormat::EF_URL);
        EXPECT_FALSE(request->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
        EXPECT_EQ(request->Status(), ENetRequestStatus::NRS_NO_ANSWER);
        EXPECT_EQ(request->HttpStatusCode(), c.code);
    }
}

TEST(OnlineClient, UnsignedAnswersOnlyWhenAllowedAndBadSignaturesNever) {
    const test::Sandbox home;
    const Keys keys(home);
    const test::TestCertificate certificate = test::make_test_certificate(home.make_folder("tls"));
    const test::HttpPeer peer(home, certificate);
    TServiceConfig services;
    services.keys = {{"0", home.path("service.pub")}};
    services.ca_file = certificate.certificate;
    peer.write("plain.txt", "a=1\nb==?URL?=x%20y\nc==?B64?=w6k=\n");
    peer.write("forged.txt", signed_answer(home, "a=1\nsignts=1700000000\n", "stranger"));
    for (const bool optional : {false, true}) {
        SCOPED_TRACE(optional);
        const std::shared_ptr<INetRequest> plain = create_net_request(services);
        plain->SetOptionalSignature(optional);
        plain->SetUrl(peer.url("plain.txt"));
        EXPECT_EQ(plain->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr), optional);
        if (optional) {
            EXPECT_EQ(plain->GetResponseList(), (std::vector<std::string>{"a=1", "b=x y", "c=\u00e9"}));
        }
        const std::shared_ptr<INetRequest> forged = create_net_request(services);
        forged->SetOptionalSignature(optional);
        forged->SetUrl(peer.url("forged.txt"));
        EXPECT_FALSE(forged->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
        EXPECT_EQ(forged->SignatureStatus(), ESignatureStatus::SS_INVALID);
    }
    // A plain http address other than loopback is never contacted; a non-200 status is an error text.
    const std::shared_ptr<INetRequest> remote = create_net_request(services);
    remote->SetUrl("http://example.invalid/secure/auto_update.php");
    EXPECT_FALSE(remote->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    EXPECT_EQ(remote->Status(), ENetRequestStatus::NRS_NO_ANSWER);
    const std::shared_ptr<INetRequest> missing = create_net_request(services);
    missing->SetUrl(peer.url("status/404/x"));
    EXPECT_FALSE(missing->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    EXPECT_EQ(missing->GetResponseValue("error", ""), "HTTP Status 404: Not Found");
}

TEST(OnlineClient, SignedRequestBodyReadsInPythonAndVerifiesInOpenssl) {
    const test::Sandbox home;
    const Keys keys(home);
    const test::HttpPeer peer(home);
    const std::shared_ptr<INetRequest> request = create_net_request(TServiceConfig{});
    ASSERT_TRUE(request->SetSignKey(home.path("service.pem")));
    EXPECT_FALSE(request->SetSignKey(home.path("service.pub")));
    ASSERT_TRUE(request->SetSignKey(home.path("service.pem")));
    request->SetPostParam("version", "6.0 & more", false, EEncodingFormat::EF_URL);
    request->SetPostParam("name", "Ren\u00e9e", false, EEncodingFormat::EF_BASE64);
    request->SetPostParam("a", "first", true, EEncodingFormat::EF_URL);
    request->SetUrl(peer.url("echo"));
    const std::shared_ptr<INetRequest> copy = create_net_request(TServiceConfig{});
    copy->AssignPostParams(*request);
    EXPECT_EQ(copy->GetPostValue("name", ""), "Ren\u00e9e");
    EXPECT_EQ(copy->GetPostValue("missing", "none"), "none");
    EXPECT_FALSE(request->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    const std::string echo = request->GetResponseValue("raw_response", "");
    ASSERT_FALSE(echo.empty());

    const std::string report = test::python_output(R"(
import base64, json, subprocess, sys, urllib.parse
echo = json.loads(sys.argv[1])
fields = urllib.parse.parse_qsl(echo['body'].encode('latin-1').decode(), keep_blank_values=True)
print(echo['headers']['User-Agent'], echo['headers']['Content-Type'])
signed = ''.join(f'{k}={base64.b64decode(v).decode() if k == "name" else v}\n' for k, v in fields if k != 'sign')
open(sys.argv[2] + '/signed.txt', 'w').write(signed)
open(sys.argv[2] + '/sign.bin', 'wb').write(base64.b64decode(dict(fields)['sign']))
print([k for k, v in fields], dict(fields)['version'])
print(subprocess.run(['openssl', 'dgst', '-sha1', '-verify', sys.argv[2] + '/service.pub', '-signature',
                      sys.argv[2] + '/sign.bin', sys.argv[2] + '/signed.txt'], capture_output=True, text=True).stdout)
)",
                                                   {echo, home.home()});
    EXPECT_EQ(report,
              "ZORV-SOFTWARE-CLIENT/1.0 application/x-www-form-urlencoded; charset=utf-8\n"
              "['a', 'name', 'version', 'sign'] 6.0 & more\nVerified OK\n\n");
}

TEST(OnlineClient, CachedAnswersKeepTheirBindings) {
    const test::Sandbox home;
    reset_reference_time(false);
    const Keys keys(home);
    const test::HttpPeer peer(home);
    TServiceConfig services;
    services.keys = {{"0", home.path("service.pub")}};
    const std::string now = std::to_string(std::time(nullptr));
    const auto request_for = [&](std::string_view product) {
        std::shared_ptr<INetRequest> request = create_net_request(services);
        request->SetUrl(peer.url("answer.txt"));
        request->SetCacheBaseName("check", nullptr);
        request->SetPostParam("product", product, true, EEncodingFormat::EF_URL);
        request->SetPostParam("nonce", "not part of the name", false, EEncodingFormat::EF_URL);
        return request;
    };

    peer.write("answer.txt", signed_answer(home, "answer=yes\nlocal=allow\nlocal_duration=1000\nsignts=" + now + "\n"));
    const std::shared_ptr<INetRequest> fresh = request_for("68");
    ASSERT_TRUE(fresh->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    const std::optional<std::string> path = fresh->BuildCachePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with(home.path(".config/Zorv/Online/check_"))) << *path;
    EXPECT_NE(request_for("69")->BuildCachePath(), path);

    // Lines added behind the signature of a stored answer say nothing.
    {
        FILE* file = std::fopen(path->c_str(), "ab");
        std::fputs("answer=no\nok_action_0=run\n", file);
        std::fclose(file);
    }
    const std::shared_ptr<INetRequest> cached = request_for("68");
    ASSERT_TRUE(cached->execute(false, ENetRequestCachePolicy::ncp_cache_only, nullptr));
    EXPECT_TRUE(cached->ResponseFronCache());
    EXPECT_FALSE(cached->CacheIsRotten());
    EXPECT_EQ(cached->GetResponseValue("answer", ""), "yes");
    EXPECT_FALSE(cached->HaveResponse("ok_action_0"));

    // An answer bound to a program that the request does not name is deleted when it is read.
    peer.write("answer.txt", signed_answer(home, "local=allow\nlocal_hash=00ff\nsignts=" + now + "\n"));
    ASSERT_TRUE(request_for("68")->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));
    ASSERT_TRUE(test::python_output("import os, sys; print(os.path.exists(sys.argv[1]))", {*path}) == "True\n");
    EXPECT_FALSE(request_for("68")->execute(false, ENetRequestCachePolicy::ncp_cache_only, nullptr));
    EXPECT_EQ(test::python_output("import os, sys; print(os.path.exists(sys.argv[1]))", {*path}), "False\n");

    // Asynchronous runs end in the callback, once.
    std::atomic<int> calls = 0;
    std::atomic<ENetRequestStatus> seen = ENetRequestStatus::NRS_READY;
    const std::shared_ptr<INetRequest> later = request_for("70");
    ASSERT_TRUE(later->execute(true, ENetRequestCachePolicy::ncp_net_only, [&](INetRequest&, ENetRequestStatus status) {
        seen = status;
        ++calls;
    }));
    EXPECT_TRUE(test::eventually([&] { return calls.load() == 1; }));
    EXPECT_EQ(seen.load(), ENetRequestStatus::NRS_VALID_ANSWER);
    EXPECT_EQ(calls.load(), 1);
}

TEST(OnlineClient, CachedAnswersAgeByTheProgramsReferenceClock) {
    const test::Sandbox home;
    const Keys keys(home);
    const test::HttpPeer peer(home);
    TServiceConfig services;
    services.keys = {{"0", home.path("service.pub")}};
    const auto request = [&] {
        std::shared_ptr<INetRequest> made = create_net_request(services);
        made->SetUrl(peer.url("answer.txt"));
        made->SetCacheBaseName("aged", nullptr);
        return made;
    };
    const std::int64_t now = std::time(nullptr);
    peer.write(
        "answer.txt",
        signed_answer(home, "answer=yes\nlocal=allow\nlocal_duration=1000\nsignts=" + std::to_string(now) + "\n"));
    ASSERT_TRUE(request()->execute(false, ENetRequestCachePolicy::ncp_net_only, nullptr));

    // The server's clock, not the machine's, says how old a stored answer is.
    class ServerClock final : public IReferenceTimeProvider {
    public:
        explicit ServerClock(std::int64_t seconds) : seconds_(seconds) {}
        std::optional<std::int64_t> unix_now() override { return seconds_; }
        std::optional<TDateTime> datetime_now() override { return std::nullopt; }
        void reset_reference() override {}

    private:
        std::int64_t seconds_;
    };
    const std::shared_ptr<IReferenceTimeProvider> former =
        set_reference_time_provider(std::make_shared<ServerClock>(now + 500));
    EXPECT_TRUE(request()->execute(false, ENetRequestCachePolicy::ncp_cache_only, nullptr));
    (void)set_reference_time_provider(std::make_shared<ServerClock>(now + 2000));
    EXPECT_FALSE(request()->execute(false, ENetRequestCachePolicy::ncp_cache_only, nullptr));
    (void)set_reference_time_provider(former);
}

TEST(OnlineClient, ReferenceTimeComesFromOneHelloAnswer) {
    const test::Sandbox home;
    reset_reference_time(false);
    // Without a configured service nothing is asked and the local clock stands in.
    EXPECT_FALSE(ensure_reference_time());
    EXPECT_EQ(reference_unix_now(true), 0);
    EXPECT_LE(std::abs(reference_unix_now(false) - std::time(nullptr)), 5);

    const Keys keys(home);
    const test::HttpPeer peer(home);
    home.write(".config/Zorv/Online/services.json",
               R"({"update_server": ")" + peer.url("") + R"(", "keys": {"0": ")" + home.path("service.pub") + R"("}})");
    std::filesystem::create_directories(peer.file("secure"));
    peer.write("secure/hello.php", signed_answer(home, "signts=1600000000\n"));
    EXPECT_TRUE(reset_reference_time(true));
    EXPECT_GE(reference_unix_now(true), 1600000000);
    EXPECT_LT(reference_unix_now(true), 1600000000 + 600);
    EXPECT_FALSE(set_reference_time(1700000000));
    EXPECT_TRUE(ensure_reference_time());
    EXPECT_EQ(peer.requests(), "POST /secure/hello.php?m=hello 200 -\n");
}

TEST(OnlineClient, ParametersEncodeAndDecode) {
    TpostParams params = TpostParams::CreateCaseSens();
    for (const auto& [key, value, encoding] : {std::tuple{"ab", "2", EEncodingFormat::EF_URL},
                                               {"a", "1", EEncodingFormat::EF_URL},
                                               {"bin", "", EEncodingFormat::EF_BINARY},
                                               {"B", "x=y", EEncodingFormat::EF_BINARY}}) {
        TPostParam param;
        param.Key = key;
        param.Encoding = encoding;
        param.SetText(value);
        params.AddOrSetParam(param);
    }
    EXPECT_EQ(params.Encode(), "B=[bin+3]x=y&a=1&ab=2&bin=[bin+]");
    EXPECT_EQ(params.find("bin")->index, 2);

    TpostParams answer = TpostParams::CreateCaseSens();
    answer.Decode("\r\nk=first\r\nurl==?URL?=a%2Bb+c\nb64==?B64?=bm90IHNpZ25lZA==\nk=last\n");
    EXPECT_EQ(answer.ReadStrParam("k"), "last");
    EXPECT_EQ(answer.find("k")->index, 3);
    EXPECT_EQ(answer.ReadStrParam("url"), "a+b c");
    EXPECT_EQ(answer.ReadStrParam("b64"), "not signed");
    EXPECT_EQ(answer.find("url")->start_pos, 11);

    // Ignoring case, letters sort as capitals, so "_" comes after every letter.
    TpostParams folded = TpostParams::CreateIgnoreCase();
    for (const char* key : {"_z", "b", "A"}) {
        TPostParam param;
        param.Key = key;
        param.Encoding = EEncodingFormat::EF_URL;
        param.SetText("1");
        folded.AddOrSetParam(param);
    }
    EXPECT_EQ(folded.Encode(), "A=1&b=1&_z=1");
    EXPECT_NE(folded.find("B"), nullptr);
}

}  // namespace
}  // namespace zorv
