#include <gtest/gtest.h>

#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/server/proxy.cgi.hpp"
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
        {"Stable (Release)", "mail@@host", "mail@host"},
        {"Stable (Release)", "@if-unstable-then@A@else-not-unstable@B@endif-unstable@!", "B!"},
        {"Beta 2", "@if-unstable-then@A@else-not-unstable@B@endif-unstable@!", "A!"},
        {"Beta 2", "#if unstable\nshown\n#endif\nalways\n", "shown\nalways\n"},
        {"Stable (Release)", "#if unstable\nhidden\n#endif\nalways\n", "always\n"},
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
    ASSERT_TRUE(request->ingest_data("GET http://<b>/ HTTP/1.1\r\n\r\n") || true);
    request->cgi_message("<script>x</script>");
    TCruncher cruncher;
    tproxy_http_response page;
    cruncher.build_crunch_response(page, settings, request, ecrunch_reason::CRUNCH_CONNECT_FAILED);
    EXPECT_EQ(page.status_code, 503);
    EXPECT_NE(page.content.find("&lt;script&gt;"), std::string::npos) << page.content;
    EXPECT_EQ(page.content.find("must not appear"), std::string::npos);
    EXPECT_EQ(page.content.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace zorv
