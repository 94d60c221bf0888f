#include "downloader/engine/lumoproxy/server/proxy.config.hpp"

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/base/version.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"

namespace zorv {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

std::string resolved(std::string_view base, std::string_view name) {
    return normalize_path(path_combine(base, name));
}

std::string text_at(const JsonObject& object, std::string_view key) {
    return JsonView(object)[key].text();
}

// The proxy's folder, its log, its authority's files and the certificate cache fall back on their defaults when a file
// leaves them out, or the proxy would look for (and make) its authority in the configuration folder or the working
// folder, and take the configuration folder for its log file.
std::string text_or_default(const JsonObject& object, std::string_view key,
                            std::string Tproxy_global_settings::*member) {
    if (JsonView(object)[key].exists()) {
        return text_at(object, key);
    }
    Tproxy_global_settings defaults;
    defaults.set_defaults();
    return defaults.*member;
}

std::vector<std::string> texts_of(const JsonObject& object, std::string_view key) {
    return JsonView(object)[key].texts();
}

JsonObject pattern_to_json(const Tproxy_pattern_spec& url) {
    JsonArray ports;
    for (const std::int32_t port : url.port_list) {
        ports.push_back(port);
    }
    return {{"description", url.description},
            {"domain", url.domain},
            {"domain_anchor", url.domain_anchor},
            {"port_list", ports},
            {"path_regex", url.path_regex},
            {"content_regex", url.content_regex},
            {"flags", url.flags}};
}

tproxy_forward_spec forward_from_json(const JsonView& rule) {
    tproxy_forward_spec spec;
    const JsonView url = rule["url"];
    spec.url.description = url["description"].text();
    spec.url.domain = url["domain"].text();
    spec.url.domain_anchor = url["domain_anchor"].int32();
    for (const JsonValue& port : url["port_list"].array()) {
        spec.url.port_list.push_back(JsonView(port).int32());
    }
    spec.url.path_regex = url["path_regex"].text();
    spec.url.content_regex = url["content_regex"].text();
    spec.url.flags = static_cast<std::uint32_t>(url["flags"].integer());
    spec.gateway_port = rule["gateway_port"].int32();
    spec.gateway_host = rule["gateway_host"].text();
    spec.auth_username = rule["auth_username"].text();
    spec.auth_password = rule["auth_password"].text();
    spec.forward_host = rule["forward_host"].text();
    spec.forward_port = rule["forward_port"].int32();
    return spec;
}

}  // namespace

void Tproxy_global_settings::set_defaults() {
    *this = {};
    feature_flags = {ERUNTIME_FEATURE::RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,
                     ERUNTIME_FEATURE::RUNTIME_FEATURE_HTTPS_INSPECTION};
    conf_dir = "%programdata%/Zorv/Zorv Downloader/6/proxy/";
    log_dir = "./log";
    log_file = "lumoproxy.log";
    listen_list = {{"localhost", 8120}};
    listen_backlog = 128;
    max_reusable_connections = 128;
    domain_name_cache_duration_sec = 7200;
    stored_data_limit = 268435456;
    stored_client_limit = 1000;
    data_timeout_ms = 10000;
    request_head_timeout_ms = 10000;
    response_head_timeout_ms = 10000;
    client_keep_alive_ms = 2500;
    server_keep_alive_ms = 5000;
    server_keep_alive_max_requests = 100;
    compression_level = 1;
    forwarded_connect_timeout_ms = 30000;
    ca_cert_file = std::string(ca_certificate_file_name);
    ca_key_file = std::string(ca_key_file_name);
    ca_directory = "./CA";
    ignore_certificate_verification = false;
    cert_cache = "./certs";
    cgi_default = "https://proxy.zorv.invalid/";
    command_addr = "localhost";
    command_accept_timeout = 60000;
    command_wait_timeout = 60000;
    version = std::string(product_version);
    code_status = "Stable (Release)";
    product_home = "https://zorv.example/";
    product_support = "https://zorv.example/support";
    product_contact = "contact@zorv.example";
    bypass_hosts = {"login.live.com",
                    "login.microsoftonline.com",
                    "www.msftconnecttest.com",
                    "www.msftncsi.com",
                    "go.microsoft.com",
                    "download.microsoft.com",
                    "apps.microsoft.com",
                    "storeedgefd.dsx.mp.microsoft.com",
                    "displaycatalog.mp.microsoft.com",
                    "*.update.microsoft.com",
                    "*.windowsupdate.com",
                    "*.windowsupdate.microsoft.com",
                    "*.delivery.mp.microsoft.com",
                    "*.wns.windows.com",
                    "*.notify.windows.com",
                    "windowsupdate.*",
                    "*.zorv.example",
                    "*.zorvdownloader.example",
                    "i.ytimg.com",
                    "pbs.twimg.com",
                    "encrypted-tbn0.gstatic.com",
                    "*.hcaptcha.com",
                    "fonts.gstatic.com",
                    "*.hls.ttvnw.net",
                    "*.ext-twitch.tv",
                    "irc-ws.chat.twitch.tv"};
}

