#pragma once

// What the TLS layer passes about certificates: the support states of the proxy's authority, the description of a
// certificate to forge or of one that was read, and the text form of subject alternative names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date_time.hpp"

namespace zorv {

/// The result of loading the certificate authority and the HTTPS state of the proxy. The ordinals are stored.
enum class ehttps_support_state : std::uint8_t {
    https_support_disabled,
    https_support_enabled,
    https_support_ca_not_trusted,
    https_support_ca_not_found,
    https_support_privkey_not_found,
    https_support_damaged_data,
    https_support_no_ssl_lib,
    https_support_bad_password,
    https_support_access_denied,
};

enum class cert_source : std::uint8_t { disk, cached, generated };

/// The ordinals are written in the certificate cache records.
enum class alt_name_type : std::uint8_t { DNS, IP, URI, RID, email, otherName, dirName, unknown };

struct TSubjectName {
    std::string s;  ///< the field name, such as "CN"
    std::string n;  ///< its UTF-8 value
};

struct TSubjectAltName {
    alt_name_type type = alt_name_type::unknown;
    std::string name;  ///< the value without its prefix

    /// The type's prefix ("DNS:", "IP:", ...) and the name; the name alone for `unknown`.
    [[nodiscard]] std::string as_text() const;
    /// The first prefix that `text` starts with (case counts) gives the type; without one the type is `unknown` and
    /// the name the whole text.
    void parse(std::string_view text);

    friend bool operator==(const TSubjectAltName&, const TSubjectAltName&) = default;
};

/// The description of a certificate to forge, or what was read from one.
struct TCertificateTemplate {
    std::string host_name;  ///< the host it is for; the key of the caches
    std::vector<TSubjectName> subjects;
    TDateTime not_before = 0;  ///< local time
    TDateTime not_after = 0;
    std::vector<TSubjectAltName> alt_names;
    std::string basic_constraint;  ///< extension values in OpenSSL's configuration syntax; empty for none
    std::string key_usage;
    std::string ext_key_usage;
    std::string info_access;
    std::string subject_key_id;  ///< as read from a certificate; forging computes its own
    std::int32_t key_bits = 0;   ///< forging uses at least 2048
    std::string pkey_password;   ///< for a written key file; empty writes it unencrypted
    cert_source source = cert_source::disk;
    std::int32_t usage_count = 0;
    std::string cert_path;  ///< where to write the forged certificate (PEM); empty for nowhere
    std::string pkey_path;  ///< where to write its key (PEM); empty for nowhere
    /// The browser connection (a descriptor) that waits for the certificate: once it hangs up it waits no more, and a
    /// certificate that nobody waits for is not made. Below 0 for none.
    int client = -1;

    /// The defaults of a server certificate for `host`: CN `make_hostname(host)`, the host itself as the key, the one
    /// DNS name, O and OU, C "FR", 2048 bits, "CA:FALSE", "serverAuth, clientAuth", from 31 days ago to 150 days ahead.
    void init(std::string_view host);
    /// The name to put in the certificate: at most 64 characters. Longer names lose leading labels to a "*" while
    /// more than three labels remain; what is still too long keeps its last 64 characters.
    [[nodiscard]] static std::string make_hostname(std::string_view host);
};

void add_subject(std::vector<TSubjectName>& subjects, std::string_view s, std::string_view n);
void add_alt_name(std::vector<TSubjectAltName>& alt_names, std::string_view name, alt_name_type type);
/// The `as_text` forms joined with ",", in order; empty for no names.
[[nodiscard]] std::string alt_names_to_text(const std::vector<TSubjectAltName>& alt_names);
/// Splits at ",", trims each part and appends what it parses to. OpenSSL's printed form reads back this way, but its
/// "IP Address:" entries come back as `unknown`.
void parse_alt_names(std::vector<TSubjectAltName>& alt_names, std::string_view text);

/// The host for which a certificate may be forged, in lower case: only letters, digits, "-", "_" and ".", at most
/// 253 bytes, not empty. Nothing for any other text, which could smuggle names into the certificate.
[[nodiscard]] std::optional<std::string> forgeable_host(std::string_view host);

}  // namespace zorv
