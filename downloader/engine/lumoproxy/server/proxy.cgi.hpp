#pragma once

// The proxy's own answers: the small resources of its local-page host, the error pages that stand in for a server's
// answer, and the certificate-error page. Pages come from templates in the configuration folder's "templates"
// (else the installation's), images from its "res". A request path only selects an entry of the filter table and
// never names a file; "#include" takes plain names inside the templates folder only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/regex.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/engine/lumoproxy/server/proxy.config.hpp"

namespace zorv {

class issl_connector;

/// The proxy's own host: requests for it are answered from the filter table.
inline constexpr std::string_view local_page_host = "proxy.zorv.invalid";

/// Builds a resource's answer; true when `response` is to be sent.
using TCrunchCallback =
    std::function<bool(const std::string& path, bool is_regex, const Tproxy_global_settings& settings,
                       const irequest_buffer& request, tproxy_http_response& response)>;

struct TCrunchFilterEntry {
    std::string domain;  ///< lower case
    std::string path;    ///< begins with "/"
    bool is_regex = false;
    std::optional<Regex> RegEx;
    TCrunchCallback callback;
};

/// The local-resource table; any number of connections use it at once.
class TCruncher {
public:
    /// The filters; the folder where templates and images missing from the configuration's are looked for.
    explicit TCruncher(std::string installation_folder = {});

    /// Registers a resource on `aDomain` (the local-page host when empty). True when a new entry was added; with
    /// `or_set_value` an existing entry takes the new callback.
    bool add_filter(std::string_view aPath, TCrunchCallback cb, std::string_view aDomain, bool path_is_regex,
                    bool or_set_value);
    [[nodiscard]] bool is_crunched(const irequest_buffer& request) const;
    /// Runs the resource's callback; true when `response` is to be sent.
    bool get_crunch(const Tproxy_global_settings& settings, const irequest_buffer& request,
                    tproxy_http_response& response) const;
    /// The 403 page naming the TLS connection's error and showing the server's certificates.
    bool get_certificate_error_crunch(const Tproxy_global_settings& settings, const irequest_buffer& request,
                                      issl_connector& connector, tproxy_http_response& response) const;
    /// The error page of `reason`; an empty response for a reason without a page.
    void build_crunch_response(tproxy_http_response& response, const Tproxy_global_settings& settings,
                               const irequest_buffer& request, ecrunch_reason reason) const;

    [[nodiscard]] const std::string& installation_folder() const noexcept { return Finstallation_folder; }

private:
    mutable std::mutex Fsync;
    std::map<std::string, TCrunchFilterEntry> Fdict;
    std::string Finstallation_folder;
};
using icruncher = std::shared_ptr<TCruncher>;

/// A cruncher with the four built-in resources (favicon.ico, zorv_logo.png, jazz, ocsp).
[[nodiscard]] icruncher new_cruncher(const Tproxy_global_settings& settings, std::string installation_folder = {});

/// The installation's data folder for the proxy: "share/zorv/proxy/" beside the program's folder.
[[nodiscard]] std::string proxy_installation_folder();

/// Adds the CORS, length, type, caching and "Connection: close" headers; without a request, as for HTTP/1.1.
void finalize_crunch_response(const Tproxy_global_settings& settings, const irequest_buffer& request,
                              tproxy_http_response& response);
/// Expands a page template: "#include", "#if"/"#endif" lines and "@name@" placeholders. Raises for a malformed
/// condition block.
[[nodiscard]] std::string expand_template(const Tproxy_global_settings& settings, const irequest_buffer& request,
                                          std::string_view text, std::string_view installation_folder = {});
/// The named template expanded; empty when the name is not a plain file name or no such template can be read.
[[nodiscard]] std::string include_template(const Tproxy_global_settings& settings, const irequest_buffer& request,
                                           std::string_view name, std::string_view installation_folder = {});
/// The time now plus `offset_days` as an HTTP date ("Tue, 08 May 1945 21:16:00 GMT").
[[nodiscard]] std::string http_date(double offset_days);

}  // namespace zorv