std::string Tproxy_global_settings::fq_conf_dir() const {
    return expand_path_variables(conf_dir);
}
std::string Tproxy_global_settings::fq_log_dir() const {
    return path_combine(fq_conf_dir(), expand_path_variables(log_dir));
}
std::string Tproxy_global_settings::fq_log_file() const {
    return resolved(fq_log_dir(), log_file);
}
std::string Tproxy_global_settings::fq_ca_directory() const {
    return resolved(fq_conf_dir(), ca_directory);
}
std::string Tproxy_global_settings::fq_ca_cert_file() const {
    return resolved(fq_ca_directory(), ca_cert_file);
}
std::string Tproxy_global_settings::fq_ca_key_file() const {
    return resolved(fq_ca_directory(), ca_key_file);
}
std::string Tproxy_global_settings::fq_trusted_cas_file() const {
    return trusted_cas_file.empty() ? std::string() : resolved(fq_conf_dir(), trusted_cas_file);
}
std::string Tproxy_global_settings::fq_trusted_cas_directory() const {
    return trusted_cas_directory.empty() ? std::string() : resolved(fq_conf_dir(), trusted_cas_directory);
}
std::string Tproxy_global_settings::fq_cert_cache() const {
    return resolved(fq_conf_dir(), cert_cache);
}

std::int32_t effective_data_timeout_ms(const Tproxy_global_settings& settings) noexcept {
    return settings.data_timeout_ms != 0 ? settings.data_timeout_ms : 10000;
}
std::int32_t effective_request_head_timeout_ms(const Tproxy_global_settings& settings) noexcept {
    return settings.request_head_timeout_ms > 0 ? settings.request_head_timeout_ms : 10000;
}
std::int32_t effective_response_head_timeout_ms(const Tproxy_global_settings& settings) noexcept {
    return settings.response_head_timeout_ms > 0 ? settings.response_head_timeout_ms : 10000;
}
std::int32_t effective_forwarded_connect_timeout_ms(const Tproxy_global_settings& settings) noexcept {
    return settings.forwarded_connect_timeout_ms != 0 ? settings.forwarded_connect_timeout_ms : 30000;
}
std::uint32_t effective_command_accept_timeout(const Tproxy_global_settings& settings) noexcept {
    return settings.command_accept_timeout != 0 ? settings.command_accept_timeout : 60000;
}

std::string default_proxy_config_file() {
    return path_combine(default_proxy_folder(), "lumoproxy.conf");
}

