#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/model/cookies_dict.netscape_file.hpp"
#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum ECredentialType;
using enum EGPCheckResult;

TCredential credential(ECredentialType type) {
    TCredential result;
    result.friendly_name = "site";
    result.match_string = "example\\.org";
    result.credential_type = type;
    return result;
}

TEST(Credentials, TypeTexts) {
    const std::pair<std::string_view, ECredentialType> cases[] = {{" Cookies_From_Browser \t", ct_cookies_from_browser},
                                                                  {"Netrc", ct_netrc},
                                                                  {"two_factor", ct_twofactor},
                                                                  {"password", ct_noauth},
                                                                  {"", ct_noauth}};
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(text_to_credential_type(text), type) << text;
    }
    EXPECT_EQ(credential_type_to_text(ct_videopass), "video_password");
    EXPECT_EQ(credential_type_to_text(static_cast<ECredentialType>(40)), "none");
}

TEST(Credentials, HashesAndEquality) {
    EXPECT_EQ(credential(ct_noauth).build_auth_hash(), "");
    TCredential a = credential(ct_username_password);
    a.username = "alice";
    a.password = "pw";
    TCredential b = a;
    b.friendly_name = "other";
    EXPECT_EQ(a.build_auth_hash(), b.build_auth_hash());
    EXPECT_EQ(a.build_auth_hash(), test::output_of({"sha1sum"}, "alicepw").substr(0, 40));
    EXPECT_FALSE(a.same_as(b, false));

    TCredential c = a;
    c.videopass = "v";
    EXPECT_TRUE(a.same_as(c, false));
    EXPECT_FALSE(a.same_as(c, true));
    EXPECT_TRUE(a.same_for(c, ct_noauth));
    EXPECT_FALSE(a.same_for(c, static_cast<ECredentialType>(40)));
}

TEST(Credentials, Checks) {
    const test::Sandbox sandbox;
    const std::string cert = sandbox.write("cert.pem", "x");
    const std::string cookies = sandbox.write("cookies.txt",
                                              "# Netscape HTTP Cookie File\n"
                                              "#HttpOnly_.example.org\tTRUE\t/\tTRUE\t0\tsid\tv\n");
    const std::string not_cookies = sandbox.write("notes.txt", "# just a comment\nhello\tworld\n");

    struct Case {
        ECredentialType type;
        void (*fill)(TCredential&, const std::string&);
        EGPCheckResult result;
        std::string_view comment;
    };
    const Case cases[] = {
        {ct_noauth, [](TCredential&, const std::string&) {}, ok, ""},
        {ct_cookies_from_browser, [](TCredential&, const std::string&) {}, missing_parameter,
         "Select an available browser in the list."},
        {ct_cookies_from_browser, [](TCredential& c, const std::string&) { c.cookies_browser = "chrome"; },
         invalid_parameter, "This browser is not available."},
        {ct_cookies_from_file, [](TCredential&, const std::string&) {}, missing_parameter,
         "Path to cookies file required."},
        {ct_cookies_from_file, [](TCredential& c, const std::string& d) { c.cookies_file = d + "/none"; },
         invalid_parameter, "Cookies file not found."},
        {ct_cookies_from_file, [](TCredential& c, const std::string& d) { c.cookies_file = d + "/notes.txt"; },
         invalid_parameter, "File doesn't contains cookies or in not in Netscape format."},
        {ct_cookies_from_file, [](TCredential& c, const std::string& d) { c.cookies_file = d + "/cookies.txt"; }, ok,
         ""},
        // Typed from the home folder, as the netRC location's default is.
        {ct_cookies_from_file, [](TCredential& c, const std::string&) { c.cookies_file = "~/cookies.txt"; }, ok, ""},
        {ct_cookies_from_file, [](TCredential& c, const std::string&) { c.cookies_file = "~/none.txt"; },
         invalid_parameter, "Cookies file not found."},
        {ct_videopass, [](TCredential&, const std::string&) {}, missing_parameter, "Password for video is required."},
        {ct_username_password, [](TCredential& c, const std::string&) { c.username = "u"; }, missing_parameter,
         "Username and password are required."},
        {ct_client_certificate, [](TCredential&, const std::string&) {}, missing_parameter,
         "Path to client certificate is required."},
        {ct_client_certificate, [](TCredential& c, const std::string& d) { c.client_cert_pem = d + "/no.pem"; },
         invalid_parameter, "Certificate file not found."},
        {ct_client_certificate,
         [](TCredential& c, const std::string& d) {
             c.client_cert_pem = d + "/cert.pem";
             c.client_cert_pk = d + "/no.key";
         },
         invalid_parameter, "Private key file not found."},
        {ct_client_certificate, [](TCredential& c, const std::string& d) { c.client_cert_pem = d + "/cert.pem"; }, ok,
         ""},
        {ct_twofactor, [](TCredential&, const std::string&) {}, missing_parameter, "2FA / OTP token required."},
        {ct_ap_mso, [](TCredential&, const std::string&) {}, missing_parameter, "Service provider name is required"},
        {ct_ap_mso, [](TCredential& c, const std::string&) { c.ap_mso = "x"; }, missing_parameter,
         "Username and password are required."},
        {ct_netrc, [](TCredential&, const std::string&) {}, missing_parameter, "Path to NetRC location not found."},
        {static_cast<ECredentialType>(40), [](TCredential&, const std::string&) {}, invalid_parameter,
         "Unknown authentication protocol."},
    };
    for (const Case& c : cases) {
        TCredential subject = credential(c.type);
        c.fill(subject, sandbox.home());
        std::string comment = "stale";
        EXPECT_EQ(subject.verify(c.type, comment), c.result) << enum_name(c.type) << " " << c.comment;
        EXPECT_EQ(comment, c.comment);
    }
    // An empty location means the home's .netrc.
    sandbox.write(".netrc", "machine h login l password p\n");
    EXPECT_EQ(credential(ct_netrc).verify(ct_netrc), ok);
}

