#include <gtest/gtest.h>

#include "core/net/network.services.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::Sandbox;

TEST(ServiceConfig, OnlyHttpsOrLoopbackHttpAddressesSwitchAServiceOn) {
    const struct {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"https://updates.example/", true},   {"HTTPS://updates.example:8443/base", true},
        {"http://127.0.0.1:8080/", true},     {"http://127.8.9.1/", true},
        {"http://localhost/", true},          {"http://[::1]:99/", true},
        {"http://updates.example/", false},   {"http://128.0.0.1/", false},
        {"http://localhost.example/", false}, {"http://[::2]/", false},
        {"ftp://127.0.0.1/", false},          {"file:///etc/xdg", false},
        {"updates.example", false},           {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(is_allowed_service_address(url), allowed) << url;
    }
}

TEST(ServiceConfig, ReadsEveryMemberAndLeavesTheRestOff) {
    const Sandbox home;
    const TServiceConfig full = parse_service_config(R"({
        "update_server": "https://u.example/zorv", "report_server": "http://127.0.0.1:9/",
        "setup_url": " https://s.example/setup ", "translation_server": "https://t.example",
        "ca_file": "test-ca.pem", "keys": {"0": "/keys/k0.pem", "1": "~/k1.pem"}, // comments are allowed
    })",
                                                     "/etc/xdg/Zorv/Online");
    EXPECT_EQ(full.update_server, "https://u.example/zorv");
    EXPECT_EQ(full.report_server, "http://127.0.0.1:9/");
    EXPECT_EQ(full.setup_url, "https://s.example/setup");
    EXPECT_EQ(full.translation_server, "https://t.example");
    EXPECT_EQ(full.ca_file, "/etc/xdg/Zorv/Online/test-ca.pem");
    EXPECT_EQ(full.keys, (std::map<std::string, std::string>{{"0", "/keys/k0.pem"}, {"1", home.home() + "/k1.pem"}}));
    EXPECT_TRUE(full.problems.empty());

    const TServiceConfig partial = parse_service_config(
        R"({"update_server": "http://u.example/", "report_server": 7, "setup_url": "", "keys": [1]})", "/x");
    EXPECT_FALSE(partial.has_update_server());
    EXPECT_FALSE(partial.has_report_server());
    EXPECT_FALSE(partial.has_setup_url());
    EXPECT_FALSE(partial.has_translation_server());
    EXPECT_TRUE(partial.keys.empty());
    EXPECT_EQ(partial.problems.size(), 3U) << "the plain http address, the number and the key list";

    EXPECT_EQ(parse_service_config("[1]", "/x").problems.size(), 1U);
}

TEST(ServiceConfig, TheUsersFileComesFirstAndNoFileMeansNoService) {
    const Sandbox home;
    const std::vector<std::string> candidates = service_config_candidates();
    ASSERT_EQ(candidates.size(), 2U);
    EXPECT_EQ(candidates[0], home.home() + "/.config/Zorv/Online/services.json");
    EXPECT_EQ(candidates[1], "/etc/xdg/Zorv/Online/services.json");

    const std::string user = home.path(".config/Zorv/Online/services.json");
    const std::string other = home.write("etc/services.json", R"({"setup_url": "https://other.example"})");
    const TServiceConfig none = load_service_config({user, home.path("missing.json")});
    EXPECT_FALSE(none.has_update_server() || none.has_setup_url() || !none.keys.empty() || !none.problems.empty());

    EXPECT_EQ(load_service_config({user, other}).setup_url, "https://other.example");
    home.write(".config/Zorv/Online/services.json",
               R"({"update_server": "https://u.example", "keys": {"0": "k.pem"}})");
    const TServiceConfig own = load_service_config({user, other});
    EXPECT_EQ(own.update_server, "https://u.example");
    EXPECT_FALSE(own.has_setup_url());
    EXPECT_EQ(own.keys.at("0"), home.path(".config/Zorv/Online/k.pem"));

    home.write(".config/Zorv/Online/services.json", "{broken");
    const TServiceConfig broken = load_service_config({user, other});
    EXPECT_FALSE(broken.has_setup_url()) << "a broken file of the user's is not replaced by the system's";
    ASSERT_EQ(broken.problems.size(), 1U);
    EXPECT_NE(broken.problems[0].find(user), std::string::npos);
}

}  // namespace
}  // namespace zorv