JsonObject proxy_settings_to_json(const Tproxy_global_settings& s) {
    JsonArray listen;
    for (const TListenSlot& slot : s.listen_list) {
        listen.push_back(JsonObject{{"addr", slot.addr}, {"port", slot.port}});
    }
    JsonArray rules;
    for (const tproxy_forward_spec& rule : s.forward_infos) {
        rules.push_back(JsonObject{{"url", pattern_to_json(rule.url)},
                                   {"gateway_port", rule.gateway_port},
                                   {"gateway_host", rule.gateway_host},
                                   {"auth_username", rule.auth_username},
                                   {"auth_password", rule.auth_password},
                                   {"forward_host", rule.forward_host},
                                   {"forward_port", rule.forward_port}});
    }
    return {{"config_version", 1},
            {"config_tag", proxy_config_tag},
            {"version", product_version},
            {"code_status", s.code_status},
            {"feature_flags", runtime_features_text(s.feature_flags)},
            {"conf_dir", s.conf_dir},
            {"log_dir", s.log_dir},
            {"log_file", s.log_file},
            {"log_set", to_json_array(s.log_set)},
            {"listen_list", listen},
            {"listen_backlog", s.listen_backlog},
            {"max_client_connections", s.max_client_connections},
            {"max_reusable_connections", s.max_reusable_connections},
            {"domain_name_cache_duration_sec", s.domain_name_cache_duration_sec},
            {"stored_data_limit", s.stored_data_limit},
            {"stored_client_limit", s.stored_client_limit},
            {"cors_allowed_origin", s.cors_allowed_origin},
            {"data_timeout_ms", s.data_timeout_ms},
            {"request_head_timeout_ms", s.request_head_timeout_ms},
            {"response_head_timeout_ms", s.response_head_timeout_ms},
            {"client_keep_alive_ms", s.client_keep_alive_ms},
            {"server_keep_alive_ms", s.server_keep_alive_ms},
            {"server_keep_alive_max_requests", s.server_keep_alive_max_requests},
            {"compression_level", s.compression_level},
            {"trust_x_forwarded_for", s.trust_x_forwarded_for},
            {"forward_infos", rules},
            {"forwarded_connect_retries", s.forwarded_connect_retries},
            {"forwarded_connect_timeout_ms", s.forwarded_connect_timeout_ms},
            {"ca_password", s.ca_password},
            {"ca_cert_file", s.ca_cert_file},
            {"ca_key_file", s.ca_key_file},
            {"ca_directory", s.ca_directory},
            {"trusted_cas_file", s.trusted_cas_file},
            {"trusted_cas_directory", s.trusted_cas_directory},
            {"ignore_certificate_verification", s.ignore_certificate_verification},
            {"cert_cache", s.cert_cache},
            {"cipher_list", s.cipher_list},
            {"cgi_default", s.cgi_default},
            {"cgi_hostname", s.cgi_hostname},
            {"command_addr", s.command_addr},
            {"command_port", s.command_port},
            {"command_accept_timeout", s.command_accept_timeout},
            {"command_wait_timeout", s.command_wait_timeout},
            {"product_home", s.product_home},
            {"product_support", s.product_support},
            {"product_contact", s.product_contact},
            {"bypass_hosts", to_json_array(s.bypass_hosts)}};
}

bool proxy_settings_from_json(const JsonObject& object, Tproxy_global_settings& s) {
    const JsonView view(object);
    if (view["config_version"].integer() < 1 || !view["config_tag"].is_string() ||
        view["config_tag"].text() != proxy_config_tag) {
        return false;
    }
    const auto int32 = [&](std::string_view key) { return view[key].int32(); };
    const auto uint32 = [&](std::string_view key) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(view[key].integer(), 0, UINT32_MAX));
    };
    s.code_status = text_at(object, "code_status");
    // Names count in any case; pieces with blanks around them are no names.
    s.feature_flags = {};
    const std::string flags = text_at(object, "feature_flags");
    const std::size_t open = flags.find('[');
    const std::size_t close = open == std::string::npos ? open : flags.find(']', open + 1);
    if (close != std::string::npos) {
        for (const std::string_view piece : split(std::string_view(flags).substr(open + 1, close - open - 1), ",")) {
            for (const auto& [member, name] : enum_members<ERUNTIME_FEATURE>) {
                if (equals_nocase(piece, name)) {
                    s.feature_flags.insert(member);
                }
            }
        }
    }
    s.conf_dir = text_or_default(object, "conf_dir", &Tproxy_global_settings::conf_dir);
    s.log_dir = text_or_default(object, "log_dir", &Tproxy_global_settings::log_dir);
    s.log_file = text_or_default(object, "log_file", &Tproxy_global_settings::log_file);
    s.log_set = texts_of(object, "log_set");
    if (view["listen_list"].exists()) {
        s.listen_list.clear();
        for (const JsonValue& slot : view["listen_list"].array()) {
            s.listen_list.push_back({JsonView(slot)["addr"].text(), JsonView(slot)["port"].int32()});
        }
    }
    s.listen_backlog = int32("listen_backlog");
    s.max_client_connections = int32("max_client_connections");
    s.max_reusable_connections = int32("max_reusable_connections");
    s.domain_name_cache_duration_sec = uint32("domain_name_cache_duration_sec");
    s.stored_data_limit = view["stored_data_limit"].integer();
    s.stored_client_limit = int32("stored_client_limit");
    s.cors_allowed_origin = text_at(object, "cors_allowed_origin");
    s.data_timeout_ms = int32("data_timeout_ms");
    s.request_head_timeout_ms = int32("request_head_timeout_ms");
    s.response_head_timeout_ms = int32("response_head_timeout_ms");
    s.client_keep_alive_ms = int32("client_keep_alive_ms");
    s.server_keep_alive_ms = int32("server_keep_alive_ms");
    s.server_keep_alive_max_requests = int32("server_keep_alive_max_requests");
    s.compression_level = int32("compression_level");
    s.trust_x_forwarded_for = view["trust_x_forwarded_for"].boolean();
    s.forward_infos.clear();
    for (const JsonValue& rule : view["forward_infos"].array()) {
        s.forward_infos.push_back(forward_from_json(JsonView(rule)));
    }
    s.forwarded_connect_retries = int32("forwarded_connect_retries");
    s.forwarded_connect_timeout_ms = int32("forwarded_connect_timeout_ms");
    s.ca_password = text_at(object, "ca_password");
    s.ca_cert_file = text_or_default(object, "ca_cert_file", &Tproxy_global_settings::ca_cert_file);
    s.ca_key_file = text_or_default(object, "ca_key_file", &Tproxy_global_settings::ca_key_file);
    s.ca_directory = text_or_default(object, "ca_directory", &Tproxy_global_settings::ca_directory);
    s.trusted_cas_file = text_at(object, "trusted_cas_file");
    s.trusted_cas_directory = text_at(object, "trusted_cas_directory");
    s.ignore_certificate_verification = view["ignore_certificate_verification"].boolean();
    s.cert_cache = text_or_default(object, "cert_cache", &Tproxy_global_settings::cert_cache);
    s.cipher_list = text_at(object, "cipher_list");
    s.cgi_default = text_at(object, "cgi_default");
    s.cgi_hostname = text_at(object, "cgi_hostname");
    s.bypass_hosts = texts_of(object, "bypass_hosts");
    s.command_addr = text_at(object, "command_addr");
    s.command_port = int32("command_port");
    s.command_accept_timeout = uint32("command_accept_timeout");
    s.command_wait_timeout = uint32("command_wait_timeout");
    s.product_home = text_at(object, "product_home");
    s.product_support = text_at(object, "product_support");
    s.product_contact = text_at(object, "product_contact");
    return true;
}

