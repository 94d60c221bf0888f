#pragma once

// The proxy's settings: one record, loaded from and saved to lumoproxy.conf (compact JSON after a byte-order mark),
// owned by one object that hands out values and resolved copies under its lock and writes changes back from an
// autosave thread. Values are neither validated nor clamped here; consumers apply their own limits.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"
#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"
#include "downloader/engine/lumoproxy/http/proxy.reusable_connection.hpp"

namespace zorv {

struct TListenSlot {
    std::string addr;
    std::int32_t port = 0;
    friend bool operator==(const TListenSlot&, const TListenSlot&) = default;
};

inline constexpr std::string_view proxy_config_tag = "ZORV PROXY CONFIGURATION";

struct Tproxy_global_settings {
    ERUNTIME_FEATURES feature_flags;
    std::string conf_dir;
    std::string log_dir;
    std::string log_file;
    std::vector<std::string> log_set;
    std::vector<TListenSlot> listen_list;
    std::int32_t listen_backlog = 0;
    std::int32_t max_client_connections = 0;
    std::int32_t max_reusable_connections = 0;
    std::uint32_t domain_name_cache_duration_sec = 0;
    std::int64_t stored_data_limit = 0;
    std::int32_t stored_client_limit = 0;
    std::string cors_allowed_origin;
    std::int32_t data_timeout_ms = 0;
    /// How long a browser may take for a whole request head, counted from its first byte.
    std::int32_t request_head_timeout_ms = 0;
    /// How long a server may take for a whole response head, counted from its first byte.
    std::int32_t response_head_timeout_ms = 0;
    std::int32_t client_keep_alive_ms = 0;
    std::int32_t server_keep_alive_ms = 0;
    std::int32_t server_keep_alive_max_requests = 0;
    std::int32_t compression_level = 0;
    bool trust_x_forwarded_for = false;
    std::vector<tproxy_forward_spec> forward_infos;
    std::int32_t forwarded_connect_retries = 0;
    std::int32_t forwarded_connect_timeout_ms = 0;
    std::string ca_password;
    std::string ca_cert_file;
    std::string ca_key_file;
    std::string ca_directory;
    std::string trusted_cas_file;
    std::string trusted_cas_directory;
    bool ignore_certificate_verification = false;
    std::string cert_cache;
    std::string cipher_list;
    std::string cgi_default;
    std::string cgi_hostname;
    std::vector<std::string> bypass_hosts;
    std::string command_addr;
    std::int32_t command_port = 0;
    std::uint32_t command_accept_timeout = 0;
    std::uint32_t command_wait_timeout = 0;
    std::string version;
    std::string code_status;
    std::string product_home;
    std::string product_support;
    std::string product_contact;

    /// The values used when no file can be loaded. Servers are verified by default.
    void set_defaults();

    [[nodiscard]] std::string fq_conf_dir() const;
    [[nodiscard]] std::string fq_log_dir() const;
    [[nodiscard]] std::string fq_log_file() const;
    [[nodiscard]] std::string fq_ca_directory() const;
    [[nodiscard]] std::string fq_ca_cert_file() const;
    [[nodiscard]] std::string fq_ca_key_file() const;
    [[nodiscard]] std::string fq_trusted_cas_file() const;
    [[nodiscard]] std::string fq_trusted_cas_directory() const;
    [[nodiscard]] std::string fq_cert_cache() const;

