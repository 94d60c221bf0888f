#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"

namespace zorv {
namespace {

TEST(HttpRequest, ParsesRequestLines) {
    struct Case {
        std::string_view line;
        bool preset_ssl;
        bool ok;
        std::string_view scheme, user, password, host, hostport, path;
        std::int32_t port;
        bool ssl;
    };
    const Case cases[] = {
        {"GET http://u:p@h:8080/a?b#c HTTP/1.1", false, true, "http://", "u", "p", "h", "h:8080", "/a?b#c", 8080,
         false},
        {"CONNECT h:443 HTTP/1.1", false, true, "", "", "", "h", "h:443", "", 443, true},
        {"connect h HTTP/1.1", false, true, "", "", "", "h", "h", "", 443, true},
        {"GET /a HTTP/1.1", false, false, "", "", "", "", "", "", 0, false},
        {"GET /a HTTP/1.1", true, true, "", "", "", "", "", "/a", 0, true},
        {"GET http://h:70000/ HTTP/1.1", false, false, "http://", "", "", "h", "h:70000", "/", 0, false},
        {"GET http://h:x/ HTTP/1.1", false, true, "http://", "", "", "h", "h:x", "/", 80, false},
        {"GET https://h:x/ HTTP/1.1", false, true, "https://", "", "", "h", "h:x", "/", 443, true},
        {"OPTIONS * HTTP/1.1", false, true, "", "", "", "", "", "*", 0, false},
        {"GET http://h/ HTTP/1.1 x", false, false, "", "", "", "", "", "", 0, false},
        {"GET http://h HTTP/1.1", false, true, "http://", "", "", "h", "h", "", 80, false},
        {"GET http://[::1]:8080/x HTTP/1.1", false, true, "http://", "", "", "::1", "[::1]:8080", "/x", 8080, false},
        {"GET http://[::1]/ HTTP/1.1", false, true, "http://", "", "", "::1", "[::1]", "/", 80, false},
        {"GET http://a@b@h:81/ HTTP/1.1", false, true, "http://", "a", "", "b@h", "b@h:81", "/", 81, false},
        {"GET http://h:99999999999999999999/ HTTP/1.1", false, false, "http://", "", "", "h", "", "/", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Thttp_request request;
        request.ssl = c.preset_ssl;
        EXPECT_EQ(request.parse_request(c.line), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(request.scheme, c.scheme);
        EXPECT_EQ(request.username, c.user);
        EXPECT_EQ(request.password, c.password);
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.hostport, c.hostport);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.ssl, c.ssl);
    }
}

TEST(HttpRequest, VersionsAndMethods) {
    EXPECT_EQ(parse_http_version("http/1.1"), ehttp_version::HTTPVERS_1_1);
    EXPECT_EQ(parse_http_version("HTTP/2"), ehttp_version::HTTPVERS_2_0);
    EXPECT_EQ(parse_http_version("HTTP/0.9"), ehttp_version::HTTPVERS_INVALID);
    EXPECT_EQ(parse_http_version("HTTP/1.10"), ehttp_version::HTTPVERS_INVALID);
    EXPECT_EQ(http_version_text(ehttp_version::HTTPVERS_INVALID), "");

    Thttp_request request;
    ASSERT_TRUE(request.parse_request("version-control http://h/ HTTP/1.0\r\n"));
    EXPECT_EQ(request.version, ehttp_version::HTTPVERS_1_0);
    EXPECT_TRUE(request.known_method());
    request.method = "FETCH";
    EXPECT_FALSE(request.known_method());
}

TEST(HttpRequest, BuildsRequestsAndRoundTripsTheOriginal) {
    Thttp_request request;
    request.set_original("GET http://h:81 HTTP/1.1\r\nHost:  h:81 \r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(request.build_request(false, true), "GET / HTTP/1.1\r\nHost: h:81\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(request.build_request(true, true), "CONNECT h:81 HTTP/1.1\r\nHost: h:81\r\n\r\n");
    EXPECT_EQ(request.build_request(true, false), "CONNECT h:81 HTTP/1.1\r\n");
    EXPECT_EQ(request.get_original(), "GET http://h:81 HTTP/1.1\r\nHost: h:81\r\nAccept: */*\r\n");
    EXPECT_EQ(request.scheme_mandatory(), "http://");
    EXPECT_EQ(request.hostport_mandatory(), "h:81");

    Thttp_request intercepted;
    intercepted.host = "h";
    intercepted.port = 443;
    EXPECT_EQ(intercepted.scheme_mandatory(), "https://");
    EXPECT_EQ(intercepted.hostport_mandatory(), "h:443");
}

TEST(HttpRequest, JsonRoundTripAndInvalidBytes) {
    Thttp_request request;
    ASSERT_TRUE(request.parse_request("POST https://u:s@h/p HTTP/1.1"));
    request.headers = {{"X-Bytes", "a\xff"}, {"Accept", "*/*"}};
    JsonObject object;
    request.save_json(object);
    EXPECT_FALSE(object.contains("params"));

    Thttp_request loaded;
    loaded.load_json(object);
    EXPECT_EQ(loaded.get_original(), request.get_original());
    EXPECT_EQ(loaded.version, request.version);
    EXPECT_EQ(loaded.port, 443);
    EXPECT_TRUE(loaded.ssl);
    EXPECT_EQ(loaded.password, "s");

    // Documents for other programs go out as ASCII; bytes that are not UTF-8 become U+FFFD.
    const std::string text = write_json(object, {.ascii = true});
    EXPECT_NE(text.find(R"("value":"a\ufffd")"), std::string::npos) << text;
}

TEST(HttpResponse, StatusLinesAndJson) {
    struct Case {
        std::string_view line;
        bool ok;
        std::int32_t code;
        std::string_view text;
    };
    const Case cases[] = {{"HTTP/1.1 200 OK", true, 200, "OK"},
                          {"HTTP/1.1 200", true, 200, ""},
                          {"HTTP/1.0 404 Not Found", true, 404, "Not Found"},
                          {"HTTP/1.1 20 OK", false, 0, ""},
                          {"HTTP/1.1 2000", false, 0, ""},
                          {"ICY 200 OK", false, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        thttp_response response;
        response.line = c.line;
        EXPECT_EQ(response.parse_status_line(), c.ok);
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, c.text);
    }

    thttp_response response;
    response.set_original("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/2\r\n");
    ASSERT_TRUE(response.parse_status_line());
    JsonObject object;
    response.save_json(object);
    thttp_response loaded;
    loaded.load_json(object);
    EXPECT_EQ(loaded.code, 206);
    EXPECT_EQ(loaded.version, ehttp_version::HTTPVERS_1_1);
    EXPECT_EQ(loaded.get_original(), response.get_original());
}

TEST(HttpHeaders, ListOperations) {
    THttpHeaders headers;
    EXPECT_TRUE(add_header_line(headers, " Connection : keep-alive, Upgrade "));
    EXPECT_TRUE(add_header_line(headers, "NoColon"));
    EXPECT_FALSE(add_header_line(headers, " : value"));
    EXPECT_EQ(headers, (THttpHeaders{{"Connection", "keep-alive, Upgrade"}, {"NoColon", ""}}));

    EXPECT_TRUE(header_has_value(headers, "connection", "upgrade", false));
    EXPECT_FALSE(header_has_value(headers, "connection", "upgrade", true));
    EXPECT_FALSE(header_has_value(headers, "connection", "", false));
    EXPECT_EQ(find_header(headers, "CONNECTION"), "keep-alive, Upgrade");
    EXPECT_EQ(find_header(headers, "Connectio"), std::nullopt);

    EXPECT_FALSE(set_header(headers, "connection", "close", false));
    EXPECT_EQ(find_header(headers, "Connection"), "keep-alive, Upgrade");
    EXPECT_TRUE(set_header(headers, "connection", "close", true));
    EXPECT_EQ(find_header(headers, "Connection"), "close");
    EXPECT_TRUE(set_header(headers, "Via", "1.1 zorv", false));
    EXPECT_FALSE(set_header(headers, "", "x", true));
    EXPECT_EQ(remove_header(headers, "noCOLON"), 1U);
    EXPECT_EQ(headers_text(headers), "Connection: close\r\nVia: 1.1 zorv\r\n");

    const THttpHeaders secret{{"cookie", "id=1"}, {"Authorization", "Basic eDp5"}, {"Accept", "*/*"}};
    EXPECT_EQ(headers_text_masked(secret), "cookie: ***\r\nAuthorization: ***\r\nAccept: */*\r\n");
    EXPECT_EQ(mask_url_userinfo("GET http://u:secret@h/a?x=1@2 HTTP/1.1"), "GET http://***@h/a?x=1@2 HTTP/1.1");
    EXPECT_EQ(mask_url_userinfo("https://h/ and ftp://a@b"), "https://h/ and ftp://***@b");
    EXPECT_EQ(path_without_query("/a/b?c#d"), "/a/b");
    EXPECT_EQ(path_without_query("/a#d?c"), "/a");
}

TEST(HttpHeaders, HopByHopHeadersAndThoseThatConnectionNames) {
    THttpHeaders headers{{"Host", "a"},
                         {"connection", "keep-alive, X-Hop , close"},
                         {"Proxy-Connection", "keep-alive"},
                         {"x-hop", "1"},
                         {"TE", "trailers"},
                         {"Keep-Alive", "timeout=5"},
                         {"Accept", "*/*"},
                         {"Transfer-Encoding", "chunked"},
                         {"Upgrade", "h2c"},
                         {"X-Hopper", "stays"}};
    EXPECT_EQ(connection_listed_headers(headers), std::vector<std::string>{"X-Hop"});
    EXPECT_TRUE(is_hop_by_hop_header("proxy-authorization"));
    EXPECT_FALSE(is_hop_by_hop_header("Proxy-Authorizations"));
    EXPECT_EQ(remove_hop_by_hop_headers(headers), 7U);
    EXPECT_EQ(headers, (THttpHeaders{{"Host", "a"}, {"Accept", "*/*"}, {"X-Hopper", "stays"}}));
}

TEST(HttpHeaders, KeepAliveAndRuntimeFeatures) {
    const TKeepAlive both = parse_keep_alive("max=7, ,Timeout=5");
    EXPECT_EQ(both.bits(), 3U);
    EXPECT_EQ(both.timeout, 5);
    EXPECT_EQ(both.max, 7);
    EXPECT_EQ(parse_keep_alive("timeout=x, =3, max").bits(), 0U);

    const ERUNTIME_FEATURES features{ERUNTIME_FEATURE::RUNTIME_FEATURE_HTTPS_INSPECTION,
                                     ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE};
    const std::string text = runtime_features_text(features);
    EXPECT_EQ(text, "[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_HTTPS_INSPECTION]");
    EXPECT_EQ(parse_runtime_features(text), features);
    EXPECT_EQ(runtime_features_text({}), "[]");
    EXPECT_EQ(parse_runtime_features("RUNTIME_FEATURE_CGI_CRUNCHING"), ERUNTIME_FEATURES());
    EXPECT_EQ(parse_runtime_features("[BOGUS,RUNTIME_FEATURE_CGI_CRUNCHING]"),
              ERUNTIME_FEATURES{ERUNTIME_FEATURE::RUNTIME_FEATURE_CGI_CRUNCHING});
    EXPECT_EQ(ERUNTIME_FEATURES{ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE}.bits(), 2U);
}

TEST(ProxyResponse, StatusLine) {
    tproxy_http_response page;
    page.status_code = 501;
    page.status_text = "Not Implemented";
    EXPECT_EQ(page.status_line(), "HTTP/1.1 501 Not Implemented");
}

}  // namespace
}  // namespace zorv
