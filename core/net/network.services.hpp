#pragma once

// The addresses of the online services, from the optional file "services.json". No service address or key is built
// into the program: with no file every service is off, and a service that is off opens no socket, looks up no name
// and logs nothing.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct TServiceConfig {
    /// Base address of the update check and the hello request.
    std::string update_server;
    /// Index name ("0", "1"...) to the path of a PEM RSA public key that signs the update server's answers.
    std::map<std::string, std::string> keys;
    /// Base address of the report tool's service.
    std::string report_server;
    /// The address of the setup download.
    std::string setup_url;
    /// Base address of the translations and flag images.
    std::string translation_server;
    /// A PEM file of trust anchors beside the system's, for a private or test server; empty for none.
    std::string ca_file;

    /// What was ignored and why, in plain words, for the caller's log: an unreadable or malformed file, a member of the
    /// wrong type, an address that is not allowed.
    std::vector<std::string> problems;

    [[nodiscard]] bool has_update_server() const noexcept { return !update_server.empty(); }
    [[nodiscard]] bool has_report_server() const noexcept { return !report_server.empty(); }
    [[nodiscard]] bool has_setup_url() const noexcept { return !setup_url.empty(); }
    [[nodiscard]] bool has_translation_server() const noexcept { return !translation_server.empty(); }
};

/// Whether a service may be reached at `url`: https, or http to a loopback host (localhost, 127.0.0.0/8, [::1]).
[[nodiscard]] bool is_allowed_service_address(std::string_view url);

/// Whether an address that a service's answer names may be followed: https, on the host of `service_url`.
[[nodiscard]] bool is_own_service_link(std::string_view service_url, std::string_view link);

/// Reads the members of a "services.json" text. Every member defaults to empty. An address that
/// `is_allowed_service_address` refuses leaves its service off. Paths ("keys", "ca_file") may hold %NAME% and "~";
/// relative ones are taken from `folder`, the file's own folder.
[[nodiscard]] TServiceConfig parse_service_config(std::string_view json, std::string_view folder);

/// The files that may hold the configuration, the first that exists holding: the user's
/// "Zorv/Online/services.json" under the XDG config folder, then the system's under /etc/xdg.
[[nodiscard]] std::vector<std::string> service_config_candidates();

/// Reads the first of `candidates` that exists; everything is off when none does.
[[nodiscard]] TServiceConfig load_service_config(const std::vector<std::string>& candidates);
[[nodiscard]] inline TServiceConfig load_service_config() {
    return load_service_config(service_config_candidates());
}

}  // namespace zorv