Tproxy_settings::Tproxy_settings(bool autosave_on) {
    if (autosave_on) {
        autosave(true);
    }
}

Tproxy_settings::~Tproxy_settings() {
    autosave(false);
}

Tproxy_global_settings Tproxy_settings::stored() const {
    const std::lock_guard lock(Fsync);
    return Fconfig;
}

Tproxy_global_settings Tproxy_settings::config() const {
    const std::lock_guard lock(Fsync);
    Tproxy_global_settings copy = Fconfig;
    copy.conf_dir = Fconfig.fq_conf_dir();
    copy.log_dir = normalize_path(Fconfig.fq_log_dir());
    copy.log_file = Fconfig.fq_log_file();
    copy.cgi_hostname = cgi_hostname();
    copy.max_client_connections = max_client_connections();
    copy.ca_directory = Fconfig.ca_directory.empty() ? std::string() : Fconfig.fq_ca_directory();
    copy.ca_cert_file = resolved(copy.ca_directory, Fconfig.ca_cert_file);
    copy.ca_key_file = resolved(copy.ca_directory, Fconfig.ca_key_file);
    copy.trusted_cas_file = Fconfig.fq_trusted_cas_file();
    copy.trusted_cas_directory = Fconfig.fq_trusted_cas_directory();
    copy.cert_cache = Fconfig.fq_cert_cache();
    return copy;
}

void Tproxy_settings::config(const Tproxy_global_settings& settings) {
    {
        const std::lock_guard lock(Fsync);
        if (Fconfig == settings) {
            return;
        }
        Fconfig = settings;
        FModified = true;
    }
    on_changed(true);
    FSave_event.notify_all();
}

void Tproxy_settings::use_config(const Tproxy_configuration_client_proc& callback, bool read_only) {
    {
        const std::lock_guard lock(Fsync);
        Tproxy_global_settings copy = config();
        callback(copy);
        if (read_only) {
            return;
        }
        Fconfig = std::move(copy);
        FModified = true;
    }
    FSave_event.notify_all();
}

std::int32_t Tproxy_settings::max_client_connections() const {
    const std::lock_guard lock(Fsync);
    if (Fconfig.max_client_connections != 0) {
        return Fconfig.max_client_connections;
    }
    return std::max(16, static_cast<int>(std::thread::hardware_concurrency()));
}

std::string Tproxy_settings::cgi_hostname() const {
    const std::lock_guard lock(Fsync);
    return Fconfig.cgi_hostname.empty() ? Fconfig.cgi_default : Fconfig.cgi_hostname;
}

void Tproxy_settings::set_default() {
    const std::lock_guard lock(Fsync);
    Fconfig.set_defaults();
}