TEST(Credentials, NetscapeCookieLines) {
    const std::pair<std::string_view, bool> lines[] = {
        {".example.org\tTRUE\t/\tFALSE\t1700000000\tname\tvalue", true},
        {"#HttpOnly_.example.org\tTRUE\t/\tFALSE\t\tname\tvalue", true},
        {"# .example.org\tTRUE\t/\tFALSE\t0\tname\tvalue", false},
        {".example.org\tTRUE\t/\tFALSE\tsoon\tname\tvalue", false},
        {".example.org\tTRUE\t/\tFALSE\t0\tname", false},
        {"", false},
    };
    for (const auto& [line, expected] : lines) {
        EXPECT_EQ(is_netscape_cookie_line(line), expected) << line;
    }
    EXPECT_FALSE(is_netscape_cookies_file("/nonexistent/cookies.txt"));
}

TEST(Credentials, ReportsNeverShowSecrets) {
    TCredential netrc = credential(ct_netrc);
    netrc.netrc_location = "/home/u/.netrc";
    netrc.netrc_command = "pass show site --password=hunter2";
    const std::vector<std::string> report = netrc.generate_report();
    ASSERT_EQ(report.size(), 3U);
    EXPECT_EQ(report[1], "NetRC location: /home/u/.netrc");
    EXPECT_EQ(report[2], "NetRC command: •••••••• (hidden)");

    TCredential cert = credential(ct_client_certificate);
    cert.client_cert_pem = "/c.pem";
    cert.client_cert_pk = "/c.key";
    cert.client_cert_pw = "hunter2";
    const std::vector<std::string> lines = cert.generate_report();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], "Private key password: •••••••• (hidden)");

    // Even a cipher that reads the stored secrets does not bring them into the report.
    const std::shared_ptr<ISimpleCipherEngine> cipher = create_cipher_engine({});
    ASSERT_TRUE(cipher->init("key text", {}));
    const std::string stored = cipher->encrypt("hunter2");
    ASSERT_TRUE(cipher->can_decrypt(stored));
    for (const auto& [type, name] : enum_members<ECredentialType>) {
        TCredential all = credential(type);
        all.password = all.twofactor = all.videopass = all.ap_password = all.client_cert_pw = stored;
        all.netrc_command = "hunter2";
        for (const std::string& line : all.generate_report(cipher)) {
            EXPECT_FALSE(contains(line, "hunter2") || contains(line, stored)) << name << ": " << line;
        }
        EXPECT_FALSE(contains(all.credential_summary(), "hunter2"));
    }
    TCredential mso = credential(ct_ap_mso);
    mso.ap_mso = "Comcast";
    mso.ap_username = "bob";
    EXPECT_EQ(mso.credential_summary(), "site, operator Comcast, username bob + password");
    EXPECT_EQ(credential(static_cast<ECredentialType>(40)).credential_summary(), "");
}

TEST(Credentials, JsonKeys) {
    TCredential written = credential(ct_cookies_from_browser);
    written.cookies_browser = "firefox";
    JsonObject object;
    written.json_write(object);
    EXPECT_EQ(object.size(), 18U);
    EXPECT_EQ(object.at("credential_type").as_string(), "cookies_from_browser");
    TCredential back;
    back.json_read(object);
    EXPECT_TRUE(back.same_as(written, true));
    back.json_read(parse_json(R"({"credential_type":"bogus","password":5})").value());
    EXPECT_EQ(back.credential_type, ct_noauth);
    EXPECT_EQ(back.password, "5");
}

TEST(Credentials, AddressPatterns) {
    TCredentialHandler handler;
    TCredential site = credential(ct_noauth);
    site.match_string = "^https://(www\\.)?example\\.org/.*";
    EXPECT_TRUE(handler.init(site));
    EXPECT_EQ(handler.re_status, ERegExStatus::res_studied);
    EXPECT_TRUE(handler.regex->is_match("https://example.org/a\nb"));
    EXPECT_FALSE(handler.regex->is_match("https://EXAMPLE.org/a"));

    EXPECT_FALSE(handler.update_regex("(unbalanced"));
    EXPECT_EQ(handler.re_status, ERegExStatus::res_uninit);
    EXPECT_FALSE(handler.error_text.empty());
    handler.credential.match_string = "(still";
    EXPECT_FALSE(handler.regex_is_valid(true));
    handler.credential.match_string = "fixed";
    EXPECT_TRUE(handler.regex_is_valid(false));
    handler.re_status = ERegExStatus::res_invalid;
    EXPECT_FALSE(handler.regex_is_valid(true));
}

}  // namespace
}  // namespace zorv