    friend bool operator==(const Tproxy_global_settings&, const Tproxy_global_settings&) = default;
};

/// The time-outs that a stored 0 leaves at their defaults for the consumers.
[[nodiscard]] std::int32_t effective_data_timeout_ms(const Tproxy_global_settings& settings) noexcept;
[[nodiscard]] std::int32_t effective_request_head_timeout_ms(const Tproxy_global_settings& settings) noexcept;
[[nodiscard]] std::int32_t effective_response_head_timeout_ms(const Tproxy_global_settings& settings) noexcept;
[[nodiscard]] std::int32_t effective_forwarded_connect_timeout_ms(const Tproxy_global_settings& settings) noexcept;
[[nodiscard]] std::uint32_t effective_command_accept_timeout(const Tproxy_global_settings& settings) noexcept;

/// lumoproxy.conf in the user's proxy folder.
[[nodiscard]] std::string default_proxy_config_file();

/// Writes every key, "version" always as this program's version.
[[nodiscard]] JsonObject proxy_settings_to_json(const Tproxy_global_settings& settings);
/// False, leaving `settings` as it was, unless the object carries the configuration tag and a version of 1 or more.
/// Missing keys read as empty, 0 or false; a missing "listen_list" keeps the stored one. "version" is never read.
bool proxy_settings_from_json(const JsonObject& object, Tproxy_global_settings& settings);

using Tproxy_configuration_client_proc = std::function<void(Tproxy_global_settings&)>;

class Tproxy_settings {
public:
    /// Starts with an empty record and, with `autosave`, the autosave thread.
    explicit Tproxy_settings(bool autosave = true);
    virtual ~Tproxy_settings();
    Tproxy_settings(const Tproxy_settings&) = delete;
    Tproxy_settings& operator=(const Tproxy_settings&) = delete;

    /// The record with the resolved folders and files, `cgi_hostname` and `max_client_connections`.
    [[nodiscard]] Tproxy_global_settings config() const;
    /// The record as stored.
    [[nodiscard]] Tproxy_global_settings stored() const;
    /// Stores `settings` when it differs, marks the change and wakes the autosave.
    void config(const Tproxy_global_settings& settings);
    /// Calls `callback` with the resolved copy; unless `read_only`, stores the copy back and marks a change.
    void use_config(const Tproxy_configuration_client_proc& callback, bool read_only);

    /// A stored field; for example `settings.get(&Tproxy_global_settings::data_timeout_ms)`.
    template <class T>
    [[nodiscard]] T get(T Tproxy_global_settings::*field) const {
        const std::lock_guard lock(Fsync);
        return Fconfig.*field;
    }
    /// Stores a field when the value differs, marks the change and wakes the autosave.
    template <class T>
    void set(T Tproxy_global_settings::*field, const T& value) {
        {
            const std::lock_guard lock(Fsync);
            if (Fconfig.*field == value) {
                return;
            }
            Fconfig.*field = value;
            FModified = true;
        }
        on_changed(true);
        FSave_event.notify_all();
    }

    /// The processor count, at least 16, when the stored value is 0.
    [[nodiscard]] std::int32_t max_client_connections() const;
    [[nodiscard]] std::string cgi_hostname() const;

    void set_default();
    [[nodiscard]] bool modified() const;
    void reset_modified();
    bool load_config(std::string_view text);
    [[nodiscard]] std::string save_config() const;
    bool load_json_config(const JsonObject& object);
    void save_json_config(JsonObject& object) const;
    /// An empty name means the last one, or the default file.
    bool load_config_file(std::string_view file_name = {});
    /// Writes by rename, mode 0600; an empty name means the last one, or the default file (then remembered).
    bool save_config_file(std::string_view file_name = {});
    [[nodiscard]] std::string config_filepath() const;
    void config_filepath(std::string path);

    [[nodiscard]] bool autosave() const;
    void autosave(bool on);
    /// True after an autosave write failed; setting `autosave` again retries.
    [[nodiscard]] bool autosave_failed() const;

protected:
    virtual void on_changed(bool /*changed*/) {}

private:
    void save_loop(const std::stop_token& stop);

    mutable std::recursive_mutex Fsync;
    Tproxy_global_settings Fconfig;
    std::string Fconfig_filepath;
    std::condition_variable_any FSave_event;
    bool FModified = false;
    bool Fautosave_failed = false;
    std::jthread FSave_thread;
};

/// With `shared`, the process-wide settings (made on first use, without autosave until asked); else a new object.
[[nodiscard]] std::shared_ptr<Tproxy_settings> new_proxy_settings(bool shared);

}  // namespace zorv
