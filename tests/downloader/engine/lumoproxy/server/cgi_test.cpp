#include <gtest/gtest.h>

#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/server/proxy.cgi.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

Tproxy_global_settings page_settings(std::string_view code_status = "Stable (Release)") {
    Tproxy_global_settings settings;
    settings.set_defaults();
    settings.version = "6.1";
    settings.code_status = code_status;
    return settings;
}

TEST(ProxyPages, TemplatesExpandPlaceholdersAndConditions) {
    struct Case {
        std::string_view code_status;
        std::string_view text;
        std::string_view expanded;
    };
    const Case cases[] = {
        {"Stable (Release)", "v@version@.", "v6.1."},
        {"Stable (Release)", "a @not a name@ b", "a @not a name@ b"},
        {"Stable (Release)", "x@nothing@y", "xy"},
        {"Stable (Release)", "[@referrer@|@trusted-referrers@|@menu@]", "[||]"},
        {"Stable (Release)", "mail@@host", "mail@host"},
        {"Stable (Release)", "@if-unstable-then@A@else-not-unstable@B@endif-unstable@!", "B!"},
        {"Beta 2", "@if-unstable-then@A@else-not-unstable@B@endif-unstable@!", "A!"},
        {"Beta 2", "#if unstable\nshown\n#endif\nalways\n", "shown\nalways\n"},
        {"Stable (Release)", "#if unstable\nhidden\n#endif\nalways\n", "always\n"},
        {"Alpha", "<@if-unstable-start v@version@ if-unstable-end@>", "< v6.1 >"},
        {"Stable (Release)", "<@if-unstable-start v@version@ if-unstable-end@>", "<>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_template(page_settings(c.code_status), nullptr, c.text), c.expanded) << c.text;
    }
    EXPECT_THROW((void)expand_template(page_settings(), nullptr, "@if-unstable-then@A"), Exception);
}

TEST(ProxyPages, OutsideTextIsEscapedAndIncludesStayInTheTemplatesFolder) {
    const test::Sandbox home;
    Tproxy_global_settings settings = page_settings();
    settings.conf_dir = home.make_folder("conf") + "/";
    home.write("conf/templates/connect-failed", "<p>@cgi_message@</p>\n#include part\n#include ../secret\n");
    home.write("conf/templates/part", "part for @host@\n");
    home.write("conf/secret", "must not appear\n");
    auto request = create_request_buffer();
    ASSERT_TRUE(request->ingest_data("GET http://a.example/ HTTP/1.1\r\n\r\n"));
    request->cgi_message("<script>x</script>");
    TCruncher cruncher;
    tproxy_http_response page;
    cruncher.build_crunch_response(page, settings, request, ecrunch_reason::CRUNCH_CONNECT_FAILED);
    EXPECT_EQ(page.status_code, 503);
    EXPECT_NE(page.content.find("&lt;script&gt;"), std::string::npos) << page.content;
    EXPECT_NE(page.content.find("part for a.example"), std::string::npos);
    EXPECT_EQ(page.content.find("must not appear"), std::string::npos);
    EXPECT_EQ(page.content.find("<script>"), std::string::npos);
}

std::string header(const tproxy_http_response& page, std::string_view name) {
    return find_header(page.headers, name).value_or("-");
}

TEST(ProxyPages, ErrorPagesCarryTheirCachingAndCorsHeaders) {
    Tproxy_global_settings settings = page_settings();
    settings.cors_allowed_origin = "https://site.example";
    TCruncher cruncher;
    struct Case {
        ecrunch_reason reason;
        std::int32_t status;
        std::string_view pragma;
        std::string_view last_modified;
    };
    const Case cases[] = {
        {ecrunch_reason::CRUNCH_CONNECT_FAILED, 503, "no-cache", "Tue, 08 May 1945 21:16:00 GMT"},
        {ecrunch_reason::CRUNCH_NO_SUCH_DOMAIN, 404, "no-cache", "Tue, 08 May 1945 21:16:00 GMT"},
        {ecrunch_reason::CRUNCH_INTERNAL_ERROR, 500, "-", "Tue, 08 May 1945 21:16:00 GMT"},
        {ecrunch_reason::CRUNCH_UNSUPPORTED, 501, "-", "Tue, 08 May 1945 21:16:00 GMT"},
    };
    for (const Case& c : cases) {
        tproxy_http_response page;
        cruncher.build_crunch_response(page, settings, nullptr, c.reason);
        EXPECT_EQ(page.status_code, c.status);
        EXPECT_EQ(header(page, "Pragma"), c.pragma) << c.status;
        EXPECT_EQ(header(page, "Last-Modified"), c.last_modified) << c.status;
        EXPECT_EQ(header(page, "Connection"), "close");
        EXPECT_EQ(header(page, "Content-Length"), std::to_string(page.content.size()));
        EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), "https://site.example");
        EXPECT_EQ(header(page, "Access-Control-Max-Age"), "86400");
    }
    tproxy_http_response internal;
    cruncher.build_crunch_response(internal, settings, nullptr, ecrunch_reason::CRUNCH_INTERNAL_ERROR);
    EXPECT_NE(internal.content.find("<p><b>Unexpected internal error: %d</b></p>"), std::string::npos);
    EXPECT_NE(internal.content.find("<a href=\\\"https://zorv.example/support\\\">"), std::string::npos)
        << internal.content;
}

TEST(ProxyPages, TheShippedTemplatesMakeWholePages) {
    Tproxy_global_settings settings = page_settings("Beta 1");
    settings.conf_dir = "/nonexistent/";
    const TCruncher cruncher(test::source_dir + "/data/proxy/");
    auto request = create_request_buffer();
    ASSERT_TRUE(request->ingest_data("GET http://no.such.example/a?b=<i> HTTP/1.1\r\nHost: no.such.example\r\n\r\n"));
    request->cgi_message("11001 \"unknown <name>\"");
    tproxy_http_response page;
    cruncher.build_crunch_response(page, settings, request, ecrunch_reason::CRUNCH_NO_SUCH_DOMAIN);
    EXPECT_EQ(page.status_code, 404);
    EXPECT_TRUE(page.content.starts_with("<!DOCTYPE html>")) << page.content;
    EXPECT_NE(page.content.find("<b>no.such.example</b>"), std::string::npos);
    EXPECT_NE(page.content.find("unknown &lt;name&gt;"), std::string::npos);
    EXPECT_NE(page.content.find("test version (Beta 1)"), std::string::npos);
    EXPECT_NE(page.content.find("</style>"), std::string::npos);
    for (const ecrunch_reason reason : {ecrunch_reason::CRUNCH_CONNECT_FAILED, ecrunch_reason::CRUNCH_BLOCKED,
                                        ecrunch_reason::CRUNCH_UNTRUSTED, ecrunch_reason::CRUNCH_FORWARDING_FAILED}) {
        cruncher.build_crunch_response(page, settings, request, reason);
        EXPECT_TRUE(page.content.ends_with("</html>\n")) << static_cast<int>(reason);
        EXPECT_EQ(page.content.find("<i>"), std::string::npos);
    }
}

}  // namespace
}  // namespace zorv
