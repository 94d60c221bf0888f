#pragma once

// Site credentials: how the engine authenticates on the sites whose addresses match a pattern. Secret fields may hold
// enciphered values; these records treat every field as opaque text and never show a secret.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/json.hpp"
#include "core/base/regex.hpp"
#include "core/crypto/cipher.hpp"

namespace zorv {

ZORV_ENUM(ECredentialType, std::uint8_t, "ydl_interfaces", ct_noauth, ct_cookies_from_browser, ct_cookies_from_file,
          ct_videopass, ct_username_password, ct_client_certificate, ct_twofactor, ct_ap_mso, ct_netrc);
ZORV_ENUM(EGPCheckResult, std::uint8_t, "ydl_interfaces", missing_parameter, invalid_parameter, ok);
ZORV_ENUM(ERegExStatus, std::uint8_t, "ydl_interfaces", res_uninit, res_invalid, res_compiled, res_studied);

/// "none", "cookies_from_browser", ... as stored; "none" outside the enumeration.
[[nodiscard]] std::string_view credential_type_to_text(ECredentialType type) noexcept;
/// Trimmed and lower-cased first; `ct_noauth` for a text outside the table.
[[nodiscard]] ECredentialType text_to_credential_type(std::string_view text);

struct TCredential {
    std::string friendly_name;
    std::string match_string;  ///< the pattern that a page address must match
    ECredentialType credential_type = ECredentialType::ct_noauth;
    std::string cookies_browser;
    std::string browser_data_dir;
    std::string cookies_file;
    std::string username;
    std::string password;   ///< secret
    std::string twofactor;  ///< secret
    std::string videopass;  ///< secret
    std::string ap_mso;
    std::string ap_username;
    std::string ap_password;  ///< secret
    std::string client_cert_pem;
    std::string client_cert_pk;
    std::string client_cert_pw;  ///< secret
    std::string netrc_location;  ///< empty: "~/.netrc"
    std::string netrc_command;

    [[nodiscard]] bool have_auth() const noexcept { return credential_type != ECredentialType::ct_noauth; }
    /// The SHA-1 of the fields of its own type; empty for `ct_noauth`. Names and patterns don't enter it.
    [[nodiscard]] std::string build_auth_hash() const;
    [[nodiscard]] bool same_for(const TCredential& other, ECredentialType type) const;
    [[nodiscard]] bool same_as(const TCredential& other, bool all_values) const;
    /// `cookies_file` as the file system knows it: "~/" and path variables expanded.
    [[nodiscard]] std::string cookies_file_path() const;
    /// Checks the fields that `type` uses; never raises. `comment` is translated.
    EGPCheckResult verify(ECredentialType type, std::string& comment) const;
    [[nodiscard]] EGPCheckResult verify(ECredentialType type) const;
    /// Translated description lines; secret values are always masked, whatever the cipher could read.
    [[nodiscard]] std::vector<std::string> generate_report(
        const std::shared_ptr<ISimpleCipherEngine>& cipher = nullptr) const;
    [[nodiscard]] std::string credential_summary() const;
    /// The 18 string keys, whatever the type.
    void json_write(JsonObject& object) const;
    void json_read(JsonView object);
};

/// A credential with its compiled address pattern.
struct TCredentialHandler {
    std::int32_t index = 0;
    bool is_new = false;
    ERegExStatus re_status = ERegExStatus::res_uninit;
    std::optional<Regex> regex;
    TCredential credential;
    std::string error_text;  ///< why the last compilation failed

    bool init(const TCredential& aCredential);
    /// Compiles case-sensitively, "." matching line ends too and no empty match counting.
    bool update_regex(std::string_view pattern);
    bool regex_is_valid(bool can_update);
};

}  // namespace zorv
