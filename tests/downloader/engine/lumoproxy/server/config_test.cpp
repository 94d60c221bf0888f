#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/version.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

std::string minimal(std::string_view rest = {}) {
    return R"({"config_version":1,"config_tag":"ZORV PROXY CONFIGURATION")" + std::string(rest) + "}";
}

TEST(ProxyConfig, DefaultsRoundTripThroughTheFile) {
    Tproxy_settings settings(false);
    settings.set_default();
    const Tproxy_global_settings defaults = settings.stored();
    EXPECT_FALSE(defaults.ignore_certificate_verification);
    EXPECT_EQ(defaults.bypass_hosts.size(), 26U);
    EXPECT_EQ(runtime_features_text(defaults.feature_flags),
              "[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_HTTPS_INSPECTION]");

    ASSERT_TRUE(settings.save_config_file());
    const std::string path = default_proxy_config_file();
    EXPECT_EQ(settings.config_filepath(), path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const std::optional<std::string> text = read_file(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("\xEF\xBB\xBF{\"config_version\":1,"));

    // Python reads what we wrote, every key included.
    EXPECT_EQ(test::python_output("import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8-sig'))\n"
                                  "print(len(d), d['listen_list'][0]['port'], d['ignore_certificate_verification'],"
                                  " d['request_head_timeout_ms'], d['response_head_timeout_ms'])",
                                  {path}),
              "47 8120 False 10000 10000\n");

    Tproxy_settings loaded(false);
    ASSERT_TRUE(loaded.load_config_file(path));
    Tproxy_global_settings expected = defaults;
    expected.version.clear();  // never read from a file
    EXPECT_EQ(loaded.stored(), expected);
}

TEST(ProxyConfig, LoadingRules) {
    Tproxy_settings settings(false);
    EXPECT_FALSE(settings.load_config("not json"));
    EXPECT_FALSE(settings.load_config(R"({"config_version":1,"config_tag":"zorv proxy configuration"})"));
    EXPECT_FALSE(settings.load_config(R"({"config_version":0,"config_tag":"ZORV PROXY CONFIGURATION"})"));
    EXPECT_TRUE(settings.load_config(R"({"config_version":2,"config_tag":"ZORV PROXY CONFIGURATION"})"));

    settings.set_default();
    ASSERT_TRUE(
        settings.load_config(minimal(R"(,"feature_flags":"[runtime_feature_cgi_crunching, )"
                                     R"(RUNTIME_FEATURE_HTTPS_INSPECTION]","data_timeout_ms":5,"version":"9")")));
    const Tproxy_global_settings stored = settings.stored();
    EXPECT_EQ(stored.feature_flags, ERUNTIME_FEATURES{ERUNTIME_FEATURE::RUNTIME_FEATURE_CGI_CRUNCHING});
    EXPECT_EQ(stored.data_timeout_ms, 5);
    EXPECT_EQ(stored.listen_list.size(), 1U);  // kept: the file has none
    EXPECT_EQ(stored.stored_data_limit, 0);    // missing keys read as 0
    EXPECT_EQ(stored.version, std::string(product_version));
    EXPECT_FALSE(settings.modified());

    Tproxy_global_settings blank;
    EXPECT_EQ(effective_data_timeout_ms(blank), 10000);
    EXPECT_EQ(effective_forwarded_connect_timeout_ms(blank), 30000);
    EXPECT_EQ(effective_command_accept_timeout(blank), 60000U);
}

// A file that leaves out where the authority lies keeps the authority in its own folder, not in the configuration
// folder; a value the file gives, even an empty one, stands.
TEST(ProxyConfig, AFileWithoutTheAuthorityKeysKeepsTheirDefaults) {
    Tproxy_settings settings(false);
    ASSERT_TRUE(settings.load_config(minimal(R"(,"conf_dir":"/srv/proxy/")")));
    Tproxy_global_settings resolved = settings.config();
    EXPECT_EQ(resolved.ca_directory, "/srv/proxy/CA");
    EXPECT_EQ(resolved.ca_cert_file, "/srv/proxy/CA/Zorv_Downloader_Proxy.crt");
    EXPECT_EQ(resolved.ca_key_file, "/srv/proxy/CA/Zorv_Downloader_Proxy.key");
    EXPECT_EQ(resolved.cert_cache, "/srv/proxy/certs");
    EXPECT_EQ(resolved.log_file, "/srv/proxy/log/lumoproxy.log");

    ASSERT_TRUE(settings.load_config(
        minimal(R"(,"conf_dir":"/srv/proxy/","ca_directory":"/srv/ca","ca_cert_file":"own.crt","cert_cache":"")")));
    resolved = settings.config();
    EXPECT_EQ(resolved.ca_directory, "/srv/ca");
    EXPECT_EQ(resolved.ca_cert_file, "/srv/ca/own.crt");
    EXPECT_EQ(resolved.ca_key_file, "/srv/ca/Zorv_Downloader_Proxy.key");
    EXPECT_EQ(settings.stored().cert_cache, "");

    ASSERT_TRUE(settings.load_config(minimal()));
    EXPECT_EQ(settings.config().ca_directory, default_proxy_folder() + "/CA");
}

TEST(ProxyConfig, ResolvedCopy) {
    Tproxy_settings settings(false);
    settings.set_default();
    settings.set(&Tproxy_global_settings::conf_dir, std::string("/srv/proxy/"));
    settings.set(&Tproxy_global_settings::cgi_hostname, std::string());
    const Tproxy_global_settings resolved = settings.config();
    EXPECT_EQ(resolved.ca_directory, "/srv/proxy/CA");
    EXPECT_EQ(resolved.ca_cert_file, "/srv/proxy/CA/Zorv_Downloader_Proxy.crt");
    EXPECT_EQ(resolved.ca_key_file, "/srv/proxy/CA/Zorv_Downloader_Proxy.key");
    EXPECT_EQ(resolved.log_file, "/srv/proxy/log/lumoproxy.log");
    EXPECT_EQ(resolved.cert_cache, "/srv/proxy/certs");
    EXPECT_EQ(resolved.cgi_hostname, "https://proxy.zorv.invalid/");
    EXPECT_GE(resolved.max_client_connections, 16);
    EXPECT_EQ(resolved.trusted_cas_file, "");

    settings.set(&Tproxy_global_settings::ca_directory, std::string());
    EXPECT_EQ(settings.config().ca_cert_file, "Zorv_Downloader_Proxy.crt");

    const std::string home_conf =
        Tproxy_global_settings{.conf_dir = "%programdata%/Zorv/Zorv Downloader/6/proxy/"}.fq_conf_dir();
    EXPECT_EQ(normalize_path(home_conf), default_proxy_folder() + "/");
}

TEST(ProxyConfig, AutosaveWritesEveryChange) {
    const std::string path = default_proxy_config_file() + ".auto";
    {
        Tproxy_settings settings;
        settings.set_default();
        settings.config_filepath(path);
        EXPECT_TRUE(settings.autosave());
        settings.set(&Tproxy_global_settings::command_port, 4711);
        settings.set(&Tproxy_global_settings::stored_client_limit, 7);
        ASSERT_TRUE(test::eventually([&] {
            const std::optional<std::string> text = read_file(path);
            return text && text->find("\"stored_client_limit\":7") != std::string::npos;
        }));
        EXPECT_NE(read_file(path)->find("\"command_port\":4711"), std::string::npos);

        // Equal content is no change; the last change before the end is still written.
        settings.reset_modified();
        settings.set(&Tproxy_global_settings::forward_infos, settings.stored().forward_infos);
        EXPECT_FALSE(settings.modified());
        settings.set(&Tproxy_global_settings::listen_backlog, 64);
    }
    EXPECT_NE(read_file(path)->find("\"listen_backlog\":64"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

}  // namespace
}  // namespace zorv
