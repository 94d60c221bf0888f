#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/server/proxy.server.hpp"

namespace zorv {
namespace {

TEST(ProxyServer, ParentPatternsWidenToTheEmptyText) {
    std::vector<std::string> chain;
    for (std::string pattern = "w.d.t"; !pattern.empty(); pattern = parent_domain_pattern(pattern)) {
        chain.push_back(pattern);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"w.d.t", "*.d.t", "*.t", "*"}));
    EXPECT_EQ(parent_domain_pattern(""), "");
}

TEST(ProxyServer, BypassedHosts) {
    const std::vector<std::string> list = make_bypass_list({"*.d.t", "W.Example.ORG", "*.d.t", "windowsupdate.*"});
    EXPECT_EQ(list.size(), 3U);
    struct Case {
        std::string_view host;
        bool bypassed;
    };
    for (const Case& c : {Case{"a.b.d.t", true}, Case{"A.B.D.T", true}, Case{"d.t", false}, Case{"w.example.org", true},
                          Case{"x.example.org", false}, Case{"127.0.0.1", true}, Case{"::1", true},
                          Case{"windowsupdate.com", false}, Case{"", false}}) {
        EXPECT_EQ(host_in_bypass_list(list, c.host), c.bypassed) << c.host;
    }
    EXPECT_TRUE(host_in_bypass_list(make_bypass_list({"*"}), "any.host"));
}

TEST(ProxyServer, CommandLineSwitchesAndTheControlPort) {
    const char* argv[] = {"lumoproxy", "-cf", "/tmp/a b.conf", "/li", "0.0.0.0", "-ap:2000", "-li:127.0.0.2", "-v"};
    const auto line = Tproxy_command_line::parse(8, argv);
    EXPECT_EQ(line.config_file, "/tmp/a b.conf");
    EXPECT_EQ(line.listen_ip, "127.0.0.2");
    EXPECT_EQ(line.api_port, "2000");
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> port;
    };
    for (const Case& c :
         {Case{"80", std::nullopt}, Case{"1023", std::nullopt}, Case{"1024", 1024}, Case{"65535", 65535},
          Case{"65536", std::nullopt}, Case{"x", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(command_line_api_port(c.text), c.port) << c.text;
    }
}

}  // namespace
}  // namespace zorv