bool Tproxy_settings::modified() const {
    const std::lock_guard lock(Fsync);
    return FModified;
}

void Tproxy_settings::reset_modified() {
    const std::lock_guard lock(Fsync);
    FModified = false;
}

bool Tproxy_settings::load_config(std::string_view text) {
    const std::optional<JsonObject> object = parse_json_object(text);
    return object && load_json_config(*object);
}

std::string Tproxy_settings::save_config() const {
    JsonObject object;
    save_json_config(object);
    return write_json(object);
}

bool Tproxy_settings::load_json_config(const JsonObject& object) {
    const std::lock_guard lock(Fsync);
    Tproxy_global_settings loaded = Fconfig;
    if (!proxy_settings_from_json(object, loaded)) {
        return false;
    }
    Fconfig = std::move(loaded);
    return true;
}

void Tproxy_settings::save_json_config(JsonObject& object) const {
    const std::lock_guard lock(Fsync);
    object = proxy_settings_to_json(Fconfig);
}

bool Tproxy_settings::load_config_file(std::string_view file_name) {
    std::string path;
    {
        const std::lock_guard lock(Fsync);
        if (!file_name.empty()) {
            Fconfig_filepath = file_name;
        }
        path = Fconfig_filepath.empty() ? default_proxy_config_file() : Fconfig_filepath;
    }
    const std::optional<std::string> text = read_file(path);
    return text && load_config(*text);
}

bool Tproxy_settings::save_config_file(std::string_view file_name) {
    std::string path;
    {
        const std::lock_guard lock(Fsync);
        if (!file_name.empty()) {
            Fconfig_filepath = file_name;
        } else if (Fconfig_filepath.empty()) {
            Fconfig_filepath = default_proxy_config_file();
        }
        path = Fconfig_filepath;
    }
    const std::string text = std::string(utf8_bom) + save_config();
    return force_file_directory(path) && replace_file(path, bytes_of(text), 0600) == os_error::success;
}

std::string Tproxy_settings::config_filepath() const {
    const std::lock_guard lock(Fsync);
    return Fconfig_filepath.empty() ? default_proxy_config_file() : Fconfig_filepath;
}

void Tproxy_settings::config_filepath(std::string path) {
    const std::lock_guard lock(Fsync);
    Fconfig_filepath = std::move(path);
}

bool Tproxy_settings::autosave() const {
    const std::lock_guard lock(Fsync);
    return FSave_thread.joinable() && !Fautosave_failed;
}

bool Tproxy_settings::autosave_failed() const {
    const std::lock_guard lock(Fsync);
    return Fautosave_failed;
}

void Tproxy_settings::autosave(bool on) {
    std::jthread old;
    {
        const std::lock_guard lock(Fsync);
        if (on && FSave_thread.joinable() && !Fautosave_failed) {
            return;
        }
        old = std::move(FSave_thread);
    }
    if (old.joinable()) {
        old.request_stop();
        FSave_event.notify_all();
        old.join();
    }
    if (on) {
        const std::lock_guard lock(Fsync);
        Fautosave_failed = false;
        FSave_thread = std::jthread([this](const std::stop_token& stop) { save_loop(stop); });
    }
}

void Tproxy_settings::save_loop(const std::stop_token& stop) {
    std::unique_lock lock(Fsync);
    for (;;) {
        FSave_event.wait(lock, stop, [this] { return FModified; });
        if (stop.stop_requested() && !FModified) {
            return;
        }
        // The mark goes before the copy, so a change made during the write is written by the next round.
        FModified = false;
        const Tproxy_global_settings copy = Fconfig;
        const std::string path = Fconfig_filepath.empty() ? default_proxy_config_file() : Fconfig_filepath;
        lock.unlock();
        const std::string text = std::string(utf8_bom) + write_json(proxy_settings_to_json(copy));
        const bool written =
            force_file_directory(path) && replace_file(path, bytes_of(text), 0600) == os_error::success;
        lock.lock();
        if (!written) {
            FModified = true;
            Fautosave_failed = true;
            return;
        }
        if (stop.stop_requested() && !FModified) {
            return;
        }
    }
}

std::shared_ptr<Tproxy_settings> new_proxy_settings(bool shared) {
    if (!shared) {
        return std::make_shared<Tproxy_settings>(true);
    }
    static const std::shared_ptr<Tproxy_settings> process_wide = std::make_shared<Tproxy_settings>(false);
    return process_wide;
}

}  // namespace zorv
