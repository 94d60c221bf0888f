#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.hpp"

namespace zorv {
namespace {

TEST(SystemProxySettings, PresetsAndWhatReadsBack) {
    TSystemProxySettings settings;
    settings.preset_for_http_https(8120, "");
    EXPECT_EQ(settings.server_configuration, "https=localhost:8120; http=localhost:8120");
    EXPECT_TRUE(settings.value_set.contains(esystem_proxy_value::pv_server));
    EXPECT_TRUE(settings.value_set.contains(esystem_proxy_value::pv_state));
    EXPECT_EQ(settings.get_host(), "localhost");
    EXPECT_EQ(settings.get_port(), 8120);

    settings.preset_for_http_https(0, "");
    EXPECT_EQ(settings.server_configuration, "https=localhost; http=localhost");
    EXPECT_EQ(settings.get_port(), -1);
    EXPECT_EQ(settings.get_host(), "");

    settings.preset_for_http_only(3000, "127.0.0.1");
    EXPECT_EQ(settings.server_configuration, "http://127.0.0.1:3000");
    EXPECT_EQ(settings.get_host(), "127.0.0.1");
    EXPECT_EQ(settings.get_port(), 3000);
    settings.preset_for_http_only(0, "localhost");
    EXPECT_EQ(settings.get_host(), "localhost");

    struct Case {
        std::string_view configuration;
        std::int32_t port;
        std::string_view host;
    };
    for (const Case c : {Case{"localhost", -1, ""}, Case{"localhost:abc", 3128, "localhost"}, Case{":80", 80, ""},
                         Case{"", -1, ""}, Case{"proxy.lan:3128", 3128, "proxy.lan"}}) {
        settings.server_configuration = c.configuration;
        EXPECT_EQ(settings.get_port(), c.port) << c.configuration;
        EXPECT_EQ(settings.get_host(), c.host) << c.configuration;
    }
    settings.clear_original_server_cfg();
    EXPECT_TRUE(settings.server_configuration.empty());
}

TEST(SystemProxySettings, StateFromFlags) {
    using enum esystem_proxy_state;
    const esystem_proxy_state expected[] = {system_proxy_undefined, system_proxy_direct, system_proxy_proxy,
                                            system_proxy_proxy,     system_proxy_pac,    system_proxy_pac,
                                            system_proxy_proxy,     system_proxy_proxy,  system_proxy_wpac};
    TSystemProxySettings settings;
    for (std::uint32_t flags = 0; flags <= 8; ++flags) {
        settings.state_flags = flags;
        EXPECT_EQ(settings.get_state(), expected[flags]) << flags;
    }
    settings.state_flags = 9;
    EXPECT_EQ(settings.get_state(), system_proxy_wpac);
    settings.state_flags = 16;
    EXPECT_EQ(settings.get_state(), system_proxy_undefined);
}

}  // namespace
}  // namespace zorv
